// The payload's 13-byte LZMA-alone header and the byte reader behind it.
#pragma once
#include <stdint.h>
#include "lzma/lzma_status.h"

namespace dunmere {

constexpr uint32_t stream_header_size = 13;
constexpr uint32_t max_properties_byte = 224;  // (4 * 5 + 4) * 9 + 8

extern "C" {

// The byte at read_pos, zero-extended; advances read_pos, counts bytes_left down.
uint32_t payload_read_byte();

// Reads all 13 header bytes, stores kernel_size, then tests the properties
// byte; on success stores pb, lp and lc.
lzma_status read_stream_header();

}

}  // namespace dunmere
