/* A cache loop over four lines, a sync, CP0 writes with barriers, the CP0
   state the boot monitor left (saved to SCRATCH), then a halt loop. */
#include "program.h"
    mfc0 $t0, CP0_STATUS    /* Status and Config as entered */
    mfc0 $t1, CP0_CONFIG
    li $t2, SCRATCH
    sw $t0, 0($t2)
    sw $t1, 4($t2)
    li $t0, SCRATCH
    addiu $t1, $t0, 4 * DUNMERE_CACHE_LINE
1:  cache MIPS_CACHE_HIT_WRITEBACK_INV_D, 0($t0)
    cache MIPS_CACHE_HIT_INVALIDATE_I, 0($t0)
    addiu $t0, $t0, DUNMERE_CACHE_LINE
    bne $t0, $t1, 1b
    nop
    cache MIPS_CACHE_HIT_WRITEBACK_INV_D, -4($t0) /* negative offset: address below the base */
    sync
    mtc0 $zero, CP0_WATCHLO
    li $t3, 0x12345678
    mtc0 $t3, CP0_COMPARE
    ehb
    mtc0 $t3, CP0_CONFIG, 2 /* select field */
    b .
    nop
