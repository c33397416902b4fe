#include "tools/common/boot_image.h"

#include <elf.h>

#include <algorithm>
#include <string>

#include "tools/common/big_endian.h"
#include "tools/common/elf_file.h"
#include "tools/common/errors.h"
#include "tools/common/numbers.h"

namespace dunmere::common {

std::optional<uint32_t> physical_address(uint32_t a) {
    if (a < kseg_window) return a;
    if (a >= kseg0_base && a < kseg0_base + kseg_window) return a - kseg0_base;
    if (a >= kseg1_base && a < kseg1_base + kseg_window) return a - kseg1_base;
    return std::nullopt;
}

loadable_image read_loadable(const byte_source& f, uint64_t ram) {
    static_assert(sizeof(Elf32_Phdr) == 32);
    auto bad = [&](const std::string& why) { return refused(f.name() + ": " + why); };
    const elf_header h = read_elf_header(f);
    if (h.type != ET_EXEC) throw bad("not an executable (e_type " + std::to_string(h.type) + ")");
    if (h.machine != EM_MIPS) throw bad("not MIPS (e_machine " + std::to_string(h.machine) + ")");
    if (h.phnum == 0) throw bad("no program headers");
    if (h.phnum > max_program_headers)
        throw bad("e_phnum " + std::to_string(h.phnum) + " is above the limit of " +
                  std::to_string(max_program_headers) + " program headers");
    if (h.phentsize < sizeof(Elf32_Phdr))
        throw bad("program header entry size " + std::to_string(h.phentsize) + " is below " +
                  std::to_string(sizeof(Elf32_Phdr)));
    if (!f.holds(h.phoff, uint64_t(h.phnum) * h.phentsize))
        throw bad("program headers at " + hex_dec(h.phoff) + " run past the file end " + hex_dec(f.size()));

    loadable_image img;
    img.entry = h.entry;
    for (unsigned i = 0; i < h.phnum; ++i) {
        uint8_t ph[sizeof(Elf32_Phdr)];
        f.read(h.phoff + uint64_t(i) * h.phentsize, ph, sizeof ph);
        if (be32(ph + offsetof(Elf32_Phdr, p_type)) != PT_LOAD) continue;
        load_segment s{i, be32(ph + offsetof(Elf32_Phdr, p_offset)), be32(ph + offsetof(Elf32_Phdr, p_paddr)),
                       be32(ph + offsetof(Elf32_Phdr, p_filesz)), be32(ph + offsetof(Elf32_Phdr, p_memsz)), 0};
        const std::string seg = "segment " + std::to_string(i);
        if (s.filesz > s.memsz)
            throw bad(seg + ": p_filesz " + hex_dec(s.filesz) + " above p_memsz " + hex_dec(s.memsz));
        if (!f.holds(s.offset, s.filesz))
            throw bad(seg + " at file offset " + hex_dec(s.offset) + " with " + hex_dec(s.filesz) +
                      " bytes runs past the file end " + hex_dec(f.size()));
        if (s.memsz == 0) continue;  // loads nothing
        const std::optional<uint32_t> phys = physical_address(s.paddr);
        if (!phys)
            throw bad(seg + ": p_paddr " + hex_dec(s.paddr) + " is a TLB-mapped address; a boot monitor loads " +
                      "only KSEG0 (0x80000000), KSEG1 (0xa0000000) or physical addresses below " +
                      hex_dec(kseg_window));
        s.phys = *phys;
        const uint64_t end = uint64_t(s.phys) + s.memsz;
        if (end > ram)
            throw bad(seg + " at " + hex_dec(s.paddr) + " with p_memsz " + hex_dec(s.memsz) +
                      " bytes ends at physical " + hex_dec(end) + " and does not fit in the RAM of " + hex_dec(ram) +
                      " bytes");
        if (end > kseg_window)
            throw bad(seg + " at " + hex_dec(s.paddr) + " with " + hex_dec(s.memsz) + " bytes ends at physical " +
                      hex_dec(end) + ", past the " + hex_dec(kseg_window) + " bytes that KSEG0 and KSEG1 reach");
        img.segments.push_back(s);
    }
    if (img.segments.empty()) throw bad("no loadable segment");

    std::vector<load_segment> by_address = img.segments;
    std::sort(by_address.begin(), by_address.end(),
              [](const load_segment& a, const load_segment& b) { return a.phys < b.phys; });
    for (size_t i = 1; i < by_address.size(); ++i) {
        const load_segment& a = by_address[i - 1];
        const load_segment& b = by_address[i];
        if (uint64_t(a.phys) + a.memsz > b.phys)
            throw bad("segments " + std::to_string(a.index) + " and " + std::to_string(b.index) +
                      " overlap at physical " + hex_dec(b.phys));
    }

    if (img.entry % 4 != 0) throw bad("e_entry " + hex_dec(img.entry) + " is not word-aligned");
    if (!in_kseg01(img.entry))
        throw bad("e_entry " + hex_dec(img.entry) + " is not a KSEG0 or KSEG1 address (0x80000000 to 0xbfffffff)");
    img.entry_phys = *physical_address(img.entry);
    const bool inside = std::any_of(img.segments.begin(), img.segments.end(), [&](const load_segment& s) {
        return img.entry_phys >= s.phys && uint64_t(img.entry_phys) < uint64_t(s.phys) + s.filesz;
    });
    if (!inside)
        throw bad("e_entry " + hex_dec(img.entry) + " (physical " + hex_dec(img.entry_phys) +
                  ") lies outside the file bytes of every segment");
    return img;
}

std::vector<uint8_t> segment_file_bytes(const byte_source& f, const load_segment& s) {
    return f.bytes(s.offset, s.filesz);
}

}  // namespace dunmere::common
