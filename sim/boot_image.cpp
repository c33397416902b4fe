/*
 * Turns the bytes of an ELF file into an entry address and a list of segments ready to be placed
 * in memory. Checks run from the ELF header through the program header table to each segment, and
 * every field read relies on an earlier size check. The first failed check throws, so a caller
 * gets a complete image or an exception.
 */
#include "sim/boot_image.h"

#include <elf.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace dunmere::sim {
namespace {

// The caller must make sure that at + 3 lies inside b. The casts come before the shifts because a
// bare byte promotes to signed int, where 0x80 << 24 does not fit.
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
uint16_t be16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }

[[noreturn]] void bad(const std::string& what) { throw std::runtime_error("boot image: " + what); }

std::string hex(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace

boot_image parse_boot_image(const std::vector<uint8_t>& elf) {
    if (elf.size() < sizeof(Elf32_Ehdr)) bad("file of " + std::to_string(elf.size()) + " bytes is too short for an ELF header");
    if (elf[EI_MAG0] != ELFMAG0 || elf[EI_MAG1] != ELFMAG1 || elf[EI_MAG2] != ELFMAG2 || elf[EI_MAG3] != ELFMAG3)
        bad("no ELF magic");
    if (elf[EI_CLASS] != ELFCLASS32) bad("not ELF32 (class " + std::to_string(elf[EI_CLASS]) + ")");
    if (elf[EI_DATA] != ELFDATA2MSB) bad("not big-endian (data " + std::to_string(elf[EI_DATA]) + ")");
    const uint16_t type = be16(elf, offsetof(Elf32_Ehdr, e_type));
    const uint16_t machine = be16(elf, offsetof(Elf32_Ehdr, e_machine));
    if (type != ET_EXEC) bad("not an executable (e_type " + std::to_string(type) + ")");
    if (machine != EM_MIPS) bad("not MIPS (e_machine " + std::to_string(machine) + ")");

    boot_image img;
    img.entry = be32(elf, offsetof(Elf32_Ehdr, e_entry));
    const uint32_t phoff = be32(elf, offsetof(Elf32_Ehdr, e_phoff));
    const uint16_t phentsize = be16(elf, offsetof(Elf32_Ehdr, e_phentsize));
    const uint16_t phnum = be16(elf, offsetof(Elf32_Ehdr, e_phnum));
    if (phnum == 0) bad("no program headers");
    if (phentsize < sizeof(Elf32_Phdr)) bad("program header entry size " + std::to_string(phentsize));
    // Summed in 64 bits: phoff 0xFFFFFFF0 with one 32-byte entry gives 0x100000010 and is refused,
    // where 32 bits would wrap to 0x10 and pass.
    if (uint64_t(phoff) + uint64_t(phnum) * phentsize > elf.size())
        bad("program headers at " + hex(phoff) + " run past the file end " + hex(elf.size()));

    for (unsigned i = 0; i < phnum; ++i) {
        const size_t ph = phoff + size_t(i) * phentsize;
        if (be32(elf, ph + offsetof(Elf32_Phdr, p_type)) != PT_LOAD) continue;
        const uint32_t offset = be32(elf, ph + offsetof(Elf32_Phdr, p_offset));
        const uint32_t paddr = be32(elf, ph + offsetof(Elf32_Phdr, p_paddr));
        const uint32_t filesz = be32(elf, ph + offsetof(Elf32_Phdr, p_filesz));
        const uint32_t memsz = be32(elf, ph + offsetof(Elf32_Phdr, p_memsz));
        if (filesz > memsz)
            bad("segment " + std::to_string(i) + ": p_filesz " + hex(filesz) + " above p_memsz " + hex(memsz));
        if (uint64_t(offset) + filesz > elf.size())
            bad("segment " + std::to_string(i) + " at file offset " + hex(offset) + " with " + hex(filesz) +
                " bytes runs past the file end " + hex(elf.size()));
        // Ending exactly at the top is allowed: paddr 0xFFFFF000 with memsz 0x1000 passes, with
        // 0x1001 it does not.
        if (uint64_t(paddr) + memsz > 0x100000000ull)
            bad("segment " + std::to_string(i) + " at " + hex(paddr) + " wraps the address space");
        // Skipped only after the checks above, so an empty segment with bad fields still fails the
        // image.
        if (memsz == 0) continue;
        segment s{paddr, std::vector<uint8_t>(elf.begin() + offset, elf.begin() + offset + filesz)};
        // With p_filesz 0x100 and p_memsz 0x180 this appends 0x80 zero bytes.
        s.bytes.resize(memsz, 0);
        img.segments.push_back(std::move(s));
    }
    if (img.segments.empty()) bad("no loadable segment");
    return img;
}

}  // namespace dunmere::sim
