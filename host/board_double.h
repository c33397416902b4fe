// Test doubles for the board: they record every register access, cache
// operation and halt that loader code asks for.
#pragma once
#include <stdint.h>
#include <deque>
#include <string>
#include <vector>

#include "board/io.h"

namespace dunmere::host {

struct board_event {
    enum kind_t { mmio_read, mmio_write, cache_op } kind;
    uint32_t addr;   // register address, or cache line address
    uint32_t value;  // value read or stored, or the cache operation
    bool operator==(const board_event&) const = default;
};

// Thrown by the halt double, so a test regains control where the board
// would spin.
struct halted {};

struct board_record {
    std::vector<board_event> events;
    // Values the line status register returns, in order; once used up it
    // reads as "transmit holding register empty".
    std::deque<uint32_t> lsr_values;

    bool halted = false;

    // Low 8 bits of every store to the transmit holding register.
    std::string console() const;
    // Each 32-bit value stored to the transmit holding register.
    std::vector<uint32_t> thr_stores() const;
    // Cache operations as (operation, line address), in order.
    std::vector<std::pair<uint32_t, uint32_t>> cache_ops() const;
};

extern board_record board;

// Forgets everything recorded.
void reset_board();

}  // namespace dunmere::host
