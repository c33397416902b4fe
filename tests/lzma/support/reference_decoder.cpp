/*
 * Decodes a 13-byte header and the range-coded data behind it one bit at a time, to give a result
 * that another decoder can be compared with. reference_decode checks the header, sizes the output
 * and one flat table of probabilities, then loops over symbols until the size or an end marker is
 * reached. Its reads go through range_decoder, whose position, range and code carry over from each
 * read to the next. Running out of input and an illegal distance both throw input_exhausted, which
 * becomes lzma_data_error.
 */
#include "tests/lzma/support/reference_decoder.h"

#include <stdexcept>

namespace dunmere::testing {

namespace {

struct input_exhausted {};

struct range_decoder {
    const std::vector<uint8_t>& in;
    size_t pos;
    uint32_t range = 0xFFFFFFFFu;
    uint32_t code = 0;

    uint8_t next() {
        if (pos == in.size()) throw input_exhausted{};
        return in[pos++];
    }
    void normalise() {
        // One byte is enough: a bit leaves at least (2^24 >> 11) * 31 = 253952 of the range, and
        // eight more bits lift that above 2^24.
        if (range < (1u << 24)) {
            const uint8_t b = next();
            range <<= 8;
            code = (code << 8) + b;
        }
    }
    uint32_t bit(uint32_t& p) {
        normalise();
        const uint32_t bound = (range >> 11) * p;
        if (code < bound) {
            range = bound;
            // The shift rounds down, so from 1024 a probability stays within 31..2017 and neither
            // side of the split is ever empty.
            p += (2048 - p) >> 5;
            return 0;
        }
        range -= bound;
        code -= bound;
        p -= p >> 5;
        return 1;
    }
    uint32_t tree(uint32_t* probs, uint32_t n) {
        uint32_t m = 1;
        // The leading 1 makes m the node index: bits 1, 0, 1 take it through 3 and 6 to 13, and 13
        // - 8 = 5.
        for (uint32_t i = 0; i < n; ++i) m = 2 * m + bit(probs[m]);
        return m - (1u << n);
    }
    uint32_t reverse_tree(uint32_t* probs, uint32_t n) {
        uint32_t m = 1, value = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t b = bit(probs[m]);
            m = 2 * m + b;
            // The first bit read is the lowest: 1, 0, 0 gives 1, where tree would give 4.
            value += b << i;
        }
        return value;
    }
    uint32_t direct(uint32_t n) {
        uint32_t value = 0;
        for (uint32_t i = 0; i < n; ++i) {
            normalise();
            range >>= 1;
            uint32_t b = 0;
            if (!(code < range)) {
                code -= range;
                b = 1;
            }
            value = 2 * value + b;
        }
        return value;
    }
};

// Returns the length minus 2, 0..271. A coder takes 514 entries: 2 choice bits, two sets of 16 *
// 8, and 256.
uint32_t length(range_decoder& rc, uint32_t* coder, uint32_t pos_state) {
    if (rc.bit(coder[0]) == 0) return rc.tree(coder + 2 + 8 * pos_state, 3);
    if (rc.bit(coder[1]) == 0) return 8 + rc.tree(coder + 130 + 8 * pos_state, 3);
    return 16 + rc.tree(coder + 258, 8);
}

}  // namespace

reference_result reference_decode(const std::vector<uint8_t>& payload, uint8_t fill, uint32_t max_size) {
    if (payload.size() < 13) throw std::invalid_argument("payload shorter than its header");
    reference_result r;
    const uint32_t props = payload[0];
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i) size |= uint32_t(payload[5 + i]) << (8 * i);
    if (props >= 225) {
        r.status = lzma_props_error;
        return r;
    }
    const uint32_t lc = props % 9, lp = (props / 9) % 5, pb = props / 45;
    // Refused before the output is sized, so it stays empty.
    if (size == 0 || size > max_size) {
        r.status = lzma_data_error;
        return r;
    }
    std::vector<uint8_t>& out = r.output;
    out.assign(size, fill);
    // The two length coders at 818 and 1332 end at 1846, where the literal tables of 768 entries
    // start.
    std::vector<uint32_t> p(1846 + (768u << (lc + lp)), 1024);

    range_decoder rc{payload, 13};
    try {
        for (int i = 0; i < 5; ++i) rc.code = (rc.code << 8) + rc.next();
        uint32_t pos = 0, prev = 0, state = 0, rep0 = 1, rep1 = 1, rep2 = 1, rep3 = 1;
        while (pos < size) {
            const uint32_t ps = pos & ((1u << pb) - 1);
            if (rc.bit(p[state * 16 + ps]) == 0) {
                // With lc 1, lp 2, pos 6 and prev 0x80 this is (2 << 1) + 1 = 5.
                const uint32_t ctx = ((pos & ((1u << lp) - 1)) << lc) + (prev >> (8 - lc));
                uint32_t* lit = &p[1846 + 768 * ctx];
                uint32_t sym = 1;
                if (state >= 7) {
                    const uint32_t match_byte = out[pos - rep0];
                    // Bits follow the match byte's tables until one differs; the plain loop below
                    // then finishes the literal from the same sym.
                    for (int i = 7; i >= 0 && sym < 256; --i) {
                        const uint32_t mb = (match_byte >> i) & 1;
                        const uint32_t b = rc.bit(lit[256 + 256 * mb + sym]);
                        sym = 2 * sym + b;
                        if (b != mb) break;
                    }
                }
                while (sym < 256) sym = 2 * sym + rc.bit(lit[sym]);
                prev = sym - 256;
                out[pos++] = uint8_t(prev);
                state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
                continue;
            }
            uint32_t len;
            if (rc.bit(p[192 + state]) == 0) {
                rep3 = rep2;
                rep2 = rep1;
                rep1 = rep0;
                len = length(rc, &p[818], ps);
                const uint32_t slot = rc.tree(&p[432 + 64 * (len < 4 ? len : 3)], 6);
                uint32_t dist = slot;
                if (slot >= 4) {
                    const uint32_t n = (slot >> 1) - 1;
                    const uint32_t base = (2 + (slot & 1)) << n;
                    if (slot < 14) {
                        // Slot 4 has base 4, so the tree starts at p[687] and its root, m = 1, is
                        // p[688]; slot 13 ends at p[801].
                        dist = base + rc.reverse_tree(&p[688 + base - slot - 1], n);
                    } else {
                        dist = base + 16 * rc.direct(n - 4) + rc.reverse_tree(&p[802], 4);
                    }
                }
                rep0 = dist + 1;
                // A distance value of 0xFFFFFFFF wraps to 0 here; this must come before the copy,
                // which would read out[pos] itself.
                if (rep0 == 0) break;  // end-of-stream marker
                state = state < 7 ? 7 : 10;
            } else {
                if (rc.bit(p[204 + state]) == 0) {
                    if (rc.bit(p[240 + state * 16 + ps]) == 0) {
                        if (pos == 0) throw input_exhausted{};
                        prev = out[pos - rep0];
                        out[pos++] = uint8_t(prev);
                        state = state < 7 ? 9 : 11;
                        continue;
                    }
                } else {
                    uint32_t dist;
                    if (rc.bit(p[216 + state]) == 0) {
                        dist = rep1;
                    } else {
                        if (rc.bit(p[228 + state]) == 0) {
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
                state = state < 7 ? 8 : 11;
                len = length(rc, &p[1332], ps);
            }
            // Checked before copying, so a bad match leaves the output alone, and a later short
            // rep or matched literal can use rep0 unchecked.
            if (rep0 > pos) throw input_exhausted{};
            for (uint32_t k = len + 2; k != 0 && pos < size; --k, ++pos) out[pos] = out[pos - rep0];
            prev = out[pos - 1];
        }
        // Stands for one last normalisation: a byte must be there, but it is not consumed.
        if (rc.range < (1u << 24) && rc.pos == payload.size()) throw input_exhausted{};
    } catch (const input_exhausted&) {
        r.status = lzma_data_error;  // every failure: the output so far stays
    }
    return r;
}

}  // namespace dunmere::testing
