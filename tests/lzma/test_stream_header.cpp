// The stream header reader against the header format: properties split,
// little-endian size, ignored fields, cursor movement and the error path.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/window.h"
#include "lzma/stream_header.h"

using namespace dunmere;

namespace {

// Lays out the props byte, then the dictionary, low size and high size words, then filler bytes of
// 0xA5. With four-byte words the header is 1 + 4 + 4 + 4 = 13 bytes and the default payload 33.
// Lengths are not checked here, so a shorter vector would shift the fields behind it.
std::vector<uint8_t> header(uint8_t props, std::vector<uint8_t> dict, std::vector<uint8_t> size_lo,
                            std::vector<uint8_t> size_hi, size_t data_bytes = 20) {
    std::vector<uint8_t> h{props};
    h.insert(h.end(), dict.begin(), dict.end());
    h.insert(h.end(), size_lo.begin(), size_lo.end());
    h.insert(h.end(), size_hi.begin(), size_hi.end());
    h.resize(h.size() + data_bytes, 0xA5);
    return h;
}

// Little-endian 0x00800000, which is 8 MiB.
const std::vector<uint8_t> dict_8m{0x00, 0x00, 0x80, 0x00};
const std::vector<uint8_t> size_kernel{0xBD, 0xF5, 0xF2, 0x00};  // 15,922,621
const std::vector<uint8_t> zero4{0, 0, 0, 0};
const std::vector<uint8_t> ones4{0xFF, 0xFF, 0xFF, 0xFF};

struct header_run {
    lzma_status result;
    loader_state_words state;
};

// The window is reset before the payload is placed, so nothing from an earlier run reaches this
// one. The state is stored by value in the result, which lets a test keep one run as a baseline
// while it makes others.
header_run run(const std::vector<uint8_t>& payload) {
    host::reset_window();
    host::place_payload(payload);
    host::prepare_state_for_header();
    lzma_status r = read_stream_header();
    return {r, state()};
}

struct props_case {
    uint8_t props;
    uint32_t lc, lp, pb;
    lzma_status result;
};

class PropertiesByte : public ::testing::TestWithParam<props_case> {};

TEST_P(PropertiesByte, SplitsOrRefuses) {
    const props_case c = GetParam();
    const std::vector<uint8_t> payload = header(c.props, dict_8m, size_kernel, zero4);
    header_run r = run(payload);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.state.lc, c.lc);
    EXPECT_EQ(r.state.lp, c.lp);
    EXPECT_EQ(r.state.pb, c.pb);
    // Whatever the result, all 13 bytes are taken and the size is stored.
    EXPECT_EQ(r.state.kernel_size, 15922621u);
    EXPECT_EQ(r.state.read_pos, host::default_payload_start + 13);
    // With the default filler this is 33 - 13 = 20.
    EXPECT_EQ(r.state.bytes_left, payload.size() - 13);
    EXPECT_EQ(r.state.workspace, 0u);
    EXPECT_EQ(r.state.kernel_addr, load_base);
}

// The byte is (pb * 5 + lp) * 9 + lc. For 109, 109 / 45 = 2 is pb, the remaining 19 / 9 = 2 is lp,
// and 1 is left for lc. 224 = 4 * 45 + 4 * 9 + 8 is the largest valid byte; 225 would need a pb of
// 5.
INSTANTIATE_TEST_SUITE_P(Grid, PropertiesByte,
                         ::testing::Values(props_case{0, 0, 0, 0, lzma_ok}, props_case{8, 8, 0, 0, lzma_ok},
                                           props_case{9, 0, 1, 0, lzma_ok}, props_case{44, 8, 4, 0, lzma_ok},
                                           props_case{45, 0, 0, 1, lzma_ok}, props_case{93, 3, 0, 2, lzma_ok},
                                           props_case{109, 1, 2, 2, lzma_ok}, props_case{224, 8, 4, 4, lzma_ok},
                                           // refused: lc/lp/pb keep the zeros of the cleared state
                                           props_case{225, 0, 0, 0, lzma_props_error},
                                           props_case{255, 0, 0, 0, lzma_props_error}));

TEST(StreamHeader, EveryValidByteSplitsLikeDivision) {
    for (uint32_t p = 0; p <= 224; ++p) {
        header_run r = run(header(static_cast<uint8_t>(p), dict_8m, size_kernel, zero4));
        ASSERT_EQ(r.result, lzma_ok) << p;
        EXPECT_EQ(r.state.pb, p / 45) << p;
        EXPECT_EQ(r.state.lp, (p % 45) / 9) << p;
        EXPECT_EQ(r.state.lc, p % 9) << p;
    }
}

TEST(StreamHeader, IgnoresDictionaryAndHighSizeWord) {
    const header_run base = run(header(0x6D, dict_8m, size_kernel, zero4));
    for (const auto& dict : {zero4, ones4}) {
        for (const auto& hi : {zero4, std::vector<uint8_t>{1, 0, 0, 0}, ones4}) {
            header_run r = run(header(0x6D, dict, size_kernel, hi));
            EXPECT_EQ(r.result, base.result);
            // A comparison of the whole state works because the payloads have equal length, so the
            // cursor and the remaining count must agree as well as the decoded fields.
            EXPECT_EQ(0, std::memcmp(&r.state, &base.state, sizeof r.state));
        }
    }
}

// BD F5 F2 00 must read as 0x00F2F5BD. The values with bit 31 set show that the size is kept as a
// plain unsigned word, with no value refused or clipped.
TEST(StreamHeader, SizeIsLittleEndianFromOffsetFive) {
    struct {
        std::vector<uint8_t> bytes;
        uint32_t size;
    } cases[] = {{size_kernel, 0x00F2F5BDu}, {{1, 0, 0, 0}, 1u}, {{0, 0, 0, 0x80}, 0x80000000u}, {ones4, 0xFFFFFFFFu}};
    for (const auto& c : cases) EXPECT_EQ(run(header(0x5D, dict_8m, c.bytes, zero4)).state.kernel_size, c.size);
}

// 0xFF and 0x80 are the telling bytes: a sign-extending load would give 0xFFFFFFFF and 0xFFFFFF80.
// The fourth read takes the count of bytes left down to exactly 0.
TEST(PayloadReadByte, ZeroExtendsAndAdvances) {
    host::reset_window();
    host::place_payload({0xFF, 0x80, 0x00, 0x7F});
    host::prepare_state_for_header();
    const uint32_t expected[] = {255, 128, 0, 127};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(payload_read_byte(), expected[i]);
        EXPECT_EQ(state().read_pos, host::default_payload_start + i + 1);
        EXPECT_EQ(state().bytes_left, 4 - i - 1);
    }
}

}  // namespace
