/*
 * Collects the named symbols of a big-endian ELF32 file that is already wholly in memory. It walks
 * the section headers and, for each symbol table, looks the names up in the string table that
 * sh_link points to. Offsets from the file index the buffer directly, so each table's range is
 * compared with the file size before it is used.
 */
#include "tools/image/elf_reader.h"

#include <elf.h>
#include <string.h>

#include "tools/image/errors.h"

namespace dunmere::image {

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
// Each byte is widened before its shift; a plain p[0] would be promoted to int, and 0x80 << 24
// does not fit there.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

std::map<std::string, uint32_t> elf_symbols(const std::vector<uint8_t>& f, const std::string& what) {
    auto bad = [&](const char* why) { return refused(what + ": not a usable big-endian ELF32 file: " + why); };
    if (f.size() < sizeof(Elf32_Ehdr) || memcmp(f.data(), ELFMAG, SELFMAG) != 0) throw bad("no ELF header");
    if (f[EI_CLASS] != ELFCLASS32 || f[EI_DATA] != ELFDATA2MSB) throw bad("not 32-bit big-endian");
    const uint32_t shoff = be32(&f[offsetof(Elf32_Ehdr, e_shoff)]);
    const uint32_t shentsize = be16(&f[offsetof(Elf32_Ehdr, e_shentsize)]);
    const uint32_t shnum = be16(&f[offsetof(Elf32_Ehdr, e_shnum)]);
    // The sum is made in 64 bits: an offset of 0xffffffff plus one 40-byte header would wrap to 39
    // in 32 bits and pass.
    if (shentsize != sizeof(Elf32_Shdr) || uint64_t(shoff) + uint64_t(shnum) * shentsize > f.size())
        throw bad("section headers out of the file");
    auto sh = [&](uint32_t i, size_t field) { return be32(&f[shoff + i * shentsize + field]); };
    std::map<std::string, uint32_t> out;
    for (uint32_t i = 0; i < shnum; ++i) {
        // Every symbol table adds to the same map, so a name found again replaces the earlier
        // value.
        if (sh(i, offsetof(Elf32_Shdr, sh_type)) != SHT_SYMTAB) continue;
        const uint32_t off = sh(i, offsetof(Elf32_Shdr, sh_offset));
        const uint32_t size = sh(i, offsetof(Elf32_Shdr, sh_size));
        const uint32_t link = sh(i, offsetof(Elf32_Shdr, sh_link));
        if (link >= shnum || uint64_t(off) + size > f.size()) throw bad("symbol table out of the file");
        const uint32_t stroff = sh(link, offsetof(Elf32_Shdr, sh_offset));
        const uint32_t strsize = sh(link, offsetof(Elf32_Shdr, sh_size));
        if (uint64_t(stroff) + strsize > f.size()) throw bad("string table out of the file");
        for (uint32_t s = 0; s + sizeof(Elf32_Sym) <= size; s += sizeof(Elf32_Sym)) {
            const uint8_t* sym = &f[off + s];
            const uint32_t name = be32(sym + offsetof(Elf32_Sym, st_name));
            if (name == 0 || name >= strsize) continue;
            const char* str = reinterpret_cast<const char*>(&f[stroff + name]);
            // Bounded by what is left of the string table, so a name without a terminator ends
            // with the table.
            const size_t len = strnlen(str, strsize - name);
            out[std::string(str, len)] = be32(sym + offsetof(Elf32_Sym, st_value));
        }
    }
    if (out.empty()) throw bad("no symbols");
    return out;
}

}  // namespace dunmere::image
