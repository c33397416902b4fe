// The hardware primitives under the board operations: 32-bit device
// register access and the cache instruction on one line. The host build
// (DUNMERE_HOST) declares them only; test doubles in host/ record each call.
#pragma once
#include <stdint.h>
#include "start/mips.h"

namespace dunmere {

// Cache operations used on 32-byte lines, by address.
constexpr uint32_t cache_hit_writeback_inv_d = MIPS_CACHE_HIT_WRITEBACK_INV_D;
constexpr uint32_t cache_hit_invalidate_i = MIPS_CACHE_HIT_INVALIDATE_I;

#ifdef DUNMERE_HOST

uint32_t mmio_read32(uint32_t addr);
void mmio_write32(uint32_t addr, uint32_t value);
// Only the two operations above; the double rejects any other.
void cache_line_op(uint32_t op, uint32_t addr);

#else

inline uint32_t mmio_read32(uint32_t addr) { return *reinterpret_cast<volatile uint32_t*>(addr); }
inline void mmio_write32(uint32_t addr, uint32_t value) { *reinterpret_cast<volatile uint32_t*>(addr) = value; }

// The MIPS cache instruction takes its operation as an immediate.
template <uint32_t Op>
inline void cache_insn(uint32_t addr) {
    __asm__ __volatile__("cache %0, 0(%1)" : : "i"(Op), "r"(addr) : "memory");
}
// Anything but Hit_Writeback_Inv_D becomes Hit_Invalidate_I.
inline void cache_line_op(uint32_t op, uint32_t addr) {
    if (op == cache_hit_writeback_inv_d) cache_insn<cache_hit_writeback_inv_d>(addr);
    else cache_insn<cache_hit_invalidate_i>(addr);
}

#endif

}  // namespace dunmere
