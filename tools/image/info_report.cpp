#include "tools/image/info_report.h"

#include <elf.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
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

// Formats twice: the first pass only measures, the second writes straight into the grown string.
// With 2 characters in out and 3 to add, out grows to 6 to make room for the terminating NUL, then
// is cut back to 5.
[[gnu::format(printf, 2, 3)]] void say(std::string& out, const char* fmt, ...) {
    va_list ap, again;
    va_start(ap, fmt);
    // The measuring pass uses up ap, so the writing pass needs its own copy.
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

// Stops at the end of f instead of reading beyond it, so a truncated file can still be reported:
// bytes 7f 45 give "0x7f45", and a start at the very end gives "0x (past the end of the file)".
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

constexpr size_t headers_end = sizeof(Elf32_Ehdr) + sizeof(Elf32_Phdr);

// A field of the wrapper whose bytes differ from the layout's, and the
// first byte of it that does.
struct difference {
    wrapper_field field;
    size_t first;
    bool in_headers() const { return field.offset < headers_end; }  // what the boot monitor reads
};

// The file compared with the wrapper around a raw image of raw_size bytes.
struct wrapper_fit {
    uint32_t raw_size = 0;
    std::vector<uint8_t> want;  // that wrapper
    bool length_differs = false;
    std::vector<difference> differences;  // in file order
    // Its headers or its string tables are dunmere-image's: a boot image
    // with a field or two damaged still has one of them, another ELF file
    // neither.
    bool ours = true;
    size_t count() const { return differences.size() + length_differs; }
};

wrapper_fit compare_wrapper(const std::vector<uint8_t>& file, uint32_t raw_size) {
    wrapper_fit fit;
    fit.raw_size = raw_size;
    const std::vector<uint8_t> raw(file.begin() + wrapper_image_offset,
                                   file.begin() + wrapper_image_offset + raw_size);
    std::vector<wrapper_field> fields;
    fit.want = make_boot_elf(raw, &fields);
    fit.length_differs = file.size() != fit.want.size();
    bool headers_differ = false, strings_differ = false;
    for (const auto& f : fields) {
        const size_t in_file = f.offset < file.size() ? std::min(f.size, file.size() - f.offset) : 0;
        if (in_file == f.size && memcmp(&file[f.offset], &fit.want[f.offset], f.size) == 0) continue;
        size_t first = 0;
        while (first < in_file && file[f.offset + first] == fit.want[f.offset + first]) ++first;
        fit.differences.push_back({f, first});
        headers_differ |= fit.differences.back().in_headers();
        strings_differ |= f.name == ".strtab" || f.name == ".shstrtab";
    }
    fit.ours = !(headers_differ && strings_differ);
    return fit;
}

// The raw image sizes whose wrapper is `length` bytes long: none, or the
// four that round up to the same word. info reads no file longer than the
// wrapper around the largest raw image.
std::vector<uint32_t> sizes_for_length(uint64_t length) {
    std::vector<uint32_t> sizes;
    const uint64_t around_nothing = layout_for_image(0).file_size;
    if (length < around_nothing || length - around_nothing > max_kernel_size) return sizes;
    const uint64_t most = length - around_nothing;
    for (uint64_t back = 0; back < 4 && back <= most; ++back)
        if (layout_for_image(uint32_t(most - back)).file_size == length) sizes.push_back(uint32_t(most - back));
    return sizes;
}

// The wrapper the file is compared with: the one around p_filesz bytes, the
// size the boot monitor goes by, unless one that fits the file's length
// leaves fewer fields differing; then p_filesz is what differs, and the rest
// need not be listed as following from it. None when p_filesz reaches past
// the file and no wrapper is as long as the file.
std::optional<wrapper_fit> closest_wrapper(const std::vector<uint8_t>& file, uint32_t p_filesz) {
    std::optional<wrapper_fit> best;
    if (uint64_t(wrapper_image_offset) + p_filesz <= file.size()) best = compare_wrapper(file, p_filesz);
    if (best && best->count() == 0) return best;
    for (const uint32_t size : sizes_for_length(file.size())) {
        if (size == p_filesz) continue;
        wrapper_fit fit = compare_wrapper(file, size);
        if (!best || fit.count() < best->count()) best = std::move(fit);
    }
    return best;
}

// The differences, one line each: the header fields first, then the file's
// length, then the rest in file order.
std::vector<std::string> difference_lines(const std::vector<uint8_t>& file, const wrapper_fit& fit,
                                          uint32_t p_filesz) {
    std::vector<std::string> headers, rest;
    if (fit.length_differs) {
        rest.emplace_back();
        say(rest.back(), "file length is %s, expected %s for a raw image of %s bytes", hex_dec(file.size()).c_str(),
            hex_dec(fit.want.size()).c_str(), hex_dec(fit.raw_size).c_str());
    }
    for (const auto& d : fit.differences) {
        const wrapper_field& f = d.field;
        std::string line;
        if (f.size <= 4)
            say(line, "%s at offset 0x%zx is %s, expected %s", f.name.c_str(), f.offset,
                hex_bytes(file, f.offset, f.size).c_str(), hex_bytes(fit.want, f.offset, f.size).c_str());
        else
            say(line, "%s (offset 0x%zx, %zu bytes): byte at offset 0x%zx is %s, expected %s", f.name.c_str(),
                f.offset, f.size, f.offset + d.first, hex_bytes(file, f.offset + d.first, 1).c_str(),
                hex_bytes(fit.want, f.offset + d.first, 1).c_str());
        if (f.name == "p_filesz" && fit.raw_size != p_filesz)
            line += ": the raw image size that the file's length, " + hex_dec(file.size()) +
                    " bytes, and the rest of its wrapper agree with";
        (d.in_headers() ? headers : rest).push_back(line);
    }
    headers.insert(headers.end(), rest.begin(), rest.end());
    return headers;
}

// An ELF file that dunmere-image did not make: said in one message rather
// than as every field of a wrapper it never had.
std::string no_boot_image(const std::string& path, const wrapper_fit& fit) {
    std::string named;
    for (const auto& d : fit.differences)
        if (d.in_headers()) named += (named.empty() ? "" : ", ") + d.field.name;
    const size_t others = fit.count() - std::count_if(fit.differences.begin(), fit.differences.end(),
                                                      [](const difference& d) { return d.in_headers(); });
    std::string s = path + ": no boot image made by dunmere-image: ";
    say(s, "its headers differ from a boot image's (one segment, loaded and entered at 0x%08x) in %s", load_base,
        named.c_str());
    s += "; " + std::to_string(others) + (others == 1 ? " other field differs" : " other fields differ") +
         ", its string tables among them";
    return s;
}

info_report report(const info_input& in) {
    const std::string& path = in.path;
    const std::vector<uint8_t>& file = in.image;
    info_report r;
    auto stop = [&](const std::string& why) {
        r.error = why;
        r.status = exit_refused;
        return r;
    };
    if (file.size() < SELFMAG || memcmp(file.data(), ELFMAG, SELFMAG) != 0)
        return stop(path + ": not an ELF file (no ELF magic)");
    if (file.size() < headers_end)
        return stop(path + ": cut short: an ELF file of " + std::to_string(file.size()) + " bytes, fewer than the " +
                    std::to_string(headers_end) + " of its header and program header");
    // The segment size is what the boot monitor goes by.
    const uint32_t image_size = common::be32(&file[sizeof(Elf32_Ehdr) + offsetof(Elf32_Phdr, p_filesz)]);
    const std::optional<wrapper_fit> fit = closest_wrapper(file, image_size);
    int problems = 0;
    auto list_differences = [&] {
        for (const auto& line : difference_lines(file, *fit, image_size)) say(r.text, "differs: %s\n", line.c_str());
        problems += int(fit->count());
    };
    if (fit && !fit->ours) return stop(no_boot_image(path, *fit));
    if (uint64_t(wrapper_image_offset) + image_size > file.size()) {
        if (fit) list_differences();
        return stop(path + ": p_filesz " + hex_dec(image_size) + " reaches past the end of the file (" +
                    hex_dec(file.size()) + " bytes)");
    }
    const std::vector<uint8_t> raw(file.begin() + wrapper_image_offset,
                                   file.begin() + wrapper_image_offset + image_size);
    auto problem = [&](const std::string& what) {
        say(r.text, "problem: %s\n", what.c_str());
        ++problems;
    };
    auto summary = [&] {
        if (problems) say(r.text, "check           %d problem(s), listed above\n", problems);
        else say(r.text, "check           wrapper matches the layout; bounds met\n");
        r.status = problems ? exit_refused : exit_ok;
        return r;
    };

    // payload_start: from the debug ELF when it belongs to this image,
    // otherwise after the start message. Notes on the debug ELF follow the
    // differences.
    std::string notes;
    if (!in.debug_note.empty()) notes += "note: " + in.debug_note + "; ignored\n";
    std::map<std::string, uint32_t> syms;
    if (in.debug) {
        try {
            syms = common::elf_symbols(*in.debug, in.debug_path);
        } catch (const refused& e) {
            notes += std::string("note: ") + e.what() + "; ignored\n";
        }
        if (!syms.empty() && (!syms.count("payload_start") || !syms.count("payload_end") ||
                              syms["payload_end"] != uint64_t(link_base) + image_size)) {
            notes += "note: " + in.debug_path + " does not belong to this image; ignored\n";
            syms.clear();
        }
    }
    std::optional<uint64_t> start;
    std::string source, named_source;
    if (!syms.empty()) {
        start = syms["payload_start"];
        source = named_source = in.debug_path;
    } else if ((start = common::payload_start_after_messages(raw))) {
        source = "the message table";
        named_source = path + " (from the message table)";
    } else {
        list_differences();
        r.text += notes;
        const bool debug_unused = in.debug || !in.debug_note.empty();
        return stop(path + ": no start message in the image" +
                    (debug_unused ? " and " + in.debug_path + " is not its own (see the note)" : "") +
                    ", so payload_start is unknown; keep the debug ELF written with the image next to it, as " +
                    in.debug_path);
    }

    list_differences();
    // What dunmere-sim and a boot monitor go by, with the same reader.
    try {
        common::read_loadable(common::memory_source(file, path), in.ram.value_or(UINT64_MAX));
    } catch (const refused& e) {
        problem(std::string(e.what()) + " (the boot monitor would not load it)");
    }
    r.text += notes;
    std::optional<common::payload> payload;
    try {
        payload = common::locate_payload(raw, *start, named_source);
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
            say(r.text, "differs: %s in %s is %s, expected %s\n", name, in.debug_path.c_str(),
                hex_dec(syms[name]).c_str(), hex_dec(value).c_str());
            ++problems;
        }
    }

    say(r.text, "image           %s\n", path.c_str());
    say(r.text, "load base       0x%08x\n", load_base);
    say(r.text, "link base       0x%08x\n", link_base);
    say(r.text, "image size      %s bytes\n", hex_dec(image_size).c_str());
    say(r.text, "code+messages   %s bytes\n", hex_dec(pl.start - link_base).c_str());
    say(r.text, "payload_start   0x%08x (from %s)\n", pl.start, source.c_str());
    say(r.text, "payload_end     0x%08x (payload %s bytes)\n", pl.end, hex_dec(payload_len).c_str());
    say(r.text, "loader_state    0x%08llx\n", (unsigned long long)p.state_start);
    say(r.text, "stack_top       0x%08llx\n", (unsigned long long)p.stack_top);
    if (h.properties_valid()) {
        say(r.text, "workspace       0x%08llx to 0x%08llx (%llu words)\n", (unsigned long long)p.stack_top,
            (unsigned long long)p.workspace_end, (unsigned long long)p.workspace_words);
        say(r.text, "RAM needed      %s bytes from physical 0\n", hex_dec(p.ram_needed).c_str());
        say(r.text, "lc/lp/pb        %u/%u/%u (properties 0x%02x)\n", h.lc, h.lp, h.pb, h.properties);
    } else {
        say(r.text, "lc/lp/pb        invalid properties byte 0x%02x\n", h.properties);
    }
    say(r.text, "dictionary      %s bytes\n", hex_dec(h.dict_size).c_str());
    say(r.text, "declared size   %s bytes\n", hex_dec(h.declared_size).c_str());
    for (const auto& v : check_bounds(path, payload_len, h, p, in.ram.value_or(UINT64_MAX))) {
        say(r.text, "breaks a bound: %s\n", v.c_str());
        ++problems;
    }
    return summary();
}

}  // namespace

info_report describe_image(const info_input& in) {
    try {
        return report(in);
    } catch (const refused& e) {
        // Every reader refuses by exception; none may end info otherwise.
        info_report r;
        r.status = exit_refused;
        r.error = e.what();
        return r;
    }
}

}  // namespace dunmere::image
