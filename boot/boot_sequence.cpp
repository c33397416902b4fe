/*
 * Runs the boot from banner to unpacked kernel and yields the address to enter. The loader state
 * must be set before the header is read, and the header before decoding. Either failure ends in
 * halt_after.
 */
#include "boot/boot_sequence.h"

#include "board/board.h"
#include "boot/messages.h"
#include "console/console.h"
#include "lzma/decoder.h"
#include "lzma/stream_header.h"

namespace dunmere {

namespace {
[[noreturn]] void halt_after(const char* message) {
    console_printf(message);
    console_printf(msg_halted);
    halt_loop();
}
}  // namespace

extern "C" uint32_t boot_sequence() {
    console_printf(msg_banner);
    console_printf(msg_attribution);

    loader_state_words& s = start_loader_state();

    if (read_stream_header() != lzma_ok) halt_after(msg_props_error);

    console_printf(msg_decompressing);
    if (decode_lzma_stream() != lzma_ok) {
        console_printf(msg_failed);
        halt_after(msg_data_error);
    }
    console_printf(msg_done);

    // One read of each word: the same address is synced, printed and entered.
    const uint32_t kernel_addr = s.kernel_addr;
    const uint32_t kernel_size = s.kernel_size;
    // The kernel was written as data, so it must leave the data cache before it is fetched as
    // instructions.
    sync_cache_range(kernel_addr, kernel_size);
    console_printf(msg_starting, kernel_addr);
    return kernel_addr;
}

}  // namespace dunmere
