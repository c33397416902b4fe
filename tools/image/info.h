// `dunmere-image info`: the layout of a boot image at a glance, and a check
// of its ELF wrapper against the layout.
#pragma once
#include <stdint.h>
#include <optional>
#include <string>

namespace dunmere::image {

// Neither file is read when it is larger than any boot image (or linked
// loader) can be: the wrapper around the largest raw image, and that plus
// room for the loader's symbol tables.
uint64_t max_boot_image_file();
uint64_t max_debug_elf_file();

// Reads IMAGE (and IMAGE.debug.elf when it lies next to it), prints the
// report of describe_image to stdout and returns its status; throws refused
// when IMAGE cannot be read.
int show_info(const std::string& path, std::optional<uint64_t> ram);

}  // namespace dunmere::image
