#include "board/board.h"
#include "board/io.h"
#include "start/memory_map.h"

namespace dunmere {

// Every line holding a byte of the range, lowest first; the first line is
// done before any test, so the line of the last byte is always included.
extern "C" void sync_cache_range(uint32_t addr, uint32_t size) {
    constexpr uint32_t line_mask = ~(cache_line - 1);
    uint32_t line = addr & line_mask;
    const uint32_t last = (addr + size - 1) & line_mask;
    for (;;) {
        cache_line_op(cache_hit_writeback_inv_d, line);
        cache_line_op(cache_hit_invalidate_i, line);
        if (line == last) break;
        line += cache_line;
    }
}

}  // namespace dunmere
