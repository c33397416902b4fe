// The two ways the image tool gives up: a refusal or failure (exit status 1)
// and a malformed command line (exit status 2). The exception types and the
// reporting form are the host library's, shared with dunmere-sim.
#pragma once
#include "tools/common/errors.h"
#include "tools/common/numbers.h"

namespace dunmere::image {

constexpr int exit_ok = 0;
constexpr int exit_refused = 1;
constexpr int exit_usage = 2;

using common::refused;
using common::usage_error;

// "0x017a0000 (24772608)": the form in which values and limits are reported.
using common::hex_dec;

}  // namespace dunmere::image
