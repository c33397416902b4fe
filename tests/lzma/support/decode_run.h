// Runs the loader's header reader and decoder on a payload in the host
// window, as the boot sequence would, and checks what every run must keep:
// no byte written at or past load_base + declared size, read_pos and
// bytes_left unchanged, the workspace address recorded, every probability
// within 31..2017 and nothing written past the workspace.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

#include "lzma/lzma_status.h"

namespace dunmere::testing {

struct decode_options {
    // Byte that fills the output range before the run, so that bytes the
    // decoder does not reach can be told apart.
    uint8_t fill = 0x5A;
    // Bytes checked past load_base + declared size.
    uint32_t guard_bytes = 4096;
    // Place the payload so that its last byte ends a page and the next page
    // is inaccessible: any read past the input faults.
    bool fence_input_end = false;
    // With the fence: how many of the payload's last bytes lie on the
    // inaccessible page (bytes that the decoder must leave unread).
    uint32_t unread_tail = 0;
};

struct decode_result {
    lzma_status header = lzma_ok;
    lzma_status status = lzma_ok;
    uint32_t declared_size = 0;
    std::vector<uint8_t> output;  // the declared range after the run
    // Empty when every invariant held; otherwise what broke.
    std::string broken;
};

decode_result run_decoder(const std::vector<uint8_t>& payload, const decode_options& opt = {});

}  // namespace dunmere::testing
