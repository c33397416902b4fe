// The decoder against streams from real encoders: liblzma (known size
// without end marker, and with the marker) and the lzma_alone program for
// lc + lp above liblzma's limit, over kernel-like data; every lc, lp and pb
// value appears. Each run also checks the invariants in decode_run.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/lzma/support/decode_run.h"
#include "tests/support/lzma_stream.h"

using namespace dunmere;
using dunmere::testing::decode_result;
using dunmere::testing::make_stream;
using dunmere::testing::mips_code;
using dunmere::testing::run_decoder;
using dunmere::testing::stream_params;

namespace {

// Builds repeatable prose from a seed, which gives an encoder many short matches at varied
// distances.
std::vector<uint8_t> text(size_t size, uint32_t seed) {
    static const char* const words[] = {"the",    "kernel", "loader", "unpacks", "board",  "memory",
                                        "cache",  "line",   "stack",  "serial",  "console", "boot",
                                        "image",  "of",     "and",    "to",      "a",       "device"};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < size) {
        s += words[rng() % (sizeof words / sizeof *words)];
        s += rng() % 9 == 0 ? ".\n" : " ";
    }
    // The loop stops at or past size, usually in the middle of a word, so the cut makes the length
    // exact.
    return std::vector<uint8_t>(s.begin(), s.begin() + size);
}

// Bytes with next to no repeats, so the encoder has to fall back on literals.
std::vector<uint8_t> random_bytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(size);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> v;
    for (const auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

// Data that looks like a kernel image: code, then strings, zero padding and
// some incompressible bytes.
std::vector<uint8_t> kernel_like(size_t code, uint32_t seed) {
    // The three parts after the code add 24000 + 16000 + 8000 = 48000 bytes. The same seed drives
    // the text and the random bytes, so a failing case can be repeated.
    return concat({mips_code(code), text(24000, seed), std::vector<uint8_t>(16000, 0), random_bytes(8000, seed)});
}

// A file that cannot be opened gives an empty vector, which alone_stream catches with its size
// check.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Rewrites the low four size bytes, lowest first, in its own copy: 400000 is 0x61A80 and becomes
// 80 1A 06 00. Bytes 9 to 12 keep what the encoder wrote, and s must hold at least 9 bytes.
std::vector<uint8_t> with_size(std::vector<uint8_t> s, uint32_t size) {
    for (int i = 0; i < 4; ++i) s[5 + i] = static_cast<uint8_t>(size >> (8 * i));
    return s;
}

// The lzma_alone program writes the header with the true size itself.
std::vector<uint8_t> alone_stream(const std::vector<uint8_t>& data, uint32_t lc, uint32_t lp, uint32_t pb, bool eos) {
    const std::string dir = ::testing::TempDir();
    // The process id keeps test processes that run side by side from overwriting each other's
    // files. Calls within one process reuse the names, which works because both files are removed
    // before returning.
    const std::string in = dir + "/alone_in_" + std::to_string(getpid());
    const std::string out = in + ".lzma";
    {
        // The inner scope closes the file, so all data is written out before the program opens it.
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    const std::string cmd = "lzma_alone e " + in + " " + out + " -d20 -lc" + std::to_string(lc) + " -lp" +
                            std::to_string(lp) + " -pb" + std::to_string(pb) + (eos ? " -eos" : "") + " >/dev/null";
    const int rc = std::system(cmd.c_str());
    std::vector<uint8_t> s = rc == 0 ? read_file(out) : std::vector<uint8_t>{};
    // Removed before the result is checked, so a failed run leaves no files behind either.
    std::remove(in.c_str());
    std::remove(out.c_str());
    if (rc != 0 || s.size() < 13) {
        ADD_FAILURE() << cmd << " failed";
        return {};
    }
    // With -eos it marks the size as not stated; state the true size.
    return with_size(s, static_cast<uint32_t>(data.size()));
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. The status is left
// to the caller, since some streams must fail.
decode_result decode(const std::vector<uint8_t>& s) {
    decode_result r = run_decoder(s);
    EXPECT_EQ(r.header, lzma_ok);
    EXPECT_EQ(r.broken, "");
    return r;
}

// Everything one stream must show, with or without end marker.
void check_stream(const std::vector<uint8_t>& s, const std::vector<uint8_t>& data, bool marker) {
    const uint32_t n = static_cast<uint32_t>(data.size());
    {
        const decode_result r = decode(s);
        EXPECT_EQ(r.status, lzma_ok);
        EXPECT_TRUE(r.output == data) << "output differs";
    }
    {
        SCOPED_TRACE("trailing bytes");
        std::vector<uint8_t> t = s;
        // The decoder has to stop by the declared size and not by the end of the input, so the
        // extra bytes must change nothing.
        t.insert(t.end(), 100, 0xC3);
        const decode_result r = decode(t);
        EXPECT_EQ(r.status, lzma_ok);
        EXPECT_TRUE(r.output == data);
    }
    {
        SCOPED_TRACE("declared size below the data");
        // The lower limit of 1 matters for one-byte data, where n / 2 is 0, a size the decoder
        // refuses.
        const decode_result r = decode(with_size(s, std::max(n / 2, 1u)));
        EXPECT_EQ(r.status, lzma_ok);
        // Compares over the shorter output only, so this checks that it is a prefix of the data.
        EXPECT_TRUE(std::equal(r.output.begin(), r.output.end(), data.begin()));
    }
    if (!marker) {
        SCOPED_TRACE("cut by one byte");
        // Without a marker the decoder still needs the last byte, so losing it must be reported
        // even when the output could be complete.
        EXPECT_EQ(decode(std::vector<uint8_t>(s.begin(), s.end() - 1)).status, lzma_data_error);
        SCOPED_TRACE("declared size above the data");
        // One symbol more may still decode from the flushed bits; many more
        // run out of input.
        EXPECT_EQ(decode(with_size(s, n + 4096)).status, lzma_data_error);
    } else {
        SCOPED_TRACE("marker met before a larger declared size");
        const decode_result r = decode(with_size(s, n + 5000));
        EXPECT_EQ(r.status, lzma_ok);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), r.output.begin()));
        EXPECT_EQ(r.output[n], 0x5A);  // not reached: keeps its contents
        EXPECT_EQ(r.output.back(), 0x5A);
        SCOPED_TRACE("that stream cut by one byte");
        EXPECT_EQ(decode(with_size(std::vector<uint8_t>(s.begin(), s.end() - 1), n + 5000)).status,
                  lzma_data_error);
    }
}

// One set of header parameters, shared by both parameterised suites.
struct grid_case {
    uint32_t lc, lp, pb;
};

class LiblzmaStreams : public ::testing::TestWithParam<grid_case> {};

TEST_P(LiblzmaStreams, DecodeExactly) {
    const grid_case g = GetParam();
    // lp and pb are below 5, so each case gets its own seed: {3, 0, 4} gives 3 * 25 + 0 + 4 = 79.
    const std::vector<uint8_t> data = kernel_like(96000, g.lc * 25 + g.lp * 5 + g.pb);
    for (bool marker : {false, true}) {
        SCOPED_TRACE(marker ? "with end marker" : "without end marker");
        stream_params p;
        p.lc = g.lc;
        p.lp = g.lp;
        p.pb = g.pb;
        p.dict = 1u << 20;
        // check_stream gets the same flag, because the marker decides whether a declared size
        // above the data must succeed or fail.
        p.end_marker = marker;
        check_stream(make_stream(data, p), data, marker);
    }
}

// liblzma takes lc + lp <= 4; together these cover every value of each.
INSTANTIATE_TEST_SUITE_P(Grid, LiblzmaStreams,
                         ::testing::Values(grid_case{0, 0, 0}, grid_case{1, 2, 2}, grid_case{2, 1, 3},
                                           grid_case{3, 0, 4}, grid_case{4, 0, 1}, grid_case{0, 4, 0},
                                           grid_case{1, 3, 2}, grid_case{2, 2, 4}, grid_case{0, 1, 1}));

class AloneStreams : public ::testing::TestWithParam<grid_case> {};

TEST_P(AloneStreams, DecodeExactly) {
    const grid_case g = GetParam();
    const std::vector<uint8_t> data = kernel_like(64000, g.lc * 25 + g.lp * 5 + g.pb);
    for (bool marker : {false, true}) {
        SCOPED_TRACE(marker ? "with end marker" : "without end marker");
        const std::vector<uint8_t> s = alone_stream(data, g.lc, g.lp, g.pb, marker);
        // alone_stream returns an empty vector after a failure; stopping here keeps s[0] and
        // check_stream from working on it.
        ASSERT_GT(s.size(), 13u);
        // Proves that the program took the options: {8, 4, 4} must give (4 * 5 + 4) * 9 + 8 = 224,
        // the highest valid property byte.
        ASSERT_EQ(s[0], (g.pb * 5 + g.lp) * 9 + g.lc);
        check_stream(s, data, marker);
    }
}

// The sum lc + lp runs from 5 up to 12 here, and 12 needs the largest literal table, 768 << 12
// probabilities.
INSTANTIATE_TEST_SUITE_P(Grid, AloneStreams,
                         ::testing::Values(grid_case{5, 0, 2}, grid_case{6, 1, 1}, grid_case{7, 3, 3},
                                           grid_case{8, 4, 4}, grid_case{8, 0, 0}, grid_case{4, 4, 2}));

// Each kind leans on other symbols: zeros give long overlapping matches, random bytes give
// literals, and a single byte tests the smallest size.
TEST(DataKinds, EachKindAloneDecodesExactly) {
    struct kind {
        const char* name;
        std::vector<uint8_t> data;
    };
    const kind kinds[] = {
        {"MIPS code", mips_code(300000)},
        {"text", text(200000, 3)},
        {"zeros", std::vector<uint8_t>(400000, 0)},
        {"random", random_bytes(100000, 4)},
        {"one byte", {0x42}},
    };
    for (const kind& k : kinds) {
        SCOPED_TRACE(k.name);
        check_stream(make_stream(k.data), k.data, false);
    }
}

// One kernel-sized case in the build's own parameters (lc 1, lp 2, pb 2).
TEST(DataKinds, MultiMegabyteKernelImage) {
    // 3 << 20 is 3145728 bytes. Only the plain decode is run, not the several variants of
    // check_stream.
    const std::vector<uint8_t> data = mips_code(3u << 20);
    const decode_result r = decode(make_stream(data));
    EXPECT_EQ(r.status, lzma_ok);
    EXPECT_TRUE(r.output == data);
}

}  // namespace
