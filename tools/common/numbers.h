// Numbers on the command lines of both host tools, and the form in which
// values and limits are reported.
//
// A number is decimal (65536) or hexadecimal (0x1000, 0X1f); a leading 0 is
// still decimal. A size is a number, or a decimal number with a binary
// suffix K/KiB, M/MiB, G/GiB (8MiB = 8 * 2^20). No sign, no spaces, nothing
// that overflows: every other text is refused with the option named.
#pragma once
#include <stdint.h>
#include <string>

namespace dunmere::common {

// Throw usage_error naming the option when the text is not a number (or
// size) or lies above max.
uint64_t parse_number(const std::string& text, const std::string& option, uint64_t max = UINT64_MAX);
uint64_t parse_size(const std::string& text, const std::string& option, uint64_t max = UINT64_MAX);

// "0x017a0000 (24772608)".
std::string hex_dec(unsigned long long value);

}  // namespace dunmere::common
