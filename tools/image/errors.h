// The two ways the image tool gives up: a refusal or failure (exit status 1)
// and a malformed command line (exit status 2).
#pragma once
#include <stdexcept>
#include <string>

namespace dunmere::image {

constexpr int exit_ok = 0;
constexpr int exit_refused = 1;
constexpr int exit_usage = 2;

struct refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "0x017a0000 (24772608)": the form in which values and limits are reported.
std::string hex_dec(unsigned long long value);

}  // namespace dunmere::image
