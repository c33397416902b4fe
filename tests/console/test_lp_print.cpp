// Formatted print over the whole case table: the exact UART bytes, the
// read-store-read pattern of every character, and the fatal halt.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "console/console.h"
#include "host/board_double.h"
#include "start/memory_map.h"
#include "tests/console/console_cases.h"

using namespace dunmere;
using console_cases::console_arg;
using console_cases::console_case;

namespace {

constexpr size_t max_args = 6;

// Calls console_printf with the case's arguments as real variadic
// arguments: 32-bit words and string addresses, in order.
template <class... A>
void call_printf(const char* fmt, const std::vector<console_arg>& args, A... a) {
    constexpr size_t i = sizeof...(A);
    if (i == args.size()) {
        console_printf(fmt, a...);
        return;
    }
    if constexpr (i < max_args) {
        if (const uint32_t* w = std::get_if<uint32_t>(&args[i]))
            call_printf(fmt, args, a..., *w);
        else
            call_printf(fmt, args, a..., std::get<std::string>(args[i]).c_str());
    } else {
        FAIL() << "more than " << max_args << " arguments in a case";
    }
}

struct outcome {
    bool halted;
};

outcome run(const console_case& c) {
    host::reset_board();
    try {
        call_printf(c.format.c_str(), c.args);
    } catch (const host::halted&) {
        return {true};
    }
    return {false};
}

class Printf : public ::testing::TestWithParam<console_case> {};

TEST_P(Printf, WritesExactlyTheCaseBytes) {
    const console_case& c = GetParam();
    const outcome r = run(c);
    EXPECT_EQ(r.halted, c.fatal);
    EXPECT_EQ(host::board.halted, c.fatal);
    EXPECT_EQ(host::board.console(), c.uart);

    // Every store is one character between two status reads, and only the
    // two UART registers are touched.
    const auto& ev = host::board.events;
    ASSERT_EQ(ev.size() % 3, 0u);
    for (size_t i = 0; i < ev.size(); i += 3) {
        EXPECT_EQ(ev[i].kind, host::board_event::mmio_read);
        EXPECT_EQ(ev[i].addr, uart_lsr);
        EXPECT_EQ(ev[i + 1].kind, host::board_event::mmio_write);
        EXPECT_EQ(ev[i + 1].addr, uart_thr);
        EXPECT_EQ(ev[i + 2].kind, host::board_event::mmio_read);
        EXPECT_EQ(ev[i + 2].addr, uart_lsr);
    }
    // Bytes widen as signed 8-bit values on the way to the register.
    const std::vector<uint32_t> stores = host::board.thr_stores();
    ASSERT_EQ(stores.size(), c.uart.size());
    for (size_t i = 0; i < stores.size(); ++i)
        EXPECT_EQ(stores[i], static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c.uart[i]))))
            << "store " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, Printf, ::testing::ValuesIn(console_cases::cases()),
                         [](const auto& info) { return info.param.name; });

TEST(MessageTable, ConsoleMessages) {
    EXPECT_EQ(sizeof(msg_end_marker), 1u);
    EXPECT_EQ(msg_end_marker[0], '\0');
    EXPECT_EQ(std::string(msg_lp_print_fatal, sizeof(msg_lp_print_fatal)), console_cases::fatal_message + '\0');
}

// lp_Print itself, reached through a va_list built by a caller of our own.
void via_va_list(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    lp_Print(fmt, ap);
    va_end(ap);
}

TEST(LpPrint, TakesArgumentsFromTheList) {
    host::reset_board();
    via_va_list("%s=%08X%c", "kernel", 0x80060000u, 0x0Au);
    EXPECT_EQ(host::board.console(), "kernel=80060000\n\r");
    EXPECT_FALSE(host::board.halted);
}

}  // namespace
