// stdin, stdout and stderr of a host tool: never stood in for by a file
// the tool opens, and every write to them checked before the tool exits.
#pragma once

namespace dunmere::common {

// First thing in main: each of descriptors 0, 1 and 2 that is closed is
// opened on /dev/null, so that no file the tool opens later takes its
// number. Each is opened in the direction its stream is not used in (stdin
// write-only, stdout and stderr read-only), so that using a stream that
// was closed still fails, as it would have.
void guard_standard_descriptors() noexcept;

// Last thing before main returns: flushes and closes stdout, flushes
// stderr. When a write to either was lost (a full disk, a closed
// descriptor, a broken pipe with SIGPIPE ignored), says so on stderr as
// "TOOL: standard output: cannot write: REASON" where that still can be
// written, and returns false.
bool close_standard_streams(const char* tool);

}  // namespace dunmere::common
