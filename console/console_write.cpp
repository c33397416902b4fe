/*
 * Feeds a counted run to the UART byte by byte, adding a CR after each LF.
 */
#include "console/console.h"

namespace dunmere {

extern "C" void console_write(const char* text, int32_t length) {
    if (length == 1 && text[0] == '\0') return;  // end marker
    for (; length > 0; --length) {
        const signed char byte = static_cast<signed char>(*text++);
        // Byte 0xE9 goes out as 0xFFFFFFE9.
        uart_put_char(static_cast<uint32_t>(static_cast<int32_t>(byte)));
        if (byte == '\n') uart_put_char('\r');
    }
}

}  // namespace dunmere
