// libFuzzer target for the LZMA decoder.
//
// Input: byte 0 = properties byte (taken modulo 225), bytes 1..4 = declared
// size (little-endian), the rest = range-coded data. The harness builds the
// 13-byte header itself and runs header reader and decoder as the boot
// sequence would. Inaccessible pages sit right after the input, right before
// load_base, after the output range and after the workspace, so any access
// outside them faults; the few bytes between each range's end and its fence
// page hold a pattern that must survive. It also checks that the decoder
// leaves the loader_state words alone, does not write into its input, and
// keeps every probability within 31..2017, and for outputs up to 1 MiB that
// result and output equal those of a literal model of the format. Hangs show
// up as libFuzzer timeouts.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/window.h"
#include "lzma/decoder.h"
#include "lzma/stream_header.h"
#include "tests/lzma/support/reference_decoder.h"

using namespace dunmere;

namespace {

uint32_t page_size() {
    static const uint32_t p = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
    return p;
}

void protect(uint32_t addr, int prot) {
    if (mprotect(host::at(addr), page_size(), prot) != 0) {
        std::perror("mprotect");
        std::abort();
    }
}

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "decoder invariant broken: %s\n", what);
    std::abort();
}

constexpr uint8_t pattern = 0xA5;
constexpr uint8_t unreached = 0x3C;             // output bytes before the run
constexpr uint32_t model_limit = 1u << 20;      // sizes checked against the model
constexpr uint32_t input_end_fence = link_base + 0x00400000;  // input ends right below
constexpr uint32_t state_base = link_base + 0x00402000;        // state, stack, workspace

bool initialised = false;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5 || size > 0x100000) return -1;
    const uint32_t page = page_size();
    if (!initialised) {
        host::reset_window();
        protect(load_base - page, PROT_NONE);
        initialised = true;
    }

    // Payload: header + data, ending at the input fence.
    std::vector<uint8_t> payload(13 + (size - 5));
    payload[0] = static_cast<uint8_t>(data[0] % 225);
    payload[3] = 0x80;
    std::memcpy(&payload[5], data + 1, 4);
    std::memcpy(&payload[13], data + 5, size - 5);
    const uint32_t start = input_end_fence - static_cast<uint32_t>(payload.size());
    host::place_payload(payload, start);
    host_layout.loader_state = state_base;
    host_layout.stack_top = stack_top_for(state_base);
    host::prepare_state_for_header();
    if (read_stream_header() != lzma_ok) broken("header refused a valid properties byte");

    const loader_state_words before = state();
    const uint32_t declared = before.kernel_size;
    const bool refused = declared == 0 || declared > max_kernel_size;
    const uint32_t out_end = load_base + (refused ? 0 : declared);
    const uint32_t out_fence = align_up(out_end, page);
    std::memset(host::at(out_end), pattern, out_fence - out_end);

    const uint32_t ws = host_layout.stack_top;
    const uint32_t ws_end = ws + 4 * static_cast<uint32_t>(workspace_words(before.lc, before.lp));
    const uint32_t ws_fence = align_up(ws_end, page);
    std::memset(host::at(ws_end), pattern, ws_fence - ws_end);
    if (refused) *target_ptr<uint32_t>(ws) = 0;

    // Small outputs are also compared with the literal model of the format.
    const bool against_model = !refused && declared <= model_limit;
    if (against_model) std::memset(host::at(load_base), unreached, declared);

    protect(input_end_fence, PROT_NONE);
    if (out_fence != link_base) protect(out_fence, PROT_NONE);
    protect(ws_fence, PROT_NONE);

    const lzma_status r = decode_lzma_stream();

    protect(input_end_fence, PROT_READ | PROT_WRITE);
    if (out_fence != link_base) protect(out_fence, PROT_READ | PROT_WRITE);
    protect(ws_fence, PROT_READ | PROT_WRITE);

    if (r != lzma_ok && r != lzma_data_error) broken("result is neither ok nor data error");
    if (refused && r != lzma_data_error) broken("refused size decoded");
    const loader_state_words after = state();
    if (after.read_pos != before.read_pos || after.bytes_left != before.bytes_left) broken("input words changed");
    if (after.lc != before.lc || after.lp != before.lp || after.pb != before.pb ||
        after.kernel_size != before.kernel_size || after.kernel_addr != before.kernel_addr)
        broken("loader_state word changed");
    if (std::memcmp(host::at(start), payload.data(), payload.size()) != 0) broken("input written");
    for (uint32_t a = out_end; a < out_fence; ++a)
        if (*host::at(a) != pattern) broken("written past the declared size");
    for (uint32_t a = ws_end; a < ws_fence; ++a)
        if (*host::at(a) != pattern) broken("written past the workspace");
    if (refused) {
        if (after.workspace != before.workspace || *target_ptr<uint32_t>(ws) != 0) broken("refused size touched the workspace");
    } else {
        if (after.workspace != ws) broken("workspace address not recorded");
        const uint32_t* w = target_ptr<uint32_t>(ws);
        for (uint32_t i = 0; i < (ws_end - ws) / 4; ++i)
            if (w[i] < 31 || w[i] > 2017) broken("probability out of range");
    }
    if (against_model) {
        const testing::reference_result ref = testing::reference_decode(payload, unreached, max_kernel_size);
        if (ref.status != r) broken("result differs from the model");
        if (std::memcmp(host::at(load_base), ref.output.data(), declared) != 0) broken("output differs from the model");
    }
    return 0;
}
