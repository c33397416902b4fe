// The decoder against exact fixtures written symbol by symbol: the edges of
// the symbol loop (end marker, distance limit, rep distances at the start,
// clipping at the declared size), every distance class, the rep orders,
// matched literals, the start and final checks of the range decoder.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "host/window.h"
#include "lzma/decoder.h"
#include "start/layout.h"
#include "tests/lzma/support/decode_run.h"
#include "tests/lzma/support/range_encoder.h"

using namespace dunmere;
using dunmere::testing::decode_options;
using dunmere::testing::decode_result;
using dunmere::testing::run_decoder;
using dunmere::testing::symbol_encoder;

namespace {

// Every run starts with the output set to this value, so bytes the decoder did not write can be
// recognised.
constexpr uint8_t fill = 0x5A;

// Expected output of a decode that stopped early: the bytes it wrote, then untouched fill up to
// the declared size. A prefix longer than size would be cut.
std::vector<uint8_t> filled(std::vector<uint8_t> prefix, size_t size) {
    prefix.resize(size, fill);
    return prefix;
}

// Stops at the terminating zero, so a literal of value 0 cannot be written this way.
void literals(symbol_encoder& e, const char* text) {
    for (const char* c = text; *c; ++c) e.literal(static_cast<uint8_t>(*c));
}

// For one seed, n literals are the first n of any longer run; stream_ending_with_range relies on
// this to grow a stream step by step.
void random_literals(symbol_encoder& e, size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    for (size_t i = 0; i < n; ++i) e.literal(static_cast<uint8_t>(rng()));
}

// Overrides the caller's fill so that it agrees with filled(). The header must pass and the run's
// invariants must hold in every test; the decode status is left to the caller because many
// fixtures must fail.
decode_result decode(const std::vector<uint8_t>& payload, decode_options opt = {}) {
    opt.fill = fill;
    decode_result r = run_decoder(payload, opt);
    EXPECT_EQ(r.header, lzma_ok);
    EXPECT_EQ(r.broken, "");
    return r;
}

// --- End-of-stream marker and the declared size ----------------------------

TEST(DecoderSymbols, EndMarkerEndsTheStreamWhereverItComes) {
    {
        SCOPED_TRACE("as the first symbol");
        symbol_encoder e(3, 0, 2);
        e.end_marker();
        const decode_result r = decode(e.finish(100));
        // The marker counts as success even though none of the 100 declared bytes was produced.
        EXPECT_EQ(r.status, lzma_ok);
        EXPECT_EQ(r.output, filled({}, 100));  // nothing written
    }
    {
        SCOPED_TRACE("early, after a match");
        symbol_encoder e(3, 0, 2);
        literals(e, "abc");
        // Copies six bytes from three back, overlapping its own output, so nine bytes are written
        // and 31 of the 40 keep the fill.
        e.match(3, 6);
        e.end_marker();
        const decode_result r = decode(e.finish(40));
        EXPECT_EQ(r.status, lzma_ok);
        EXPECT_EQ(r.output, filled({'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c'}, 40));
    }
    {
        SCOPED_TRACE("never reached: the loop stops on the size");
        symbol_encoder e(3, 0, 2);
        literals(e, "hello");
        const std::vector<uint8_t> expected = e.output();
        e.end_marker();
        // Five literals fill the declared five bytes, so the marker behind them is left unread and
        // must not matter.
        const decode_result r = decode(e.finish(5));
        EXPECT_EQ(r.status, lzma_ok);
        EXPECT_EQ(r.output, expected);
    }
}

TEST(DecoderSymbols, DeclaredSizeClipsMatchesAndLongRuns) {
    // Distance 1, length 273 after one literal: 274 copies of the byte.
    for (uint32_t declared : {274u, 100u, 2u}) {
        SCOPED_TRACE(declared);
        symbol_encoder e(0, 0, 0);
        e.literal('x');
        // The declared sizes take the match whole (274), cut it after 99 copies (100), and cut it
        // after a single copy (2).
        e.match(1, 273);
        const decode_result r = decode(e.finish(declared));
        EXPECT_EQ(r.status, lzma_ok);
        EXPECT_EQ(r.output, std::vector<uint8_t>(declared, 'x'));
    }
    {
        SCOPED_TRACE("a match cut in its middle, the rest dropped");
        symbol_encoder e(3, 0, 2);
        literals(e, "0123456789");
        // The match would bring the output to 30 bytes; with 15 declared, only 5 of its 20 copies
        // are kept, giving 012345678956789.
        e.match(5, 20);
        const std::vector<uint8_t> all = e.output();
        const decode_result r = decode(e.finish(15));
        EXPECT_EQ(r.status, lzma_ok);
        EXPECT_EQ(r.output, std::vector<uint8_t>(all.begin(), all.begin() + 15));
    }
}

TEST(DecoderSymbols, RefusesSizesNoImageDeclares) {
    symbol_encoder e(3, 0, 2);
    literals(e, "kernel");
    // Zero, the first size past the limit, and the largest 32-bit value, which could wrap in a
    // careless address sum.
    for (uint32_t declared : {0u, max_kernel_size + 1, 0xFFFFFFFFu}) {
        SCOPED_TRACE(declared);
        const decode_result r = decode(e.finish(declared), {.guard_bytes = 64});
        EXPECT_EQ(r.status, lzma_data_error);
        EXPECT_EQ(state().workspace, 0u);  // refused before anything is written
    }
    // The largest size that fits below link_base is decoded.
    symbol_encoder big(0, 0, 0);
    big.literal(7);
    big.match(1, 273);
    const decode_result r = decode(big.finish(max_kernel_size), {.guard_bytes = 0});
    EXPECT_EQ(r.status, lzma_data_error);  // data end long before the size
    // A refused size gives the same status, so this byte is the proof that decoding ran: one
    // literal and 273 copies end at index 273.
    EXPECT_EQ(r.output[273], 7);
}

// --- Distances ---------------------------------------------------------------

TEST(DecoderSymbols, DistanceReachesBackToLoadBaseButNotBefore) {
    struct reach_case {
        const char* name;
        uint32_t dist;
        lzma_status status;
    };
    const reach_case cases[] = {
        {"distance equal to the position", 4, lzma_ok},
        {"one more", 5, lzma_data_error},
        {"far beyond", 100000, lzma_data_error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        symbol_encoder e(3, 0, 2);
        literals(e, "wxyz");
        // After four literals, distance 4 reaches the very first output byte and distance 5 the
        // one before it. The encoder writes either without complaint.
        e.match(c.dist, 3);
        const decode_result r = decode(e.finish(7));
        EXPECT_EQ(r.status, c.status);
        // The failing match copies nothing.
        const std::vector<uint8_t> want =
            c.status == lzma_ok ? std::vector<uint8_t>{'w', 'x', 'y', 'z', 'w', 'x', 'y'} : filled({'w', 'x', 'y', 'z'}, 7);
        EXPECT_EQ(r.output, want);
    }
}

TEST(DecoderSymbols, FirstSymbolMayNotLookBack) {
    struct first_case {
        const char* name;
        // The lambdas below capture nothing, so they convert to plain function pointers.
        void (*write)(symbol_encoder&);
    };
    const first_case cases[] = {
        {"match", [](symbol_encoder& e) { e.match(1, 2); }},
        {"rep0 match", [](symbol_encoder& e) { e.rep(0, 2); }},
        {"rep2 match", [](symbol_encoder& e) { e.rep(2, 5); }},
        {"short rep", [](symbol_encoder& e) { e.short_rep(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        symbol_encoder e(3, 0, 2);
        c.write(e);
        const decode_result r = decode(e.finish(10));
        // At position 0 even the starting rep distance of 1 points before the output, so all these
        // symbols must fail without writing a byte.
        EXPECT_EQ(r.status, lzma_data_error);
        EXPECT_EQ(r.output, filled({}, 10));
    }
}

TEST(DecoderSymbols, RepDistancesStartAtOne) {
    for (uint32_t index = 0; index < 4; ++index) {
        SCOPED_TRACE(index);
        symbol_encoder e(3, 0, 2);
        e.literal('q');
        // All four rep distances start at 1, so each index repeats the single literal: 1 + 4
        // copies + 1 short rep = 6 bytes.
        e.rep(index, 4);
        e.short_rep();
        const decode_result r = decode(e.finish(6));
        EXPECT_EQ(r.status, lzma_ok);
        EXPECT_EQ(r.output, std::vector<uint8_t>(6, 'q'));
    }
}

TEST(DecoderSymbols, EveryDistanceClassDecodes) {
    // Slots 0-3, the reverse trees of slots 4-13, and direct bits plus the
    // align tree from slot 14 on, up to a distance of 2^18 + something.
    const uint32_t dists[] = {1,   2,   3,    4,    5,    6,    7,     8,     12,     13,     24,
                              25,  96,  127,  128,  129,  192,  255,   256,   257,    1000,   4095,
                              4096, 4097, 65535, 65536, 65537, 131071, 200000, 262144, 262145, 300000};
    symbol_encoder e(1, 2, 2);
    // One literal more than the largest distance, 300000, so every match in the list is legal from
    // the start.
    random_literals(e, 300001, 11);
    // The values sit on both sides of the class borders. The coded value is the distance minus 1,
    // so 128 is coded as 127, the last of slot 13, and 129 as 128, the first of slot 14 with
    // direct bits.
    for (uint32_t d : dists) {
        // The length varies with the distance, 24 giving 2 + 2 = 4, because the slot tree is
        // chosen by length.
        e.match(d, 2 + d % 11);
        // This literal follows a match, so it is coded against the byte at the distance just
        // decoded; a wrong distance also upsets the bits that come after.
        e.literal(static_cast<uint8_t>(d));
    }
    const decode_result r = decode(e.finish());
    EXPECT_EQ(r.status, lzma_ok);
    EXPECT_TRUE(r.output == e.output());
}

TEST(DecoderSymbols, RepOrdersFollowTheChosenDistance) {
    symbol_encoder e(0, 0, 0);
    // Random bytes make copies from different distances differ, and 64 of them keep distance 40
    // legal.
    random_literals(e, 64, 5);
    for (uint32_t d : {10u, 20u, 30u, 40u}) e.match(d, 2);
    auto reps = [&] {
        return std::vector<uint32_t>{e.rep_distance(0), e.rep_distance(1), e.rep_distance(2), e.rep_distance(3)};
    };
    ASSERT_EQ(reps(), (std::vector<uint32_t>{40, 30, 20, 10}));
    // The chosen distance, 20, moves to the front and the ones before it shift back by one; the 10
    // behind it stays in place.
    e.rep(2, 3);
    EXPECT_EQ(reps(), (std::vector<uint32_t>{20, 40, 30, 10}));
    e.rep(3, 3);
    EXPECT_EQ(reps(), (std::vector<uint32_t>{10, 20, 40, 30}));
    e.rep(1, 3);
    EXPECT_EQ(reps(), (std::vector<uint32_t>{20, 10, 40, 30}));
    e.rep(0, 3);
    EXPECT_EQ(reps(), (std::vector<uint32_t>{20, 10, 40, 30}));
    // A short rep copies one byte from rep0 and leaves the order alone.
    e.short_rep();
    // Each of these copies from a distance that only the right order gives.
    e.rep(3, 2);
    // From the order 20, 10, 40, 30 the three copies use distances 30, 10 and 30, because each
    // choice reorders the list for the next.
    e.rep(2, 2);
    e.rep(1, 2);
    // The checks above concern only the encoder's own list; this decode shows that the decoder
    // keeps the same order.
    const decode_result r = decode(e.finish());
    EXPECT_EQ(r.status, lzma_ok);
    EXPECT_TRUE(r.output == e.output());
}

TEST(DecoderSymbols, MatchedLiteralsAfterEveryKindOfRepeat) {
    // Literal bytes that differ from the match byte at each bit position,
    // and one equal to it, after a match, a rep match and a short rep; each
    // followed by a plain literal.
    symbol_encoder e(3, 1, 2);
    // Ten bytes, so that the distance of 7 used below is legal from the first match on.
    literals(e, "\x80\x40\x20\x10\x08\x04\x02\x01\x55\xAA");
    // 0x80 makes the literal leave the match byte's path after the first bit and 0x01 only at the
    // eighth; 0x00 stays on it to the end, and 0xFF flips every bit.
    const uint8_t flips[] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00, 0xFF};
    for (uint8_t f : flips) {
        e.match(7, 2);
        // The match made 7 the current rep distance, so the byte 7 back is the match byte, and the
        // XOR makes the literal differ from it in exactly the bits of f.
        e.literal(static_cast<uint8_t>(e.output()[e.output().size() - 7] ^ f));
        e.literal('p');
        // Literals do not change the rep distances, so rep 0 still means 7, as it does for the
        // short rep below.
        e.rep(0, 3);
        e.literal(static_cast<uint8_t>(e.output()[e.output().size() - 7] ^ f));
        e.short_rep();
        // By the model's state steps, the three matched literals of a round are read in states 7,
        // 8 and 9, one for each kind of repeat.
        e.literal(static_cast<uint8_t>(e.output()[e.output().size() - 7] ^ f));
        e.literal(f);
    }
    const decode_result r = decode(e.finish());
    EXPECT_EQ(r.status, lzma_ok);
    EXPECT_TRUE(r.output == e.output());
}

// Random symbol sequences over lc/lp/pb corners: every symbol kind in every
// state, literal contexts by position and previous byte.
TEST(DecoderSymbols, RandomSymbolSequencesMatchTheModel) {
    struct params {
        uint32_t lc, lp, pb;
    };
    // The corners run from a single literal context, {0, 0, 0}, to {8, 4, 2} with 1 << 12 = 4096
    // of them.
    const params grid[] = {{0, 0, 0}, {8, 0, 4}, {0, 4, 1}, {3, 2, 3}, {8, 4, 2}, {1, 2, 2}};
    for (const params& p : grid) {
        SCOPED_TRACE(::testing::Message() << "lc " << p.lc << " lp " << p.lp << " pb " << p.pb);
        std::mt19937 rng(p.lc * 100 + p.lp * 10 + p.pb);
        symbol_encoder e(p.lc, p.lp, p.pb);
        // One literal must come first: nothing may look back from position 0, and rng() % pos
        // below would divide by zero.
        e.literal(static_cast<uint8_t>(rng()));
        while (e.output().size() < 40000) {
            const uint32_t pos = static_cast<uint32_t>(e.output().size());
            // One length in eight is drawn from the full 2..273; the others are 2..7, so the
            // sequence holds many symbols and not just a few long copies.
            const uint32_t len = 2 + (rng() % 8 == 0 ? rng() % 272 : rng() % 6);
            switch (rng() % 6) {
                case 0:
                // Three literals in four are below 8, so the same contexts and tree paths come up
                // often enough for their probabilities to move far from the start.
                case 1: e.literal(static_cast<uint8_t>(rng() % 4 ? rng() % 8 : rng())); break;
                case 2: e.match(1 + rng() % pos, len); break;
                // Any index is legal: the rep distances were valid at an earlier position, or are
                // still 1, and the position only grows.
                case 3: e.rep(rng() % 4, len); break;
                case 4: e.short_rep(); break;
                // Distances of at most 16 make copies that often overlap themselves and use the
                // low slots, which a draw over the whole output would seldom hit.
                case 5: e.match(1 + rng() % (pos < 16 ? pos : 16), len); break;
            }
        }
        // The last symbol may pass 40000 by up to 272 bytes; finish() declares the real size, so
        // nothing is clipped.
        const decode_result r = decode(e.finish());
        EXPECT_EQ(r.status, lzma_ok);
        EXPECT_TRUE(r.output == e.output());
    }
}

// --- Range decoder start and final check ------------------------------------

TEST(DecoderRange, FewerThanFiveDataBytesFailAfterTheWorkspaceIsSet) {
    symbol_encoder e(1, 2, 2);
    e.literal('a');
    const std::vector<uint8_t> full = e.finish();
    // The range decoder loads five bytes before its first bit, so 0 to 4 data bytes must all fail
    // there.
    for (size_t data = 0; data < 5; ++data) {
        SCOPED_TRACE(data);
        std::vector<uint8_t> cut(full.begin(), full.begin() + 13 + data);
        const decode_result r = decode(cut, {.fence_input_end = true});
        EXPECT_EQ(r.status, lzma_data_error);
        // One byte is declared, and it must still hold the fill because no symbol was decoded.
        EXPECT_EQ(r.output, filled({}, 1));
        const uint32_t* ws = target_ptr<uint32_t>(stack_top_addr());
        // With no bit decoded, no probability has adapted, so every word must still be 1024, which
        // is even odds out of 2048.
        for (uint64_t i = 0; i < workspace_words(1, 2); ++i) ASSERT_EQ(ws[i], 1024u) << i;
    }
}

TEST(DecoderRange, FirstDataByteIsNeverExamined) {
    symbol_encoder e(3, 0, 2);
    literals(e, "same output");
    const std::vector<uint8_t> s = e.finish();
    ASSERT_EQ(s[13], 0);
    // The code is 32 bits wide and takes in five bytes, so the first is shifted out again and any
    // value there must give the same output.
    for (uint8_t first : {0x00, 0x01, 0x7F, 0xFF}) {
        std::vector<uint8_t> v = s;
        v[13] = first;
        const decode_result r = decode(v);
        EXPECT_EQ(r.status, lzma_ok);
        EXPECT_EQ(r.output, e.output());
    }
}

// Builds literal streams until one ends with the final Range on the wanted
// side of 2^24.
std::vector<uint8_t> stream_ending_with_range(bool below, std::vector<uint8_t>& expected) {
    for (uint32_t n = 1; n < 4000; ++n) {
        symbol_encoder e(3, 0, 2);
        random_literals(e, n, 77);
        // Equal when the final range lies on the side the caller asked for; each longer n ends
        // with another range, so both sides can be found by trying.
        if ((e.range_after_last_bit() < (1u << 24)) == below) {
            expected = e.output();
            return e.finish();
        }
    }
    ADD_FAILURE() << "no stream found";
    return {};
}

TEST(DecoderRange, FinalCheckNeedsAByteOnlyWhenRangeIsLow) {
    std::vector<uint8_t> expected;
    {
        SCOPED_TRACE("range at 2^24 or more, no byte left");
        const std::vector<uint8_t> s = stream_ending_with_range(false, expected);
        // No byte remains to be read, so a decoder that asked for one regardless of the range
        // would fail here.
        const decode_result r = decode(s, {.fence_input_end = true});
        EXPECT_EQ(r.status, lzma_ok);
        EXPECT_EQ(r.output, expected);
        // Cut by its last byte, a normalisation inside the data runs dry.
        const decode_result cut = decode(std::vector<uint8_t>(s.begin(), s.end() - 1), {.fence_input_end = true});
        EXPECT_EQ(cut.status, lzma_data_error);
    }
    {
        SCOPED_TRACE("range below 2^24, one byte left and unread");
        const std::vector<uint8_t> s = stream_ending_with_range(true, expected);
        // The last byte has to be present for the check but is not consumed, hence the one unread
        // byte expected at the end.
        const decode_result r = decode(s, {.fence_input_end = true, .unread_tail = 1});
        EXPECT_EQ(r.status, lzma_ok);
        EXPECT_EQ(r.output, expected);
        SCOPED_TRACE("range below 2^24, no byte left");
        const decode_result cut = decode(std::vector<uint8_t>(s.begin(), s.end() - 1), {.fence_input_end = true});
        EXPECT_EQ(cut.status, lzma_data_error);
        EXPECT_EQ(cut.output, expected);  // all decoded, then the check fails
    }
}

}  // namespace
