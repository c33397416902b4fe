/*
 * Records what loader code asks of the board instead of doing it. Register reads, stores and cache
 * operations append to one global event list in call order, and the console, store and cache views
 * are filtered from that list when asked for. The record outlives a test, so reset_board() has to
 * run before a fresh one. A halt sets a flag and throws, which ends the code under test.
 */
#include "host/board_double.h"

#include <cstdio>
#include <cstdlib>

#include "board/board.h"
#include "board/io.h"
#include "start/memory_map.h"

namespace dunmere {

namespace host {

board_record board;

void reset_board() { board = board_record{}; }

std::string board_record::console() const {
    std::string out;
    for (const board_event& e : events)
        if (e.kind == board_event::mmio_write && e.addr == uart_thr) out.push_back(static_cast<char>(e.value & 0xFF));
    return out;
}

std::vector<uint32_t> board_record::thr_stores() const {
    std::vector<uint32_t> out;
    for (const board_event& e : events)
        if (e.kind == board_event::mmio_write && e.addr == uart_thr) out.push_back(e.value);
    return out;
}

std::vector<std::pair<uint32_t, uint32_t>> board_record::cache_ops() const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const board_event& e : events)
        if (e.kind == board_event::cache_op) out.emplace_back(e.value, e.addr);
    return out;
}

}  // namespace host

uint32_t mmio_read32(uint32_t addr) {
    uint32_t value = 0;
    // The line status register plays back lsr_values first, then reports an empty transmitter, so
    // a loop polling for that ends. Other registers read as 0.
    if (addr == uart_lsr) {
        value = uart_lsr_thre;
        if (!host::board.lsr_values.empty()) {
            value = host::board.lsr_values.front();
            host::board.lsr_values.pop_front();
        }
    }
    host::board.events.push_back({host::board_event::mmio_read, addr, value});
    return value;
}

void mmio_write32(uint32_t addr, uint32_t value) {
    host::board.events.push_back({host::board_event::mmio_write, addr, value});
}

void cache_line_op(uint32_t op, uint32_t addr) {
    // The board runs any other operation as Hit_Invalidate_I; a host test
    // must not pass on code that asks for one.
    if (op != cache_hit_writeback_inv_d && op != cache_hit_invalidate_i) {
        std::fprintf(stderr, "cache_line_op: operation 0x%02x is neither Hit_Writeback_Inv_D nor Hit_Invalidate_I\n",
                     op);
        std::abort();
    }
    host::board.events.push_back({host::board_event::cache_op, addr, op});
}

extern "C" void halt_loop() {
    // Set before the throw, so the halt stays on record after the test has caught it.
    host::board.halted = true;
    throw host::halted{};
}

}  // namespace dunmere
