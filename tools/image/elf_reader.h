// Reading big-endian ELF32 files: the symbols of the linked loader.
#pragma once
#include <stdint.h>
#include <map>
#include <string>
#include <vector>

namespace dunmere::image {

uint16_t be16(const uint8_t* p);
uint32_t be32(const uint8_t* p);

// Every named symbol of the file with its value; throws refused naming
// `what` when the file is not a well-formed big-endian ELF32 file.
std::map<std::string, uint32_t> elf_symbols(const std::vector<uint8_t>& file, const std::string& what);

}  // namespace dunmere::image
