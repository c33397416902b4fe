#include "tools/image/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <utility>

#include "tools/common/stop_signals.h"
#include "tools/image/errors.h"

namespace dunmere::image {

using common::stop_signals_held;

namespace {

// The child being run; 0 when none. Read by signal handlers.
std::atomic<pid_t> running_child{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

// On a stop signal (async-signal-safe): kills the process group of the
// program being run, if any, and waits until it is gone.
void stop_running_child(const char*) noexcept {
    const pid_t pid = running_child.exchange(0);
    if (pid <= 0) return;
    // The whole group: a wrapper script's own children included.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    int st;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
}

// What a child said, without the blank lines and spaces it ends with.
std::string trimmed_output(const std::string& output) {
    const size_t end = output.find_last_not_of(" \t\r\n");
    return end == std::string::npos ? "" : output.substr(0, end + 1);
}

}  // namespace

std::string signal_name(int sig) {
    const char* abbrev = sigabbrev_np(sig);
    if (abbrev) return std::string("SIG") + abbrev;
    if (sig >= SIGRTMIN && sig <= SIGRTMAX) return "SIGRTMIN+" + std::to_string(sig - SIGRTMIN);
    return "signal " + std::to_string(sig);
}

run_result run_program(const std::vector<std::string>& argv, const std::string& cwd) {
    run_result r;
    // A stop signal takes the child with it, before any other clean-up.
    const common::on_stop stop_child(stop_running_child, "");
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The environment as it is, with LC_ALL=C in place of any LC_ALL.
    std::string c_locale = "LC_ALL=C";
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (strncmp(*e, "LC_ALL=", 7) != 0) env.push_back(*e);
    env.push_back(c_locale.data());
    env.push_back(nullptr);

    // The child's output, and the errno of a start that failed: the second
    // pipe closes unwritten when exec succeeds.
    int pipefd[2], startfd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) {
        r.start_errno = errno;
        return r;
    }
    if (pipe2(startfd, O_CLOEXEC) != 0) {
        r.start_errno = errno;
        close(pipefd[0]);
        close(pipefd[1]);
        return r;
    }
    pid_t pid;
    {
        // No stop signal between fork and running_child knowing the child.
        stop_signals_held held;
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            common::reset_stop_signals_in_child();
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (null_fd >= 0) dup2(null_fd, 0);
            dup2(pipefd[1], 1);
            dup2(pipefd[1], 2);
            if (cwd.empty() || chdir(cwd.c_str()) == 0) execvpe(args[0], args.data(), env.data());
            const int e = errno;
            (void)!write(startfd[1], &e, sizeof e);
            _exit(127);
        }
        if (pid > 0) {
            setpgid(pid, pid);  // also here, so that the group exists before anyone signals it
            running_child = pid;
        }
    }
    if (pid < 0) {
        r.start_errno = errno;
        for (int fd : {pipefd[0], pipefd[1], startfd[0], startfd[1]}) close(fd);
        return r;
    }
    close(pipefd[1]);
    close(startfd[1]);
    char buf[4096];
    for (;;) {
        const ssize_t n = read(pipefd[0], buf, sizeof buf);
        if (n > 0) r.output.append(buf, size_t(n));
        else if (n == 0 || errno != EINTR) break;
    }
    close(pipefd[0]);
    int e = 0;
    while (read(startfd[0], &e, sizeof e) < 0 && errno == EINTR) {
    }
    r.start_errno = e;
    close(startfd[0]);
    // Wait without reaping, so that the pid cannot be reused while a
    // handler may still signal it; then forget it and reap.
    siginfo_t info;
    while (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    {
        stop_signals_held held;
        running_child = 0;
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    else if (WIFSIGNALED(st)) r.signal = WTERMSIG(st);
    return r;
}

void run_checked(const std::vector<std::string>& argv, const std::string& cwd) {
    run_result r = run_program(argv, cwd);
    if (r.start_errno)
        throw refused("cannot run " + argv[0] + ": " + strerror(r.start_errno) +
                      (r.start_errno == ENOENT ? " (is the cross toolchain installed? CROSS_COMPILE chooses its prefix)"
                                               : ""));
    const std::string said = trimmed_output(r.output);
    if (r.status == 0) {
        // A lost write here is caught before the outputs are committed.
        if (!said.empty()) fprintf(stderr, "dunmere-image: %s succeeded, saying:\n%s\n", argv[0].c_str(), said.c_str());
        return;
    }
    std::string cmd;
    for (const auto& a : argv) cmd += (cmd.empty() ? "" : " ") + a;
    const std::string how = r.signal ? "was killed by " + signal_name(r.signal)
                                     : "failed (status " + std::to_string(r.status) + ")";
    throw child_failed(argv[0] + " " + how + ": " + cmd + (said.empty() ? "" : "\n" + said), std::move(r));
}

}  // namespace dunmere::image
