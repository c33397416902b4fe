// Host side of the target mapping: the memory window that stands for the
// board's RAM, and helpers that place an image in it as the board would.
#pragma once
#include <stdint.h>
#include <vector>
#include "start/layout.h"

namespace dunmere::host {

// Zeroes the whole window (cheaply) and clears host_layout.
void reset_window();

// Host pointer for a target address inside the window.
inline uint8_t* at(uint32_t addr) { return target_ptr<uint8_t>(addr); }

void write_bytes(uint32_t addr, const uint8_t* data, uint32_t size);
void write_bytes(uint32_t addr, const std::vector<uint8_t>& data);
std::vector<uint8_t> read_bytes(uint32_t addr, uint32_t size);

// Where host tests put the payload unless they choose otherwise: as if the
// loader's code and messages took 0x1000 bytes.
constexpr uint32_t default_payload_start = link_base + 0x1000;

// Copies the payload to its link address and sets host_layout by the same
// placement rules as the linker script.
void place_payload(const std::vector<uint8_t>& payload, uint32_t start = default_payload_start);

// loader_state as the boot sequence has it before reading the header:
// zeroed as by the entry routine, then start_loader_state().
void prepare_state_for_header();

}  // namespace dunmere::host
