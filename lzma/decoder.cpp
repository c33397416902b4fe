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

// Decode one adaptive bit with the probability word *(PROB); runs ZERO or
// ONE after the update, so callers branch once on the bit.
#define RC_DECODE(PROB, ZERO, ONE)                         \
    do {                                                   \
        uint32_t* const p_ = (PROB);                       \
        const uint32_t v_ = *p_;                           \
        RC_NORMALISE();                                    \
        const uint32_t bound_ = (range >> prob_bits) * v_; \
        if (code < bound_) {                               \
            range = bound_;                                \
            *p_ = v_ + ((prob_one - v_) >> move_bits);     \
            ZERO;                                          \
        } else {                                           \
            range -= bound_;                               \
            code -= bound_;                                \
            *p_ = v_ - (v_ >> move_bits);                  \
            ONE;                                           \
        }                                                  \
    } while (0)

// The bit into BIT, and one step down a bit tree (M := 2 * M + bit).
#define RC_BIT(PROB, BIT) RC_DECODE(PROB, (BIT) = 0, (BIT) = 1)
#define RC_TREE_STEP(PROBS, M) RC_DECODE((PROBS) + (M), (M) <<= 1, (M) = ((M) << 1) | 1)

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
    // Literal context ((pos & (2^lp - 1)) << lc) + (prev >> (8 - lc)), as
    // one mask and one shift of (pos << 8 | prev).
    const uint32_t lit_mask = (0x100u << lp) - 1;
    const uint32_t lit_shift = 8 - lc;

    const uint32_t ws_addr = stack_top_addr();
    st.workspace = ws_addr;
    uint32_t* const probs = target_ptr<uint32_t>(ws_addr);
    {
        const uint32_t count = literal + (literal_size << (lc + lp));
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
    uint32_t len = 0;       // match length - 2
    uint32_t rep_kind = 0;  // 0 match, 1 rep0 .. 4 rep3

    while (pos < size) {
        const uint32_t pos_state = pos & pos_mask;
        // One bit-tree loop serves literals, lengths and pos slots (fewer
        // copies of the bit decoder in the code); `kind` says which.
        enum : uint32_t { tree_length, tree_slot };
        uint32_t kind;
        uint32_t* tree;
        uint32_t limit;
        uint32_t m;
        uint32_t* len_probs;

        RC_BIT(probs + is_match + state_ * 16 + pos_state, bit);
        if (bit == 0) {
            tree = probs + literal + literal_size * ((((pos << 8) | prev) & lit_mask) >> lit_shift);
            m = 1;
            if (state_ >= 7) {
                // Matched literal: follow the byte at rep0 while the bits agree.
                // Its bits, most significant first, move through 0x100.
                uint32_t match_byte = out[pos - rep0];
                do {
                    match_byte <<= 1;
                    const uint32_t match_bit = match_byte & 0x100;
                    // (goto, not break: the macro is a loop of its own)
                    RC_DECODE(tree + 0x100 + match_bit + m, { m <<= 1; if (match_bit) goto unmatched; },
                              { m = (m << 1) | 1; if (!match_bit) goto unmatched; });
                } while (m < 256);
            }
        unmatched:
            // A loop of its own: a fixed trip count predicts better than the
            // shared tree loop's exit.
            while (m < 256) RC_TREE_STEP(tree, m);
            prev = m - 256;
            out[pos++] = static_cast<uint8_t>(prev);
            state_ = state_ < 4 ? 0 : state_ < 10 ? state_ - 3 : state_ - 6;
            continue;
        }

        // IsRep, IsRepG0, IsRepG1 and IsRepG2 lie 12 words apart: walk them
        // until a 0 bit. rep_kind 0 is a match, 1..4 use rep0..rep3.
        rep_kind = 0;
        for (;;) {
            RC_BIT(probs + is_rep + 12 * rep_kind + state_, bit);
            if (bit == 0 || ++rep_kind == 4) break;
        }
        if (rep_kind == 0) {
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            len_probs = probs + len_coder;
            state_ = state_ < 7 ? 7 : 10;
        } else {
            if (rep_kind == 1) {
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
                if (rep_kind == 2) {
                    dist = rep1;
                } else {
                    if (rep_kind == 3) {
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
            state_ = state_ < 7 ? 8 : 11;
        }

        // Length: choice and choice2 are adjacent, then low, mid or high.
        len = 0;
        for (;;) {
            RC_BIT(len_probs + len_choice + len, bit);
            if (bit == 0 || ++len == 2) break;
        }
        if (len == 2) {
            tree = len_probs + len_high;
            limit = 256;
        } else {
            tree = len_probs + len_low + (len_mid - len_low) * len + 8 * pos_state;
            limit = 8;
        }
        len *= 8;
        m = 1;
        kind = tree_length;

    decode_tree:
        while (m < limit) RC_TREE_STEP(tree, m);
        m -= limit;
        if (kind == tree_length) {
            len += m;  // 0..271
            if (rep_kind != 0) goto copy;
            // A new distance: its pos slot first.
            tree = probs + pos_slot + 64 * (len < 4 ? len : 3);
            limit = 64;
            m = 1;
            kind = tree_slot;
            goto decode_tree;
        }

        {
            const uint32_t slot = m;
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
                    uint32_t direct_inv = ~0u;  // the bits, complemented
                    for (uint32_t i = n - 4; i != 0; --i) {
                        RC_NORMALISE();
                        // Without a branch: these bits are coin tosses. code
                        // stays below 2 * range, so the subtraction's top
                        // bit says code was below range.
                        range >>= 1;
                        code -= range;
                        const uint32_t below = 0u - (code >> 31);
                        code += range & below;
                        direct_inv = (direct_inv << 1) - below;
                    }
                    dist += ~direct_inv << 4;
                    rev = probs + align;
                    rev_bits = 4;
                }
                uint32_t r = 1;
                for (uint32_t i = 0; i < rev_bits; ++i) {
                    RC_BIT(rev + r, bit);
                    r = (r << 1) | bit;
                    dist += bit << i;
                }
            }
            rep0 = dist + 1;
            if (rep0 == 0) break;  // end-of-stream marker
        }

    copy:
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

#undef RC_TREE_STEP
#undef RC_BIT
#undef RC_DECODE
#undef RC_NORMALISE

}  // namespace dunmere
