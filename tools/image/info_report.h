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

// What info has to say: the report for stdout and, when something stopped
// it before the report was complete, that error for stderr.
struct info_report {
    int status = 0;     // 0: all is well; 1: something differs, a bound is broken, or info stopped
    std::string text;   // the report (or the part of it made before info stopped)
    std::string error;  // what stopped info, naming the file; empty when nothing did
};

// Status 0 when the wrapper matches the layout, the image loads as the boot
// monitor loads it and meets the bounds; never throws on any input.
// payload_start comes from the debug ELF when it belongs to the image (its
// payload_end is the image's end), otherwise from the message table. The
// wrapper is compared field by field, the ELF header and program header
// first, with the wrapper around p_filesz bytes or, when the file's length
// does not fit that one, with the wrapper that the file's length and the
// rest of its fields agree with.
info_report describe_image(const info_input& in);

}  // namespace dunmere::image
