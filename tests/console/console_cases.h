// Format cases for console_printf, shared by every program that checks the
// console: the host tests here and the runs of the MIPS code in the board
// simulator. Each case gives the format, its arguments, the exact bytes the
// UART must carry (each LF already followed by its CR) and whether the call
// ends in the fatal halt, in which case `uart` ends with the fatal message
// and nothing may follow it.
#pragma once
#include <stdint.h>

#include <string>
#include <variant>
#include <vector>

namespace dunmere::console_cases {

// An integer conversion's 32-bit word, or a string passed by its address.
using console_arg = std::variant<uint32_t, std::string>;

struct console_case {
    std::string name;    // for test output
    std::string format;  // may hold any byte but NUL (NUL ends it)
    std::vector<console_arg> args;
    std::string uart;    // exact bytes stored to the transmit holding register
    bool fatal;          // the call ends in the halt after "fatal error in lp_Print!"
};

inline const std::string fatal_message = "fatal error in lp_Print!";

namespace detail {
inline std::string rep(size_t n, char c) { return std::string(n, c); }
inline std::string literal_run(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
    return s;
}
inline std::string s(const char* p, size_t n) { return std::string(p, n); }  // literals holding NUL
}  // namespace detail

inline std::vector<console_case> cases() {
    using detail::literal_run;
    using detail::rep;
    using detail::s;
    const uint32_t m42 = static_cast<uint32_t>(-42);
    const std::string abc = "abc";
    return {
        // The one directive of the boot messages.
        {"starting_kernel", "Starting kernel at %08x...\n\n", {0x80060000u},
         "Starting kernel at 80060000...\n\r\n\r", false},
        {"banner_lines", "\n\nDunmere\n", {}, "\n\r\n\rDunmere\n\r", false},
        {"cr_lf_in_text", "a\r\nb\rc", {}, "a\r\n\rb\rc", false},
        {"high_bytes_literal", "\x80\xff\x7f", {}, "\x80\xff\x7f", false},

        {"empty", "", {}, "", false},
        {"percent_percent", "a%%b", {}, "a%b", false},
        {"width_flags_negative", "%5d|%-5d|%05d|%-05d", {m42, m42, m42, m42}, "  -42|-42  |-0042|-42  ", false},
        {"zero_then_minus_is_conversion", "%0-5d", {}, "-5d", false},
        {"minus_twice_is_conversion", "%--5d", {}, "-5d", false},
        {"long_flag_d", "%ld", {123u}, "123", false},
        {"long_flag_x", "%lx", {0xBEEFu}, "beef", false},
        {"long_flag_twice", "%lld", {}, "ld", false},
        {"long_flag_after_minus", "%-ld", {}, "ld", false},
        {"int_min", "%d", {0x80000000u}, "-2147483648", false},
        {"binary_all_ones", "%b", {0xFFFFFFFFu}, rep(32, '1'), false},
        {"binary_padded", "%08b", {5u}, "00000101", false},
        {"hex_zero", "%x", {0u}, "0", false},
        {"unsigned_max", "%u|%U", {0xFFFFFFFFu, 0xFFFFFFFFu}, "4294967295|4294967295", false},
        {"signed_positive", "%d|%D", {2147483647u, 7u}, "2147483647|7", false},
        {"upper_d_negative", "%D", {m42}, "-42", false},
        {"octal", "%o|%O|%-6o|", {8u, 511u, 511u}, "10|777|777   |", false},
        {"upper_b_no_conversion", "%B", {}, "B", false},
        {"hex_zero_pad", "%08x|%08X", {0x1Fu, 0x1Fu}, "0000001f|0000001F", false},
        {"hex_left_zero_flag", "%-08x|", {0xABu}, "ab      |", false},
        {"hex_digits", "%x %X", {0x89ABCDEFu, 0x01234567u}, "89abcdef 1234567", false},
        {"precision_ignored_number", "%5.3d", {7u}, "    7", false},
        {"precision_ignored_string", "%.3s", {std::string("abcdef")}, "abcdef", false},
        {"not_conversions", "%%|%5%|%y|% d|%+d|%#x|%*d", {}, "%|%|y| d|+d|#x|*d", false},
        {"high_byte_conversion", "%\x80|%-05.2\xff", {}, "\x80|\xff", false},
        {"no_argument_taken", "%%%5%%y% d%0-5d%--5d%lld%-ld%B|%d", {77u}, "%%y d-5d-5dldldB|77", false},
        {"dot_then_dot", "%5..d", {}, ".d", false},
        {"char", "%c", {0x41u}, "A", false},
        {"char_low_byte_only", "%c", {0xFFFFFF41u}, "A", false},
        {"char_widths", "%3c|%-3c|%03c", {0x41u, 0x41u, 0x41u}, "  A|A  |  A", false},
        {"char_nul_widths_0_1", "[%c%1c]", {0u, 0u}, "[]", false},
        {"char_nul_right", "%2c", {0u}, s(" \0", 2), false},
        {"char_nul_left", "%-2c", {0u}, s("\0 ", 2), false},
        {"char_high_byte", "%c", {0x80u}, "\x80", false},
        {"char_lf", "%c", {0x0Au}, "\n\r", false},
        {"char_lf_left", "%-3c|", {0x0Au}, "\n\r  |", false},
        {"string_widths", "%6s|%-6s|%06s|%2s", {abc, abc, abc, abc}, "   abc|abc   |   abc|abc", false},
        {"string_empty", "[%s][%1s]", {std::string(), std::string()}, "[][ ]", false},
        {"string_lf", "%s", {std::string("x\ny")}, "x\n\ry", false},
        {"string_256", "%s", {literal_run(256)}, literal_run(256), false},
        {"string_256_width_256", "%256s", {literal_run(256)}, literal_run(256), false},
        {"string_left_256", "%-256s|", {abc}, abc + rep(253, ' ') + "|", false},
        {"ends_after_percent", "abc%", {}, "abc", false},
        {"ends_after_minus", "abc%-", {}, "abc", false},
        {"ends_after_width", "abc%05", {}, "abc", false},
        {"ends_after_dot", "abc%5.", {}, "abc", false},
        {"ends_after_long", "abc%l", {}, "abc", false},
        {"ends_after_precision", "abc%-05.12", {}, "abc", false},
        {"literal_256", literal_run(256), {}, literal_run(256), false},
        {"literal_runs_split_by_directive", literal_run(256) + "%%" + literal_run(256), {},
         literal_run(256) + "%" + literal_run(256), false},
        {"width_256_blank", "%256d", {1u}, rep(255, ' ') + "1", false},
        {"width_256_zero", "%0256d", {1u}, rep(255, '0') + "1", false},
        {"width_256_negative_zero", "%0256d", {m42}, "-" + rep(253, '0') + "42", false},
        {"width_256_char", "%-256c", {0x41u}, "A" + rep(255, ' '), false},
        {"width_over_256_not_conversion", "%300y|%99999999999%", {}, "y|%", false},
        {"six_arguments", "%d %d %d %d %d %d", {1u, 2u, 3u, 4u, 5u, 6u}, "1 2 3 4 5 6", false},
        {"six_mixed_arguments", "%s%d%c%x%s%u", {abc, m42, 0x21u, 0xCAFEu, std::string("yz"), 0xFFFFFFFFu},
         "abc-42!cafeyz4294967295", false},

        // Fatal limits: what went out before, then the message, then nothing.
        {"literal_257", literal_run(257), {}, fatal_message, true},
        {"literal_257_after_field", "x%d" + literal_run(257), {5u}, "x5" + fatal_message, true},
        {"width_257_d", "%257d", {1u}, fatal_message, true},
        {"width_257_x", "%0257x", {1u}, fatal_message, true},
        {"width_257_b", "%-257b", {1u}, fatal_message, true},
        {"width_257_c", "%257c", {0x41u}, fatal_message, true},
        {"width_257_s", "%257s", {abc}, fatal_message, true},
        {"string_257", "%s", {literal_run(257)}, fatal_message, true},
        {"string_257_width_0_left", "ok %-s", {literal_run(300)}, "ok " + fatal_message, true},
        {"ab_width_300", "ab%300d", {1u}, "ab" + fatal_message, true},
        {"width_many_digits", "%0000000000000000000000000000000000000000000000000000000000257u", {1u},
         fatal_message, true},
        // 2^32 + 1 and 10^20: digits that would wrap round in 32 bits.
        {"width_wraps_32_bits", "[%4294967297d]", {1u}, "[" + fatal_message, true},
        {"width_huge", "%100000000000000000000c", {0x41u}, fatal_message, true},
        {"fatal_after_lines", "one\ntwo\n%257d", {1u}, "one\n\rtwo\n\r" + fatal_message, true},
    };
}

}  // namespace dunmere::console_cases
