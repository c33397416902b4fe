// Big-endian ELF32 files: the file header every reader starts from, and the
// named symbols of a linked loader (its debug ELF).
#pragma once
#include <stdint.h>
#include <map>
#include <string>
#include <vector>

#include "tools/common/byte_source.h"

namespace dunmere::common {

struct elf_header {
    uint16_t type, machine;
    uint32_t entry, phoff, shoff;
    uint16_t phentsize, phnum, shentsize, shnum;
};

// The 52-byte header; throws refused naming the file when it is too short,
// has no ELF magic, or is not ELF32 big-endian.
elf_header read_elf_header(const byte_source& file);

// A linked loader has some fifty symbols with short names; these bound the
// work and memory that any symbol table can cost.
constexpr uint32_t max_symbols = 65536;
constexpr size_t max_symbol_name = 1024;

// Every named symbol with its value (names longer than max_symbol_name are
// left out); throws refused naming the file when a table lies outside it,
// the symbol table has more than max_symbols entries, or there is no symbol.
std::map<std::string, uint32_t> elf_symbols(const byte_source& file);
std::map<std::string, uint32_t> elf_symbols(const std::vector<uint8_t>& file, const std::string& name);

}  // namespace dunmere::common
