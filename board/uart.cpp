#include "board/board.h"
#include "start/memory_map.h"
#include "board/io.h"

namespace dunmere {

namespace {
// Only the holding-register-empty bit is looked at; every read goes to the
// device (uncached KSEG1, volatile access).
inline void wait_transmit_empty() {
    while (!(mmio_read32(uart_lsr) & uart_lsr_thre)) {
    }
}
}  // namespace

// The wait after the store means the character has left the holding
// register before we return, so a caller may halt or jump away at once.
extern "C" void uart_put_char(uint32_t c) {
    wait_transmit_empty();
    mmio_write32(uart_thr, c);
    wait_transmit_empty();
}

}  // namespace dunmere
