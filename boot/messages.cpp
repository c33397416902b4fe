#include "boot/messages.h"

#include "start/memory_map.h"

// One numbered section per message keeps the table in this order whatever
// order the compiler emits them in (the linker script sorts by name).
#define BOOT_MESSAGE(name, order, text) \
    extern "C" const char name[sizeof(text)] \
        __attribute__((section(".messages.boot." #order), aligned(DUNMERE_MESSAGE_ALIGN))) = text

namespace dunmere {

BOOT_MESSAGE(msg_banner, 03, "\n\nDunmere kernel loader for AR7XXX/AR9XXX\n");
BOOT_MESSAGE(msg_attribution, 04, "Freestanding LZMA kernel unpacker for MIPS32 boards\n");
BOOT_MESSAGE(msg_props_error, 05, "Incorrect LZMA stream properties!\n");
BOOT_MESSAGE(msg_halted, 06, "\nSystem halted!\n");
BOOT_MESSAGE(msg_decompressing, 07, "Decompressing kernel... ");
BOOT_MESSAGE(msg_done, 08, "done!\n");
BOOT_MESSAGE(msg_failed, 09, "failed, ");
BOOT_MESSAGE(msg_data_error, 10, "data error!\n");
BOOT_MESSAGE(msg_starting, 11, "Starting kernel at %08x...\n\n");

}  // namespace dunmere
