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
    uint8_t props[5];  // properties byte and the (unused) dictionary size
    for (uint32_t i = 0; i < 5; ++i) props[i] = static_cast<uint8_t>(payload_read_byte());

    uint32_t size = 0;
    for (uint32_t shift = 0; shift < 32; shift += 8) size |= payload_read_byte() << shift;
    state().kernel_size = size;

    for (uint32_t i = 0; i < 4; ++i) payload_read_byte();  // high size word: ignored

    uint32_t p = props[0];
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
