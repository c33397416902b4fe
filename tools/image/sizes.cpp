/*
 * Turns option text into numbers and formats byte counts for messages. The parsers either return a
 * value that fits or throw usage_error naming the option, so callers have no error result to test.
 * No state is kept between calls.
 */
#include "tools/image/sizes.h"

#include <stdio.h>

#include "tools/image/errors.h"

namespace dunmere::image {

std::string hex_dec(unsigned long long value) {
    char buf[64];
    snprintf(buf, sizeof buf, "0x%08llx (%llu)", value, value);
    return buf;
}

namespace {

[[noreturn]] void bad(const std::string& text, const std::string& option) {
    throw usage_error(option + ": not a size: '" + text +
                      "' (use e.g. 65536, 0x1000, 64KiB, 8MiB, 1GiB)");
}

}  // namespace

uint64_t parse_size(const std::string& text, const std::string& option) {
    size_t i = 0;
    int base = 10;
    // A bare "0x" is too short for this and is read as decimal 0 with the suffix "x", which is
    // rejected below.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    }
    uint64_t value = 0;
    size_t digits = 0;
    for (; i < text.size(); ++i, ++digits) {
        const char c = text[i];
        unsigned d;
        if (c >= '0' && c <= '9') d = unsigned(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
        else break;
        // Tested before multiplying, because unsigned arithmetic would wrap silently.
        if (value > (UINT64_MAX - d) / unsigned(base)) bad(text, option);
        value = value * unsigned(base) + d;
    }
    if (digits == 0) bad(text, option);
    const std::string suffix = text.substr(i);
    unsigned shift = 0;
    if (suffix.empty()) shift = 0;
    else if (base == 10 && (suffix == "K" || suffix == "KiB")) shift = 10;
    else if (base == 10 && (suffix == "M" || suffix == "MiB")) shift = 20;
    else if (base == 10 && (suffix == "G" || suffix == "GiB")) shift = 30;
    else bad(text, option);
    // The shift would drop high bits: 17179869183G still fits, one more does not. An ordinary
    // 64KiB is 64 << 10 = 65536.
    if (shift && value > (UINT64_MAX >> shift)) bad(text, option);
    return value << shift;
}

uint32_t parse_uint(const std::string& text, const std::string& option, uint32_t max) {
    // Nine digits at most, so the value stays below 2^32 and stoul cannot overflow; leading zeros
    // count towards the nine.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        throw usage_error(option + ": not a number: '" + text + "'");
    const unsigned long v = std::stoul(text);
    if (v > max)
        throw usage_error(option + ": " + text + " is above the largest value " + std::to_string(max));
    return uint32_t(v);
}

}  // namespace dunmere::image
