// The console's format cases again, this time on the MIPS code of a linked
// loader image in the board simulator: console_printf called at its link
// address must put exactly the host's bytes on the UART, and the fatal cases
// must end in the halt loop with nothing after the message.
#include <gtest/gtest.h>

#include "sim/board.h"
#include "start/memory_map.h"
#include "tests/console/console_cases.h"
#include "tests/support/boot_images.h"
#include "tests/support/lzma_stream.h"

using namespace dunmere;
using namespace dunmere::testing;
using dunmere::console_cases::console_case;

namespace {

const built_image& image() {
    static const built_image img = build_image("console", mips_code(4096), false);
    return img;
}

class ConsoleOnBoard : public ::testing::TestWithParam<console_case> {};

TEST_P(ConsoleOnBoard, SameBytesAsOnTheHost) {
    const console_case& c = GetParam();
    const built_image& img = image();
    sim::board b(sim::options{});
    b.load_raw(link_base, img.raw);

    // Format and string arguments go to scratch memory above the stack.
    uint32_t scratch = img.sym("stack_top") + 0x1000;
    auto place = [&](const std::string& text) {
        std::vector<uint8_t> bytes(text.begin(), text.end());
        bytes.push_back(0);
        b.write(scratch, bytes);
        const uint32_t at = scratch;
        scratch = align_up(scratch + uint32_t(bytes.size()), 4);
        return at;
    };
    std::vector<uint32_t> words{place(c.format)};
    for (const auto& a : c.args)
        words.push_back(std::holds_alternative<uint32_t>(a) ? std::get<uint32_t>(a) : place(std::get<std::string>(a)));

    const sim::report r = b.call(img.sym("console_printf"), words, img.sym("stack_top") - stack_reserve);
    EXPECT_EQ(r.reason, c.fatal ? sim::stop_reason::halted : sim::stop_reason::returned) << r.fault;
    EXPECT_EQ(r.console, c.uart);
    // Every store to the transmit register sits between two status reads.
    for (size_t i = 0; i < r.uart.size(); ++i)
        if (r.uart[i].store) {
            ASSERT_GT(i, 0u);
            ASSERT_LT(i + 1, r.uart.size());
            EXPECT_FALSE(r.uart[i - 1].store);
            EXPECT_FALSE(r.uart[i + 1].store);
        }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleOnBoard, ::testing::ValuesIn(console_cases::cases()),
                         [](const ::testing::TestParamInfo<console_case>& info) { return info.param.name; });

}  // namespace
