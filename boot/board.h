// The board operations: the only routines besides the entry routine that
// touch hardware. The host build links test doubles for enter_kernel and
// halt_loop, and for the register and cache primitives under the others.
#pragma once
#include <stdint.h>

namespace dunmere {
extern "C" {

// Polled output of one character on the SoC UART (all 32 bits are stored).
void uart_put_char(uint32_t c);

// Write back and invalidate D, then invalidate I, for every 32-byte line
// holding a byte of [addr, addr + size), lowest first.
void sync_cache_range(uint32_t addr, uint32_t size);

// Jump to the kernel with the boot monitor's a0 to a3; never returns.
[[noreturn]] void enter_kernel(uint32_t entry, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3);

// Spin forever in place.
[[noreturn]] void halt_loop();

}
}  // namespace dunmere
