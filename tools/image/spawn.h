// Runs an external program from an argument vector (no shell), optionally
// in another working directory, and collects what it writes.
#pragma once
#include <signal.h>

#include <string>
#include <vector>

namespace dunmere::image {

struct run_result {
    int status = -1;     // exit status; -1 when it could not start or died by a signal
    std::string output;  // its stdout and stderr together
};

// The child runs in a process group of its own with stdin from /dev/null,
// so that it can be stopped as a whole (stop_running_child).
run_result run_program(const std::vector<std::string>& argv, const std::string& cwd = "");

// Runs it and throws refused with its output when it fails.
void run_checked(const std::vector<std::string>& argv, const std::string& cwd = "");

// The signals that end a build early; the build cleans up after each.
inline constexpr int stop_signal_numbers[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};
const sigset_t& stop_signals();  // the same as a set

// Holds the stop signals back for its lifetime; one that arrives meanwhile
// is delivered when it ends. For steps that must not be cut in half.
class stop_signals_held {
public:
    stop_signals_held();
    ~stop_signals_held();
    stop_signals_held(const stop_signals_held&) = delete;
    stop_signals_held& operator=(const stop_signals_held&) = delete;

private:
    sigset_t previous_;
};

// For signal handlers (async-signal-safe): kills the process group of the
// program that run_program is running, if any, and waits until it is gone.
void stop_running_child() noexcept;

}  // namespace dunmere::image
