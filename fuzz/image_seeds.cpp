// Writes the image fuzzer's seed corpus: real boot images made by
// dunmere-image, each with and without its debug ELF and under each --ram
// choice, in the fuzzer's input format (see fuzz_image.cpp).
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/boot_images.h"
#include "tests/support/lzma_stream.h"
#include "tools/common/big_endian.h"

using namespace dunmere::testing;

namespace {

std::vector<uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void write(const std::string& dir, int& n, const built_image& img) {
    const std::vector<uint8_t> elf = read_file(img.elf), debug = read_file(img.debug);
    for (uint8_t flags = 0; flags < 8; ++flags) {
        std::vector<uint8_t> in(5);
        in[0] = flags;
        dunmere::common::put_be32(&in[1], uint32_t(elf.size()));
        in.insert(in.end(), elf.begin(), elf.end());
        if (flags & 1) in.insert(in.end(), debug.begin(), debug.end());
        std::ofstream f(dir + "/seed-" + std::to_string(n++), std::ios::binary);
        f.write(reinterpret_cast<const char*>(in.data()), static_cast<std::streamsize>(in.size()));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    int n = 0;
    write(dir, n, build_image("kernel", mips_code(3000), false));
    write(dir, n, build_image("wide", mips_code(2000), false, {"--lc", "3", "--lp", "1", "--ram", "64MiB"}));
    stream_params small;
    small.lc = 0, small.lp = 0, small.pb = 0;
    write(dir, n, build_image("stream", make_stream(std::vector<uint8_t>(500, 0), small), true));
    // A payload that breaks a bound (properties byte 225), built anyway.
    std::vector<uint8_t> bad = make_stream(mips_code(300));
    bad[0] = 225;
    write(dir, n, build_image("unchecked", bad, true, {"--unchecked"}));
    return 0;
}
