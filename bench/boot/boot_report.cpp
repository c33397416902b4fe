// Boot report (a benchmark, not a test): boots real images in the board
// simulator and prints the figures a board maintainer budgets for: MIPS
// instructions per unpacked byte, code and message sizes, and the stack's
// high-water mark.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/board.h"
#include "start/memory_map.h"
#include "tests/support/boot_images.h"
#include "tests/support/lzma_stream.h"

using namespace dunmere;
using namespace dunmere::testing;

namespace {

// A stack byte that still holds this value after the run counts as never written.
constexpr uint8_t stack_fill = 0xA5;

struct boot_figures {
    uint64_t instructions = 0;
    uint32_t stack_used = 0;
    double seconds = 0;
    bool entered = false;
};

// Fills the free stack with a known byte, boots the image, then looks for the lowest byte that
// changed. kernel_size serves only the failure message.
boot_figures boot(const built_image& img, uint32_t kernel_size) {
    sim::options opt;
    opt.budget = 40'000'000'000ull;
    sim::board b(opt);
    b.load_boot_image_file(img.elf.string());
    // The stack grows down towards the loader state, so the end of that state is the lowest
    // address that may be filled.
    const uint32_t stack_low = img.sym("loader_state") + state_size;
    const uint32_t sp0 = img.sym("stack_top") - stack_reserve;
    // Filling has to follow the load and precede the run, and it stops at the initial sp so that
    // nothing above it is disturbed.
    b.fill(stack_low, sp0 - stack_low, stack_fill);
    const auto t0 = std::chrono::steady_clock::now();
    const sim::report r = b.run();
    boot_figures f;
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    f.entered = r.reason == sim::stop_reason::kernel_entered;
    f.instructions = r.instructions;
    const std::vector<uint8_t> stack = b.read(stack_low, sp0 - stack_low);
    // Starting from sp0 makes an untouched stack come out as 0 bytes used.
    uint32_t lowest = sp0;
    for (uint32_t i = 0; i < stack.size(); ++i)
        if (stack[i] != stack_fill) {
            lowest = stack_low + i;
            break;
        }
    // With 512 bytes filled and the first changed byte at offset 112, this gives 512 - 112 = 400.
    f.stack_used = sp0 - lowest;
    if (!f.entered) std::fprintf(stderr, "boot of a %u-byte kernel did not reach the kernel: %s\n", kernel_size,
                                 sim::to_string(r.reason));
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t size = 4u << 20;
    std::vector<std::string> extra;  // forwarded to dunmere-image (e.g. --loader-object)
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Base 0 lets the size be given in decimal or as 0x hex. Without a value after it, the
        // option is forwarded like any other argument.
        if (a == "--kernel-bytes" && i + 1 < argc) size = uint32_t(std::strtoul(argv[++i], nullptr, 0));
        else extra.push_back(a);
    }
    try {
        const std::vector<uint8_t> kernel = mips_code(size);
        const built_image big = build_image("report-big", kernel, false, extra);
        // The one-byte kernel is the baseline: its boot costs almost nothing but the fixed work.
        const built_image tiny = build_image("report-tiny", std::vector<uint8_t>(kernel.begin(), kernel.begin() + 1),
                                             false, extra);
        const uint32_t code = big.sym("messages_start") - link_base;
        const uint32_t messages = big.sym("messages_end") - big.sym("messages_start");
        // Measured up to the payload, so any padding after the messages counts towards the budget
        // too.
        const uint32_t head = big.sym("payload_start") - link_base;

        const boot_figures fb = boot(big, size);
        const boot_figures ft = boot(tiny, 1);
        // boot() has already printed the reason, and figures from an unfinished boot would
        // mislead.
        if (!fb.entered || !ft.entered) return 1;

        std::printf("kernel: %u bytes of MIPS code, payload %u bytes (lc 1, lp 2, pb 2, 8 MiB dictionary)\n", size,
                    uint32_t(big.raw.size()) - head);
        std::printf("code + messages:        %6u bytes (code %u, messages %u; budget 5644, aim 4096)\n", head, code,
                    messages);
        std::printf("stack high-water:       %6u bytes below the initial sp (budget 464)\n",
                    std::max(fb.stack_used, ft.stack_used));
        std::printf("instructions, whole boot:   %llu (%.2f per output byte)\n",
                    static_cast<unsigned long long>(fb.instructions), double(fb.instructions) / size);
        std::printf("instructions, 1-byte kernel: %llu (banner, set-up, relocation of a small image)\n",
                    static_cast<unsigned long long>(ft.instructions));
        // Subtracting the small boot cancels the fixed work, leaving the cost of the other size -
        // 1 bytes: 4194303 for the default 4 MiB.
        std::printf("per output byte, net:       %.2f instructions\n",
                    double(fb.instructions - ft.instructions) / double(size - 1));
        std::printf("simulator time:             %.1f s\n", fb.seconds);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "boot report: %s\n", e.what());
        return 1;
    }
}
