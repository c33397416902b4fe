/* Prints "Hi\n" and a byte with bit 7 set (stored sign-extended), then halts. */
#include "program.h"
    li $a0, 'H'
    PUTC_A0
    li $a0, 'i'
    PUTC_A0
    li $a0, '\n'
    PUTC_A0
    li $a0, 0xFFFFFF80
    PUTC_A0
halt:
    b halt
    nop
