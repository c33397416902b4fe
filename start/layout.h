// Payload-dependent layout (placed by the linker script) and loader_state.
#pragma once
#include <stdint.h>
#include "start/target.h"

namespace dunmere {

// Eight words right after the image, zeroed by the entry routine.
struct loader_state_words {
    uint32_t bytes_left;   // payload bytes not yet taken by payload_read_byte
    uint32_t read_pos;     // address of the next payload byte
    uint32_t lc;
    uint32_t lp;
    uint32_t pb;
    uint32_t workspace;    // address of the probability workspace
    uint32_t kernel_size;  // declared size from the stream header
    uint32_t kernel_addr;  // where the kernel is unpacked and entered
};
static_assert(sizeof(loader_state_words) == DUNMERE_STATE_SIZE, "loader_state is eight words");

#ifdef DUNMERE_HOST

// Host tests place an image in the window and describe it here.
struct host_layout_values {
    uint32_t payload_start;
    uint32_t payload_end;
    uint32_t loader_state;
    uint32_t stack_top;
};
extern host_layout_values host_layout;

inline uint32_t payload_start_addr() { return host_layout.payload_start; }
inline uint32_t payload_end_addr() { return host_layout.payload_end; }
inline uint32_t loader_state_addr() { return host_layout.loader_state; }
inline uint32_t stack_top_addr() { return host_layout.stack_top; }

#else
}  // namespace dunmere

// Defined by the linker script; only their addresses mean anything. The
// word-aligned ones are declared as words so that the compiler knows it.
extern "C" char payload_start[];
extern "C" char payload_end[];
extern "C" uint32_t loader_state[];
extern "C" uint32_t stack_top[];

namespace dunmere {
inline uint32_t payload_start_addr() { return reinterpret_cast<uintptr_t>(::payload_start); }
inline uint32_t payload_end_addr() { return reinterpret_cast<uintptr_t>(::payload_end); }
inline uint32_t loader_state_addr() { return reinterpret_cast<uintptr_t>(::loader_state); }
inline uint32_t stack_top_addr() { return reinterpret_cast<uintptr_t>(::stack_top); }

#endif

inline loader_state_words& state() { return *target_ptr<loader_state_words>(loader_state_addr()); }

}  // namespace dunmere
