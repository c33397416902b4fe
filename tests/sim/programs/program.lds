/* Test programs: linked for link_base, carried in a boot image that places
   them at load_base and enters them there, like the loader. */
#include "start/memory_map.h"

OUTPUT_FORMAT("elf32-tradbigmips")
OUTPUT_ARCH(mips)
ENTRY(boot_entry)

SECTIONS
{
    . = DUNMERE_LINK_BASE;
    .text : AT(DUNMERE_LOAD_BASE) {
        *(.text .text.*)
        . = ALIGN(DUNMERE_CACHE_LINE);
        image_end = .;
    }
    boot_entry = DUNMERE_LOAD_BASE;
    /DISCARD/ : {
        *(.MIPS.abiflags) *(.reginfo) *(.pdr) *(.comment) *(.gnu.attributes) *(.note .note.*)
    }
}
