// A boot image the way a boot monitor loads it: the PT_LOAD segments of an
// ELF32 big-endian MIPS executable, placed at p_paddr, and its entry.
//
// Everything is checked before a segment byte is read or a buffer sized by
// the file is allocated: the header table is bounded, every segment lies in
// the file and fits in RAM, no two overlap, and the entry is a word-aligned
// address inside the file bytes of a segment.
#pragma once
#include <stdint.h>
#include <vector>

#include "tools/common/byte_source.h"

namespace dunmere::common {

// A boot image has one segment, a linked program a handful.
constexpr unsigned max_program_headers = 64;

struct load_segment {
    unsigned index;  // of its program header
    uint32_t offset, paddr, filesz, memsz;
};

struct loadable_image {
    uint32_t entry;
    std::vector<load_segment> segments;  // PT_LOAD with p_memsz > 0, in header order; at least one
};

// Throws refused naming the file, the value and the limit.
loadable_image read_loadable(const byte_source& file, uint64_t ram_bytes);

// The p_filesz bytes of a segment from read_loadable (the rest up to p_memsz is zeros).
std::vector<uint8_t> segment_file_bytes(const byte_source& file, const load_segment& s);

}  // namespace dunmere::common
