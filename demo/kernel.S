/* Demo kernel: a raw MIPS32 image linked at the kernel load address. It
 * prints the four boot arguments it was entered with on the UART and halts.
 * It sets up nothing and needs no stack.
 */
#include "start/memory_map.h"

    .set noreorder
    .set noat
    .section .text.entry, "ax", @progbits
    .globl _start
_start:
    move    $s0, $a0
    move    $s1, $a1
    move    $s2, $a2
    move    $s3, $a3

    la      $a0, msg_hello
    bal     puts
    nop
    la      $a0, msg_a0
    bal     puts
    nop
    bal     puthex
    move    $a0, $s0
    la      $a0, msg_a1
    bal     puts
    nop
    bal     puthex
    move    $a0, $s1
    la      $a0, msg_a2
    bal     puts
    nop
    bal     puthex
    move    $a0, $s2
    la      $a0, msg_a3
    bal     puts
    nop
    bal     puthex
    move    $a0, $s3
    la      $a0, msg_bye
    bal     puts
    nop
halt:
    b       halt
    nop

/* Polled output of the byte in t0; clobbers t1, t2. */
#define PUTC                                      \
    li      $t1, DUNMERE_UART_BASE;               \
1:  lw      $t2, DUNMERE_UART_LSR($t1);           \
    andi    $t2, $t2, DUNMERE_UART_LSR_THRE;      \
    beq     $t2, $zero, 1b;                       \
    nop;                                          \
    sw      $t0, DUNMERE_UART_THR($t1)

/* puts(a0): NUL-terminated string, sent as is. */
puts:
    lbu     $t0, 0($a0)
    beq     $t0, $zero, 2f
    nop
    PUTC
    b       puts
    addiu   $a0, $a0, 1
2:  jr      $ra
    nop

/* puthex(a0): eight hexadecimal digits, most significant first. */
puthex:
    li      $t3, 8
3:  srl     $t0, $a0, 28
    sll     $a0, $a0, 4
    sltiu   $t4, $t0, 10
    bne     $t4, $zero, 4f
    addiu   $t0, $t0, '0'
    addiu   $t0, $t0, 'a' - '0' - 10
4:  PUTC
    addiu   $t3, $t3, -1
    bne     $t3, $zero, 3b
    nop
    jr      $ra
    nop

    .section .rodata, "a", @progbits
msg_hello:  .asciz "Demo kernel running.\r\n"
msg_a0:     .asciz "  a0 = 0x"
msg_a1:     .asciz "\r\n  a1 = 0x"
msg_a2:     .asciz "\r\n  a2 = 0x"
msg_a3:     .asciz "\r\n  a3 = 0x"
msg_bye:    .asciz "\r\nDemo kernel halted.\r\n"
