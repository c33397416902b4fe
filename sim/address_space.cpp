/*
 * Adds a planned allocation to the process's present mapped size and throws, with the figures in
 * MiB, if the sum would pass the soft RLIMIT_AS.
 */
#include "sim/address_space.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "sim/board.h"

namespace dunmere::sim {
namespace {

// The process's mapped bytes (VmSize), or 0 where /proc does not say.
uint64_t in_use() {
    FILE* f = std::fopen("/proc/self/statm", "re");
    if (!f) return 0;
    unsigned long long pages = 0;
    // The first field of statm is the total mapped size, counted in pages.
    const bool got = std::fscanf(f, "%llu", &pages) == 1;
    std::fclose(f);
    return got ? pages * uint64_t(sysconf(_SC_PAGESIZE)) : 0;
}

// Rounds up: 1 byte gives 1 MiB, 0 bytes give 0 MiB.
std::string mib_up(uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }

}  // namespace

void need_address_space(uint64_t more, const std::string& parts) {
    rlimit lim{};
    if (getrlimit(RLIMIT_AS, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return;
    const uint64_t now = in_use(), need = now + more;
    if (need <= lim.rlim_cur) return;
    // The need is rounded up and the limit down, so the message shows a need above the limit even
    // when one byte is lacking.
    throw simulator_error("not enough address space: the emulator needs about " + mib_up(need) + " (" + parts +
                          ", on top of the " + mib_up(now) + " in use) and the limit (ulimit -v) is " +
                          std::to_string(uint64_t(lim.rlim_cur) >> 20) + " MiB");
}

}  // namespace dunmere::sim
