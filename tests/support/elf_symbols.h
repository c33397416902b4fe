// Symbol values of a big-endian ELF32 file (the linked loader), for tests
// that need link addresses such as probe_point or console_printf.
#pragma once
#include <stdint.h>
#include <map>
#include <string>

namespace dunmere::testing {

// Every named symbol with its value; throws std::runtime_error (the host
// library's refusal) on a file that is missing or not a big-endian ELF32 file.
std::map<std::string, uint32_t> read_elf_symbols(const std::string& path);

}  // namespace dunmere::testing
