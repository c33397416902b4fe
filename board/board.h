// The board operations: with the entry routine, the only code that touches
// hardware. console/ writes through uart_put_char, boot/ syncs and halts
// through the others; neither reaches a device itself. The host build links
// a test double for halt_loop, and for the register and cache primitives
// (board/io.h) under the others. The fourth, the jump into the kernel
// (enter_kernel), is the tail of run_loader in boot/handoff.S: only assembly
// can hand the kernel its registers, and it falls through from the code that
// keeps them.
#pragma once
#include <stdint.h>

namespace dunmere {
extern "C" {

// Polled output of one character on the SoC UART (all 32 bits are stored).
void uart_put_char(uint32_t c);

// Write back and invalidate D, then invalidate I, for every 32-byte line
// holding a byte of [addr, addr + size), lowest first.
void sync_cache_range(uint32_t addr, uint32_t size);

// Spin forever in place.
[[noreturn]] void halt_loop();

}
}  // namespace dunmere
