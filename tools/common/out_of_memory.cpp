#include "tools/common/out_of_memory.h"

#include <sys/resource.h>

namespace dunmere::common {

std::string out_of_memory() {
    std::string s = "out of memory";
    struct rlimit lim;
    if (getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
        s += ", under an address-space limit (ulimit -v) of " + std::to_string(lim.rlim_cur >> 20) + " MiB";
    return s;
}

}  // namespace dunmere::common
