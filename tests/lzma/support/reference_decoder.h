// A slow, literal model of the decoder, step by step as the format is
// defined, for differential tests on arbitrary (mostly corrupt) streams:
// whatever the bytes, the loader's decoder must give the same result and
// the same output bytes.
#pragma once
#include <stdint.h>
#include <vector>

#include "lzma/lzma_status.h"

namespace dunmere::testing {

struct reference_result {
    lzma_status status = lzma_ok;   // of the decode (props_error only from the header)
    std::vector<uint8_t> output;    // declared size bytes, untouched ones keep `fill`
};

// Payload = 13-byte header + data. Declared sizes above `max_size` are
// refused like the loader refuses sizes past link_base.
reference_result reference_decode(const std::vector<uint8_t>& payload, uint8_t fill, uint32_t max_size);

}  // namespace dunmere::testing
