// Console text as the UART carries it.
#pragma once
#include <string>

namespace dunmere::testing {

// Every LF followed by the CR that console_write adds.
inline std::string wire(const std::string& text) {
    std::string out;
    for (char c : text) {
        out.push_back(c);
        if (c == '\n') out.push_back('\r');
    }
    return out;
}

// What a boot prints: the banner, then after the attribution line one of
// the three endings.
inline const std::string banner = "\n\nDunmere kernel loader for AR7XXX/AR9XXX\n";
inline const std::string good_tail = "Decompressing kernel... done!\nStarting kernel at 80060000...\n\n";
inline const std::string props_tail = "Incorrect LZMA stream properties!\n\nSystem halted!\n";
inline const std::string data_tail = "Decompressing kernel... failed, data error!\n\nSystem halted!\n";

}  // namespace dunmere::testing
