// The link step: the loader object and the payload linked for link_base by
// the cross linker with the project's linker script.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <map>
#include <string>
#include <vector>

namespace dunmere::image {

struct toolchain {
    std::string ld, objcopy;                    // cross tools
    std::string loader_object, linker_script;  // inputs of every link
};

// Built-in paths, with the tools taken from $CROSS_COMPILE when it is set.
toolchain default_toolchain();

struct linked_loader {
    std::vector<uint8_t> raw;                  // objcopy -O binary of the link
    std::map<std::string, uint32_t> symbols;  // of the linked loader
    std::string elf_path, map_path;            // inside the scratch directory
    uint32_t sym(const std::string& name) const;  // throws refused when missing
};

// The longest name of a file that a link makes in its directory
// ("payload.lzma"), for the bound on the paths of the scratch directory.
constexpr size_t longest_link_file = 12;

// Links in `dir` (a private scratch directory) under fixed file names, so
// that neither symbols nor the map carry a temporary path. With force, the
// linker's own layout assertions do not stop the link (--unchecked images).
// An empty payload links with no payload section at all. A raw image above
// max_image bytes is refused unread, and so is a linked ELF file larger than
// what went into it could make it. The raw image is known to be at least
// least_image bytes. A step that fails on a write (past the file-size
// limit, on a full disk) throws write_failed. The tools run inside dir, so
// tc names the loader object and the linker script by absolute path.
linked_loader link_loader(const toolchain& tc, const std::string& dir, const std::vector<uint8_t>& payload,
                          bool force, uint64_t least_image, uint64_t max_image);

}  // namespace dunmere::image
