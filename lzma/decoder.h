// The one-call LZMA decoder: unpacks the payload's range-coded data from
// read_pos (bytes_left bytes) to load_base, using the output itself as the
// dictionary and the probability workspace at stack_top.
#pragma once
#include <stdint.h>
#include "lzma/lzma_status.h"
#include "start/memory_map.h"

namespace dunmere {

// Layout of the probability workspace, in 32-bit words from its start.
namespace prob_workspace {
constexpr uint32_t is_match = 0;       // state * 16 + posState
constexpr uint32_t is_rep = 192;       // state
constexpr uint32_t is_rep_g0 = 204;    // state
constexpr uint32_t is_rep_g1 = 216;    // state
constexpr uint32_t is_rep_g2 = 228;    // state
constexpr uint32_t is_rep0_long = 240; // state * 16 + posState
constexpr uint32_t pos_slot = 432;     // 64 per length-to-position state
constexpr uint32_t spec_pos = 688;     // reverse trees of pos slots 4..13
constexpr uint32_t align = 802;        // 4-bit reverse tree
constexpr uint32_t len_coder = 818;
constexpr uint32_t rep_len_coder = 1332;
constexpr uint32_t literal = 1846;     // the last table: literal_size words per literal context
constexpr uint32_t literal_size = 768;

// Inside a length coder.
constexpr uint32_t len_choice = 0;
constexpr uint32_t len_choice2 = 1;
constexpr uint32_t len_low = 2;        // 8 per posState
constexpr uint32_t len_mid = 130;      // 8 per posState
constexpr uint32_t len_high = 258;

constexpr uint32_t prob_init = 1024;   // one half, in units of 1/2048

// The memory map sizes the workspace by the same layout.
static_assert(literal == DUNMERE_WORKSPACE_BASE_WORDS && literal_size == DUNMERE_WORKSPACE_LITERAL_WORDS,
              "workspace layout and memory map disagree");
}  // namespace prob_workspace

extern "C" {

// Call after read_stream_header() returned lzma_ok. Reads lc, lp, pb,
// kernel_size, read_pos and bytes_left from loader_state (writing back only
// the workspace address) and returns lzma_ok or lzma_data_error. A declared
// size of 0 or one that would reach link_base is refused before anything is
// written.
lzma_status decode_lzma_stream();

}

}  // namespace dunmere
