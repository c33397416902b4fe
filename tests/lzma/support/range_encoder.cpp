#include "tests/lzma/support/range_encoder.h"

#include <algorithm>
#include <stdexcept>

#include "lzma/decoder.h"
#include "start/memory_map.h"

namespace dunmere::testing {

using namespace dunmere::prob_workspace;

symbol_encoder::symbol_encoder(uint32_t lc, uint32_t lp, uint32_t pb)
    : lc_(lc), lp_(lp), pb_(pb), probs_(static_cast<size_t>(workspace_words(lc, lp)), prob_init) {}

// Holds bytes back while a carry could still change them. A top byte of 0xFF without a carry is
// only counted in cache_size_. With cache_ 0x12, cache_size_ 3 and a carry, the loop writes 0x13,
// 0x00, 0x00.
void symbol_encoder::shift_low() {
    if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
        const uint8_t carry = static_cast<uint8_t>(low_ >> 32);
        uint8_t temp = cache_;
        do {
            data_.push_back(static_cast<uint8_t>(temp + carry));
            temp = 0xFF;
        } while (--cache_size_ != 0);
        cache_ = static_cast<uint8_t>(low_ >> 24);
    }
    ++cache_size_;
    // Drops the top byte, which is now in cache_ or counted as pending, and also clears the carry
    // bit.
    low_ = (low_ & 0x00FFFFFFu) << 8;
}

// Keeps range_ at 2^24 or more between symbols, so that range_ >> 11 in bit() leaves enough
// precision. last_range_ keeps the value from before the shifts.
void symbol_encoder::normalise() {
    last_range_ = range_;
    while (range_ < (1u << 24)) {
        range_ <<= 8;
        shift_low();
    }
}

// prob is the chance of a 0 bit in 2048ths, and the 0 part lies at the bottom of the range. With
// range_ 0xFFFFFFFF and prob 1024, bound is 0x7FFFFC00, and a 0 bit moves prob to 1056.
void symbol_encoder::bit(uint32_t& prob, uint32_t b) {
    const uint32_t bound = (range_ >> 11) * prob;
    if (b == 0) {
        range_ = bound;
        prob += (2048 - prob) >> 5;
    } else {
        low_ += bound;
        range_ -= bound;
        prob -= prob >> 5;
    }
    normalise();
}

void symbol_encoder::direct_bits(uint32_t value, uint32_t count) {
    while (count--) {
        range_ >>= 1;
        if ((value >> count) & 1) low_ += range_;
        normalise();
    }
}

// Codes the highest bit first, with m holding a leading 1 and the bits so far. The value 5 in 3
// bits uses the probabilities at first + 1, + 3 and + 6; first + 0 is not used.
void symbol_encoder::tree(uint32_t first, uint32_t count, uint32_t value) {
    uint32_t m = 1;
    while (count--) {
        const uint32_t b = (value >> count) & 1;
        bit(probs_[first + m], b);
        m = (m << 1) | b;
    }
}

void symbol_encoder::reverse_tree(uint32_t first, uint32_t count, uint32_t value) {
    uint32_t m = 1;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t b = (value >> i) & 1;
        bit(probs_[first + m], b);
        m = (m << 1) | b;
    }
}

void symbol_encoder::literal(uint8_t byte) {
    const uint32_t pos = static_cast<uint32_t>(output_.size());
    const uint32_t prev = output_.empty() ? 0 : output_.back();
    bit(probs_[is_match + state_ * 16 + pos_state()], 0);
    // With lc 3, lp 0 and a previous byte of 0x41, ctx is 2, so the literal's probabilities start
    // 1536 entries into the table.
    const uint32_t ctx = ((pos & ((1u << lp_) - 1)) << lc_) + (prev >> (8 - lc_));
    const uint32_t lit = prob_workspace::literal + 768 * ctx;
    uint32_t sym = 1;
    if (state_ >= 7) {
        // After a match or rep, the byte at the latest distance helps to predict this one until
        // the first differing bit. If that distance reaches before the output, the index wraps and
        // at() throws.
        uint32_t match_byte = output_.at(pos - reps_[0]);
        bool agree = true;
        for (int i = 7; i >= 0; --i) {
            const uint32_t b = (byte >> i) & 1;
            if (agree) {
                const uint32_t mb = (match_byte >> i) & 1;
                bit(probs_[lit + 256 + (mb << 8) + sym], b);
                agree = (mb == b);
            } else {
                bit(probs_[lit + sym], b);
            }
            sym = (sym << 1) | b;
        }
    } else {
        tree(lit, 8, byte);
    }
    output_.push_back(byte);
    state_ = state_ < 4 ? 0 : state_ < 10 ? state_ - 3 : state_ - 6;
}

// Lengths 2 to 9 use the low tree, 10 to 17 the mid tree and 18 to 273 the high tree. Length 12
// gives v = 10 and is coded as 2 in the mid tree.
void symbol_encoder::length(uint32_t coder, uint32_t len) {
    const uint32_t v = len - 2;
    if (v < 8) {
        bit(probs_[coder + len_choice], 0);
        tree(coder + len_low + 8 * pos_state(), 3, v);
    } else if (v < 16) {
        bit(probs_[coder + len_choice], 1);
        bit(probs_[coder + len_choice2], 0);
        tree(coder + len_mid + 8 * pos_state(), 3, v - 8);
    } else {
        bit(probs_[coder + len_choice], 1);
        bit(probs_[coder + len_choice2], 1);
        tree(coder + len_high, 8, v - 16);
    }
}

// d is the distance minus 1. For d = 20 the top bit is 4 and the next bit 0, so slot is 8, n is 3,
// base is 16 and low is 4.
void symbol_encoder::distance(uint32_t d, uint32_t len) {
    const uint32_t lps = len - 2 < 4 ? len - 2 : 3;
    uint32_t slot;
    if (d < 4) {
        slot = d;
    } else {
        uint32_t top = 31;
        while (!((d >> top) & 1)) --top;
        slot = 2 * top + ((d >> (top - 1)) & 1);
    }
    tree(pos_slot + 64 * lps, 6, slot);
    if (slot < 4) return;
    const uint32_t n = (slot >> 1) - 1;
    const uint32_t base = (2 | (slot & 1)) << n;
    const uint32_t low = d - base;
    if (slot < 14) {
        reverse_tree(spec_pos + base - slot - 1, n, low);
    } else {
        // From d = 128 on, the middle bits are coded without probabilities, and only the last four
        // go through the align tree.
        direct_bits(low >> 4, n - 4);
        reverse_tree(align, 4, low & 15);
    }
}

void symbol_encoder::copy(uint32_t dist, uint32_t len) {
    if (!valid_ || dist > output_.size()) {
        valid_ = false;
        return;
    }
    // Copies byte by byte because source and target may overlap: distance 1 and length 4 repeats
    // the last byte four times.
    for (uint32_t i = 0; i < len; ++i) output_.push_back(output_[output_.size() - dist]);
}

void symbol_encoder::match(uint32_t dist, uint32_t len) {
    if (len < 2 || len > 273 || dist == 0) throw std::invalid_argument("match");
    const uint32_t st = state_;
    bit(probs_[is_match + st * 16 + pos_state()], 1);
    bit(probs_[is_rep + st], 0);
    length(len_coder, len);
    distance(dist - 1, len);
    // Shifted from the back so that no distance is overwritten before it has moved.
    reps_[3] = reps_[2];
    reps_[2] = reps_[1];
    reps_[1] = reps_[0];
    reps_[0] = dist;
    state_ = st < 7 ? 7 : 10;
    copy(dist, len);
}

// Coded directly because match() would need a distance of 2^32, which wraps to 0 and is refused
// there.
void symbol_encoder::end_marker() {
    bit(probs_[is_match + state_ * 16 + pos_state()], 1);
    bit(probs_[is_rep + state_], 0);
    length(len_coder, 2);
    distance(0xFFFFFFFFu, 2);
}

void symbol_encoder::rep(uint32_t index, uint32_t len) {
    if (len < 2 || len > 273 || index > 3) throw std::invalid_argument("rep");
    const uint32_t st = state_;
    bit(probs_[is_match + st * 16 + pos_state()], 1);
    bit(probs_[is_rep + st], 1);
    if (index == 0) {
        bit(probs_[is_rep_g0 + st], 0);
        bit(probs_[is_rep0_long + st * 16 + pos_state()], 1);
    } else {
        bit(probs_[is_rep_g0 + st], 1);
        if (index == 1) {
            bit(probs_[is_rep_g1 + st], 0);
        } else {
            bit(probs_[is_rep_g1 + st], 1);
            bit(probs_[is_rep_g2 + st], index == 3);
        }
        // Moves the chosen distance to the front: index 2 turns a, b, c, d into c, a, b, d.
        const uint32_t d = reps_[index];
        for (uint32_t i = index; i > 0; --i) reps_[i] = reps_[i - 1];
        reps_[0] = d;
    }
    length(rep_len_coder, len);
    state_ = st < 7 ? 8 : 11;
    copy(reps_[0], len);
}

void symbol_encoder::short_rep() {
    const uint32_t st = state_;
    bit(probs_[is_match + st * 16 + pos_state()], 1);
    bit(probs_[is_rep + st], 1);
    bit(probs_[is_rep_g0 + st], 0);
    bit(probs_[is_rep0_long + st * 16 + pos_state()], 0);
    state_ = st < 7 ? 9 : 11;
    copy(reps_[0], 1);
}

std::vector<uint8_t> symbol_encoder::finish(uint32_t declared_size) {
    for (int i = 0; i < 5; ++i) shift_low();
    // Sized once for header and data, so that no copy grows it.
    std::vector<uint8_t> s(13 + data_.size());
    s[0] = static_cast<uint8_t>((pb_ * 5 + lp_) * 9 + lc_);
    s[3] = 0x80;  // 8 MiB dictionary; the decoder ignores it
    for (int i = 0; i < 4; ++i) s[5 + i] = static_cast<uint8_t>(declared_size >> (8 * i));
    std::copy(data_.begin(), data_.end(), s.begin() + 13);
    return s;
}

}  // namespace dunmere::testing
