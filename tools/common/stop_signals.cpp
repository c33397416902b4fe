#include "tools/common/stop_signals.h"

#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

namespace dunmere::common {

namespace {

constexpr int max_clean_ups = 8;

struct clean_up {
    const on_stop* owner;
    on_stop::action fn;
    char arg[PATH_MAX];
};

// Changed only with the stop signals held, so the handler never sees a
// half-written entry.
clean_up clean_ups[max_clean_ups];
std::atomic<int> clean_up_count{0};

void on_stop_signal(int sig) {
    for (int i = clean_up_count.load() - 1; i >= 0; --i) clean_ups[i].fn(clean_ups[i].arg);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, nullptr);
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, sig);
    sigprocmask(SIG_UNBLOCK, &s, nullptr);
    raise(sig);
    _exit(128 + sig);
}

}  // namespace

const std::vector<int>& stop_signal_list() {
    static const std::vector<int> list = [] {
        std::vector<int> l = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGPIPE, SIGALRM,   SIGUSR1,
                              SIGUSR2, SIGXCPU,   SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT};
        for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) l.push_back(s);
        return l;
    }();
    return list;
}

const sigset_t& stop_signals() {
    static const sigset_t set = [] {
        sigset_t s;
        sigemptyset(&s);
        for (int sig : stop_signal_list()) sigaddset(&s, sig);
        return s;
    }();
    return set;
}

void install_stop_handler() {
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sa.sa_mask = stop_signals();  // a second stop signal waits for the first clean-up
    for (int sig : stop_signal_list()) {
        struct sigaction old;
        // A signal the runtime reserves (a debugger's, valgrind's) refuses
        // the query or the change; it is left as it is.
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
    signal(SIGXFSZ, SIG_IGN);
}

on_stop::on_stop(action fn, const std::string& arg) {
    if (arg.size() >= PATH_MAX) throw std::length_error(arg + ": too long for a clean-up on a stop signal");
    stop_signals_held held;
    const int n = clean_up_count.load();
    if (n == max_clean_ups) throw std::length_error("internal: too many clean-ups on a stop signal");
    clean_ups[n].owner = this;
    clean_ups[n].fn = fn;
    memcpy(clean_ups[n].arg, arg.c_str(), arg.size() + 1);
    clean_up_count = n + 1;
}

on_stop::~on_stop() {
    stop_signals_held held;
    // Scopes end newest first; should one not, the newer entries move down.
    const int n = clean_up_count.load();
    int i = 0;
    while (i < n && clean_ups[i].owner != this) ++i;
    for (; i + 1 < n; ++i) clean_ups[i] = clean_ups[i + 1];
    clean_up_count = n - 1;
}

stop_signals_held::stop_signals_held() { sigprocmask(SIG_BLOCK, &stop_signals(), &previous_); }
stop_signals_held::~stop_signals_held() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

void reset_stop_signals_in_child() noexcept {
    for (int sig : stop_signal_list()) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) signal(sig, SIG_DFL);
    }
}

}  // namespace dunmere::common
