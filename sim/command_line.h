// dunmere-sim's command line: its usage text and the options it parses.
#pragma once
#include <string>

#include "sim/board.h"

namespace dunmere::sim {

// Events, UART accesses and console bytes kept for the report, each; the
// usage text and the README give the number.
constexpr uint32_t kept_per_list = 65536;

extern const char usage_text[];

struct command_line {
    options opt;
    bool json = false, full = false, help = false;
    std::string image, report_path;
};

// Throws common::usage_error. -h or --help anywhere (but as an option's
// value) asks for the usage text, whatever else the line holds.
command_line parse_command_line(int argc, char** argv);

}  // namespace dunmere::sim
