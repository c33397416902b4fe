#include "board/board.h"

#ifndef DUNMERE_HOST
namespace dunmere {

// An unconditional branch to itself, forever; interrupts are already off.
extern "C" void halt_loop() {
    for (;;) __asm__ __volatile__("1: b 1b\n\tnop" ::: "memory");
}

}  // namespace dunmere
#endif
