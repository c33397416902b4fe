// MIPS32 definitions shared by the entry routine, the board layer, the
// simulator and its test programs; usable from assembly (.S) and C++.
#pragma once

// CP0 register numbers (select 0).
#define MIPS_CP0_COUNT 9
#define MIPS_CP0_COMPARE 11
#define MIPS_CP0_STATUS 12
#define MIPS_CP0_CAUSE 13
#define MIPS_CP0_CONFIG 16
#define MIPS_CP0_WATCHLO 18
#define MIPS_CP0_WATCHHI 19

// Status fields.
#define MIPS_STATUS_IE 0x00000001
#define MIPS_STATUS_EXL 0x00000002
#define MIPS_STATUS_ERL 0x00000004
#define MIPS_STATUS_KSU 0x00000018
#define MIPS_STATUS_BEV 0x00400000
#define MIPS_STATUS_CU0 0x10000000

// Config.K0: the cacheability of KSEG0, bits 2..0.
#define MIPS_CONFIG_K0_SHIFT 0
#define MIPS_CONFIG_K0_BITS 3
#define MIPS_CONFIG_K0_MASK 0x00000007
#define MIPS_K0_UNCACHED 2
#define MIPS_K0_CACHEABLE_WB 3  // cacheable, non-coherent, write-back

// Operation field of the cache instruction.
#define MIPS_CACHE_HIT_INVALIDATE_I 0x10
#define MIPS_CACHE_HIT_WRITEBACK_INV_D 0x15

#ifdef __ASSEMBLER__

// Assembly takes CP0 registers as $n: CP0_REG(MIPS_CP0_STATUS) is $12.
#define CP0_REG_(n) $##n
#define CP0_REG(n) CP0_REG_(n)
#define CP0_COUNT CP0_REG(MIPS_CP0_COUNT)
#define CP0_COMPARE CP0_REG(MIPS_CP0_COMPARE)
#define CP0_STATUS CP0_REG(MIPS_CP0_STATUS)
#define CP0_CAUSE CP0_REG(MIPS_CP0_CAUSE)
#define CP0_CONFIG CP0_REG(MIPS_CP0_CONFIG)
#define CP0_WATCHLO CP0_REG(MIPS_CP0_WATCHLO)
#define CP0_WATCHHI CP0_REG(MIPS_CP0_WATCHHI)

// A global function symbol with its type and size.
#define LEAF(name) \
    .globl name;   \
    .type name, @function; \
    name:
#define END(name) .size name, . - name

#endif
