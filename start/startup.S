/* Entry routine: the image's first byte and its ELF entry.
 *
 * Entry contract (what the boot monitor leaves us):
 *   - the whole image at some word-aligned address, normally load_base,
 *     entered here in kernel mode with the caches initialised;
 *   - a0..a3: the boot monitor's arguments, handed on to the kernel; never
 *     read or written here;
 *   - no stack: sp is ignored and set below.
 * Preserved: a0..a3, s0..s7, fp, gp, k0, k1. Used: t0..t6, t9, ra (the
 * position probe leaves the probe point's running address there).
 *
 * Up to the final jump this code is position-independent: relative
 * branches only, absolute addresses only as link-time values.
 */
#include "start/memory_map.h"
#include "start/mips.h"

#define STATUS_CLEARED (MIPS_STATUS_KSU | MIPS_STATUS_ERL | MIPS_STATUS_EXL | MIPS_STATUS_IE)

    .section .text.entry, "ax", @progbits
    .set noreorder
    .set noat
    .set mips32r2
LEAF(startup)
    mtc0    $zero, CP0_WATCHLO
    mtc0    $zero, CP0_WATCHHI
    mtc0    $zero, CP0_CAUSE

    /* Kernel mode, interrupts off: set CU0, clear KSU, ERL, EXL and IE. */
    mfc0    $t0, CP0_STATUS
    li      $t1, MIPS_STATUS_CU0 | STATUS_CLEARED
    or      $t0, $t0, $t1
    xori    $t0, $t0, STATUS_CLEARED
    mtc0    $t0, CP0_STATUS
    ehb

    /* KSEG0 cacheable, write-back: Config.K0 = 3. */
    mfc0    $t0, CP0_CONFIG
    li      $t1, MIPS_K0_CACHEABLE_WB
    ins     $t0, $t1, MIPS_CONFIG_K0_SHIFT, MIPS_CONFIG_K0_BITS
    mtc0    $t0, CP0_CONFIG
    nop

    mtc0    $zero, CP0_COUNT
    mtc0    $zero, CP0_COMPARE
    ehb

    /* Position probe: ra = running address of probe_point. */
    bal     probe_point
    nop
probe_point:
    la      $t0, probe_point
    subu    $t1, $ra, $t0               /* displacement: running - link */
    beq     $t1, $zero, clear_state     /* already at link_base */
    li      $t2, DUNMERE_LINK_BASE      /* (delay slot) copy destination */

    /* Copy the image up to loader_state, lowest word first. */
    addu    $t3, $t2, $t1               /* source: where the image runs now */
    la      $t4, loader_state           /* end, exclusive */
copy_word:
    lw      $t5, 0($t3)
    sw      $t5, 0($t2)
    addiu   $t2, $t2, 4
    slt     $t6, $t2, $t4
    bne     $t6, $zero, copy_word
    addiu   $t3, $t3, 4                 /* (delay slot) next source word */

    /* Make the copy visible to instruction fetch, 32-byte lines. Both
       bounds are line-aligned link-time values (the linker script checks). */
    li      $t2, DUNMERE_LINK_BASE
sync_line:
    beq     $t2, $t4, sync_done
    nop
    cache   MIPS_CACHE_HIT_WRITEBACK_INV_D, 0($t2)
    cache   MIPS_CACHE_HIT_INVALIDATE_I, 0($t2)
    b       sync_line
    addiu   $t2, $t2, DUNMERE_CACHE_LINE
sync_done:
    sync

clear_state:
    la      $t2, loader_state
    addiu   $t3, $t2, DUNMERE_STATE_SIZE
clear_word:
    beq     $t2, $t3, state_clear
    nop
    sw      $zero, 0($t2)
    b       clear_word
    addiu   $t2, $t2, 4
state_clear:
    la      $sp, stack_top - DUNMERE_STACK_RESERVE
    la      $t9, run_loader
    jr      $t9
    nop
END(startup)
