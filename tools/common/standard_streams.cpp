#include "tools/common/standard_streams.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace dunmere::common {

void guard_standard_descriptors() noexcept {
    const int unused_direction[3] = {O_WRONLY, O_RDONLY, O_RDONLY};
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number: this one, since those below it are open.
        const int got = open("/dev/null", unused_direction[fd] | O_NOCTTY);
        if (got >= 0 && got != fd) close(got);
    }
}

namespace {

constexpr int earlier_failure = -1;  // the stream knows a write failed, not why

// 0 when everything written to the stream reached its descriptor.
int flush_error(FILE* f) {
    const bool failed_before = ferror(f);
    errno = 0;
    if (fflush(f) != 0) return errno ? errno : earlier_failure;
    return failed_before ? earlier_failure : 0;
}

}  // namespace

bool close_standard_streams(const char* tool) {
    int out = flush_error(stdout);
    errno = 0;
    if (fclose(stdout) != 0 && !out) out = errno ? errno : earlier_failure;
    if (out)
        fprintf(stderr, "%s: standard output: cannot write: %s\n", tool,
                out == earlier_failure ? "a write failed" : strerror(out));
    const int err = flush_error(stderr);
    return !out && !err;
}

}  // namespace dunmere::common
