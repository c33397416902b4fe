#pragma once
#include <stdint.h>

#include "start/layout.h"

namespace dunmere {
extern "C" {

// The boot sequence proper, run by run_loader (boot/handoff.S): banner,
// header check, unpacking and the kernel's cache sync. Returns the kernel's
// entry address, which run_loader enters with the boot monitor's a0..a3;
// after a failure it prints why and halts instead.
uint32_t boot_sequence();

}

// What the boot sequence stores before reading the stream header: where the
// kernel goes, and the whole payload as unread input. Inline, so that the
// boot sequence and the host tests that start at the header share it at no
// cost on the board.
inline loader_state_words& start_loader_state() {
    loader_state_words& s = state();
    s.kernel_addr = load_base;
    s.read_pos = payload_start_addr();
    s.bytes_left = payload_end_addr() - payload_start_addr();
    return s;
}

}  // namespace dunmere
