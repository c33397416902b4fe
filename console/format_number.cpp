#include "console/console.h"

namespace dunmere {

// Built backwards from buf[0] (digits, then sign, then fill) and turned
// round in place, so no second buffer is needed.
extern "C" int32_t format_number(char* buf, uint32_t value, uint32_t base, int32_t negative, int32_t width,
                                 int32_t left_adjust, char pad_char, int32_t upper_case) {
    const char letter = upper_case ? 'A' - 10 : 'a' - 10;
    int32_t n = 0;
    for (;;) {
        const uint32_t d = value % base;
        buf[n++] = static_cast<char>(d + (d < 10 ? '0' : letter));
        if (value < base) break;
        value /= base;
    }
    if (negative) buf[n++] = '-';

    const int32_t length = n < width ? width : n;
    if (left_adjust) pad_char = ' ';
    int32_t i = n;
    int32_t end = length;
    if (negative && pad_char == '0') {
        // Right-adjusted zero fill goes between sign and digits: the zeros
        // start where the sign stood and the sign moves to the far end
        // (the front, once reversed).
        --i;
        --end;
        buf[end] = '-';
    }
    for (; i < end; ++i) buf[i] = pad_char;

    int32_t hi = (left_adjust ? n : length) - 1;
    for (int32_t lo = 0; lo < hi; ++lo, --hi) {
        const char t = buf[lo];
        buf[lo] = buf[hi];
        buf[hi] = t;
    }
    return length;
}

}  // namespace dunmere
