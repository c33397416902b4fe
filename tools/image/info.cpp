#include "tools/image/info.h"

#include <elf.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "start/memory_map.h"
#include "tools/image/bounds.h"
#include "tools/image/builder.h"
#include "tools/image/elf_reader.h"
#include "tools/image/elf_wrapper.h"
#include "tools/image/errors.h"
#include "tools/image/files.h"

namespace dunmere::image {

namespace {

// The boot sequence's last message; the payload follows it.
constexpr char start_message[] = "Starting kernel at %08x...\n\n";

std::string hex_bytes(const std::vector<uint8_t>& f, size_t at, size_t n) {
    std::string s = "0x";
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        if (at + i >= f.size()) return s + " (past the end of the file)";
        snprintf(b, sizeof b, "%02x", f[at + i]);
        s += b;
    }
    return s;
}

// Names each field of the wrapper whose bytes differ from the layout.
int compare_wrapper(const std::vector<uint8_t>& file, const std::vector<uint8_t>& want,
                    const std::vector<wrapper_field>& fields) {
    int differences = 0;
    if (file.size() != want.size()) {
        printf("differs: file length is %s, expected %s\n", hex_dec(file.size()).c_str(), hex_dec(want.size()).c_str());
        ++differences;
    }
    for (const auto& f : fields) {
        size_t first = f.size;
        for (size_t i = 0; i < f.size; ++i)
            if (f.offset + i >= file.size() || file[f.offset + i] != want[f.offset + i]) {
                first = i;
                break;
            }
        if (first == f.size) continue;
        ++differences;
        if (f.size <= 4)
            printf("differs: %s at offset 0x%zx is %s, expected %s\n", f.name.c_str(), f.offset,
                   hex_bytes(file, f.offset, f.size).c_str(), hex_bytes(want, f.offset, f.size).c_str());
        else
            printf("differs: %s (offset 0x%zx, %zu bytes): byte at offset 0x%zx is %s, expected %s\n", f.name.c_str(),
                   f.offset, f.size, f.offset + first, hex_bytes(file, f.offset + first, 1).c_str(),
                   hex_bytes(want, f.offset + first, 1).c_str());
    }
    return differences;
}

}  // namespace

int show_info(const std::string& path, uint64_t ram) {
    const std::vector<uint8_t> file = read_input(path);
    if (file.size() < sizeof(Elf32_Ehdr) + sizeof(Elf32_Phdr) || memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
        printf("%s: not an ELF file\n", path.c_str());
        return exit_refused;
    }
    // The segment size is what the boot monitor goes by.
    const uint32_t image_size = be32(&file[sizeof(Elf32_Ehdr) + offsetof(Elf32_Phdr, p_filesz)]);
    if (uint64_t(wrapper_image_offset) + image_size > file.size()) {
        printf("%s: p_filesz %s reaches past the end of the file (%s bytes)\n", path.c_str(),
               hex_dec(image_size).c_str(), hex_dec(file.size()).c_str());
        return exit_refused;
    }
    const std::vector<uint8_t> raw(file.begin() + wrapper_image_offset,
                                   file.begin() + wrapper_image_offset + image_size);
    std::vector<wrapper_field> fields;
    const std::vector<uint8_t> want = make_boot_elf(raw, &fields);
    int problems = compare_wrapper(file, want, fields);

    // payload_start: from the debug ELF when it belongs to this image.
    uint64_t payload_start = 0;
    std::string source;
    std::map<std::string, uint32_t> syms;
    const std::string debug = outputs_for(path).debug;
    std::error_code ec;
    if (debug != path && std::filesystem::is_regular_file(debug, ec)) {
        try {
            syms = elf_symbols(read_input(debug), debug);
            if (syms.count("payload_start") && syms.count("payload_end") &&
                syms["payload_end"] == uint64_t(link_base) + image_size) {
                payload_start = syms["payload_start"];
                source = debug;
            } else {
                printf("note: %s does not belong to this image; ignored\n", debug.c_str());
                syms.clear();
            }
        } catch (const refused& e) {
            printf("note: %s\n", e.what());
        }
    }
    if (source.empty()) {
        const auto it = std::search(raw.begin(), raw.end(), start_message, start_message + sizeof start_message);
        if (it == raw.end()) {
            printf("%s: no start message in the image, so payload_start is unknown; keep %s next to it\n",
                   path.c_str(), debug.c_str());
            return exit_refused;
        }
        payload_start = link_base + align_up(uint32_t(it - raw.begin()) + sizeof start_message, payload_align);
        source = "the message table";
    }

    const uint64_t payload_len = uint64_t(link_base) + image_size - payload_start;
    stream_header h;
    if (payload_len >= stream_header_size) h = read_stream_header(&raw[payload_start - link_base]);
    const placement p = place(payload_start, payload_len, h);
    for (const auto& [name, value] : {std::pair<const char*, uint64_t>{"loader_state", p.state_start},
                                      {"stack_top", p.stack_top}}) {
        if (syms.count(name) && syms[name] != value) {
            printf("differs: %s in %s is %s, expected %s\n", name, debug.c_str(), hex_dec(syms[name]).c_str(),
                   hex_dec(value).c_str());
            ++problems;
        }
    }

    printf("image           %s\n", path.c_str());
    printf("load base       0x%08x\n", load_base);
    printf("link base       0x%08x\n", link_base);
    printf("image size      %s bytes\n", hex_dec(image_size).c_str());
    printf("code+messages   %s bytes\n", hex_dec(payload_start - link_base).c_str());
    printf("payload_start   0x%08llx (from %s)\n", (unsigned long long)payload_start, source.c_str());
    printf("payload_end     0x%08llx (payload %s bytes)\n", (unsigned long long)p.payload_end,
           hex_dec(payload_len).c_str());
    printf("loader_state    0x%08llx\n", (unsigned long long)p.state_start);
    printf("stack_top       0x%08llx\n", (unsigned long long)p.stack_top);
    if (payload_len >= stream_header_size) {
        if (h.properties_valid()) {
            printf("workspace       0x%08llx to 0x%08llx (%llu words)\n", (unsigned long long)p.stack_top,
                   (unsigned long long)p.workspace_end, (unsigned long long)p.workspace_words);
            printf("RAM needed      %s bytes from physical 0\n", hex_dec(p.ram_needed).c_str());
            printf("lc/lp/pb        %u/%u/%u (properties 0x%02x)\n", h.lc, h.lp, h.pb, h.properties);
        } else {
            printf("lc/lp/pb        invalid properties byte 0x%02x\n", h.properties);
        }
        printf("dictionary      %s bytes\n", hex_dec(h.dict_size).c_str());
        printf("declared size   %s bytes\n", hex_dec(h.declared_size).c_str());
    }
    for (const auto& v : check_bounds(path, payload_len, h, p, ram ? ram : UINT64_MAX)) {
        printf("breaks a bound: %s\n", v.c_str());
        ++problems;
    }
    if (problems) printf("check           %d problem(s), listed above\n", problems);
    else printf("check           wrapper matches the layout; bounds met\n");
    return problems ? exit_refused : exit_ok;
}

}  // namespace dunmere::image
