// Runs an external program from an argument vector (no shell), optionally
// in another working directory, and collects what it writes.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "tools/image/errors.h"

namespace dunmere::image {

struct run_result {
    int status = -1;     // exit status; -1 when it could not start or died by a signal
    int signal = 0;      // the signal it died by, if it did
    std::string output;  // its stdout and stderr together
    int start_errno = 0;  // why it could not be started (a pipe, fork, chdir or exec that failed)
};

// "SIGXFSZ", "SIGRTMIN+3": a signal by name, for messages.
std::string signal_name(int sig);

// The child runs in a process group of its own with stdin from /dev/null,
// so that a stop signal stops it as a whole, before the tool's other
// clean-ups, and in the C locale, so that what it says is in the tool's
// language and its error texts can be recognised.
run_result run_program(const std::vector<std::string>& argv, const std::string& cwd = "");

// A program that failed: the message names it, its arguments and how it
// ended, with its output (trailing blank lines trimmed) after that.
struct child_failed : refused {
    child_failed(const std::string& message, run_result result_) : refused(message), result(std::move(result_)) {}
    run_result result;
};

// Runs it and throws child_failed when it fails, naming the signal when it
// died by one, or refused when it could not be started. What a program that succeeds says goes to stderr after a
// line of the tool's own that names it.
void run_checked(const std::vector<std::string>& argv, const std::string& cwd = "");

}  // namespace dunmere::image
