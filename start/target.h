// How loader code reaches fixed target addresses and the hardware.
//
// On the board a target address is the pointer itself. The host build
// (DUNMERE_HOST) translates it into a window of host memory, so the same
// loader sources run unchanged in host tests, and the few hardware
// primitives below are supplied by test doubles that record each access.
#pragma once
#include <stdint.h>
#include "start/memory_map.h"

namespace dunmere {

// Cache operations used on 32-byte lines, by address.
constexpr uint32_t cache_hit_writeback_inv_d = 0x15;
constexpr uint32_t cache_hit_invalidate_i = 0x10;

#ifdef DUNMERE_HOST

// Host window: target addresses host_window_low .. host_window_high map to
// host_window_base. Covers load_base, link_base and the largest workspace.
constexpr uint32_t host_window_low = 0x80000000u;
constexpr uint32_t host_window_high = 0x84000000u;
extern uint8_t* host_window_base;
[[noreturn]] void host_window_fault(uint32_t addr);

template <class T>
inline T* target_ptr(uint32_t addr) {
    if (addr < host_window_low || addr >= host_window_high) host_window_fault(addr);
    return reinterpret_cast<T*>(host_window_base + (addr - host_window_low));
}

uint32_t mmio_read32(uint32_t addr);
void mmio_write32(uint32_t addr, uint32_t value);
void cache_line_op(uint32_t op, uint32_t addr);

#else

template <class T>
inline T* target_ptr(uint32_t addr) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(addr));
}

inline uint32_t mmio_read32(uint32_t addr) { return *reinterpret_cast<volatile uint32_t*>(addr); }
inline void mmio_write32(uint32_t addr, uint32_t value) { *reinterpret_cast<volatile uint32_t*>(addr) = value; }

// The MIPS cache instruction takes its operation as an immediate.
template <uint32_t Op>
inline void cache_insn(uint32_t addr) {
    __asm__ __volatile__("cache %0, 0(%1)" : : "i"(Op), "r"(addr) : "memory");
}
inline void cache_line_op(uint32_t op, uint32_t addr) {
    if (op == cache_hit_writeback_inv_d) cache_insn<cache_hit_writeback_inv_d>(addr);
    else cache_insn<cache_hit_invalidate_i>(addr);
}

#endif

}  // namespace dunmere
