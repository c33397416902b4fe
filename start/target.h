// How loader code reaches fixed target addresses.
//
// On the board a target address is the pointer itself. The host build
// (DUNMERE_HOST) translates it into a window of host memory, so the same
// loader sources run unchanged in host tests.
#pragma once
#include <stdint.h>
#include "start/memory_map.h"

namespace dunmere {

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

#else

template <class T>
inline T* target_ptr(uint32_t addr) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(addr));
}

#endif

}  // namespace dunmere
