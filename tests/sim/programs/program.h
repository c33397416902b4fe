/* Shared bits of the test programs. */
#include "start/memory_map.h"
#include "start/mips.h"

#define SCRATCH (DUNMERE_LOAD_BASE + 0x10000)  /* data area the programs write */

/* Polled UART output of the word in a0; t0-t1 clobbered. */
#define PUTC_A0 \
    li $t0, DUNMERE_UART_BASE; \
9:  lw $t1, DUNMERE_UART_LSR($t0); andi $t1, $t1, DUNMERE_UART_LSR_THRE; beqz $t1, 9b; nop; \
    sw $a0, DUNMERE_UART_THR($t0); \
8:  lw $t1, DUNMERE_UART_LSR($t0); andi $t1, $t1, DUNMERE_UART_LSR_THRE; beqz $t1, 8b; nop

    .set noreorder
    .set noat
    .text
