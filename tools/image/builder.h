// `dunmere-image build`: from a raw kernel (compressed here) or a ready
// stream to OUT.elf, OUT.bin, OUT.map and OUT.debug.elf.
#pragma once
#include <stdint.h>
#include <string>

#include "tools/image/bounds.h"
#include "tools/image/link.h"
#include "tools/image/output_set.h"
#include "tools/image/stream.h"

namespace dunmere::image {

struct build_options {
    std::string input;           // KERNEL, or STREAM with from_stream
    bool from_stream = false;
    std::string output;          // OUT.elf
    compress_options lzma;
    uint64_t ram = default_ram;
    bool unchecked = false;      // build images that break the bounds, for negative tests
    toolchain tools = default_toolchain();
};

// Builds the image: inputs, payload, link, wrapper, then the four outputs
// take their names together (output_set). Throws refused when an input
// breaks a bound or a step fails, after removing every regular file at an
// output name except the files it reads. Notes go to stderr.
void build_image(const build_options& opt);

}  // namespace dunmere::image
