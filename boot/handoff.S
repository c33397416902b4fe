/* run_loader: the edge between the entry routine and the kernel, the part
 * of the boot that C++ cannot express: registers the kernel must find as
 * they were when run_loader was entered.
 *
 * Entered by a plain jump from startup with sp = stack_top - 16 and the boot
 * monitor's a0..a3. It keeps the four boot arguments in its own argument
 * save area (the 16 bytes at sp), runs boot_sequence, which returns the
 * kernel entry once the kernel is unpacked and its caches are synced (or
 * never returns, after a failure), and ends in enter_kernel.
 *
 * enter_kernel: entry in a0, the boot arguments in the save area at sp.
 * Puts a0..a3 back, and jumps to the entry through t9 (plain jump, no link).
 * sp and ra are as run_loader found them; s0..s7 and fp are preserved by
 * boot_sequence as by any callee; gp, k0 and k1 are never written.
 */
#include "start/mips.h"

#define FRAME 24    /* callee argument area (16) + ra, 8-byte aligned */

    .set noreorder
    .set noat
    .section .text.run_loader, "ax", @progbits
LEAF(run_loader)
    sw      $a0, 0($sp)
    sw      $a1, 4($sp)
    sw      $a2, 8($sp)
    sw      $a3, 12($sp)
    addiu   $sp, $sp, -FRAME
    sw      $ra, 16($sp)
    jal     boot_sequence
    nop
    lw      $ra, 16($sp)
    addiu   $sp, $sp, FRAME
    move    $a0, $v0
END(run_loader)

LEAF(enter_kernel)
    move    $t9, $a0
    lw      $a0, 0($sp)
    lw      $a1, 4($sp)
    lw      $a2, 8($sp)
    lw      $a3, 12($sp)
    jr      $t9
    nop
END(enter_kernel)
