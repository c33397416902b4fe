// The real boot image in the board simulator: console, kernel bytes,
// registers at the kernel's first instruction, processor set-up, the
// relocation and kernel cache passes, and the failure paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "start/memory_map.h"
#include "sim/board.h"
#include "tests/support/boot_images.h"
#include "tests/support/lzma_stream.h"

using namespace dunmere;
using namespace dunmere::testing;
using sim::event;
using sim::stop_reason;

namespace {

constexpr int reg_a0 = 4, reg_t9 = 25, reg_sp = 29, reg_ra = 31;
const uint32_t boot_args[4] = {0, 0xFFFFFFFFu, 0x80FF1234u, 0x00000003u};

std::string attribution(const built_image& img) {
    const uint32_t at = img.sym("msg_attribution") - link_base;
    return std::string(reinterpret_cast<const char*>(&img.raw[at]));
}

sim::options boot_options() {
    sim::options o;
    for (int i = 0; i < 4; ++i) o.args[i] = boot_args[i];
    o.regs = sentinel_registers();
    return o;
}

struct pass {
    std::vector<uint32_t> lines;  // line addresses, each seen as D then I
    bool well_formed = true;      // every line done D then I, in rising order
};

// Splits the cache events at the sync: relocation pass, sync count, kernel pass.
struct cache_passes {
    pass relocation, kernel;
    int syncs = 0;
    bool sync_between = true;
};

cache_passes split_passes(const std::vector<event>& events) {
    cache_passes out;
    pass* cur = &out.relocation;
    std::vector<const event*> cache;
    for (const event& e : events) {
        if (e.kind == event::sync) {
            ++out.syncs;
            cur = &out.kernel;
            continue;
        }
        if (e.kind != event::cache) continue;
        if (cur == &out.relocation && out.syncs == 0 && !cur->lines.empty() && e.op == 0x15 &&
            e.value < cur->lines.back())
            cur = &out.kernel;  // no sync: a new pass starts where addresses drop
        if (e.op == 0x15) {
            if (!cur->lines.empty() && e.value <= cur->lines.back()) cur->well_formed = false;
            cur->lines.push_back(e.value);
        } else if (e.op != 0x10 || cur->lines.empty() || cur->lines.back() != e.value) {
            cur->well_formed = false;
        }
    }
    return out;
}

std::vector<uint32_t> line_range(uint32_t first, uint32_t end_exclusive) {
    std::vector<uint32_t> v;
    for (uint32_t a = first; a < end_exclusive; a += cache_line) v.push_back(a);
    return v;
}

class BootImage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kernel_ = new std::vector<uint8_t>(mips_code(192 * 1024 + 7));
        image_ = new built_image(build_image("good", *kernel_, false));
    }
    static void TearDownTestSuite() {
        delete image_;
        delete kernel_;
    }
    // A board with the good image loaded as the options say.
    static std::unique_ptr<sim::board> loaded(const sim::options& opt) {
        auto b = std::make_unique<sim::board>(opt);
        b->load_boot_image_file(image_->elf.string());
        return b;
    }
    // Runs it and checks what every good boot shows: the console and the kernel.
    static sim::report run_good(sim::board& b) {
        const sim::report r = b.run();
        EXPECT_EQ(r.reason, stop_reason::kernel_entered) << r.fault;
        EXPECT_EQ(r.console, wire(banner + attribution(*image_) + good_tail));
        EXPECT_EQ(b.read(load_base, uint32_t(kernel_->size())), *kernel_);
        return r;
    }
    static std::vector<uint8_t>* kernel_;
    static built_image* image_;
};
std::vector<uint8_t>* BootImage::kernel_ = nullptr;
built_image* BootImage::image_ = nullptr;

TEST_F(BootImage, GoodBootFromLoadBase) {
    const built_image& img = *image_;
    const auto board = loaded(boot_options());
    sim::board& b = *board;
    // What follows the image at its load address, and garbage in loader_state.
    const uint32_t image_size = uint32_t(img.raw.size());
    const uint32_t state_addr = img.sym("loader_state");
    const uint32_t gap = state_addr - (link_base + image_size);
    b.fill(load_base + image_size, gap, 0xC3);
    b.fill(state_addr, state_size, 0x99);
    const sim::report r = run_good(b);

    // Registers at the kernel's first instruction.
    EXPECT_EQ(r.pc, load_base);
    EXPECT_EQ(r.regs[reg_t9], load_base);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.regs[reg_a0 + i], boot_args[i]) << "a" << i;
    EXPECT_EQ(r.regs[reg_sp], img.sym("stack_top") - stack_reserve);
    EXPECT_EQ(r.regs[reg_ra], img.sym("probe_point") - link_base + load_base);
    for (const auto& [reg, value] : sentinel_registers()) EXPECT_EQ(r.regs[reg], value) << "register " << reg;

    // Processor set-up, in order.
    std::vector<std::pair<uint32_t, uint32_t>> cp0;
    for (const event& e : r.events)
        if (e.kind == event::cp0_write) cp0.emplace_back(e.reg, e.value);
    ASSERT_EQ(cp0.size(), 7u);
    const uint32_t regs_in_order[] = {18, 19, 13, 12, 16, 9, 11};
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(cp0[i].first, regs_in_order[i]) << i;
    EXPECT_EQ(cp0[0].second, 0u);
    EXPECT_EQ(cp0[1].second, 0u);
    EXPECT_EQ(cp0[2].second, 0u);
    EXPECT_EQ(cp0[3].second, 0x10400000u);  // from BEV|ERL
    EXPECT_EQ(cp0[4].second & 7u, 3u);      // K0 from 2 to 3
    EXPECT_EQ(cp0[5].second, 0u);
    EXPECT_EQ(cp0[6].second, 0u);

    // Relocation pass over every line up to loader_state, one sync, then
    // the kernel pass over exactly the kernel's lines, and nothing after.
    const cache_passes p = split_passes(r.events);
    EXPECT_EQ(p.syncs, 1);
    EXPECT_TRUE(p.relocation.well_formed);
    EXPECT_TRUE(p.kernel.well_formed);
    EXPECT_EQ(p.relocation.lines, line_range(link_base, state_addr));
    EXPECT_EQ(p.kernel.lines, line_range(load_base, load_base + uint32_t(kernel_->size())));
    ASSERT_FALSE(r.events.empty());
    EXPECT_EQ(r.events.back().kind, event::cache);

    // The gap below loader_state holds what followed the image.
    EXPECT_EQ(b.read(link_base + image_size, gap), std::vector<uint8_t>(gap, 0xC3));
}

TEST_F(BootImage, OtherStatusValuesAndEntryAtLinkBase) {
    const built_image& img = *image_;
    sim::options opt = boot_options();
    opt.status = 0x2000FF13;
    opt.config_k0 = 3;
    opt.enter = sim::options::entry_mode::link;
    const sim::report r = run_good(*loaded(opt));
    for (const event& e : r.events) {
        // The simulated 24Kc has no FPU, so CU1 of 0x2000FF13 reads back as 0.
        if (e.kind == event::cp0_write && e.reg == 12) {
            EXPECT_EQ(e.value, 0x3000FF00u & ~0x20000000u);
        }
        if (e.kind == event::cp0_write && e.reg == 16) {
            EXPECT_EQ(e.value & 7u, 3u);
        }
    }
    // Nothing copied: no relocation pass, no sync, ra is the link address.
    const cache_passes p = split_passes(r.events);
    EXPECT_EQ(p.syncs, 0);
    EXPECT_EQ(p.relocation.lines, line_range(load_base, load_base + uint32_t(kernel_->size())));
    EXPECT_TRUE(p.kernel.lines.empty());
    EXPECT_EQ(r.regs[reg_ra], img.sym("probe_point"));
    EXPECT_EQ(r.regs[reg_sp], img.sym("stack_top") - stack_reserve);
}

TEST_F(BootImage, EntryAtAnotherAlignedAddress) {
    const built_image& img = *image_;
    constexpr uint32_t elsewhere = 0x80400000;
    sim::options opt = boot_options();
    opt.enter = sim::options::entry_mode::address;
    opt.enter_address = elsewhere;
    const sim::report r = run_good(*loaded(opt));
    EXPECT_EQ(r.regs[reg_ra], img.sym("probe_point") - link_base + elsewhere);
    const cache_passes p = split_passes(r.events);
    EXPECT_EQ(p.syncs, 1);
    EXPECT_EQ(p.relocation.lines, line_range(link_base, img.sym("loader_state")));
}

TEST(BootImageFailures, BadPropertiesHalt) {
    const std::vector<uint8_t> kernel = mips_code(8192);
    for (uint8_t props : {uint8_t(225), uint8_t(255)}) {
        std::vector<uint8_t> stream = make_stream(kernel);
        stream[0] = props;
        const built_image img = build_image("props" + std::to_string(props), stream, true, {"--unchecked"});
        sim::board b(boot_options());
        b.load_boot_image_file(img.elf.string());
        const uint32_t state_addr = img.sym("loader_state");
        b.fill(state_addr, state_size, 0x99);
        const sim::report r = b.run();
        EXPECT_EQ(r.reason, stop_reason::halted) << int(props);
        EXPECT_EQ(r.console, wire(banner + attribution(img) + props_tail));
        // The kernel range still holds the image as loaded.
        EXPECT_EQ(b.read(load_base, uint32_t(img.raw.size())), img.raw);
        // lc, lp, pb and workspace were never written after the clearing.
        EXPECT_EQ(b.read(state_addr + 8, 16), std::vector<uint8_t>(16, 0));
        const cache_passes p = split_passes(r.events);
        EXPECT_EQ(p.syncs, 1);
        EXPECT_TRUE(p.kernel.lines.empty());
    }
}

TEST(BootImageFailures, DataErrorsHalt) {
    const std::vector<uint8_t> kernel = mips_code(30000);
    const std::vector<uint8_t> good = make_stream(kernel);
    // Declared size twice the data: the decoder must read past the stream's
    // end. (One byte above it can come out of the range coder's last bits
    // without a read, depending on the data.)
    std::vector<uint8_t> oversized = good;
    for (int i = 0; i < 8; ++i) oversized[5 + i] = static_cast<uint8_t>(uint64_t(2 * kernel.size()) >> (8 * i));
    const struct {
        const char* name;
        std::vector<uint8_t> stream;
    } cases[] = {
        {"header_only", std::vector<uint8_t>(good.begin(), good.begin() + 13)},
        {"cut_short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"size_above_data", oversized},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const built_image img = build_image(c.name, c.stream, true, {"--unchecked"});
        sim::board b(boot_options());
        b.load_boot_image_file(img.elf.string());
        const sim::report r = b.run();
        EXPECT_EQ(r.reason, stop_reason::halted);
        EXPECT_EQ(r.console, wire(banner + attribution(img) + data_tail));
        EXPECT_TRUE(split_passes(r.events).kernel.lines.empty());
    }
}

TEST(BootImageKernelPass, LineCountsFollowTheKernelSize) {
    for (uint32_t size : {1u, 32u, 33u, max_kernel_size}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> kernel(size, 0);
        kernel[0] = 0x42;
        kernel[size - 1] = 0x24;
        const built_image img = build_image("size" + std::to_string(size), kernel, false);
        sim::board b(boot_options());
        b.load_boot_image_file(img.elf.string());
        const sim::report r = b.run();
        ASSERT_EQ(r.reason, stop_reason::kernel_entered) << r.fault;
        const cache_passes p = split_passes(r.events);
        EXPECT_TRUE(p.kernel.well_formed);
        EXPECT_EQ(p.kernel.lines, line_range(load_base, load_base + size));
        ASSERT_FALSE(p.kernel.lines.empty());
        EXPECT_LT(p.kernel.lines.back(), link_base);
        EXPECT_EQ(b.read(load_base + size - 1, 1)[0], 0x24);
    }
}

}  // namespace
