/*
 * Backs the target's address range with one lazily mapped block of host memory and lays out a
 * payload in it. The block is mapped once and keeps its host address; reset_window() empties it,
 * and place_payload() copies a payload in and fills host_layout. place_payload() does not clear
 * what was written earlier, so a test that needs zeroed memory calls reset_window() first.
 */
#include "host/window.h"

#include <sys/mman.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boot/boot_sequence.h"

namespace dunmere {

uint8_t* host_window_base = nullptr;
host_layout_values host_layout = {};

void host_window_fault(uint32_t addr) {
    std::fprintf(stderr, "target address 0x%08X lies outside the host window 0x%08X..0x%08X\n", addr,
                 host_window_low, host_window_high);
    std::abort();
}

namespace host {

namespace {
constexpr size_t window_size = size_t(host_window_high) - host_window_low;

void map_window() {
    if (host_window_base) return;
    // Lazily backed: untouched pages cost nothing and read as zero.
    void* p = mmap(nullptr, window_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
        std::perror("mmap host window");
        std::abort();
    }
    host_window_base = static_cast<uint8_t*>(p);
}
}  // namespace

void reset_window() {
    map_window();
    // Drops every page written so far; they read back as zero.
    if (madvise(host_window_base, window_size, MADV_DONTNEED) != 0) std::memset(host_window_base, 0, window_size);
    host_layout = {};
}

void write_bytes(uint32_t addr, const uint8_t* data, uint32_t size) {
    // An empty range has to leave here: addr + size - 1 would be the byte before addr, which can
    // lie outside the window.
    if (size == 0) return;
    at(addr + size - 1);  // bounds check of the last byte
    std::memcpy(at(addr), data, size);
}

void write_bytes(uint32_t addr, const std::vector<uint8_t>& data) {
    write_bytes(addr, data.data(), static_cast<uint32_t>(data.size()));
}

std::vector<uint8_t> read_bytes(uint32_t addr, uint32_t size) {
    std::vector<uint8_t> out(size);
    if (size) {
        at(addr + size - 1);
        std::memcpy(out.data(), at(addr), size);
    }
    return out;
}

void place_payload(const std::vector<uint8_t>& payload, uint32_t start) {
    map_window();
    write_bytes(start, payload);
    host_layout.payload_start = start;
    host_layout.payload_end = start + static_cast<uint32_t>(payload.size());
    // Each position follows from the one before: the state from the payload's end, the stack top
    // from the state.
    host_layout.loader_state = state_start_for(host_layout.payload_end);
    host_layout.stack_top = stack_top_for(host_layout.loader_state);
}

void prepare_state_for_header() {
    // The zeroing comes first; the other way round it would wipe what start_loader_state() sets.
    state() = {};  // as the entry routine leaves it
    start_loader_state();
}

}  // namespace host
}  // namespace dunmere
