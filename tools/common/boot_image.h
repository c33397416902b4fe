// A boot image the way a boot monitor loads it: the PT_LOAD segments of an
// ELF32 big-endian MIPS executable, placed at the physical address that
// p_paddr names, and its entry.
//
// Everything is checked before a segment byte is read or a buffer sized by
// the file is allocated: the header table is bounded, every segment lies in
// the file, its p_paddr is a KSEG0 or KSEG1 address or a physical one below
// 0x20000000 (a TLB-mapped address is refused), its physical range fits in
// RAM and overlaps no other, and the entry is a word-aligned KSEG0 or KSEG1
// address whose physical address lies inside the file bytes of a segment.
#pragma once
#include <stdint.h>
#include <optional>
#include <vector>

#include "tools/common/byte_source.h"

namespace dunmere::common {

// A boot image has one segment, a linked program a handful.
constexpr unsigned max_program_headers = 64;

// KSEG0 and KSEG1 each map the first 512 MiB of the physical address space.
constexpr uint32_t kseg0_base = 0x80000000u;
constexpr uint32_t kseg1_base = 0xA0000000u;
constexpr uint32_t kseg_window = 0x20000000u;

// KSEG0 or KSEG1: the unmapped segments through which the board's RAM is seen.
constexpr bool in_kseg01(uint32_t address) { return address >= kseg0_base && address < kseg1_base + kseg_window; }

// The physical address of a KSEG0 or KSEG1 address, or of a physical one
// below kseg_window (as it stands); none for any other (TLB-mapped) address.
std::optional<uint32_t> physical_address(uint32_t address);

struct load_segment {
    unsigned index;  // of its program header
    uint32_t offset, paddr, filesz, memsz;
    uint32_t phys;  // where p_paddr places it
};

struct loadable_image {
    uint32_t entry;       // a KSEG0 or KSEG1 address
    uint32_t entry_phys;  // inside the file bytes of a segment
    std::vector<load_segment> segments;  // PT_LOAD with p_memsz > 0, in header order; at least one
};

// Throws refused naming the file, the value and the limit.
loadable_image read_loadable(const byte_source& file, uint64_t ram_bytes);

// The p_filesz bytes of a segment from read_loadable (the rest up to p_memsz is zeros).
std::vector<uint8_t> segment_file_bytes(const byte_source& file, const load_segment& s);

}  // namespace dunmere::common
