#include "tests/support/elf_symbols.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace dunmere::testing {

namespace {
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
}  // namespace

std::map<std::string, uint32_t> read_elf_symbols(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    const std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (d.size() < sizeof(Elf32_Ehdr) || std::memcmp(d.data(), ELFMAG, SELFMAG) != 0 || d[EI_CLASS] != ELFCLASS32 ||
        d[EI_DATA] != ELFDATA2MSB)
        throw std::runtime_error(path + ": not a big-endian ELF32 file");
    const uint32_t shoff = be32(&d[offsetof(Elf32_Ehdr, e_shoff)]);
    const uint16_t shnum = be16(&d[offsetof(Elf32_Ehdr, e_shnum)]);
    auto section = [&](uint32_t i) {
        if (shoff + (i + 1) * sizeof(Elf32_Shdr) > d.size()) throw std::runtime_error(path + ": bad section table");
        return &d[shoff + i * sizeof(Elf32_Shdr)];
    };
    std::map<std::string, uint32_t> out;
    for (uint32_t i = 0; i < shnum; ++i) {
        const uint8_t* sh = section(i);
        if (be32(sh + offsetof(Elf32_Shdr, sh_type)) != SHT_SYMTAB) continue;
        const uint32_t off = be32(sh + offsetof(Elf32_Shdr, sh_offset));
        const uint32_t size = be32(sh + offsetof(Elf32_Shdr, sh_size));
        const uint8_t* strsh = section(be32(sh + offsetof(Elf32_Shdr, sh_link)));
        const uint32_t stroff = be32(strsh + offsetof(Elf32_Shdr, sh_offset));
        const uint32_t strsize = be32(strsh + offsetof(Elf32_Shdr, sh_size));
        if (off + size > d.size() || stroff + strsize > d.size()) throw std::runtime_error(path + ": bad symbol table");
        for (uint32_t s = off; s + sizeof(Elf32_Sym) <= off + size; s += sizeof(Elf32_Sym)) {
            const uint32_t name = be32(&d[s + offsetof(Elf32_Sym, st_name)]);
            if (name == 0 || name >= strsize) continue;
            const char* n = reinterpret_cast<const char*>(&d[stroff + name]);
            out[std::string(n, strnlen(n, strsize - name))] = be32(&d[s + offsetof(Elf32_Sym, st_value)]);
        }
    }
    return out;
}

}  // namespace dunmere::testing
