// How a host tool says that memory ran out: the usual cause is an
// address-space limit (ulimit -v), so that is named when one is set.
#pragma once
#include <string>

namespace dunmere::common {

// "out of memory", then ", under an address-space limit (ulimit -v) of N
// MiB" when the process has one.
std::string out_of_memory();

}  // namespace dunmere::common
