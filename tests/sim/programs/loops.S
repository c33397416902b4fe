/* Endless loops for the memory and stop-signal tests, chosen by s0 on
   entry: 0 a sync loop, 1 a loop of CP0 EPC writes, 2 a kernel (entered
   the loader's way, from link_base back to load_base) that stores 'x' to
   the UART forever. */
#include "program.h"
begin:
    bnez $s6, kernel                    /* second time at load_base: the kernel */
    li $t0, 1
    beq $s0, $t0, epc_loop
    li $t0, 2
    beq $s0, $t0, to_kernel
    nop
sync_loop:
    sync
    b sync_loop
    nop
epc_loop:
    mtc0 $t1, CP0_REG(14)
    b epc_loop
    nop
to_kernel:                              /* "jr t9; nop" at link_base, then enter it */
    li $s6, 1
    li $t0, DUNMERE_LINK_BASE
    li $t1, 0x03200008
    sw $t1, 0($t0)
    sw $zero, 4($t0)
    li $t9, DUNMERE_LOAD_BASE
    jr $t0
    nop
kernel:
    li $a0, 'x'
    PUTC_A0
    b kernel
    nop
