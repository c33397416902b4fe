/* Shared bits of the test programs. */
#include "start/memory_map.h"

/* Register names. */
#define zero $0
#define v0 $2
#define v1 $3
#define a0 $4
#define a1 $5
#define a2 $6
#define a3 $7
#define t0 $8
#define t1 $9
#define t2 $10
#define t3 $11
#define t4 $12
#define t5 $13
#define t6 $14
#define t7 $15
#define s0 $16
#define s1 $17
#define s2 $18
#define s3 $19
#define s4 $20
#define s5 $21
#define s6 $22
#define s7 $23
#define t8 $24
#define t9 $25
#define k0 $26
#define k1 $27
#define gp $28
#define sp $29
#define fp $30
#define ra $31

#define SCRATCH (DUNMERE_LOAD_BASE + 0x10000)  /* data area the programs write */

/* Polled UART output of the word in a0; t0-t1 clobbered. */
#define PUTC_A0 \
    li t0, DUNMERE_UART_BASE; \
9:  lw t1, DUNMERE_UART_LSR(t0); andi t1, t1, DUNMERE_UART_LSR_THRE; beqz t1, 9b; nop; \
    sw a0, DUNMERE_UART_THR(t0); \
8:  lw t1, DUNMERE_UART_LSR(t0); andi t1, t1, DUNMERE_UART_LSR_THRE; beqz t1, 8b; nop

    .set noreorder
    .set noat
    .text
