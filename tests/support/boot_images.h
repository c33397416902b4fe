// Real boot images built with dunmere-image, for end-to-end tests and
// reports that boot them in the board simulator.
#pragma once
#include <stdint.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/console_text.h"

namespace dunmere::testing {

struct built_image {
    std::filesystem::path elf, bin, debug;
    std::map<std::string, uint32_t> symbols;  // of the linked loader
    std::vector<uint8_t> raw;                 // the raw loader image
    uint32_t sym(const std::string& name) const;
};

// dunmere-image build KERNEL (or --stream STREAM with stream = true), plus
// extra arguments; throws std::runtime_error on a non-zero exit.
built_image build_image(const std::string& name, const std::vector<uint8_t>& input, bool stream,
                        const std::vector<std::string>& extra = {});

// Sentinel register values the boot monitor leaves and the kernel must see.
std::map<int, uint32_t> sentinel_registers();

}  // namespace dunmere::testing
