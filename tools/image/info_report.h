// The checks and text of `dunmere-image info` on bytes in memory, so that
// they run the same from the command line and under the fuzzer.
#pragma once
#include <stdint.h>
#include <optional>
#include <string>
#include <vector>

namespace dunmere::image {

struct info_input {
    std::string path;                           // the boot image, as messages name it
    std::vector<uint8_t> image;                 // its bytes
    std::string debug_path;                     // IMAGE.debug.elf
    std::optional<std::vector<uint8_t>> debug;  // its bytes, when it lies next to the image
    std::string debug_note;                     // why it was not read, when it could not be
    std::optional<uint64_t> ram;                // --ram: the workspace is checked against it
};

// Appends the report to out and returns 0 when the wrapper matches the
// layout, the image loads as the boot monitor loads it and meets the
// bounds, 1 otherwise; never throws on any input. payload_start comes from
// the debug ELF when it belongs to the image (its payload_end is the image's
// end), otherwise from the message table.
int describe_image(const info_input& in, std::string& out);

}  // namespace dunmere::image
