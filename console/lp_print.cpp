#include "console/console.h"

#include "start/memory_map.h"

namespace dunmere {

// The console's two messages in the message table, end marker first. One
// numbered section each keeps that order whatever order the compiler emits
// them in (the linker script sorts the table by section name). Arrays, not
// string literals, so the linker cannot merge or move them.
#define CONSOLE_MESSAGE(name, order, text) \
    extern "C" const char name[sizeof(text)] \
        __attribute__((section(".messages.console." #order), aligned(DUNMERE_MESSAGE_ALIGN))) = text

CONSOLE_MESSAGE(msg_end_marker, 01, "");
CONSOLE_MESSAGE(msg_lp_print_fatal, 02, "fatal error in lp_Print!");

namespace {

constexpr int32_t field_max = DUNMERE_CONSOLE_FIELD_MAX;

// Each conversion character with its base; 0 for the two text conversions.
const unsigned char conversions[][2] = {
    {'b', 2}, {'d', 10}, {'D', 10}, {'o', 8}, {'O', 8}, {'u', 10},
    {'U', 10}, {'x', 16}, {'X', 16}, {'c', 0}, {'s', 0},
};
constexpr unsigned conversion_count = sizeof(conversions) / sizeof(conversions[0]);

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }

}  // namespace

extern "C" void lp_Print(const char* fmt, va_list ap) {
    char field[field_max];
    for (;;) {
        // Literal text goes out straight from the format, empty runs too.
        const char* run = fmt;
        while (*fmt != '%' && *fmt != '\0') ++fmt;
        if (fmt - run > field_max) goto fail;
        console_write(run, static_cast<int32_t>(fmt - run));
        if (*fmt == '\0') break;

        {
            ++fmt;
            if (*fmt == 'l') ++fmt;
            int32_t left_adjust = 0;
            if (*fmt == '-') {
                left_adjust = 1;
                ++fmt;
            }
            char pad_char = ' ';
            if (*fmt == '0') {
                pad_char = '0';
                ++fmt;
            }
            // Any width over the limit is fatal, so stop accumulating past
            // it rather than let a long digit string wrap to a small one.
            int32_t width = 0;
            for (; is_digit(*fmt); ++fmt)
                if (width <= field_max) width = width * 10 + (*fmt - '0');
            if (*fmt == '.')
                for (++fmt; is_digit(*fmt); ++fmt) {
                }

            const char conv = *fmt;
            if (conv == '\0') continue;  // format ends inside the directive: drop it
            ++fmt;

            unsigned k = 0;
            while (k < conversion_count && conversions[k][0] != static_cast<unsigned char>(conv)) ++k;
            if (k == conversion_count) {
                console_write(fmt - 1, 1);  // not a conversion: the character itself
                continue;
            }
            if (width > field_max) goto fail;

            const uint32_t base = conversions[k][1];
            int32_t length;
            if (base) {
                uint32_t value = va_arg(ap, uint32_t);
                int32_t negative = 0;
                if ((conv | 0x20) == 'd' && static_cast<int32_t>(value) < 0) {
                    value = 0u - value;
                    negative = 1;
                }
                length = format_number(field, value, base, negative, width, left_adjust, pad_char, conv == 'X');
            } else {
                char ch;
                const char* text = &ch;
                int32_t text_len = 1;
                if (conv == 'c') {
                    ch = static_cast<char>(va_arg(ap, uint32_t));
                } else {
                    text = va_arg(ap, const char*);
                    // Counting stops once the string is known to be too long.
                    for (text_len = 0; text_len <= field_max && text[text_len] != '\0'; ++text_len) {
                    }
                    if (text_len > field_max) goto fail;
                }
                length = width > text_len ? width : text_len;
                // Blanks throughout, then the text at the front or the back.
                for (int32_t i = 0; i < length; ++i) field[i] = ' ';
                char* dst = left_adjust ? field : field + (length - text_len);
                for (int32_t i = 0; i < text_len; ++i) dst[i] = text[i];
            }
            console_write(field, length);
        }
    }
    console_write(msg_end_marker, 1);
    return;

fail:
    // Every limit ends here, before anything of the run or field went out.
    console_write(msg_lp_print_fatal, sizeof(msg_lp_print_fatal) - 1);
    halt_loop();
}

extern "C" void console_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    lp_Print(fmt, ap);
    va_end(ap);
}

}  // namespace dunmere
