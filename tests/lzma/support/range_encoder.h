// A small LZMA encoder for tests: it writes exactly the symbols a test asks
// for (literals, matches, rep matches, short reps, the end-of-stream marker)
// with the same adaptive model as the loader's decoder, so that edge cases
// become exact fixtures. It never searches for matches; it does not check
// that a symbol is legal, so tests can also write streams that must fail.
#pragma once
#include <stdint.h>
#include <vector>

namespace dunmere::testing {

class symbol_encoder {
public:
    symbol_encoder(uint32_t lc, uint32_t lp, uint32_t pb);

    void literal(uint8_t byte);
    // Match of distance dist (1 = the byte just written) and length 2..273.
    void match(uint32_t dist, uint32_t len);
    // Rep match with rep0..rep3 (index 0..3), length 2..273.
    void rep(uint32_t index, uint32_t len);
    void short_rep();
    void end_marker();

    // Flushes the range coder; returns the 13-byte header (declared size as
    // given) followed by the range-coded data.
    std::vector<uint8_t> finish(uint32_t declared_size);
    std::vector<uint8_t> finish() { return finish(static_cast<uint32_t>(output_.size())); }

    // What the decoder must produce for the symbols so far.
    const std::vector<uint8_t>& output() const { return output_; }
    uint32_t rep_distance(uint32_t index) const { return reps_[index]; }
    uint32_t state() const { return state_; }
    // Range after the last bit, before the encoder's normalisation: the
    // decoder's Range at its final check.
    uint32_t range_after_last_bit() const { return last_range_; }

private:
    void bit(uint32_t& prob, uint32_t b);
    void direct_bits(uint32_t value, uint32_t count);
    void tree(uint32_t first, uint32_t count, uint32_t value);
    void reverse_tree(uint32_t first, uint32_t count, uint32_t value);
    void length(uint32_t coder, uint32_t len);
    void distance(uint32_t dist_value, uint32_t len);
    void shift_low();
    void normalise();
    void copy(uint32_t dist, uint32_t len);
    uint32_t pos_state() const { return static_cast<uint32_t>(output_.size()) & ((1u << pb_) - 1); }

    uint32_t lc_, lp_, pb_;
    std::vector<uint32_t> probs_;
    uint64_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
    uint32_t last_range_ = 0xFFFFFFFFu;
    uint8_t cache_ = 0;
    uint64_t cache_size_ = 1;
    std::vector<uint8_t> data_;
    std::vector<uint8_t> output_;
    uint32_t state_ = 0;
    uint32_t reps_[4] = {1, 1, 1, 1};
    bool valid_ = true;  // output_ stays exact until an illegal symbol
};

}  // namespace dunmere::testing
