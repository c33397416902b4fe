#include "tests/image/image_test_util.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tools/image/spawn.h"

namespace dunmere::testing {

tool_run run_image_tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{DUNMERE_IMAGE_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = image::run_program(argv);
    return {r.status, r.output};
}

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> crafted_stream(size_t length, uint64_t declared_size, uint8_t properties, uint32_t dict) {
    std::vector<uint8_t> s(length);
    uint32_t x = 0x12345678u ^ uint32_t(length);
    for (auto& b : s) {
        x = x * 1664525u + 1013904223u;
        b = uint8_t(x >> 24);
    }
    if (length >= 1) s[0] = properties;
    for (size_t i = 0; i < 4 && 1 + i < length; ++i) s[1 + i] = uint8_t(dict >> (8 * i));
    for (size_t i = 0; i < 8 && 5 + i < length; ++i) s[5 + i] = uint8_t(declared_size >> (8 * i));
    return s;
}

}  // namespace dunmere::testing
