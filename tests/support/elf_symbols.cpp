#include "tests/support/elf_symbols.h"

#include "tools/common/byte_source.h"
#include "tools/common/elf_file.h"

namespace dunmere::testing {

// The tools' own reader, so tests and tools agree on what a symbol is.
std::map<std::string, uint32_t> read_elf_symbols(const std::string& path) {
    return common::elf_symbols(common::file_source(path));
}

}  // namespace dunmere::testing
