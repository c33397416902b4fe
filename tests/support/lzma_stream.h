// LZMA-alone streams made with liblzma, for tests that need real payloads.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <vector>

namespace dunmere::testing {

struct stream_params {
    uint32_t lc = 1, lp = 2, pb = 2;
    uint32_t dict = 8u << 20;
    bool end_marker = false;  // with: size field still holds the true size
};

// 13-byte header with the true size, then the range-coded data.
std::vector<uint8_t> make_stream(const std::vector<uint8_t>& data, const stream_params& p = {});

// Data that looks like a kernel: the cross toolchain's MIPS libraries from
// past the first one's ELF header (a kernel never begins with the magic),
// repeated or cut to the size asked for.
std::vector<uint8_t> mips_code(size_t size);

}  // namespace dunmere::testing
