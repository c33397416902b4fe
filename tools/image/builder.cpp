#include "tools/image/builder.h"

#include <elf.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "start/memory_map.h"
#include "tools/common/boot_image.h"
#include "tools/image/elf_wrapper.h"
#include "tools/image/errors.h"
#include "tools/image/files.h"
#include "tools/image/output_set.h"

namespace dunmere::image {

namespace {

// --unchecked lifts the image bounds but not this one: no image may end
// past the end of KSEG0, the cached window that the loader runs in.
constexpr uint64_t kseg0_end = uint64_t(common::kseg0_base) + common::kseg_window;

// Refusals or, with --unchecked, notes on stderr. A note that cannot be
// written is remembered: the build must not succeed without saying what
// its image breaks.
class bound_checks {
public:
    explicit bound_checks(bool unchecked) : unchecked_(unchecked) {}

    void enforce(const std::vector<std::string>& violations) {
        if (violations.empty()) return;
        if (!unchecked_) {
            std::string msg;
            for (const auto& v : violations) msg += (msg.empty() ? "" : "\n") + v;
            throw refused(msg);
        }
        for (const auto& v : violations) note("building anyway: " + v);
    }

    void note(const std::string& text) {
        if (fprintf(stderr, "dunmere-image: --unchecked: %s\n", text.c_str()) < 0 && !lost_) lost_ = errno;
    }

    // Before anything takes an output name.
    void all_said() const {
        if (lost_)
            throw refused(std::string("standard error: cannot write the notes of --unchecked: ") + strerror(lost_) +
                          "; no image is built without them");
    }

private:
    bool unchecked_;
    int lost_ = 0;
};

// With --unchecked, an image of `size` payload bytes at payload_start must
// still end within KSEG0; checked before those bytes are read or linked.
void check_image_end(const build_options& opt, uint64_t payload_start, uint64_t size, const char* what) {
    if (!opt.unchecked || payload_start + size <= kseg0_end) return;
    throw refused(opt.input + ": " + what + " of " + hex_dec(size) + " bytes after " + hex_dec(payload_start) +
                  " ends the image at " + hex_dec(payload_start + size) + ", past the limit of " +
                  hex_dec(kseg0_end) + ", the end of KSEG0, that --unchecked keeps");
}

// The probe link's directory in the scratch directory; the image is linked
// in the scratch directory itself.
constexpr char probe_dir[] = "probe";
static_assert(sizeof probe_dir + longest_link_file <= longest_staged_name);  // the NUL counts for the '/'

// The code and message table do not depend on the payload, so a link with
// a header-sized stand-in tells where the payload starts.
uint32_t probe_payload_start(const toolchain& tc, output_set& out) {
    const std::string dir = out.scratch_file(probe_dir);
    make_directory(dir);
    const std::vector<uint8_t> stand_in(stream_header_size, 0);
    return link_loader(tc, dir, stand_in, false, stand_in.size(), kseg0_end - link_base).sym("payload_start");
}

// The stream, from a kernel compressed here or read as it is; every bound
// is checked before the bytes it limits are read.
std::vector<uint8_t> payload(const build_options& opt, const input_file& in, uint32_t payload_start,
                             bound_checks& checks, placement& p) {
    std::vector<uint8_t> stream;
    std::vector<uint8_t> header;
    if (opt.from_stream) {
        check_image_end(opt, payload_start, in.size(), "a stream");
        header = in.read_head(stream_header_size);
    } else {
        check_image_end(opt, payload_start, in.size(), "a kernel");
        stream = compress_kernel(in.read_all(opt.unchecked ? kseg0_end - payload_start : max_kernel_size), opt.lzma,
                                opt.input);
        check_image_end(opt, payload_start, stream.size(), "the compressed kernel");
        header.assign(stream.begin(), stream.begin() + std::ptrdiff_t(std::min<size_t>(stream.size(), stream_header_size)));
    }
    const uint64_t stream_len = opt.from_stream ? in.size() : stream.size();
    stream_header h;
    if (header.size() == stream_header_size) h = read_stream_header(header.data());
    p = place(payload_start, stream_len, h);
    checks.enforce(check_bounds(opt.input, stream_len, h, p, opt.ram));
    // Checked, a stream that passed the bounds fits an image; unchecked, it
    // ends within KSEG0.
    if (opt.from_stream) {
        stream = in.read_all(p.image_size);
        if (!std::equal(header.begin(), header.end(), stream.begin()))
            throw refused(opt.input + ": the stream header changed while the stream was read");
    }
    return stream;
}

void build(const build_options& opt, output_set& out) {
    // The tools run in the scratch directory: they get the loader object and
    // the linker script by absolute path, checked before anything is written.
    toolchain tc = opt.tools;
    tc.loader_object = absolute_path(tc.loader_object);
    tc.linker_script = absolute_path(tc.linker_script);
    bound_checks checks(opt.unchecked);
    // Inputs: refused on their size before they are read.
    const input_file in(opt.input);
    // A MIPS32 kernel entered at its first byte cannot begin with the ELF
    // magic (a reserved instruction): such a kernel is vmlinux given for
    // vmlinux.bin. Four bytes are read before the size checks allow more.
    if (!opt.from_stream && in.size() >= SELFMAG) {
        const std::vector<uint8_t> head = in.read_head(SELFMAG);
        if (memcmp(head.data(), ELFMAG, SELFMAG) == 0)
            checks.enforce({opt.input + ": kernel is an ELF file (it begins with the ELF magic 0x7f454c46), not the "
                            "raw image that the loader enters at its first byte; make that with " +
                            opt.tools.objcopy + " -O binary " + opt.input + " " + opt.input + ".bin"});
    }
    if (in.size() == 0)
        checks.enforce({opt.input + (opt.from_stream ? ": stream is empty"
                                                      : ": kernel is empty; the least size is 1 byte")});
    else if (!opt.from_stream && in.size() > max_kernel_size)
        checks.enforce({opt.input + ": kernel size " + hex_dec(in.size()) + " bytes is above the limit of " +
                        hex_dec(max_kernel_size) + " bytes"});
    const uint32_t payload_start = probe_payload_start(tc, out);
    if (opt.unchecked) checks.note("the bounds are not enforced for " + out.names().elf);

    placement p;
    const std::vector<uint8_t> stream = payload(opt, in, payload_start, checks, p);

    const linked_loader l = link_loader(tc, out.scratch(), stream, opt.unchecked, p.image_size, p.image_size);
    // The link must place the stream exactly where the probe said, unchanged.
    if (l.sym("payload_start") != payload_start || l.sym("payload_end") != p.payload_end ||
        l.raw.size() != p.image_size ||
        !std::equal(stream.begin(), stream.end(), l.raw.end() - std::ptrdiff_t(stream.size())))
        throw refused("the linked loader does not hold the payload where expected (payload_start " +
                      hex_dec(l.sym("payload_start")) + ", image size " + hex_dec(l.raw.size()) + ")");

    out.stage("out.elf", make_boot_elf(l.raw));
    out.stage("out.bin", l.raw);
    checks.all_said();
    out.commit({out.scratch_file("out.elf"), out.scratch_file("out.bin"), l.map_path, l.elf_path});
}

}  // namespace

void build_image(const build_options& opt) {
    output_set out(opt.output, {{"the input", opt.input},
                                {"the loader object", opt.tools.loader_object},
                                {"the linker script", opt.tools.linker_script}});
    out.produce([&] { build(opt, out); });
}

}  // namespace dunmere::image
