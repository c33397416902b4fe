#include "lzma/decoder.h"
#include "start/layout.h"

// The decode loop is one function on purpose: range, code, the input cursor
// and the output position live in registers for the whole call, and every
// bit decoder below is a macro expanded in place, so no call is made per bit
// or per byte. A failed input test jumps straight to the error return, so
// nothing is decoded or written after it.

namespace dunmere {

namespace {
constexpr uint32_t top_value = 1u << 24;  // normalise below this range
constexpr uint32_t prob_bits = 11;
constexpr uint32_t prob_one = 1u << prob_bits;
constexpr uint32_t move_bits = 5;
}  // namespace

// Pull one more input byte when the range has shrunk below 2^24.
#define RC_NORMALISE()                             \
    do {                                           \
        if (range < top_value) {                   \
            if (in == in_end) goto data_error;     \
            range <<= 8;                           \
            code = (code << 8) | *in++;            \
        }                                          \
    } while (0)

// Decode one adaptive bit with the probability word *(PROB) into BIT.
#define RC_BIT(PROB, BIT)                                  \
    do {                                                   \
        uint32_t* const p_ = (PROB);                       \
        const uint32_t v_ = *p_;                           \
        RC_NORMALISE();                                    \
        const uint32_t bound_ = (range >> prob_bits) * v_; \
        if (code < bound_) {                               \
            range = bound_;                                \
            *p_ = v_ + ((prob_one - v_) >> move_bits);     \
            (BIT) = 0;                                     \
        } else {                                           \
            range -= bound_;                               \
            code -= bound_;                                \
            *p_ = v_ - (v_ >> move_bits);                  \
            (BIT) = 1;                                     \
        }                                                  \
    } while (0)

extern "C" lzma_status decode_lzma_stream() {
    using namespace prob_workspace;
    loader_state_words& st = state();
    const uint32_t size = st.kernel_size;
    // An image never declares 0 (the kernel cache pass would wrap around) or
    // more than fits below link_base (the output would overrun the running
    // loader); refuse both before touching anything.
    if (size - 1 >= max_kernel_size) return lzma_data_error;

    const uint32_t lc = st.lc;
    const uint32_t lp = st.lp;
    const uint32_t pos_mask = (1u << st.pb) - 1;
    const uint32_t lit_pos_mask = (1u << lp) - 1;

    const uint32_t ws_addr = stack_top_addr();
    st.workspace = ws_addr;
    uint32_t* const probs = target_ptr<uint32_t>(ws_addr);
    {
        const uint32_t count = literal + (768u << (lc + lp));
        uint32_t* w = probs;
        uint32_t* const w_end = probs + count;
        do *w++ = prob_init; while (w != w_end);
    }

    const uint8_t* in = target_ptr<const uint8_t>(st.read_pos);
    const uint8_t* const in_end = in + st.bytes_left;
    uint8_t* const out = target_ptr<uint8_t>(load_base);

    uint32_t code = 0;
    for (uint32_t i = 0; i < 5; ++i) {
        if (in == in_end) return lzma_data_error;
        code = (code << 8) | *in++;
    }
    uint32_t range = 0xFFFFFFFFu;

    uint32_t pos = 0;
    uint32_t prev = 0;
    uint32_t state_ = 0;
    uint32_t rep0 = 1, rep1 = 1, rep2 = 1, rep3 = 1;
    uint32_t bit;

    while (pos < size) {
        const uint32_t pos_state = pos & pos_mask;
        RC_BIT(probs + is_match + state_ * 16 + pos_state, bit);
        if (bit == 0) {
            uint32_t* const lit =
                probs + literal + 768 * (((pos & lit_pos_mask) << lc) + (prev >> (8 - lc)));
            uint32_t sym = 1;
            if (state_ >= 7) {
                // Matched literal: follow the byte at rep0 while the bits agree.
                uint32_t match_byte = out[pos - rep0];
                do {
                    const uint32_t match_bit = (match_byte >> 7) & 1;
                    match_byte <<= 1;
                    RC_BIT(lit + 256 + (match_bit << 8) + sym, bit);
                    sym = (sym << 1) | bit;
                    if (bit != match_bit) break;
                } while (sym < 256);
            }
            while (sym < 256) {
                RC_BIT(lit + sym, bit);
                sym = (sym << 1) | bit;
            }
            prev = sym - 256;
            out[pos++] = static_cast<uint8_t>(prev);
            state_ = state_ < 4 ? 0 : state_ < 10 ? state_ - 3 : state_ - 6;
            continue;
        }

        uint32_t* len_probs;
        RC_BIT(probs + is_rep + state_, bit);
        if (bit == 0) {
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            len_probs = probs + len_coder;
        } else {
            RC_BIT(probs + is_rep_g0 + state_, bit);
            if (bit == 0) {
                RC_BIT(probs + is_rep0_long + state_ * 16 + pos_state, bit);
                if (bit == 0) {
                    // Short rep: one byte from rep0.
                    if (pos == 0) goto data_error;
                    prev = out[pos - rep0];
                    out[pos++] = static_cast<uint8_t>(prev);
                    state_ = state_ < 7 ? 9 : 11;
                    continue;
                }
            } else {
                uint32_t dist;
                RC_BIT(probs + is_rep_g1 + state_, bit);
                if (bit == 0) {
                    dist = rep1;
                } else {
                    RC_BIT(probs + is_rep_g2 + state_, bit);
                    if (bit == 0) {
                        dist = rep2;
                    } else {
                        dist = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = dist;
            }
            len_probs = probs + rep_len_coder;
        }

        // Length, shared by matches and rep matches: 0..271.
        uint32_t len;
        {
            uint32_t* tree;
            uint32_t limit;
            RC_BIT(len_probs + len_choice, bit);
            if (bit == 0) {
                tree = len_probs + len_low + 8 * pos_state;
                limit = 8;
                len = 0;
            } else {
                RC_BIT(len_probs + len_choice2, bit);
                if (bit == 0) {
                    tree = len_probs + len_mid + 8 * pos_state;
                    limit = 8;
                    len = 8;
                } else {
                    tree = len_probs + len_high;
                    limit = 256;
                    len = 16;
                }
            }
            uint32_t m = 1;
            do {
                RC_BIT(tree + m, bit);
                m = (m << 1) | bit;
            } while (m < limit);
            len += m - limit;
        }

        if (len_probs == probs + len_coder) {
            // A new distance: pos slot, then its low bits.
            uint32_t* const slot_probs = probs + pos_slot + 64 * (len < 4 ? len : 3);
            uint32_t slot = 1;
            do {
                RC_BIT(slot_probs + slot, bit);
                slot = (slot << 1) | bit;
            } while (slot < 64);
            slot -= 64;

            uint32_t dist = slot;
            if (slot >= 4) {
                const uint32_t n = (slot >> 1) - 1;
                dist = (2 | (slot & 1)) << n;
                uint32_t* rev;
                uint32_t rev_bits;
                if (slot < 14) {
                    rev = probs + spec_pos + dist - slot - 1;
                    rev_bits = n;
                } else {
                    uint32_t direct = 0;
                    for (uint32_t i = n - 4; i != 0; --i) {
                        RC_NORMALISE();
                        range >>= 1;
                        uint32_t b = 0;
                        if (code >= range) {
                            code -= range;
                            b = 1;
                        }
                        direct = (direct << 1) | b;
                    }
                    dist += direct << 4;
                    rev = probs + align;
                    rev_bits = 4;
                }
                uint32_t m = 1;
                for (uint32_t i = 0; i < rev_bits; ++i) {
                    RC_BIT(rev + m, bit);
                    m = (m << 1) | bit;
                    dist += bit << i;
                }
            }
            rep0 = dist + 1;
            if (rep0 == 0) break;  // end-of-stream marker
            state_ = state_ < 7 ? 7 : 10;
        } else {
            state_ = state_ < 7 ? 8 : 11;
        }

        // Copy from the output already written; it is the dictionary.
        if (rep0 > pos) goto data_error;
        {
            uint32_t end = pos + len + 2;
            if (end > size) end = size;
            const uint8_t* src = out + (pos - rep0);
            uint8_t* dst = out + pos;
            uint8_t* const dst_end = out + end;
            do *dst++ = *src++; while (dst != dst_end);
            pos = end;
            prev = dst[-1];
        }
    }

    // Another bit would need a byte here: without one the stream was cut.
    if (range < top_value && in == in_end) return lzma_data_error;
    return lzma_ok;

data_error:
    return lzma_data_error;
}

#undef RC_BIT
#undef RC_NORMALISE

}  // namespace dunmere
