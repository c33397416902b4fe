// How the host tools give up: a refusal of an input file or value, and a
// malformed command line. Each tool maps them to its own exit statuses.
#pragma once
#include <stdexcept>

namespace dunmere::common {

struct refused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct usage_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace dunmere::common
