// The number formatter row by row: the field it writes and its length, and
// that it writes nothing past the field.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/console.h"

using namespace dunmere;

namespace {

// One row: the arguments of format_number after the buffer, in its own order, then the exact field
// expected. The value is a magnitude and its sign travels separately in negative, which is how
// 0x80000000 prints as -2147483648.
struct number_case {
    uint32_t value, base;
    // The rows also pass 2, 7 and -5 as flags, since any nonzero value must count as set. A width
    // of zero or below means no padding.
    int32_t negative, width, left_adjust;
    char pad_char;
    int32_t upper_case;
    std::string field;
};

class FormatNumber : public ::testing::TestWithParam<number_case> {};

TEST_P(FormatNumber, WritesTheFieldAndNothingElse) {
    const number_case& c = GetParam();
    // Two different previous contents: the field must not depend on either,
    // and every byte past it must be left as it was.
    for (char fill : {'#', '\0'}) {
        // Larger than the widest field in the rows, 256, so at least 44 bytes remain past it to
        // catch an overrun.
        char buf[300];
        std::memset(buf, fill, sizeof buf);
        const int32_t len =
            format_number(buf, c.value, c.base, c.negative, c.width, c.left_adjust, c.pad_char, c.upper_case);
        // Has to hold before the next lines run, because they use len as a string length and as a
        // loop start.
        ASSERT_EQ(len, static_cast<int32_t>(c.field.size()));
        EXPECT_EQ(std::string(buf, len), c.field);
        // No terminating NUL is allowed either: the '#' fill exposes one, while the NUL fill would
        // hide it.
        for (size_t i = len; i < sizeof buf; ++i) ASSERT_EQ(buf[i], fill) << "byte " << i << " written";
    }
}

// Base 2 gives the longest digit string a 32-bit value can have, 32 digits.
const std::string ones32(32, '1');

// The rows pin where padding goes. Zeros go between sign and digits, so 42 negative in width 5 is
// -0042, while blanks or any other pad character go before the sign, as in ***-42. A left-adjusted
// field is filled with blanks on the right even when the pad character is '0'. A field longer than
// its width is never cut: 123 in width 2 stays 123. Zero still gives one digit, and keeps its sign
// when negative is set.
INSTANTIATE_TEST_SUITE_P(
    Rows, FormatNumber,
    ::testing::Values(
        number_case{0, 10, 0, 0, 0, ' ', 0, "0"},
        number_case{0, 16, 0, 4, 0, '0', 0, "0000"},
        number_case{42, 10, 0, 0, 0, ' ', 0, "42"},
        number_case{42, 10, 1, 0, 0, ' ', 0, "-42"},
        number_case{42, 10, 1, 5, 0, '0', 0, "-0042"},
        number_case{42, 10, 1, 5, 0, ' ', 0, "  -42"},
        number_case{42, 10, 1, 5, 1, ' ', 0, "-42  "},
        number_case{42, 10, 1, 5, 1, '0', 0, "-42  "},
        number_case{42, 10, 0, 4, 0, '0', 0, "0042"},
        number_case{42, 10, 0, 5, 1, '0', 0, "42   "},
        number_case{42, 10, 1, 3, 0, '0', 0, "-42"},
        number_case{42, 10, 1, 4, 0, '0', 0, "-042"},
        number_case{42, 10, 1, 6, 0, '*', 0, "***-42"},
        number_case{42, 10, 2, 5, 0, '0', 0, "-0042"},
        number_case{123, 10, 0, 2, 0, '0', 0, "123"},
        number_case{7, 10, 0, -3, 0, '0', 0, "7"},
        number_case{7, 10, 1, INT32_MIN, 0, '0', 0, "-7"},
        number_case{0xAB, 16, 0, 0, 0, ' ', 0, "ab"},
        number_case{0xAB, 16, 0, 0, 0, ' ', 1, "AB"},
        number_case{0xAB, 16, 0, 0, 0, ' ', -1, "AB"},
        number_case{0x1F, 16, 0, 8, 0, '0', 1, "0000001F"},
        number_case{0x80060000u, 16, 0, 8, 0, '0', 0, "80060000"},
        number_case{0xFFFFFFFFu, 10, 0, 0, 0, ' ', 0, "4294967295"},
        number_case{0xFFFFFFFFu, 2, 0, 0, 0, ' ', 0, ones32},
        number_case{0xFFFFFFFFu, 16, 0, 0, 7, ' ', 0, "ffffffff"},
        number_case{0x80000000u, 10, 1, 0, 0, ' ', 0, "-2147483648"},
        number_case{5, 2, 0, 4, 0, '0', 0, "0101"},
        number_case{8, 8, 0, 0, 0, ' ', 0, "10"},
        number_case{511, 8, 0, 6, 1, ' ', 0, "777   "},
        number_case{0, 10, 1, 0, 0, ' ', 0, "-0"},
        number_case{0, 10, 1, 4, 0, '0', 0, "-000"},
        number_case{35, 36, 0, 0, 0, ' ', 0, "z"},
        number_case{0xAB, 16, 0, 256, 0, ' ', 0, std::string(254, ' ') + "ab"},
        number_case{1, 10, 1, 256, 0, '0', 0, "-" + std::string(254, '0') + "1"},
        number_case{1, 10, 1, 256, -5, '0', 0, "-1" + std::string(254, ' ')}));

// A shorter field written over a longer one leaves the longer one's tail.
TEST(FormatNumber, ShorterFieldLeavesTheRestOfTheBuffer) {
    // Left uninitialised: the first call writes all six bytes that are read back below.
    char buf[16];
    const int32_t a = format_number(buf, 123456, 10, 0, 0, 0, ' ', 0);
    const int32_t b = format_number(buf, 9, 10, 1, 0, 0, ' ', 0);
    EXPECT_EQ(a, 6);
    EXPECT_EQ(b, 2);
    // The two characters -9 replace 12 and leave 3456 standing, so a caller must go by the
    // returned length and not look for an end in the buffer.
    EXPECT_EQ(std::string(buf, 6), "-93456");
}

}  // namespace
