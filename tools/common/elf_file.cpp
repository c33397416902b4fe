/*
 * Decodes big-endian ELF32 input through a byte_source: the file header into host integers, and
 * the symbol table into a map from name to value. elf_symbols starts from read_elf_header, then
 * follows the header to the section table, the section table to the first symbol table, and that
 * section's sh_link to its string table. Each range is checked against the source before it is
 * copied, and what fails a check is thrown as refused with the source's name in front.
 */
#include "tools/common/elf_file.h"

#include <elf.h>
#include <string.h>

#include <algorithm>

#include "tools/common/big_endian.h"
#include "tools/common/errors.h"

namespace dunmere::common {

elf_header read_elf_header(const byte_source& f) {
    static_assert(sizeof(Elf32_Ehdr) == 52);
    if (f.size() < sizeof(Elf32_Ehdr))
        throw refused(f.name() + ": file of " + std::to_string(f.size()) +
                      " bytes is too short for an ELF header (52 bytes)");
    uint8_t b[sizeof(Elf32_Ehdr)];
    f.read(0, b, sizeof b);
    if (memcmp(b, ELFMAG, SELFMAG) != 0) throw refused(f.name() + ": not an ELF file (no ELF magic)");
    if (b[EI_CLASS] != ELFCLASS32) throw refused(f.name() + ": not ELF32 (EI_CLASS " + std::to_string(b[EI_CLASS]) + ")");
    if (b[EI_DATA] != ELFDATA2MSB)
        throw refused(f.name() + ": not big-endian (EI_DATA " + std::to_string(b[EI_DATA]) + ")");
    elf_header h;
    // Fields are picked out of the raw bytes by offset; casting the buffer to Elf32_Ehdr would
    // read them in the host's byte order.
    h.type = be16(b + offsetof(Elf32_Ehdr, e_type));
    h.machine = be16(b + offsetof(Elf32_Ehdr, e_machine));
    h.entry = be32(b + offsetof(Elf32_Ehdr, e_entry));
    h.phoff = be32(b + offsetof(Elf32_Ehdr, e_phoff));
    h.shoff = be32(b + offsetof(Elf32_Ehdr, e_shoff));
    h.phentsize = be16(b + offsetof(Elf32_Ehdr, e_phentsize));
    h.phnum = be16(b + offsetof(Elf32_Ehdr, e_phnum));
    h.shentsize = be16(b + offsetof(Elf32_Ehdr, e_shentsize));
    h.shnum = be16(b + offsetof(Elf32_Ehdr, e_shnum));
    return h;
}

std::map<std::string, uint32_t> elf_symbols(const byte_source& f) {
    const elf_header h = read_elf_header(f);
    auto bad = [&](const std::string& why) { return refused(f.name() + ": " + why); };
    // field() below steps by the fixed 40 bytes of Elf32_Shdr, so any other entry size is refused.
    if (h.shentsize != sizeof(Elf32_Shdr) || !f.holds(h.shoff, uint64_t(h.shnum) * sizeof(Elf32_Shdr)))
        throw bad("section headers out of the file");
    // The section table is at most 65535 * 40 bytes; the tables it points to
    // are checked against the file before they are read.
    const std::vector<uint8_t> sh = f.bytes(h.shoff, size_t(h.shnum) * sizeof(Elf32_Shdr));
    auto field = [&](uint32_t i, size_t at) { return be32(&sh[i * sizeof(Elf32_Shdr) + at]); };
    // The first symbol table; an ELF file has at most one, and reading
    // every section that claims to be one would multiply the work.
    uint32_t i = 0;
    while (i < h.shnum && field(i, offsetof(Elf32_Shdr, sh_type)) != SHT_SYMTAB) ++i;
    if (i == h.shnum) throw bad("no symbol table");
    const uint32_t off = field(i, offsetof(Elf32_Shdr, sh_offset));
    const uint32_t size = field(i, offsetof(Elf32_Shdr, sh_size));
    const uint32_t link = field(i, offsetof(Elf32_Shdr, sh_link));
    // link indexes the section table in the next two reads, so it must be below shnum first.
    if (link >= h.shnum || !f.holds(off, size)) throw bad("symbol table out of the file");
    const uint32_t stroff = field(link, offsetof(Elf32_Shdr, sh_offset));
    const uint32_t strsize = field(link, offsetof(Elf32_Shdr, sh_size));
    if (!f.holds(stroff, strsize)) throw bad("string table out of the file");
    // Tested before either table is copied into memory. The division drops a partial entry: 40
    // bytes count as 2 entries of 16.
    if (size / sizeof(Elf32_Sym) > max_symbols)
        throw bad("symbol table of " + std::to_string(size / sizeof(Elf32_Sym)) + " entries is above the limit of " +
                  std::to_string(max_symbols));
    const std::vector<uint8_t> syms = f.bytes(off, size);
    const std::vector<uint8_t> strs = f.bytes(stroff, strsize);
    std::map<std::string, uint32_t> out;
    for (uint32_t s = 0; s + sizeof(Elf32_Sym) <= size; s += sizeof(Elf32_Sym)) {
        const uint8_t* sym = &syms[s];
        const uint32_t name = be32(sym + offsetof(Elf32_Sym, st_name));
        // An unnamed symbol or a name offset outside the string table skips that symbol only, not
        // the file.
        if (name == 0 || name >= strsize) continue;
        const char* str = reinterpret_cast<const char*>(&strs[name]);
        // Scanning one byte past the limit tells a name of exactly 1024 characters, which is kept,
        // from a longer one. The scan also ends with the table, so an unterminated last name stays
        // inside it.
        const size_t len = strnlen(str, std::min<size_t>(strsize - name, max_symbol_name + 1));
        if (len > max_symbol_name) continue;  // not one of ours; never cut a name
        // A name that occurs twice keeps the value of its later entry.
        out[std::string(str, len)] = be32(sym + offsetof(Elf32_Sym, st_value));
    }
    if (out.empty()) throw bad("no symbols");
    return out;
}

std::map<std::string, uint32_t> elf_symbols(const std::vector<uint8_t>& file, const std::string& name) {
    return elf_symbols(memory_source(file, name));
}

}  // namespace dunmere::common
