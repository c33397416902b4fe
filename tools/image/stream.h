// The payload: an LZMA-alone stream, either made here from a raw kernel with
// liblzma or taken as it is.
#pragma once
#include <stdint.h>
#include <vector>

namespace dunmere::image {

constexpr uint32_t stream_header_size = 13;
constexpr uint32_t max_properties = 225;  // properties bytes below this are valid
constexpr uint64_t size_not_stated = UINT64_MAX;

struct stream_header {
    uint8_t properties = 0;
    uint32_t lc = 0, lp = 0, pb = 0;  // valid only when properties < max_properties
    uint32_t dict_size = 0;
    uint64_t declared_size = 0;
    bool properties_valid() const { return properties < max_properties; }
};

// Reads the 13-byte header at the start of bytes; the caller checks length.
stream_header read_stream_header(const uint8_t* bytes);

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
// Throws refused when liblzma fails.
std::vector<uint8_t> compress_kernel(const std::vector<uint8_t>& kernel, const compress_options& opt);

}  // namespace dunmere::image
