// The boot sequence on the host: the console text of each of the three
// boot orders, the kernel it unpacks, the cache pass and the entry it
// hands to run_loader.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "boot/boot_sequence.h"
#include "boot/messages.h"
#include "host/board_double.h"
#include "host/window.h"
#include "tests/support/console_text.h"
#include "tests/support/lzma_stream.h"

using namespace dunmere;
using dunmere::testing::make_stream;
using dunmere::testing::mips_code;
using dunmere::testing::stream_params;
using dunmere::testing::wire;
using dunmere::testing::banner;
using dunmere::testing::good_tail;
using dunmere::testing::props_tail;
using dunmere::testing::data_tail;

namespace {

constexpr uint8_t untouched = 0xEE;     // fills the kernel range before a boot
// Covers every failing boot here whole: their kernels are 4096 or 20000 bytes long, below the
// 65536 bytes watched.
constexpr uint32_t watched = 0x10000;   // bytes of the kernel range checked for that

struct boot_result {
    std::string console;
    bool entered, halted;
    uint32_t entry;  // what run_loader would enter, when entered
};

// Runs one boot from a fresh window and board. The fill and the cleared state come before the run,
// so a byte that still holds the fill, or a state word still 0, shows that the boot never got that
// far.
boot_result boot(const std::vector<uint8_t>& payload) {
    host::reset_window();
    host::reset_board();
    host::place_payload(payload);
    std::memset(host::at(load_base), untouched, watched);
    state() = {};  // as the entry routine leaves it
    // Value-initialised, so entered stays false and entry 0 when boot_sequence leaves by the
    // halted exception.
    boot_result r{};
    try {
        r.entry = boot_sequence();
        r.entered = true;
    } catch (const host::halted&) {
    }
    r.console = host::board.console();
    // Read from the board and not set in the handler, so the tests see the halt and the failure to
    // return as two separate facts.
    r.halted = host::board.halted;
    return r;
}

// Holds only after boot(), which lays down the fill this looks for.
bool kernel_range_untouched() {
    const uint8_t* p = host::at(load_base);
    for (uint32_t i = 0; i < watched; ++i)
        if (p[i] != untouched) return false;
    return true;
}

TEST(BootSequence, AttributionIsOnePlainLine) {
    const std::string line = msg_attribution;
    // Two characters at least: some text besides the line end, and a string on which back() is
    // defined.
    ASSERT_GE(line.size(), 2u);
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    // A percent sign would begin a directive if the text went through console_printf as a format.
    EXPECT_EQ(line.find('%'), std::string::npos);
}

TEST(BootSequence, GoodBootUnpacksSyncsAndEnters) {
    for (bool marker : {false, true}) {
        SCOPED_TRACE(marker ? "with end marker" : "without end marker");
        // 98309 bytes, deliberately no multiple of the cache line, so the last line is only partly
        // filled and must still be synced.
        const std::vector<uint8_t> kernel = mips_code(96 * 1024 + 5);
        stream_params p;
        p.end_marker = marker;
        const std::vector<uint8_t> payload = make_stream(kernel, p);
        const boot_result r = boot(payload);

        EXPECT_EQ(r.console, wire(banner + msg_attribution + good_tail));
        // Stops here on a halt, since entry means nothing unless the boot returned one.
        ASSERT_TRUE(r.entered);
        EXPECT_FALSE(r.halted);
        EXPECT_EQ(r.entry, load_base);
        EXPECT_EQ(host::read_bytes(load_base, kernel.size()), kernel);

        // Exactly the kernel's lines, D then I, lowest first.
        const auto ops = host::board.cache_ops();
        // Rounds up without counting a line too many on an exact multiple: with 32-byte lines,
        // 98308 / 32 + 1 gives 3073 lines, the last holding 5 bytes.
        const uint32_t lines = (uint32_t(kernel.size()) - 1) / cache_line + 1;
        ASSERT_EQ(ops.size(), 2 * size_t(lines));
        for (uint32_t i = 0; i < lines; ++i) {
            // The data cache must be written back first; otherwise an instruction fetch could
            // refill the line from memory that does not yet hold the unpacked code.
            EXPECT_EQ(ops[2 * i], std::make_pair(cache_hit_writeback_inv_d, load_base + i * cache_line));
            EXPECT_EQ(ops[2 * i + 1], std::make_pair(cache_hit_invalidate_i, load_base + i * cache_line));
        }

        const loader_state_words& s = state();
        EXPECT_EQ(s.kernel_addr, load_base);
        EXPECT_EQ(s.kernel_size, kernel.size());
        // The LZMA header takes 13 bytes: one of properties, four of dictionary size and eight of
        // unpacked size. Both words still describe the start of the compressed data after the
        // whole kernel is unpacked.
        EXPECT_EQ(s.read_pos, payload_start_addr() + 13);
        EXPECT_EQ(s.bytes_left, payload.size() - 13);
        // In LZMA these three share one byte as (pb * 5 + lp) * 9 + lc, here (2 * 5 + 2) * 9 + 1 =
        // 109.
        EXPECT_EQ(s.lc, 1u);
        EXPECT_EQ(s.lp, 2u);
        EXPECT_EQ(s.pb, 2u);
        EXPECT_EQ(s.workspace, stack_top_addr());
    }
}

TEST(BootSequence, BadPropertiesHaltBeforeDecoding) {
    // 225 is 9 * 5 * 5, the first value beyond the valid range, and 255 is the largest a byte can
    // hold.
    for (uint8_t props : {uint8_t(225), uint8_t(255)}) {
        std::vector<uint8_t> payload = make_stream(mips_code(4096));
        payload[0] = props;
        const boot_result r = boot(payload);
        EXPECT_EQ(r.console, wire(banner + msg_attribution + props_tail)) << int(props);
        EXPECT_TRUE(r.halted);
        EXPECT_FALSE(r.entered);
        EXPECT_TRUE(host::board.cache_ops().empty());
        EXPECT_TRUE(kernel_range_untouched());
        EXPECT_EQ(state().workspace, 0u);  // the decoder never ran
    }
}

TEST(BootSequence, LargestValidPropertiesGoOnToDecoding) {
    std::vector<uint8_t> payload = make_stream(mips_code(4096));
    payload[0] = 224;  // lc 8, lp 4, pb 4: the data no longer fits these, but the header is valid
    const boot_result r = boot(payload);
    // Only the start of the console text is compared, because how decoding ends with mismatched
    // properties is not fixed here. 24 is the length of the literal below.
    EXPECT_EQ(r.console.substr(0, wire(banner + msg_attribution).size() + 24),
              wire(banner + msg_attribution) + "Decompressing kernel... ");
    // 224 splits as 224 % 9 = 8 for lc, then 24 % 5 = 4 for lp and 24 / 5 = 4 for pb.
    EXPECT_EQ(state().lc, 8u);
    EXPECT_EQ(state().lp, 4u);
    EXPECT_EQ(state().pb, 4u);
}

// Takes the stream by value, so the caller's good stream stays intact. It rewrites the low four
// bytes of the little-endian size field at offset 5 and leaves the high four alone; 20100, which
// is 0x4E84, is stored as 84 4E 00 00.
std::vector<uint8_t> with_declared_size(std::vector<uint8_t> s, uint32_t size) {
    for (int i = 0; i < 4; ++i) s[5 + i] = static_cast<uint8_t>(size >> (8 * i));
    return s;
}

TEST(BootSequence, DataErrorsHaltWithoutEnteringTheKernel) {
    const std::vector<uint8_t> kernel = mips_code(20000);
    const std::vector<uint8_t> good = make_stream(kernel);
    const std::vector<uint8_t> header_only(good.begin(), good.begin() + 13);
    const std::vector<uint8_t> cut(good.begin(), good.end() - 8);
    const struct {
        const char* name;
        std::vector<uint8_t> payload;
    } cases[] = {
        {"ends after its header", header_only},
        {"cut short", cut},
        {"declared size above the data", with_declared_size(good, uint32_t(kernel.size()) + 100)},
        // An image never declares these; the decoder refuses them before it writes.
        {"declared size 0", with_declared_size(good, 0)},
        {"declared size past link_base", with_declared_size(good, max_kernel_size + 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const boot_result r = boot(c.payload);
        EXPECT_EQ(r.console, wire(banner + msg_attribution + data_tail));
        EXPECT_TRUE(r.halted);
        EXPECT_FALSE(r.entered);
        // A failed unpack must stop before the cache pass, not just before the entry.
        EXPECT_TRUE(host::board.cache_ops().empty());
    }
    // The refused sizes write nothing at all.
    for (uint32_t size : {0u, max_kernel_size + 1}) {
        // Booted again apart from the table above, whose truncated streams may leave part of a
        // kernel behind before their error shows.
        boot(with_declared_size(good, size));
        EXPECT_TRUE(kernel_range_untouched()) << size;
    }
}

}  // namespace
