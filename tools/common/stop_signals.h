// The signals that stop a host tool early, and the clean-up that runs
// before the tool dies by one: both tools install the same handler, so that
// what a signal leaves behind does not depend on which tool it hits.
#pragma once
#include <signal.h>

#include <string>
#include <vector>

namespace dunmere::common {

// Every catchable signal whose default action ends the process (SIGHUP,
// SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU,
// SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT and the real-time signals),
// except those a fault of the process itself raises (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT): after such a fault no
// clean-up code can be trusted. SIGXFSZ is not one of them: it is ignored,
// so that a write past the file-size limit fails with EFBIG ("File too
// large") and is reported like any other write error.
const std::vector<int>& stop_signal_list();
const sigset_t& stop_signals();  // the same as a set

// At the start of main: catches every stop signal that whoever started the
// tool did not ignore (an ignored one stays ignored), and ignores SIGXFSZ.
// The handler runs the registered clean-ups, newest first, restores the
// signal's default action and raises it again, so that the caller sees
// what ended the tool.
void install_stop_handler();

// A clean-up for as long as the object lives: a plain function and a fixed
// text argument (a path, say). It runs inside the signal handler, so it
// must be async-signal-safe. Objects nest like scopes; at most eight at
// once. Throws std::length_error for an argument of PATH_MAX bytes or more.
class on_stop {
public:
    using action = void (*)(const char* arg) noexcept;
    on_stop(action fn, const std::string& arg);
    ~on_stop();
    on_stop(const on_stop&) = delete;
    on_stop& operator=(const on_stop&) = delete;
};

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

// In a forked child before exec (async-signal-safe): caught stop signals
// back to their default action, so that the parent's clean-up never runs in
// the child; ignored ones stay ignored, as exec keeps them. The signal mask
// is left to the caller.
void reset_stop_signals_in_child() noexcept;

}  // namespace dunmere::common
