#pragma once
#include <stdint.h>

namespace dunmere {
extern "C" {

// The boot sequence proper, run by run_loader (boot/handoff.S): banner,
// header check, unpacking and the kernel's cache sync. Returns the kernel's
// entry address, which run_loader enters with the boot monitor's a0..a3;
// after a failure it prints why and halts instead.
uint32_t boot_sequence();

}
}  // namespace dunmere
