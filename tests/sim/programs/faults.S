/* One faulting access or instruction per case, chosen by s0 on entry. Case k
   sets up at offset 0x100 * (k + 1); its culprit sits 0x10 bytes further. */
#include "program.h"
#define CASE(k) .org 0x100 * ((k) + 1)
#define CULPRIT(k) .org 0x100 * ((k) + 1) + 0x10
begin:
    move $t7, $ra                       /* the boot monitor's return address */
    sll $t1, $s0, 8
    bal here
    nop
here:
    addiu $ra, $ra, (begin - here) + 0x100
    addu $t1, $t1, $ra
    jr $t1
    li $t0, DUNMERE_UART_BASE
CASE(0)
CULPRIT(0)
    sb $zero, DUNMERE_UART_THR($t0)     /* byte store to THR */
CASE(1)
CULPRIT(1)
    lw $t1, 4($t0)                      /* read of another register */
CASE(2)
CULPRIT(2)
    sw $zero, DUNMERE_UART_LSR($t0)     /* store to LSR */
CASE(3)
    li $t3, DUNMERE_UART_BASE - 0x20000000
CULPRIT(3)
    lw $t1, DUNMERE_UART_LSR($t3)       /* LSR through the cached segment */
CASE(4)
CULPRIT(4)
    lh $t1, DUNMERE_UART_LSR($t0)       /* 16-bit read of LSR */
CASE(5)
CULPRIT(5)
    lw $t1, 0x1000($t0)                 /* unmapped, next to the UART */
CASE(6)
CULPRIT(6)
    .word 0xEC000000                    /* reserved opcode */
CASE(7)
CULPRIT(7)
    lw $t1, 2($t0)                      /* unaligned load */
CASE(8)
CULPRIT(8)
    break
CASE(9)
CULPRIT(9)
spin:                                   /* a loop that is no halt loop */
    addiu $t2, $t2, 1
    b spin
    nop
CASE(10)
CULPRIT(10)
    jr $t7                              /* back to the boot monitor */
    nop
