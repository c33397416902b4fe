/* Link layout of the raw loader image at link_base: startup first, the rest
   of the code, the message table, then the payload stream. The addresses
   past the image follow the placement rules of start/memory_map.h. */
#include "start/memory_map.h"

OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(startup)

SECTIONS
{
    . = DUNMERE_LINK_BASE;

    .text : {
        KEEP(*(.text.entry))
        *(.text .text.*)
        *(.rodata .rodata.*)
    }

    .messages ALIGN(DUNMERE_MESSAGE_ALIGN) : {
        messages_start = .;
        KEEP(*(SORT_BY_NAME(.messages.console*)))
        KEEP(*(SORT_BY_NAME(.messages.boot*)))
        messages_end = .;
    }

    .payload ALIGN(DUNMERE_PAYLOAD_ALIGN) : {
        payload_start = .;
        KEEP(*(.payload))
        payload_end = .;
    }

    loader_state = ALIGN(payload_end, DUNMERE_STATE_ALIGN);
    stack_top = loader_state + DUNMERE_STATE_SIZE + DUNMERE_STACK_SIZE;

    /* Nothing writable or constructed may reach the image: no section is
       loaded besides the three above, and nothing runs before startup. */
    .forbidden (NOLOAD) : {
        *(.data .data.* .sdata .sdata.* .lit4 .lit8)
        *(.bss .bss.* .sbss .sbss.* COMMON .scommon)
        *(.got .got.* .init_array* .fini_array* .ctors* .dtors* .init .fini)
    }

    /DISCARD/ : {
        *(.MIPS.abiflags) *(.reginfo) *(.MIPS.options) *(.pdr) *(.comment)
        *(.note .note.*) *(.eh_frame .eh_frame_hdr .gcc_except_table)
        *(.gnu.attributes) *(.mdebug.*) *(.gnu.linkonce.*)
    }
}

ASSERT(startup == DUNMERE_LINK_BASE, "startup must be the first byte of the image")
ASSERT(SIZEOF(.forbidden) == 0, "the loader must have no .data, .bss, .got or constructors")
ASSERT(payload_start % DUNMERE_PAYLOAD_ALIGN == 0, "payload_start must be 4-byte aligned")
ASSERT(loader_state % DUNMERE_STATE_ALIGN == 0, "loader_state must be 32-byte aligned")
/* The entry routine's cache pass stops when its line address equals
   loader_state: it must be a line boundary, or the pass never ends. */
ASSERT(loader_state % DUNMERE_CACHE_LINE == 0, "loader_state must start a cache line")
ASSERT(payload_end - payload_start >= 13, "the payload must hold at least the 13-byte stream header")
ASSERT(loader_state - DUNMERE_LINK_BASE <= DUNMERE_LINK_BASE - DUNMERE_LOAD_BASE,
       "image too large: the relocation copy would overwrite itself")
