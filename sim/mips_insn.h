// Encodings of the few MIPS32 instructions the simulator emits (the boot
// monitor stub) and recognises (the words it hooks, halt loops, UART
// accesses). Decoding here only classifies words; Unicorn executes them.
#pragma once
#include <cstdint>

#include "start/mips.h"

namespace dunmere::sim::insn {

constexpr uint32_t cp0_status = MIPS_CP0_STATUS;
constexpr uint32_t cp0_config = MIPS_CP0_CONFIG;
constexpr uint32_t config_k0_mask = MIPS_CONFIG_K0_MASK;

constexpr uint32_t op(uint32_t w) { return w >> 26; }
constexpr uint32_t rs(uint32_t w) { return (w >> 21) & 31; }
constexpr uint32_t rt(uint32_t w) { return (w >> 16) & 31; }
constexpr uint32_t rd(uint32_t w) { return (w >> 11) & 31; }
constexpr int32_t simm(uint32_t w) { return int16_t(w & 0xFFFF); }

// --- encoders (registers by number) ---
constexpr uint32_t lui(uint32_t t, uint32_t imm) { return (0x0Fu << 26) | (t << 16) | (imm & 0xFFFF); }
constexpr uint32_t ori(uint32_t t, uint32_t s, uint32_t imm) { return (0x0Du << 26) | (s << 21) | (t << 16) | (imm & 0xFFFF); }
constexpr uint32_t addiu(uint32_t t, uint32_t s, int32_t imm) { return (0x09u << 26) | (s << 21) | (t << 16) | (uint32_t(imm) & 0xFFFF); }
constexpr uint32_t and_(uint32_t d, uint32_t s, uint32_t t) { return (s << 21) | (t << 16) | (d << 11) | 0x24; }
constexpr uint32_t lw(uint32_t t, int32_t off, uint32_t base) { return (0x23u << 26) | (base << 21) | (t << 16) | (uint32_t(off) & 0xFFFF); }
constexpr uint32_t mtc0(uint32_t t, uint32_t reg, uint32_t sel = 0) { return 0x40800000u | (t << 16) | (reg << 11) | sel; }
constexpr uint32_t mfc0(uint32_t t, uint32_t reg, uint32_t sel = 0) { return 0x40000000u | (t << 16) | (reg << 11) | sel; }
constexpr uint32_t j(uint32_t target) { return (0x02u << 26) | ((target >> 2) & 0x03FFFFFF); }
constexpr uint32_t nop = 0x00000000;
constexpr uint32_t ehb = 0x000000C0;        // sll $0, $0, 3
constexpr uint32_t branch_self = 0x1000FFFF;  // b .

// --- classifiers ---
constexpr bool is_mtc0(uint32_t w) { return (w & 0xFFE007F8u) == 0x40800000u; }
constexpr uint32_t cp0_sel(uint32_t w) { return w & 7; }
constexpr bool is_cache(uint32_t w) { return op(w) == 0x2F; }
constexpr bool is_sync(uint32_t w) { return (w & 0xFFFFF83Fu) == 0x0000000Fu; }  // sync / sync stype
constexpr bool is_ehb(uint32_t w) { return w == ehb; }
constexpr bool is_hooked(uint32_t w) { return is_mtc0(w) || is_cache(w) || is_sync(w) || is_ehb(w); }

// A branch or jump at pc whose target is pc itself.
constexpr bool branches_to_self(uint32_t w, uint32_t pc) {
    if ((op(w) == 0x04 || op(w) == 0x14) && rs(w) == rt(w) && (w & 0xFFFF) == 0xFFFF) return true;  // beq(l) x,x,.
    if (op(w) == 0x01 && rs(w) == 0 && (rt(w) == 0x01 || rt(w) == 0x11) && (w & 0xFFFF) == 0xFFFF)
        return true;  // bgez / bgezal $0, .
    if ((op(w) == 0x02 || op(w) == 0x03) && (((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFF) << 2)) == pc)
        return true;  // j / jal .
    return false;
}

// A branch or jump, which Unicorn runs together with its delay slot.
constexpr bool has_delay_slot(uint32_t w) {
    switch (op(w)) {
    case 0x00: return (w & 0x3E) == 0x08;                          // jr, jalr
    case 0x01: return rt(w) <= 0x03 || (rt(w) >= 0x10 && rt(w) <= 0x13);  // bltz .. bgezl, bltzal .. bgezall
    case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x07: return true;  // j, jal, beq .. bgtz
    case 0x11: case 0x12: return rs(w) == 0x08;                    // bc1*, bc2*
    case 0x14: case 0x15: case 0x16: case 0x17: return true;        // beql .. bgtzl
    default: return false;
    }
}

// Width in bytes of a load or store (0 if the word is neither); lwl/lwr/swl/swr
// count as 4: they touch the aligned word holding their address.
constexpr unsigned access_width(uint32_t w, bool* store) {
    switch (op(w)) {
    case 0x20: case 0x24: *store = false; return 1;
    case 0x21: case 0x25: *store = false; return 2;
    case 0x22: case 0x23: case 0x26: case 0x30: *store = false; return 4;
    case 0x28: *store = true; return 1;
    case 0x29: *store = true; return 2;
    case 0x2A: case 0x2B: case 0x2E: case 0x38: *store = true; return 4;
    default: return 0;
    }
}

}  // namespace dunmere::sim::insn
