// Console output over the board's UART character output: counted runs with LF -> LF CR,
// the number formatter and the format interpreter behind console_printf.
// Text moves as counted runs (start and length); no field carries a NUL.
#pragma once
#include <stdarg.h>
#include <stdint.h>

#include "board/board.h"  // uart_put_char

namespace dunmere {
extern "C" {

// Largest literal run or field that lp_Print writes; also its buffer size.
#define DUNMERE_CONSOLE_FIELD_MAX 256

// The console's part of the message table. The end marker is a one-byte
// NUL run: lp_Print writes it last in every call, console_write drops it.
extern const char msg_end_marker[1];
extern const char msg_lp_print_fatal[25];  // "fatal error in lp_Print!", written as its 24 characters

// Sends length bytes of text through uart_put_char, each byte widened as a
// signed 8-bit value, each LF followed by a CR. Sends nothing for the end
// marker (length 1, byte NUL) or for a length of 0 or below; in those cases
// no byte beyond the marker test is read.
void console_write(const char* text, int32_t length);

// Renders value in base (at least 2) at the start of buf, with '-' in front
// when negative is non-zero, padded to width: with pad_char in front, or
// with blanks behind when left_adjust is non-zero (a '0' pad goes between
// the sign and the digits). Writes only the field, no NUL; returns its
// length, max(width, digits + sign).
int32_t format_number(char* buf, uint32_t value, uint32_t base, int32_t negative, int32_t width,
                      int32_t left_adjust, char pad_char, int32_t upper_case);

// The format interpreter: flags 'l' (no effect), '-', '0'; a decimal width;
// a precision that is skipped; conversions b d D o O u U x X c s. Any other
// conversion character is written as itself. A literal run, width or string
// over 256 characters prints "fatal error in lp_Print!" and halts.
void lp_Print(const char* fmt, va_list ap);

// Formatted print: one 32-bit argument per integer conversion, a string
// address per 's'.
void console_printf(const char* fmt, ...);

}
}  // namespace dunmere
