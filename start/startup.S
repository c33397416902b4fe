/* Placeholder entry until the real entry routine lands: spins in place. */
#include "start/memory_map.h"
    .section .text.entry, "ax", @progbits
    .set noreorder
    .globl startup
    .type startup, @function
startup:
    b startup
    nop
    .size startup, . - startup
