// Writes the fuzzer's seed corpus: small valid streams in the fuzzer's input
// format (properties byte, declared size, range-coded data), from liblzma
// and from the test symbol encoder (rep matches, short reps, end markers).
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/lzma/support/range_encoder.h"
#include "tests/support/lzma_stream.h"

using namespace dunmere::testing;

namespace {

// Stream with its 13-byte header -> fuzzer input.
std::vector<uint8_t> as_input(const std::vector<uint8_t>& s) {
    // Sized once, so that no copy grows it (and GCC sees the bound).
    std::vector<uint8_t> in(5 + (s.size() - 13));
    in[0] = s[0];
    std::copy(s.begin() + 5, s.begin() + 9, in.begin() + 1);
    std::copy(s.begin() + 13, s.end(), in.begin() + 5);
    return in;
}

void write(const std::string& dir, int& n, const std::vector<uint8_t>& s) {
    std::ofstream f(dir + "/seed-" + std::to_string(n++), std::ios::binary);
    const std::vector<uint8_t> in = as_input(s);
    f.write(reinterpret_cast<const char*>(in.data()), static_cast<std::streamsize>(in.size()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    int n = 0;
    const std::vector<uint8_t> code = mips_code(3000);
    std::string text;
    for (int i = 0; i < 60; ++i) text += "the loader unpacks the kernel to its load address; ";
    const std::vector<uint8_t> words(text.begin(), text.end());
    // p carries over between writes, so each pass makes four streams with the same marker setting:
    // two with the default lc, lp and pb, then one with 0/0/0 and one with 3/1/4.
    for (bool marker : {false, true}) {
        stream_params p;
        p.end_marker = marker;
        write(dir, n, make_stream(code, p));
        write(dir, n, make_stream(words, p));
        p.lc = 0, p.lp = 0, p.pb = 0;
        write(dir, n, make_stream(std::vector<uint8_t>(500, 0), p));
        p.lc = 3, p.lp = 1, p.pb = 4;
        write(dir, n, make_stream(code, p));
    }
    std::mt19937 rng(1);
    for (uint32_t lc : {0u, 3u, 8u}) {
        symbol_encoder e(lc, 1, 2);
        // One literal comes first so that pos is at least 1 in the loop: rng() % pos would
        // otherwise divide by zero.
        e.literal('k');
        while (e.output().size() < 2000) {
            const uint32_t pos = static_cast<uint32_t>(e.output().size());
            switch (rng() % 5) {
                case 0: e.literal(static_cast<uint8_t>(rng())); break;
                case 1: e.match(1 + rng() % pos, 2 + rng() % 40); break;
                case 2: e.rep(rng() % 4, 2 + rng() % 10); break;
                case 3: e.short_rep(); break;
                // Distances of at most 8 make long copies overlap their own output. The length is
                // 2..273: % 272 folds 272..299 back onto 0..27.
                case 4: e.match(1 + rng() % (pos < 8 ? pos : 8), 2 + rng() % 300 % 272); break;
            }
        }
        const uint32_t size = static_cast<uint32_t>(e.output().size());
        e.end_marker();
        // The size passed is 100 more than the bytes encoded, so a decoder that stops at the size
        // still has to read the end marker.
        write(dir, n, e.finish(size + 100));
    }
    return 0;
}
