#include "tests/support/elf_symbols.h"

#include "tools/image/elf_reader.h"
#include "tools/image/files.h"

namespace dunmere::testing {

// The image builder's own reader, so tests and tool agree on what a symbol is.
std::map<std::string, uint32_t> read_elf_symbols(const std::string& path) {
    return image::elf_symbols(image::read_input(path), path);
}

}  // namespace dunmere::testing
