#include "lzma/stream_header.h"
#include "start/layout.h"

namespace dunmere {

uint32_t payload_read_byte() {
    loader_state_words& s = state();
    uint32_t byte = *target_ptr<const uint8_t>(s.read_pos);
    s.read_pos += 1;
    s.bytes_left -= 1;
    return byte;
}

lzma_status read_stream_header() {
    uint32_t p = payload_read_byte();  // properties byte

    // Bytes 1..4 (dictionary size) and 9..12 (high size word) are read and
    // dropped; 5..8 are the declared size, stored as soon as it is whole.
    uint32_t size = 0;
    for (uint32_t i = 1; i < stream_header_size; ++i) {
        const uint32_t byte = payload_read_byte();
        const uint32_t k = i - 5;
        if (k < 4) size |= byte << (8 * k);
        if (k == 3) state().kernel_size = size;
    }

    if (p > max_properties_byte) return lzma_props_error;

    // Split without a division: repeated subtraction is cheaper on this core.
    uint32_t pb = 0;
    while (p >= 45) { p -= 45; ++pb; }
    uint32_t lp = 0;
    while (p >= 9) { p -= 9; ++lp; }

    loader_state_words& s = state();
    s.pb = pb;
    s.lp = lp;
    s.lc = p;
    return lzma_ok;
}

}  // namespace dunmere
