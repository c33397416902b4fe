// `dunmere-image info`: the layout of a boot image at a glance, and a check
// of its ELF wrapper against the layout.
#pragma once
#include <stdint.h>
#include <optional>
#include <string>

namespace dunmere::image {

// Reads IMAGE (and IMAGE.debug.elf when it lies next to it), prints the
// report of describe_image to stdout and returns its status; throws refused
// when IMAGE cannot be read or describe_image stopped, with its error. Neither file is read when it is larger than any
// boot image (or linked loader) can be.
int show_info(const std::string& path, std::optional<uint64_t> ram);

}  // namespace dunmere::image
