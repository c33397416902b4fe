// The payload: an LZMA-alone stream, either made here from a raw kernel with
// liblzma or taken as it is.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

#include "tools/common/boot_layout.h"

namespace dunmere::image {

// The stream header as the boot image reader decodes it.
using common::max_properties;
using common::read_stream_header;
using common::size_not_stated;
using common::stream_header;
using common::stream_header_size;

struct compress_options {
    uint32_t lc = 1, lp = 2, pb = 2;
    uint32_t dict_size = 8u << 20;
};

// Largest lc + lp that liblzma encodes.
constexpr uint32_t max_lc_plus_lp = 4;
constexpr uint32_t min_dict_size = 4096;
constexpr uint32_t max_dict_size = 1536u << 20;

// LZMA1 at preset 9 extreme with the given parameters: the 13-byte header
// with the true size, then range-coded data without an end marker.
// Throws refused naming the kernel `name` when liblzma fails.
std::vector<uint8_t> compress_kernel(const std::vector<uint8_t>& kernel, const compress_options& opt,
                                     const std::string& name);

}  // namespace dunmere::image
