// Differential test: on arbitrary bytes, mostly corrupt streams that no
// encoder writes, the loader's decoder and a literal model of the format
// must agree on the result and on every output byte.
#include <gtest/gtest.h>

#include <random>

#include "start/memory_map.h"
#include "tests/lzma/support/decode_run.h"
#include "tests/lzma/support/reference_decoder.h"
#include "tests/support/lzma_stream.h"

using namespace dunmere;
using namespace dunmere::testing;

namespace {

void expect_same(const std::vector<uint8_t>& payload, const char* what, uint32_t seed) {
    decode_options opt;
    const decode_result ours = run_decoder(payload, opt);
    const reference_result ref = reference_decode(payload, opt.fill, max_kernel_size);
    ASSERT_TRUE(ours.broken.empty()) << what << " seed " << seed << ": " << ours.broken;
    const lzma_status ours_status = ours.header != lzma_ok ? ours.header : ours.status;
    ASSERT_EQ(ours_status, ref.status) << what << " seed " << seed;
    if (ref.status != lzma_props_error) {
        ASSERT_EQ(ours.output, ref.output) << what << " seed " << seed;
    }
}

std::vector<uint8_t> header(uint32_t props, uint32_t size) {
    std::vector<uint8_t> h{uint8_t(props), 0, 0, 0x80, 0};
    for (int i = 0; i < 8; ++i) h.push_back(i < 4 ? uint8_t(size >> (8 * i)) : 0);
    return h;
}

TEST(DecoderAgainstModel, RandomBytes) {
    std::mt19937 rng(20261227);
    for (uint32_t seed = 0; seed < 1500; ++seed) {
        const uint32_t lc = rng() % 5, lp = rng() % 3, pb = rng() % 5;
        std::vector<uint8_t> p = header((pb * 5 + lp) * 9 + lc, 1 + rng() % 8000);
        const uint32_t n = rng() % 2500;
        for (uint32_t i = 0; i < n; ++i) p.push_back(uint8_t(rng()));
        expect_same(p, "random bytes", seed);
    }
}

TEST(DecoderAgainstModel, DamagedRealStreams) {
    // Real streams with a few bytes changed decode for a while before they
    // go wrong, and reach every kind of symbol on the way.
    std::mt19937 rng(7);
    const std::vector<uint8_t> data = mips_code(24000);
    for (uint32_t lp : {0u, 2u}) {
        stream_params sp;
        sp.lp = lp;
        const std::vector<uint8_t> good = make_stream(data, sp);
        expect_same(good, "intact", lp);
        // The ends: cut by a few bytes (a normalisation or the final check
        // runs out), and every declared size near the true one.
        for (uint32_t cut = 1; cut <= 6; ++cut)
            expect_same(std::vector<uint8_t>(good.begin(), good.end() - cut), "cut", cut);
        for (uint32_t less = 0; less < 64; ++less) {
            std::vector<uint8_t> p = good;
            const uint32_t size = uint32_t(data.size()) - less * 97;
            for (int i = 0; i < 4; ++i) p[5 + i] = uint8_t(size >> (8 * i));
            expect_same(std::vector<uint8_t>(p.begin(), p.end() - less % 3), "smaller size", less);
        }
        for (uint32_t seed = 0; seed < 300; ++seed) {
            std::vector<uint8_t> p = good;
            for (int k = 0; k < 3; ++k) p[13 + rng() % (p.size() - 13)] ^= uint8_t(1 + rng() % 255);
            if (seed % 3 == 0) p.resize(13 + rng() % (p.size() - 13));  // also cut short
            expect_same(p, "damaged", seed);
        }
    }
}

}  // namespace
