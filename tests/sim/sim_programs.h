// Access to the assembled test programs (tests/sim/programs).
#pragma once
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/common/big_endian.h"

namespace sim_test {

// A cap on dunmere-sim's memory: Unicorn reserves 1 GiB for translated code
// up front; RAM and the rest come on top.
constexpr uint64_t sim_memory_cap = (1ull << 30) + (64ull << 20) + (512ull << 20);

inline std::string program_path(const std::string& name, const char* ext = ".elf") {
    return std::string(DUNMERE_SIM_PROGRAMS) + "/" + name + ext;
}

inline std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Byte offset of the first occurrence of a big-endian word in a raw program.
inline uint32_t offset_of_word(const std::vector<uint8_t>& bin, uint32_t w) {
    for (uint32_t i = 0; i + 4 <= bin.size(); i += 4)
        if (dunmere::common::be32(&bin[i]) == w)
            return i;
    throw std::runtime_error("word not found in program");
}

}  // namespace sim_test
