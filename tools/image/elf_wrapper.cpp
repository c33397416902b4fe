/*
 * Wraps a raw loader image in a small big-endian ELF32 executable with one loadable segment, a
 * symbol table, two string tables and five section headers. layout_for_image derives the offsets
 * behind the image from its size alone; make_boot_elf allocates the whole file from that layout
 * and fills it from front to back through writer. On request writer also lists the name, offset
 * and length of what it writes, so the list describes the very bytes in the file. The string
 * tables, the name offsets and the two counts are separate constants that must be changed
 * together.
 */
#include "tools/image/elf_wrapper.h"

#include <elf.h>
#include <string.h>

#include "start/memory_map.h"

namespace dunmere::image {

namespace {

// The leading zero byte makes offset 0 the empty name, which the null and section symbols use.
constexpr char strtab[] = "\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0_binary_loader_bin_end";
constexpr char shstrtab[] = "\0.symtab\0.strtab\0.shstrtab\0.text";
constexpr uint32_t strtab_size = sizeof strtab;      // 81, final terminator included
constexpr uint32_t shstrtab_size = sizeof shstrtab;  // 33
// Sizes both the layout and the symbols array in make_boot_elf. With fewer rows than this, the
// rest would be zeroed and their null labels could not be made into strings.
constexpr uint32_t symbol_count = 6;
constexpr uint32_t section_count = 5;

// Name offsets within the two string tables.
constexpr uint32_t name_startup = 1, name_size = 9, name_start = 33, name_end = 58;
// Each offset is the previous one plus the name's length and its terminator: .symtab at 1 takes 7
// + 1 bytes, so .strtab is at 9, .shstrtab at 17, and .text at 17 + 9 + 1 = 27.
constexpr uint32_t name_symtab = 1, name_strtab = 9, name_shstrtab = 17, name_text = 27;

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
constexpr uint32_t align4(uint32_t v) { return (v + 3u) & ~3u; }

// Writes big-endian fields into the file and records what each one is.
class writer {
public:
    // Keeps a reference to out, which must already have its final size, since no method here grows
    // it. fields may be null when no list is wanted.
    writer(std::vector<uint8_t>& out, std::vector<wrapper_field>* fields) : out_(out), fields_(fields) {}

    void u8(const std::string& name, size_t at, uint8_t v) { put(name, at, v, 1); }
    void u16(const std::string& name, size_t at, uint16_t v) { put(name, at, v, 2); }
    void u32(const std::string& name, size_t at, uint32_t v) { put(name, at, v, 4); }
    void bytes(const std::string& name, size_t at, const void* src, size_t n) {
        // An empty vector may hand over a null pointer, which memcpy must not be given even for 0
        // bytes.
        if (n) memcpy(&out_[at], src, n);
        note(name, at, n);
    }
    void zeros(const std::string& name, size_t at, size_t n) {
        memset(&out_[at], 0, n);
        note(name, at, n);
    }

private:
    void put(const std::string& name, size_t at, uint32_t v, size_t width) {
        // Most significant byte first: for v = 0x1234 and width 2, the shifts are 8 and 0 and the
        // bytes 0x12 and 0x34.
        for (size_t i = 0; i < width; ++i) out_[at + i] = uint8_t(v >> (8 * (width - 1 - i)));
        note(name, at, width);
    }
    void note(const std::string& name, size_t at, size_t n) {
        // Padding that turns out to be 0 bytes long gets no entry.
        if (fields_ && n) fields_->push_back({name, at, n});
    }
    std::vector<uint8_t>& out_;
    std::vector<wrapper_field>* fields_;
};

// One section header before encoding. After label, which only serves the field list, the members
// stand in the order of Elf32_Shdr, as the positional rows in make_boot_elf rely on.
struct section {
    const char* label;
    uint32_t name, type, flags, addr, offset, size, link, info, addralign, entsize;
};

// One symbol before encoding; st_size and st_other are missing because they are the same for every
// symbol and are written as constants.
struct symbol {
    const char* label;
    uint32_t name, value;
    uint8_t info;
    uint16_t shndx;
};

}  // namespace

// Only the symbol table's offset depends on the image. Calling it S, .strtab starts at S + 96 (6
// symbols of 16 bytes), .shstrtab at S + 177, the section headers at S + 212, and the file ends at
// S + 412 after 5 headers of 40 bytes.
wrapper_layout layout_for_image(uint32_t image_size) {
    wrapper_layout l;
    l.image_size = image_size;
    l.symtab_offset = align4(wrapper_image_offset + image_size);
    l.strtab_offset = l.symtab_offset + symbol_count * sizeof(Elf32_Sym);
    l.shstrtab_offset = l.strtab_offset + strtab_size;
    l.shoff = align4(l.shstrtab_offset + shstrtab_size);
    l.file_size = l.shoff + section_count * sizeof(Elf32_Shdr);
    return l;
}

// Returns the complete file; when fields is given, entries are appended to it in file order, and
// what it already holds is kept.
std::vector<uint8_t> make_boot_elf(const std::vector<uint8_t>& raw, std::vector<wrapper_field>* fields) {
    static_assert(sizeof(Elf32_Ehdr) == 52 && sizeof(Elf32_Phdr) == 32);
    static_assert(sizeof(Elf32_Sym) == 16 && sizeof(Elf32_Shdr) == 40);
    static_assert(strtab_size == 81 && shstrtab_size == 33);

    const uint32_t size = uint32_t(raw.size());
    const wrapper_layout l = layout_for_image(size);
    std::vector<uint8_t> out(l.file_size);
    writer w(out, fields);

    // ELF header.
    const uint8_t ident[EI_NIDENT] = {ELFMAG0, ELFMAG1, ELFMAG2, ELFMAG3, ELFCLASS32, ELFDATA2MSB,
                                      EV_CURRENT, ELFOSABI_SYSV, 0};
    w.bytes("e_ident[0..3] (magic)", 0, ident, 4);
    w.u8("e_ident[EI_CLASS]", EI_CLASS, ident[EI_CLASS]);
    w.u8("e_ident[EI_DATA]", EI_DATA, ident[EI_DATA]);
    w.u8("e_ident[EI_VERSION]", EI_VERSION, ident[EI_VERSION]);
    w.u8("e_ident[EI_OSABI]", EI_OSABI, ident[EI_OSABI]);
    w.u8("e_ident[EI_ABIVERSION]", EI_ABIVERSION, 0);
    w.zeros("e_ident[9..15] (padding)", EI_PAD, EI_NIDENT - EI_PAD);
    w.u16("e_type", offsetof(Elf32_Ehdr, e_type), ET_EXEC);
    w.u16("e_machine", offsetof(Elf32_Ehdr, e_machine), EM_MIPS);
    w.u32("e_version", offsetof(Elf32_Ehdr, e_version), EV_CURRENT);
    // The entry point is the address where the segment is loaded, so execution starts at the first
    // byte of the raw image.
    w.u32("e_entry", offsetof(Elf32_Ehdr, e_entry), load_base);
    w.u32("e_phoff", offsetof(Elf32_Ehdr, e_phoff), sizeof(Elf32_Ehdr));
    w.u32("e_shoff", offsetof(Elf32_Ehdr, e_shoff), l.shoff);
    w.u32("e_flags", offsetof(Elf32_Ehdr, e_flags), 0);
    w.u16("e_ehsize", offsetof(Elf32_Ehdr, e_ehsize), sizeof(Elf32_Ehdr));
    w.u16("e_phentsize", offsetof(Elf32_Ehdr, e_phentsize), sizeof(Elf32_Phdr));
    w.u16("e_phnum", offsetof(Elf32_Ehdr, e_phnum), 1);
    w.u16("e_shentsize", offsetof(Elf32_Ehdr, e_shentsize), sizeof(Elf32_Shdr));
    w.u16("e_shnum", offsetof(Elf32_Ehdr, e_shnum), section_count);
    // Index of .shstrtab in the sections array below.
    w.u16("e_shstrndx", offsetof(Elf32_Ehdr, e_shstrndx), 4);

    // The one program header.
    const size_t ph = sizeof(Elf32_Ehdr);
    w.u32("p_type", ph + offsetof(Elf32_Phdr, p_type), PT_LOAD);
    w.u32("p_offset", ph + offsetof(Elf32_Phdr, p_offset), wrapper_image_offset);
    w.u32("p_vaddr", ph + offsetof(Elf32_Phdr, p_vaddr), load_base);
    w.u32("p_paddr", ph + offsetof(Elf32_Phdr, p_paddr), load_base);
    w.u32("p_filesz", ph + offsetof(Elf32_Phdr, p_filesz), size);
    // Equal to p_filesz, so the segment asks the ELF loader for no zeroed memory behind the image.
    w.u32("p_memsz", ph + offsetof(Elf32_Phdr, p_memsz), size);
    w.u32("p_flags", ph + offsetof(Elf32_Phdr, p_flags), PF_R | PF_X);
    w.u32("p_align", ph + offsetof(Elf32_Phdr, p_align), 0x1000);

    const size_t headers_end = ph + sizeof(Elf32_Phdr);
    // The two headers end at 52 + 32 = 84; the image starts at its fixed offset whatever its size.
    w.zeros("padding before the image", headers_end, wrapper_image_offset - headers_end);
    w.bytes("raw loader image (.text)", wrapper_image_offset, raw.data(), size);
    // 0 to 3 bytes, which bring the symbol table to a multiple of 4.
    w.zeros("padding after the image", wrapper_image_offset + size, l.symtab_offset - wrapper_image_offset - size);

    // .symtab: locals first (null, section), then the globals.
    const symbol symbols[symbol_count] = {
        {"null", 0, 0, ELF32_ST_INFO(STB_LOCAL, STT_NOTYPE), SHN_UNDEF},
        {".text section", 0, load_base, ELF32_ST_INFO(STB_LOCAL, STT_SECTION), 1},
        {"startup", name_startup, load_base, ELF32_ST_INFO(STB_GLOBAL, STT_NOTYPE), 1},
        {"_binary_loader_bin_size", name_size, size, ELF32_ST_INFO(STB_GLOBAL, STT_NOTYPE), SHN_ABS},
        {"_binary_loader_bin_start", name_start, load_base, ELF32_ST_INFO(STB_GLOBAL, STT_NOTYPE), 1},
        {"_binary_loader_bin_end", name_end, load_base + size, ELF32_ST_INFO(STB_GLOBAL, STT_NOTYPE), 1},
    };
    // The position in the array is the symbol's index in the file. The two locals must stay in
    // front, because sh_info of .symtab gives 2 as the index of the first global.
    for (uint32_t i = 0; i < symbol_count; ++i) {
        const size_t at = l.symtab_offset + i * sizeof(Elf32_Sym);
        const std::string p = std::string("symbol ") + std::to_string(i) + " (" + symbols[i].label + ") ";
        w.u32(p + "st_name", at + offsetof(Elf32_Sym, st_name), symbols[i].name);
        w.u32(p + "st_value", at + offsetof(Elf32_Sym, st_value), symbols[i].value);
        w.u32(p + "st_size", at + offsetof(Elf32_Sym, st_size), 0);
        w.u8(p + "st_info", at + offsetof(Elf32_Sym, st_info), symbols[i].info);
        w.u8(p + "st_other", at + offsetof(Elf32_Sym, st_other), STV_DEFAULT);
        w.u16(p + "st_shndx", at + offsetof(Elf32_Sym, st_shndx), symbols[i].shndx);
    }
    w.bytes(".strtab", l.strtab_offset, strtab, strtab_size);
    w.bytes(".shstrtab", l.shstrtab_offset, shstrtab, shstrtab_size);
    // The string tables end 96 + 81 + 33 = 210 bytes after an aligned start, so this is 2 bytes
    // for every image size.
    w.zeros("padding before the section headers", l.shstrtab_offset + shstrtab_size,
            l.shoff - l.shstrtab_offset - shstrtab_size);

    // The row order fixes the section indices used elsewhere: 1 (.text) in the symbols' shndx, 3
    // (.strtab) in sh_link of .symtab, and 4 (.shstrtab) in e_shstrndx. Moving a row means
    // changing those too.
    const section sections[section_count] = {
        {"null", 0, SHT_NULL, 0, 0, 0, 0, 0, 0, 0, 0},
        {".text", name_text, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, load_base, wrapper_image_offset, size, 0, 0, 1, 0},
        {".symtab", name_symtab, SHT_SYMTAB, 0, 0, l.symtab_offset, symbol_count * sizeof(Elf32_Sym), 3, 2, 4,
         sizeof(Elf32_Sym)},
        {".strtab", name_strtab, SHT_STRTAB, 0, 0, l.strtab_offset, strtab_size, 0, 0, 1, 0},
        {".shstrtab", name_shstrtab, SHT_STRTAB, 0, 0, l.shstrtab_offset, shstrtab_size, 0, 0, 1, 0},
    };
    // These headers are the last thing in the file, so the final one ends exactly at file_size.
    for (uint32_t i = 0; i < section_count; ++i) {
        const size_t at = l.shoff + i * sizeof(Elf32_Shdr);
        const section& s = sections[i];
        const std::string p = std::string("section ") + std::to_string(i) + " (" + s.label + ") ";
        w.u32(p + "sh_name", at + offsetof(Elf32_Shdr, sh_name), s.name);
        w.u32(p + "sh_type", at + offsetof(Elf32_Shdr, sh_type), s.type);
        w.u32(p + "sh_flags", at + offsetof(Elf32_Shdr, sh_flags), s.flags);
        w.u32(p + "sh_addr", at + offsetof(Elf32_Shdr, sh_addr), s.addr);
        w.u32(p + "sh_offset", at + offsetof(Elf32_Shdr, sh_offset), s.offset);
        w.u32(p + "sh_size", at + offsetof(Elf32_Shdr, sh_size), s.size);
        w.u32(p + "sh_link", at + offsetof(Elf32_Shdr, sh_link), s.link);
        w.u32(p + "sh_info", at + offsetof(Elf32_Shdr, sh_info), s.info);
        w.u32(p + "sh_addralign", at + offsetof(Elf32_Shdr, sh_addralign), s.addralign);
        w.u32(p + "sh_entsize", at + offsetof(Elf32_Shdr, sh_entsize), s.entsize);
    }
    return out;
}

}  // namespace dunmere::image
