// `dunmere-image info`: the layout of a boot image at a glance, and a check
// of its ELF wrapper against the layout.
#pragma once
#include <stdint.h>
#include <string>

namespace dunmere::image {

// Prints to stdout; returns 0 when the wrapper matches the layout and the
// image meets the bounds (the workspace bound only when ram is non-zero),
// 1 otherwise. payload_start comes from IMAGE.debug.elf when it lies next to
// the image and belongs to it, otherwise from the message table, whose last
// message is the start message: the payload follows at the next 4-byte
// boundary.
int show_info(const std::string& path, uint64_t ram);

}  // namespace dunmere::image
