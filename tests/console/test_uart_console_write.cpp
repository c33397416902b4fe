// The UART character output and console_write's contract, on the register
// double: each status read and each stored word, in order.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "console/console.h"
#include "host/board_double.h"
#include "start/memory_map.h"

using namespace dunmere;
using host::board_event;

namespace {

board_event lsr(uint32_t v) { return {board_event::mmio_read, uart_lsr, v}; }
board_event thr(uint32_t v) { return {board_event::mmio_write, uart_thr, v}; }

// What uart_put_char must do for each stored word when the status register
// reports "empty" at once: read, store, read.
std::vector<board_event> sent(const std::vector<uint32_t>& words) {
    std::vector<board_event> out;
    for (uint32_t w : words) {
        out.push_back(lsr(uart_lsr_thre));
        out.push_back(thr(w));
        out.push_back(lsr(uart_lsr_thre));
    }
    return out;
}

TEST(UartPutChar, WaitsBeforeAndAfterTheStoreOnBit0x20Only) {
    host::reset_board();
    // Busy, busy with every other bit set, then empty; after the store busy
    // once more, then empty with other bits set as well.
    host::board.lsr_values = {0x00, 0xDF, 0x20, 0x00, 0xFF};
    uart_put_char(0x41);
    const std::vector<board_event> want = {lsr(0x00), lsr(0xDF), lsr(0x20), thr(0x41), lsr(0x00), lsr(0xFF)};
    EXPECT_EQ(host::board.events, want);
}

TEST(UartPutChar, StoresTheWholeWord) {
    for (uint32_t w : {0x00000000u, 0x0000000Du, 0xFFFFFF80u, 0x12345678u}) {
        host::reset_board();
        uart_put_char(w);
        EXPECT_EQ(host::board.events, sent({w})) << std::hex << w;
    }
}

struct write_case {
    const char* name;
    std::string text;  // the bytes at the text address (may be longer than length)
    int32_t length;
    std::vector<uint32_t> stores;
};

class ConsoleWrite : public ::testing::TestWithParam<write_case> {};

TEST_P(ConsoleWrite, SendsExactlyTheseWords) {
    const write_case& c = GetParam();
    host::reset_board();
    console_write(c.text.data(), c.length);
    EXPECT_EQ(host::board.events, sent(c.stores));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ConsoleWrite,
    ::testing::Values(
        write_case{"end_marker", std::string(1, '\0'), 1, {}},
        write_case{"end_marker_test_only_at_length_1", std::string(2, '\0'), 2, {0, 0}},
        write_case{"nul_first_of_longer_run", std::string("\0A", 2), 2, {0, 0x41}},
        write_case{"lf", "\n", 1, {0x0A, 0x0D}},
        write_case{"letter", "A", 1, {0x41}},
        write_case{"two_lf_first", "\n\nok", 4, {0x0A, 0x0D, 0x0A, 0x0D, 'o', 'k'}},
        write_case{"cr_lf", "\r\n", 2, {0x0D, 0x0A, 0x0D}},
        write_case{"cr_alone", "\r", 1, {0x0D}},
        write_case{"high_bytes_sign_extended", "\x80\xff\x7f", 3, {0xFFFFFF80u, 0xFFFFFFFFu, 0x7F}},
        write_case{"only_length_bytes", std::string("ab\0cd\n", 6), 4, {'a', 'b', 0, 'c'}},
        write_case{"message_without_line_end", "fatal error in lp_Print!", 24,
                   {'f', 'a', 't', 'a', 'l', ' ', 'e', 'r', 'r', 'o', 'r', ' ',
                    'i', 'n', ' ', 'l', 'p', '_', 'P', 'r', 'i', 'n', 't', '!'}}),
    [](const auto& info) { return std::string(info.param.name); });

// A length of 0 or below must not read the text at all: it points into a
// page that faults on any access.
TEST(ConsoleWrite, NonPositiveLengthReadsNothing) {
    const long page = sysconf(_SC_PAGESIZE);
    void* p = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    const char* guarded = static_cast<const char*>(p);
    for (int32_t len : {0, -1, -256, INT32_MIN}) {
        host::reset_board();
        console_write(guarded, len);
        EXPECT_TRUE(host::board.events.empty()) << len;
    }
    munmap(p, page);
}

// No upper bound on the length here (the 256 limit is the caller's), and a
// NUL inside a run does not end it.
TEST(ConsoleWrite, LongRunGoesOutWhole) {
    std::string text(1000, 'x');
    text[500] = '\0';
    text[999] = '\n';
    host::reset_board();
    console_write(text.data(), static_cast<int32_t>(text.size()));
    EXPECT_EQ(host::board.console(), text + "\r");
}

}  // namespace
