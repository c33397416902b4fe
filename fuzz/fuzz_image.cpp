// libFuzzer target for the boot image reader of tools/common and the checks
// of `dunmere-image info`, on bytes in memory (no file system).
//
// Input: byte 0 = flags (bit 0: a debug ELF follows the image; bits 1-2: the
// --ram given to info, none / 24 MiB / 32 MiB / 256 MiB; bit 3: see the
// payload reader below), bytes 1..4 = the image length (big-endian, cut to
// what is there), then the image, then the debug ELF. Besides ASan and UBSan watching every read, it checks that the
// reader's own checks keep every later read inside the input, that info
// never throws, exits 0 or 1 (1 when it stopped) and ends every report it
// did not stop with its check line, and that a layout info accepts keeps the
// rules it prints: payload_start after the code, on its boundary, with the
// stream header before payload_end.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "start/memory_map.h"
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

    // The boot monitor's view, as dunmere-sim reads a file: what the reader
    // accepts, the byte source then reads without a refusal of its own.
    const common::memory_source src(image, "image");
    std::optional<common::loadable_image> loadable;
    try {
        loadable = common::read_loadable(src, ram ? ram : UINT64_MAX);
    } catch (const common::refused&) {
    }
    if (loadable) {
        try {
            const uint64_t limit = std::min<uint64_t>(ram ? ram : UINT64_MAX, common::kseg_window);
            bool entry_inside = false;
            for (const auto& s : loadable->segments) {
                if (common::segment_file_bytes(src, s).size() != s.filesz) broken("segment bytes");
                if (common::physical_address(s.paddr) != s.phys) broken("segment placed off its p_paddr");
                if (uint64_t(s.phys) + s.memsz > limit) broken("segment past RAM or the KSEG0/KSEG1 window");
                entry_inside |= loadable->entry_phys >= s.phys && loadable->entry_phys - s.phys < s.filesz;
            }
            if (!common::in_kseg01(loadable->entry) || common::physical_address(loadable->entry) != loadable->entry_phys ||
                !entry_inside)
                broken("entry outside KSEG0/KSEG1 or outside the file bytes");
        } catch (const common::refused& e) {
            broken("a segment the reader accepted cannot be read", e.what());
        }
    }

    // The payload reader on the image as a raw loader image, at a
    // payload_start taken from the input: any word (flag bit 3), or mostly
    // one near the image, where its limits are.
    if (rest.size() >= 4) {
        const uint32_t word = common::be32(rest.data());
        const uint64_t start = flags & 8 ? word : link_base + word % (image.size() + 64);
        try {
            const common::payload p = common::locate_payload(image, start, "raw");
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
    const image::info_report r = image::describe_image(in);
    if (r.status != 0 && r.status != 1) broken("info status", r.text);
    if (!r.error.empty() && r.status != 1) broken("info stopped with status 0", r.error);
    if (r.error.empty() && r.text.find("check           ") == std::string::npos)
        broken("info neither stopped nor ended its report with the check", r.text);
    if (r.status == 0) {
        const std::string& out = r.text;
        unsigned long long start = 0, end = 0;
        const size_t at = out.find("payload_start   "), end_at = out.find("payload_end     ");
        if (at == std::string::npos || end_at == std::string::npos ||
            std::sscanf(out.c_str() + at, "payload_start %llx", &start) != 1 ||
            std::sscanf(out.c_str() + end_at, "payload_end %llx", &end) != 1)
            broken("info accepted an image without printing its payload", out);
        if (start <= link_base || start % payload_align != 0 || start + common::stream_header_size > end)
            broken("info accepted a payload outside the rules", out);
    }
    return 0;
}
