// Runs an external program from an argument vector (no shell), optionally
// in another working directory, and collects what it writes.
#pragma once
#include <string>
#include <vector>

namespace dunmere::image {

struct run_result {
    int status = -1;     // exit status; -1 when it could not start or died by a signal
    int signal = 0;      // the signal it died by, if it did
    std::string output;  // its stdout and stderr together
};

// "SIGXFSZ", "SIGRTMIN+3": a signal by name, for messages.
std::string signal_name(int sig);

// The child runs in a process group of its own with stdin from /dev/null,
// so that a stop signal stops it as a whole, before the tool's other clean-ups.
run_result run_program(const std::vector<std::string>& argv, const std::string& cwd = "");

// Runs it and throws refused with its output when it fails, naming the
// signal when it died by one.
void run_checked(const std::vector<std::string>& argv, const std::string& cwd = "");

}  // namespace dunmere::image
