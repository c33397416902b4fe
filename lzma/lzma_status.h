#pragma once
#include <stdint.h>

namespace dunmere {

// Result of the LZMA subsystem: the header reader gives ok or props_error,
// the decoder ok or data_error.
enum lzma_status : uint32_t {
    lzma_ok = 0,
    lzma_props_error = 1,
    lzma_data_error = 2,
};

}  // namespace dunmere
