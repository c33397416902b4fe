#include "tools/image/builder.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "start/memory_map.h"
#include "tools/image/elf_wrapper.h"
#include "tools/image/errors.h"
#include "tools/image/files.h"
#include "tools/image/spawn.h"

namespace dunmere::image {

namespace fs = std::filesystem;

output_names outputs_for(const std::string& output) {
    std::string base = output;
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".elf") == 0) base.resize(base.size() - 4);
    return {output, base + ".bin", base + ".map", base + ".debug.elf"};
}

namespace {

// --unchecked lifts the image bounds but not this one on reading: no image
// larger than this fits from link_base to the end of KSEG0 (0xa0000000),
// the cached window that the loader runs in.
constexpr uint64_t kseg0_end = 0xA0000000u;
constexpr uint64_t unchecked_read_limit = kseg0_end - link_base;

std::string joined(const std::vector<std::string>& lines) {
    std::string msg;
    for (const auto& l : lines) msg += (msg.empty() ? "" : "\n") + l;
    return msg;
}

// A file the build reads: never replaced or removed, whatever -o says.
struct kept_file {
    const char* role;
    std::string path;
    std::optional<file_id> id;
};

std::vector<kept_file> kept_files(const build_options& opt) {
    return {{"the input", opt.input, id_of(opt.input)},
            {"the loader object", opt.tools.loader_object, id_of(opt.tools.loader_object)},
            {"the linker script", opt.tools.linker_script, id_of(opt.tools.linker_script)}};
}

const kept_file* kept_at(const path_entry& e, const std::vector<kept_file>& kept) {
    for (const auto& k : kept)
        if (k.id && *k.id == e.id) return &k;
    return nullptr;
}

// An output name may be free or hold a regular file that is none of the
// files the build reads; anything else is refused before anything is written.
std::vector<std::string> output_name_faults(const output_names& out, const std::vector<kept_file>& kept) {
    std::vector<std::string> faults;
    for (const auto& p : {out.elf, out.bin, out.map, out.debug}) {
        const path_entry e = look_at(p);
        if (!e.exists) continue;
        if (!e.regular) faults.push_back(p + ": is " + e.kind + ", not a regular file; outputs only ever replace "
                                             "regular files; choose another -o");
        else if (const kept_file* k = kept_at(e, kept))
            faults.push_back(k->path + ": " + k->role + " is also an output name (" + p + "); choose another -o");
    }
    return faults;
}

// What a refused build leaves: no regular file at an output name, except
// the files it reads; nothing that is not a regular file is touched.
void remove_outputs(const output_names& out, const std::vector<kept_file>& kept) {
    for (const auto& p : {out.elf, out.bin, out.map, out.debug}) {
        const path_entry e = look_at(p);
        if (e.exists && e.regular && !kept_at(e, kept)) unlink(p.c_str());
    }
}

// Refusals or, with --unchecked, notes on stderr.
void enforce(const build_options& opt, const std::vector<std::string>& violations) {
    if (violations.empty()) return;
    if (!opt.unchecked) throw refused(joined(violations));
    for (const auto& v : violations)
        fprintf(stderr, "dunmere-image: --unchecked: building anyway: %s\n", v.c_str());
}

// Checked, the image bounds refuse every input too large to read; with
// --unchecked they only warn, and this keeps the read bounded.
void check_unchecked_read_limit(const build_options& opt, uint64_t size) {
    if (opt.unchecked && size > unchecked_read_limit)
        throw refused(opt.input + ": size " + hex_dec(size) + " bytes is above the limit of " +
                      hex_dec(unchecked_read_limit) + " bytes that --unchecked reads (no larger image fits from " +
                      "the link base to the end of KSEG0)");
}

void build(const build_options& opt, const output_names& out, const std::vector<kept_file>& kept) {
    const input_file in(opt.input);
    const uint64_t read_limit = opt.unchecked ? unchecked_read_limit : max_kernel_size;
    // Every size bound is checked before the input is read.
    check_unchecked_read_limit(opt, in.size());
    std::vector<uint8_t> stream, header;
    if (opt.from_stream) {
        if (in.size() == 0) enforce(opt, {opt.input + ": stream is empty"});
        header = in.read_head(stream_header_size);
    } else {
        if (in.size() == 0) enforce(opt, {opt.input + ": kernel is empty; the least size is 1 byte"});
        else if (in.size() > max_kernel_size)
            enforce(opt, {opt.input + ": kernel size " + hex_dec(in.size()) + " bytes is above the limit of " +
                          hex_dec(max_kernel_size) + " bytes"});
        stream = compress_kernel(in.read_all(read_limit), opt.lzma);
        header.assign(stream.begin(), stream.begin() + std::min<size_t>(stream.size(), stream_header_size));
    }
    const uint64_t stream_len = opt.from_stream ? in.size() : stream.size();
    stream_header h;
    if (header.size() == stream_header_size) h = read_stream_header(header.data());

    scratch_dir scratch(out.elf);
    // The code and message table do not depend on the payload, so a link
    // with a header-sized stand-in tells where the payload starts.
    const std::vector<uint8_t> probe_payload(stream_header_size, 0);
    uint32_t payload_start;
    {
        fs::create_directory(scratch.file("probe"));
        const linked_loader probe = link_loader(opt.tools, scratch.file("probe"), probe_payload, false, read_limit);
        payload_start = probe.sym("payload_start");
    }
    const placement p = place(payload_start, stream_len, h);
    if (opt.unchecked) fprintf(stderr, "dunmere-image: --unchecked: the bounds are not enforced for %s\n",
                               out.elf.c_str());
    enforce(opt, check_bounds(opt.input, stream_len, h, p, opt.ram));
    // Checked, a stream that passed the bounds fits an image; unchecked, it
    // is within the read limit already.
    if (opt.from_stream) {
        stream = in.read_all(read_limit);
        if (!std::equal(header.begin(), header.end(), stream.begin()))
            throw refused(opt.input + ": the stream header changed while the stream was read");
    }

    const linked_loader l = link_loader(opt.tools, scratch.path(), stream, opt.unchecked, p.image_size);
    // The link must place the stream exactly where the probe said, unchanged.
    if (l.sym("payload_start") != payload_start || l.sym("payload_end") != p.payload_end ||
        l.raw.size() != p.image_size ||
        !std::equal(stream.begin(), stream.end(), l.raw.end() - std::ptrdiff_t(stream.size())))
        throw refused("the linked loader does not hold the payload where expected (payload_start " +
                      hex_dec(l.sym("payload_start")) + ", image size " + hex_dec(l.raw.size()) + ")");

    write_file(scratch.file("out.elf"), make_boot_elf(l.raw));
    write_file(scratch.file("out.bin"), l.raw);
    // Every output is complete before the first one takes its final name,
    // and a stop signal waits until all four have (or none has).
    common::stop_signals_held held;
    try {
        // Again, right before: an output name may have changed meanwhile.
        const std::vector<std::string> faults = output_name_faults(out, kept);
        if (!faults.empty()) throw refused(joined(faults));
        const std::pair<std::string, std::string> moves[] = {{l.map_path, out.map},
                                                             {l.elf_path, out.debug},
                                                             {scratch.file("out.bin"), out.bin},
                                                             {scratch.file("out.elf"), out.elf}};
        for (const auto& [from, to] : moves)
            if (rename(from.c_str(), to.c_str()) != 0) throw refused(to + ": cannot write: " + strerror(errno));
    } catch (...) {
        remove_outputs(out, kept);
        throw;
    }
}

}  // namespace

void build_image(const build_options& opt) {
    const output_names out = outputs_for(opt.output);
    const std::vector<kept_file> kept = kept_files(opt);
    try {
        const std::vector<std::string> faults = output_name_faults(out, kept);
        if (!faults.empty()) throw refused(joined(faults));
        build(opt, out, kept);
    } catch (...) {
        remove_outputs(out, kept);
        throw;
    }
}

}  // namespace dunmere::image
