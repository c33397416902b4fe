// Room in the address space for what the emulator maps. Unicorn 2.0 maps a
// 1 GiB translation buffer, then the RAM, when the board maps its RAM, and
// does not hand a failed allocation back: for the buffer it prints its own
// line and ends the process, for a hook's table it crashes. Under a limit
// (`ulimit -v`, RLIMIT_AS) the board checks first, so that the tool can say
// what is missing and stop cleanly.
#pragma once
#include <cstdint>
#include <string>

namespace dunmere::sim {

// Unicorn 2.0's translation buffer; this version has no control of its size.
constexpr uint64_t translation_buffer_bytes = 1ull << 30;

// What the engine allocates besides, with a margin. Measured (a 64 MiB
// board): its start maps 2.9 MiB above buffer and RAM; after that, the
// image is read 1 MiB at a time, the boot of an 8 MiB image maps 4.8 MiB
// more, and a JSON report with full lists (65536 events) takes up to 7 MiB.
constexpr uint64_t start_room_bytes = 8ull << 20;  // the start, the image's reading, a usual image's hooks
constexpr uint64_t run_room_bytes = 16ull << 20;   // the run once the image is in, and its report

// Per code hook on a scanned word (Unicorn allocates a table for each;
// measured about 420 bytes).
constexpr uint64_t hook_room_bytes = 1024;

// Throws simulator_error when the address space in use now plus `more`
// would pass RLIMIT_AS; `parts` says what `more` is made of.
void need_address_space(uint64_t more, const std::string& parts);

}  // namespace dunmere::sim
