// The kernel's cache pass: exactly the lines holding a byte of the range,
// lowest first, data cache before instruction cache on each.
#include <gtest/gtest.h>

#include "board/board.h"
#include "host/board_double.h"
#include "board/io.h"
#include "start/memory_map.h"

using namespace dunmere;

namespace {

struct range_case {
    uint32_t addr, size;
    uint32_t first_line, last_line;
};

class CacheSync : public ::testing::TestWithParam<range_case> {};

TEST_P(CacheSync, CoversExactlyTheRangeLines) {
    const range_case c = GetParam();
    host::reset_board();
    sync_cache_range(c.addr, c.size);
    const auto ops = host::board.cache_ops();
    const uint32_t lines = (c.last_line - c.first_line) / cache_line + 1;
    ASSERT_EQ(ops.size(), 2 * size_t(lines));
    for (uint32_t i = 0; i < lines; ++i) {
        const uint32_t line = c.first_line + i * cache_line;
        EXPECT_EQ(ops[2 * i], std::make_pair(cache_hit_writeback_inv_d, line)) << i;
        EXPECT_EQ(ops[2 * i + 1], std::make_pair(cache_hit_invalidate_i, line)) << i;
    }
    // Nothing else touches the hardware.
    EXPECT_EQ(host::board.events.size(), ops.size());
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, CacheSync,
    ::testing::Values(range_case{load_base, 1, load_base, load_base}, range_case{load_base, 32, load_base, load_base},
                      range_case{load_base, 33, load_base, load_base + 32},
                      range_case{load_base + 0x10, 32, load_base, load_base + 32},   // starts inside a line
                      range_case{load_base + 0x1F, 2, load_base, load_base + 32},    // two bytes, two lines
                      range_case{load_base, 15922621, load_base, 0x80F8F5A0},        // a real kernel's size
                      range_case{load_base, max_kernel_size, load_base, link_base - cache_line}));

}  // namespace

// The board runs any operation but Hit_Writeback_Inv_D as Hit_Invalidate_I,
// so the double must not record one as asked and let a test pass on it.
TEST(CacheLineDouble, RefusesOperationsTheBoardWouldRunAsAnother) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (uint32_t op : {0x00u, 0x11u, 0x14u, 0x19u})
        EXPECT_DEATH(cache_line_op(op, load_base), "neither Hit_Writeback_Inv_D nor Hit_Invalidate_I") << op;
}
