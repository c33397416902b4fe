/*
 * Runs the decoder once in a freshly reset window and reports what it did to memory. Known
 * patterns go into the output range, the bytes after it and the words after the workspace; after
 * the run they are compared, and each mismatch adds a phrase to the result. The order matters: the
 * header must be read first, because the size and the lc and lp it yields decide where the
 * patterns go.
 */
#include "tests/lzma/support/decode_run.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "host/window.h"
#include "lzma/decoder.h"
#include "lzma/stream_header.h"

namespace dunmere::testing {

namespace {
constexpr uint8_t guard_fill = 0xA5;
constexpr uint32_t workspace_guard_words = 64;
constexpr uint32_t guard_word = 0xDEADBEEFu;
}  // namespace

decode_result run_decoder(const std::vector<uint8_t>& payload, const decode_options& opt) {
    decode_result r;
    host::reset_window();
    const uint32_t page = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
    uint32_t start = host::default_payload_start;
    uint32_t fence = 0;
    if (opt.fence_input_end) {
        // The readable bytes end exactly at the fence and the unread tail falls on the fenced
        // page. Adding a page before rounding keeps start above the default: with 4096-byte pages,
        // a page-aligned start and 100 readable bytes, the fence is start + 8192 and the payload
        // begins 100 bytes below it.
        const uint32_t readable = static_cast<uint32_t>(payload.size()) - opt.unread_tail;
        fence = align_up(start + readable + page, page);
        start = fence - readable;
    }
    host::place_payload(payload, start);
    if (fence) {
        // State, stack and workspace go above the fenced page.
        host_layout.loader_state = fence + 2 * page;
        host_layout.stack_top = stack_top_for(host_layout.loader_state);
    }
    host::prepare_state_for_header();
    r.header = read_stream_header();
    // A rejected header ends the run here, with declared_size 0, no output and an empty broken
    // string.
    if (r.header != lzma_ok) return r;

    const loader_state_words before = state();
    r.declared_size = before.kernel_size;
    const uint32_t out_room = max_kernel_size;
    const uint32_t size = before.kernel_size;
    // Fill the declared range (what fits below link_base) and the guard zone.
    const uint32_t filled = size < out_room ? size : out_room;
    std::memset(host::at(load_base), opt.fill, filled);
    // Clipped so that the guard stays below load_base + max_kernel_size. A size 100 bytes short of
    // the maximum gets a guard of 100 bytes, and the maximum itself gets none.
    const uint32_t guard_len = out_room - filled < opt.guard_bytes ? out_room - filled : opt.guard_bytes;
    if (guard_len) std::memset(host::at(load_base + filled), guard_fill, guard_len);

    const uint64_t words = workspace_words(before.lc, before.lp);
    uint32_t* const ws = target_ptr<uint32_t>(host_layout.stack_top);
    for (uint32_t i = 0; i < workspace_guard_words; ++i) ws[words + i] = guard_word;

    // Protected only around the decode: the payload had to be written first, and later runs need
    // the page writable again.
    if (fence && mprotect(host::at(fence), page, PROT_NONE) != 0) throw std::runtime_error("mprotect");
    r.status = decode_lzma_stream();
    if (fence) mprotect(host::at(fence), page, PROT_READ | PROT_WRITE);

    const loader_state_words after = state();
    std::string& b = r.broken;
    if (after.read_pos != before.read_pos) b += "read_pos changed; ";
    if (after.bytes_left != before.bytes_left) b += "bytes_left changed; ";
    if (after.lc != before.lc || after.lp != before.lp || after.pb != before.pb ||
        after.kernel_size != before.kernel_size || after.kernel_addr != before.kernel_addr)
        b += "other loader_state word changed; ";
    // For a refused size the checks turn round: the workspace must be untouched and the output
    // must still hold the fill byte.
    const bool refused = size == 0 || size > max_kernel_size;
    if (!refused) {
        if (after.workspace != host_layout.stack_top) b += "workspace address not recorded; ";
        for (uint64_t i = 0; i < words; ++i) {
            // The limits follow from the shift by 5: 32 falls to 31 and stays, since 31 >> 5 is 0,
            // and 2016 rises to 2017 and stays, since 2048 - 2017 is 31.
            if (ws[i] < 31 || ws[i] > 2017) {
                b += "probability " + std::to_string(i) + " out of range; ";
                break;
            }
        }
    } else if (after.workspace != 0 || ws[0] != 0) {
        b += "refused size touched the workspace; ";
    }
    for (uint32_t i = 0; i < workspace_guard_words; ++i)
        if (ws[words + i] != guard_word) {
            b += "written past the workspace; ";
            break;
        }
    const uint8_t* g = host::at(load_base + filled);
    for (uint32_t i = 0; i < guard_len; ++i)
        if (g[i] != guard_fill) {
            b += "written past the declared size; ";
            break;
        }
    if (refused) {
        const uint8_t* o = host::at(load_base);
        for (uint32_t i = 0; i < filled; ++i)
            if (o[i] != opt.fill) {
                b += "refused size wrote output; ";
                break;
            }
    }
    r.output = host::read_bytes(load_base, filled);
    return r;
}

}  // namespace dunmere::testing
