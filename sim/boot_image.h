// Reading a boot image the way the boot monitor does: the PT_LOAD segments
// of an ELF32 big-endian MIPS executable and its entry.
#pragma once
#include <cstdint>
#include <vector>

namespace dunmere::sim {

struct segment {
    uint32_t paddr;              // where the boot monitor puts it
    std::vector<uint8_t> bytes;  // p_filesz bytes of the file, then zeros up to p_memsz
};

struct boot_image {
    uint32_t entry;
    std::vector<segment> segments;  // in program header order; at least one
};

// Throws std::runtime_error naming what is wrong.
boot_image parse_boot_image(const std::vector<uint8_t>& elf);

}  // namespace dunmere::sim
