#include "tools/image/builder.h"

#include <stdio.h>

#include <algorithm>
#include <filesystem>

#include "start/memory_map.h"
#include "tools/image/elf_wrapper.h"
#include "tools/image/errors.h"
#include "tools/image/files.h"

namespace dunmere::image {

namespace fs = std::filesystem;

output_names outputs_for(const std::string& output) {
    std::string base = output;
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".elf") == 0) base.resize(base.size() - 4);
    return {output, base + ".bin", base + ".map", base + ".debug.elf"};
}

namespace {

// Inputs far beyond any valid image are not read at all.
constexpr uint64_t max_input = 1ull << 30;

void remove_outputs(const output_names& out) {
    std::error_code ec;
    for (const auto& p : {out.elf, out.bin, out.map, out.debug}) fs::remove(p, ec);
}

// Refusals or, with --unchecked, notes on stderr.
void enforce(const build_options& opt, const std::vector<std::string>& violations) {
    if (violations.empty()) return;
    if (!opt.unchecked) {
        std::string msg;
        for (const auto& v : violations) msg += (msg.empty() ? "" : "\n") + v;
        throw refused(msg);
    }
    for (const auto& v : violations)
        fprintf(stderr, "dunmere-image: --unchecked: building anyway: %s\n", v.c_str());
}

void build(const build_options& opt, const output_names& out) {
    std::vector<uint8_t> stream;
    if (opt.from_stream) {
        stream = read_input(opt.input, max_input);
        if (stream.empty()) enforce(opt, {opt.input + ": stream is empty"});
    } else {
        const std::vector<uint8_t> kernel = read_input(opt.input, max_input);
        // The kernel bound before the (slow) compression.
        if (kernel.empty()) enforce(opt, {opt.input + ": kernel is empty; the least size is 1 byte"});
        else if (kernel.size() > max_kernel_size)
            enforce(opt, {opt.input + ": kernel size " + hex_dec(kernel.size()) + " bytes is above the limit of " +
                          hex_dec(max_kernel_size) + " bytes"});
        stream = compress_kernel(kernel, opt.lzma);
    }
    stream_header h;
    if (stream.size() >= stream_header_size) h = read_stream_header(stream.data());

    scratch_dir scratch(out.elf);
    // The code and message table do not depend on the payload, so a link
    // with a header-sized stand-in tells where the payload starts.
    const std::vector<uint8_t> probe_payload(stream_header_size, 0);
    uint32_t payload_start;
    {
        fs::create_directory(scratch.file("probe"));
        const linked_loader probe = link_loader(opt.tools, scratch.file("probe"), probe_payload, false);
        payload_start = probe.sym("payload_start");
    }
    const placement p = place(payload_start, stream.size(), h);
    if (opt.unchecked) fprintf(stderr, "dunmere-image: --unchecked: the bounds are not enforced for %s\n",
                               out.elf.c_str());
    enforce(opt, check_bounds(opt.input, stream.size(), h, p, opt.ram));

    const linked_loader l = link_loader(opt.tools, scratch.path(), stream, opt.unchecked);
    // The link must place the stream exactly where the probe said, unchanged.
    const uint32_t image_size = uint32_t(p.image_size);
    if (l.sym("payload_start") != payload_start || l.sym("payload_end") != p.payload_end ||
        l.raw.size() != image_size ||
        !std::equal(stream.begin(), stream.end(), l.raw.end() - std::ptrdiff_t(stream.size())))
        throw refused("the linked loader does not hold the payload where expected (payload_start " +
                      hex_dec(l.sym("payload_start")) + ", image size " + hex_dec(l.raw.size()) + ")");

    write_file(scratch.file("out.elf"), make_boot_elf(l.raw));
    write_file(scratch.file("out.bin"), l.raw);
    // Every output is complete before the first one takes its final name.
    const std::pair<std::string, std::string> moves[] = {{l.map_path, out.map},
                                                         {l.elf_path, out.debug},
                                                         {scratch.file("out.bin"), out.bin},
                                                         {scratch.file("out.elf"), out.elf}};
    for (const auto& [from, to] : moves) {
        std::error_code ec;
        fs::rename(from, to, ec);
        if (ec) throw refused(to + ": cannot write: " + ec.message());
    }
}

}  // namespace

void build_image(const build_options& opt) {
    const output_names out = outputs_for(opt.output);
    // Checked before the try: the clean-up below must never remove the input.
    for (const auto& p : {out.elf, out.bin, out.map, out.debug}) {
        std::error_code ec;
        if (fs::equivalent(opt.input, p, ec))
            throw refused(opt.input + ": the input is also an output name; choose another -o");
    }
    try {
        build(opt, out);
    } catch (...) {
        remove_outputs(out);
        throw;
    }
}

}  // namespace dunmere::image
