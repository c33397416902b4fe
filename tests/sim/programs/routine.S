/* A leaf routine for call(): v0 = a0 + a1 + a2 + a3 + the fifth argument
   (O32: at sp + 16), after a UART character so calls can print. */
#include "program.h"
LEAF(sum5)
    move $t2, $a0
    li $a0, '+'
    PUTC_A0
    addu $v0, $t2, $a1
    addu $v0, $v0, $a2
    addu $v0, $v0, $a3
    lw $t0, 16($sp)
    jr $ra
    addu $v0, $v0, $t0
END(sum5)
