// libFuzzer target for the boot image reader of tools/common and the checks
// of `dunmere-image info`, on bytes in memory (no file system).
//
// Input: byte 0 = flags (bit 0: a debug ELF follows the image; bits 1-2: the
// --ram given to info, none / 24 MiB / 32 MiB / 256 MiB), bytes 1..4 = the
// image length (big-endian, cut to what is there), then the image, then the
// debug ELF. Besides ASan and UBSan watching every read, it checks that
// info never throws, exits 0 or 1, and accepts no image that the
// simulator's reader refuses, so that the two cannot drift apart.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/common/big_endian.h"
#include "tools/common/boot_image.h"
#include "tools/common/boot_layout.h"
#include "tools/common/byte_source.h"
#include "tools/common/errors.h"
#include "tools/image/info_report.h"

using namespace dunmere;

namespace {

[[noreturn]] void broken(const char* what, const std::string& report = "") {
    std::fprintf(stderr, "image reader invariant broken: %s\n%s", what, report.c_str());
    std::abort();
}

constexpr uint64_t rams[4] = {0, 24u << 20, 32u << 20, 256u << 20};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return -1;
    const uint8_t flags = data[0];
    const size_t length = std::min<size_t>(common::be32(data + 1), size - 5);
    const std::vector<uint8_t> image(data + 5, data + 5 + length);
    const std::vector<uint8_t> rest(data + 5 + length, data + size);
    const uint64_t ram = rams[(flags >> 1) & 3];

    // The boot monitor's view, as dunmere-sim reads a file.
    bool loads = false;
    try {
        const common::memory_source src(image, "image");
        const common::loadable_image l = common::read_loadable(src, ram ? ram : UINT64_MAX);
        for (const auto& s : l.segments)
            if (common::segment_file_bytes(src, s).size() != s.filesz) broken("segment bytes");
        loads = true;
    } catch (const common::refused&) {
    }

    // The payload reader on the image as a raw loader image, at a
    // payload_start taken from the input.
    if (rest.size() >= 4) {
        try {
            const common::payload p = common::locate_payload(image, common::be32(rest.data()), "raw");
            if (p.end - p.start < common::stream_header_size) broken("payload shorter than its header");
        } catch (const common::refused&) {
        }
    }

    image::info_input in;
    in.path = "image.elf";
    in.image = image;
    in.debug_path = "image.debug.elf";
    if (flags & 1) in.debug = rest;
    if (ram) in.ram = ram;
    std::string out;
    const int status = image::describe_image(in, out);
    if (status != 0 && status != 1) broken("info status", out);
    if (status == 0 && !loads) broken("info accepts an image the simulator's reader refuses", out);
    if (status == 0 && out.find("bounds met") == std::string::npos) broken("info: status 0 without its check line", out);
    return 0;
}
