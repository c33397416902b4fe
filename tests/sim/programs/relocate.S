/* The loader's road in miniature: runs at the load address, copies itself to
   link_base, synchronises the copy, jumps there, writes a tiny kernel at
   load_base and enters it. a0-a3, s0-s7, gp and fp are left untouched. */
#include "program.h"
LEAF(startup)
    mtc0 $zero, CP0_CAUSE
    bal probe
    nop
probe:
    la $t0, probe
    subu $t1, $ra, $t0              /* running address - link address */
    li $t2, DUNMERE_LINK_BASE
    addu $t3, $t2, $t1
    la $t4, image_end
1:  lw $t5, 0($t3)
    sw $t5, 0($t2)
    addiu $t3, $t3, 4
    addiu $t2, $t2, 4
    bne $t2, $t4, 1b
    nop
    li $t2, DUNMERE_LINK_BASE
2:  cache MIPS_CACHE_HIT_WRITEBACK_INV_D, 0($t2)
    cache MIPS_CACHE_HIT_INVALIDATE_I, 0($t2)
    addiu $t2, $t2, DUNMERE_CACHE_LINE
    bne $t2, $t4, 2b
    nop
    sync
    la $t0, at_link
    jr $t0
    nop
at_link:
    mtc0 $zero, CP0_WATCHLO
    /* kernel: addiu v0, zero, 0x55 ; b . ; nop */
    li $t0, DUNMERE_LOAD_BASE
    li $t1, 0x24020055
    sw $t1, 0($t0)
    li $t1, 0x1000FFFF
    sw $t1, 4($t0)
    sw $zero, 8($t0)
    cache MIPS_CACHE_HIT_WRITEBACK_INV_D, 0($t0)
    cache MIPS_CACHE_HIT_INVALIDATE_I, 0($t0)
    li $v0, 0x77
    li $t9, DUNMERE_LOAD_BASE
    jr $t9
    nop
END(startup)
