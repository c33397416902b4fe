/*
 * Turns command-line text into 64-bit values and formats values for messages. Both public parsers
 * go through parse, which reads the digits, then the suffix, then applies the range check; kind
 * decides whether a suffix may follow. Bad text and values out of range leave as usage_error
 * through two helpers that do not return.
 */
#include "tools/common/numbers.h"

#include <stdio.h>

#include "tools/common/errors.h"

namespace dunmere::common {

std::string hex_dec(unsigned long long value) {
    char buf[64];
    snprintf(buf, sizeof buf, "0x%08llx (%llu)", value, value);
    return buf;
}

namespace {

enum class kind { number, size };

[[noreturn]] void malformed(const std::string& text, const std::string& option, kind k) {
    if (k == kind::size)
        throw usage_error(option + ": not a size: '" + text + "' (use e.g. 65536, 0x1000, 64KiB, 8MiB, 1GiB)");
    throw usage_error(option + ": not a number: '" + text + "' (use e.g. 100 or 0x64)");
}

[[noreturn]] void too_large(const std::string& text, const std::string& option, uint64_t max) {
    throw usage_error(option + ": " + text + " is above the largest value " + hex_dec(max));
}

uint64_t parse(const std::string& text, const std::string& option, uint64_t max, kind k) {
    size_t i = 0;
    unsigned base = 10;
    // A bare "0x" is too short for this branch: it reads as decimal 0 with the suffix "x" and is
    // refused as malformed.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    }
    uint64_t value = 0;
    bool overflow = false;
    const size_t first = i;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        unsigned d;
        if (c >= '0' && c <= '9') d = unsigned(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
        else break;
        // Tests before multiplying, so value never wraps. The scan goes on after an overflow, so
        // that a bad suffix is still reported as malformed rather than too large.
        if (value > (UINT64_MAX - d) / base) overflow = true;
        else value = value * base + d;
    }
    if (i == first) malformed(text, option, k);
    const std::string suffix = text.substr(i);
    unsigned shift = 0;
    if (suffix.empty()) shift = 0;
    else if (k == kind::size && base == 10 && (suffix == "K" || suffix == "KiB")) shift = 10;
    else if (k == kind::size && base == 10 && (suffix == "M" || suffix == "MiB")) shift = 20;
    else if (k == kind::size && base == 10 && (suffix == "G" || suffix == "GiB")) shift = 30;
    else malformed(text, option, k);
    // The shift is tested before it is made: with GiB the largest value that passes is 2^34 - 1,
    // since 2^34 shifted by 30 needs 65 bits.
    if (overflow || value > (UINT64_MAX >> shift) || (value << shift) > max) too_large(text, option, max);
    return value << shift;
}

}  // namespace

uint64_t parse_number(const std::string& text, const std::string& option, uint64_t max) {
    return parse(text, option, max, kind::number);
}

uint64_t parse_size(const std::string& text, const std::string& option, uint64_t max) {
    return parse(text, option, max, kind::size);
}

}  // namespace dunmere::common
