#include "tools/image/info_report.h"

#include <elf.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <map>

#include "start/memory_map.h"
#include "tools/common/big_endian.h"
#include "tools/common/boot_image.h"
#include "tools/common/boot_layout.h"
#include "tools/common/byte_source.h"
#include "tools/common/elf_file.h"
#include "tools/image/bounds.h"
#include "tools/image/elf_wrapper.h"
#include "tools/image/errors.h"

namespace dunmere::image {

namespace {

[[gnu::format(printf, 2, 3)]] void say(std::string& out, const char* fmt, ...) {
    va_list ap, again;
    va_start(ap, fmt);
    va_copy(again, ap);
    const int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n > 0) {
        const size_t at = out.size();
        out.resize(at + size_t(n) + 1);
        vsnprintf(&out[at], size_t(n) + 1, fmt, again);
        out.resize(at + size_t(n));
    }
    va_end(again);
}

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
int compare_wrapper(std::string& out, const std::vector<uint8_t>& file, const std::vector<uint8_t>& want,
                    const std::vector<wrapper_field>& fields) {
    int differences = 0;
    if (file.size() != want.size()) {
        say(out, "differs: file length is %s, expected %s\n", hex_dec(file.size()).c_str(),
            hex_dec(want.size()).c_str());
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
            say(out, "differs: %s at offset 0x%zx is %s, expected %s\n", f.name.c_str(), f.offset,
                hex_bytes(file, f.offset, f.size).c_str(), hex_bytes(want, f.offset, f.size).c_str());
        else
            say(out, "differs: %s (offset 0x%zx, %zu bytes): byte at offset 0x%zx is %s, expected %s\n",
                f.name.c_str(), f.offset, f.size, f.offset + first, hex_bytes(file, f.offset + first, 1).c_str(),
                hex_bytes(want, f.offset + first, 1).c_str());
    }
    return differences;
}

int report(const info_input& in, std::string& out) {
    const std::string& path = in.path;
    const std::vector<uint8_t>& file = in.image;
    if (file.size() < SELFMAG || memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
        say(out, "%s: not an ELF file (no ELF magic)\n", path.c_str());
        return exit_refused;
    }
    if (file.size() < sizeof(Elf32_Ehdr) + sizeof(Elf32_Phdr)) {
        say(out, "%s: cut short: an ELF file of %zu bytes, fewer than the %zu of its header and program header\n",
            path.c_str(), file.size(), sizeof(Elf32_Ehdr) + sizeof(Elf32_Phdr));
        return exit_refused;
    }
    // The segment size is what the boot monitor goes by.
    const uint32_t image_size = common::be32(&file[sizeof(Elf32_Ehdr) + offsetof(Elf32_Phdr, p_filesz)]);
    if (uint64_t(wrapper_image_offset) + image_size > file.size()) {
        say(out, "%s: p_filesz %s reaches past the end of the file (%s bytes)\n", path.c_str(),
            hex_dec(image_size).c_str(), hex_dec(file.size()).c_str());
        return exit_refused;
    }
    const std::vector<uint8_t> raw(file.begin() + wrapper_image_offset,
                                   file.begin() + wrapper_image_offset + image_size);
    std::vector<wrapper_field> fields;
    const std::vector<uint8_t> want = make_boot_elf(raw, &fields);
    int problems = compare_wrapper(out, file, want, fields);
    auto problem = [&](const std::string& what) {
        say(out, "problem: %s\n", what.c_str());
        ++problems;
    };
    auto summary = [&] {
        if (problems) say(out, "check           %d problem(s), listed above\n", problems);
        else say(out, "check           wrapper matches the layout; bounds met\n");
        return problems ? exit_refused : exit_ok;
    };

    // What dunmere-sim and a boot monitor go by, with the same reader.
    try {
        common::read_loadable(common::memory_source(file, path), in.ram.value_or(UINT64_MAX));
    } catch (const refused& e) {
        problem(std::string(e.what()) + " (the boot monitor would not load it)");
    }

    // payload_start: from the debug ELF when it belongs to this image.
    std::optional<common::payload> payload;
    std::map<std::string, uint32_t> syms;
    if (!in.debug_note.empty()) say(out, "note: %s; ignored\n", in.debug_note.c_str());
    std::string source;
    try {
        if (in.debug) {
            try {
                syms = common::elf_symbols(*in.debug, in.debug_path);
            } catch (const refused& e) {
                say(out, "note: %s; ignored\n", e.what());
            }
            if (!syms.empty() && (!syms.count("payload_start") || !syms.count("payload_end") ||
                                  syms["payload_end"] != uint64_t(link_base) + image_size)) {
                say(out, "note: %s does not belong to this image; ignored\n", in.debug_path.c_str());
                syms.clear();
            }
            if (!syms.empty()) {
                source = in.debug_path;
                payload = common::locate_payload(raw, syms["payload_start"], source);
            }
        }
        if (source.empty()) {
            const std::optional<uint64_t> start = common::payload_start_after_messages(raw);
            if (!start) {
                say(out, "%s: no start message in the image, so payload_start is unknown; keep %s next to it\n",
                    path.c_str(), in.debug_path.c_str());
                return exit_refused;
            }
            source = "the message table";
            payload = common::locate_payload(raw, *start, path + " (from the message table)");
        }
    } catch (const refused& e) {
        problem(e.what());
        return summary();
    }

    const common::payload& pl = *payload;
    const stream_header& h = pl.header;
    const uint64_t payload_len = pl.end - pl.start;
    const placement p = place(pl.start, payload_len, h);
    for (const auto& [name, value] : {std::pair<const char*, uint64_t>{"loader_state", p.state_start},
                                      {"stack_top", p.stack_top}}) {
        if (syms.count(name) && syms[name] != value) {
            say(out, "differs: %s in %s is %s, expected %s\n", name, in.debug_path.c_str(),
                hex_dec(syms[name]).c_str(), hex_dec(value).c_str());
            ++problems;
        }
    }

    say(out, "image           %s\n", path.c_str());
    say(out, "load base       0x%08x\n", load_base);
    say(out, "link base       0x%08x\n", link_base);
    say(out, "image size      %s bytes\n", hex_dec(image_size).c_str());
    say(out, "code+messages   %s bytes\n", hex_dec(pl.start - link_base).c_str());
    say(out, "payload_start   0x%08x (from %s)\n", pl.start, source.c_str());
    say(out, "payload_end     0x%08x (payload %s bytes)\n", pl.end, hex_dec(payload_len).c_str());
    say(out, "loader_state    0x%08llx\n", (unsigned long long)p.state_start);
    say(out, "stack_top       0x%08llx\n", (unsigned long long)p.stack_top);
    if (h.properties_valid()) {
        say(out, "workspace       0x%08llx to 0x%08llx (%llu words)\n", (unsigned long long)p.stack_top,
            (unsigned long long)p.workspace_end, (unsigned long long)p.workspace_words);
        say(out, "RAM needed      %s bytes from physical 0\n", hex_dec(p.ram_needed).c_str());
        say(out, "lc/lp/pb        %u/%u/%u (properties 0x%02x)\n", h.lc, h.lp, h.pb, h.properties);
    } else {
        say(out, "lc/lp/pb        invalid properties byte 0x%02x\n", h.properties);
    }
    say(out, "dictionary      %s bytes\n", hex_dec(h.dict_size).c_str());
    say(out, "declared size   %s bytes\n", hex_dec(h.declared_size).c_str());
    for (const auto& v : check_bounds(path, payload_len, h, p, in.ram.value_or(UINT64_MAX))) {
        say(out, "breaks a bound: %s\n", v.c_str());
        ++problems;
    }
    return summary();
}

}  // namespace

int describe_image(const info_input& in, std::string& out) {
    try {
        return report(in, out);
    } catch (const refused& e) {
        // Every reader refuses by exception; none may end the report otherwise.
        say(out, "problem: %s\n", e.what());
        return exit_refused;
    }
}

}  // namespace dunmere::image
