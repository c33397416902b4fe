// Byte counts on the command line: decimal (65536), hexadecimal (0x1000) or
// with a binary suffix K/KiB, M/MiB, G/GiB (8MiB = 8 * 2^20).
#pragma once
#include <stdint.h>
#include <string>

namespace dunmere::image {

// Throws usage_error naming the option when the text is not a size.
uint64_t parse_size(const std::string& text, const std::string& option);

// Small decimal integer options (--lc 1); throws usage_error.
uint32_t parse_uint(const std::string& text, const std::string& option, uint32_t max);

}  // namespace dunmere::image
