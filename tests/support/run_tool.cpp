/*
 * Runs a tool in a forked child, collects its two output streams and exit status, and offers file
 * helpers to set up and compare a test directory. The child arranges its descriptors, caps its
 * memory and then execs, so the limit does not touch the test process. The parent drains both
 * pipes together and reaps the child afterwards. The snapshot and sparse-file helpers share no
 * state with the runner; a test calls them around a run.
 */
#include "tests/support/run_tool.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace dunmere::testing {

void cap_child_memory(uint64_t memory_cap) {
    if (!memory_cap) return;
    if (under_address_sanitizer) {
        // Rounds down to whole MiB: a cap of 1,000,000,000 bytes becomes 953.
        const std::string mb = std::to_string(memory_cap >> 20);
        const char* old = getenv("ASAN_OPTIONS");
        const std::string opts =
            (old && *old ? std::string(old) + ":" : "") + "max_allocation_size_mb=" + mb + ":hard_rss_limit_mb=" + mb;
        setenv("ASAN_OPTIONS", opts.c_str(), 1);
    } else {
        // Soft and hard limit are equal, so an unprivileged tool cannot raise its own cap; the
        // limit survives the exec.
        const rlimit cap{memory_cap, memory_cap};
        setrlimit(RLIMIT_AS, &cap);
    }
}

child_run run_child(const std::vector<std::string>& argv, uint64_t memory_cap, stream_to out_to, stream_to err_to) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int out[2], err[2];
    // Close-on-exec keeps the pipe ends themselves out of the tool; the copies that dup2 makes at
    // 1 and 2 do not carry the flag.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        const stream_to to[2] = {out_to, err_to};
        const int pipes[2] = {out[1], err[1]};
        for (int i = 0; i < 2; ++i) {
            if (to[i] == stream_to::pipe) dup2(pipes[i], 1 + i);
            else if (to[i] == stream_to::closed) close(1 + i);
            else {
                // If stdout was closed just before, open may return 1 here; closing it after the
                // dup2 leaves stdout closed again, as asked.
                const int full = open("/dev/full", O_WRONLY);
                if (full < 0) _exit(126);
                dup2(full, 1 + i);
                close(full);
            }
        }
        cap_child_memory(memory_cap);
        execv(args[0], args.data());
        // Reached only if execv failed. _exit skips the exit handlers and stdio buffers copied
        // from the test process.
        _exit(127);
    }
    // While the parent held a write end, read would never report the end of the stream.
    close(out[1]);
    close(err[1]);
    child_run r;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&r.out, &r.err};
    int open_fds = 2;
    // Not a time limit on the tool, a watchdog: a child that hangs (say on
    // a FIFO) fails its row instead of stalling the whole test run.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Both pipes are drained before waitpid, since a child blocked on a full pipe would never
    // exit.
    while (open_fds) {
        if (std::chrono::steady_clock::now() > give_up) {
            kill(pid, SIGKILL);
            r.err += "\n(no end after 120 s: killed)";
            break;
        }
        // The one-second timeout lets the deadline be checked even when the child is silent.
        // Entries whose fd is -1 are ignored by poll.
        if (poll(fds, 2, 1000) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // A closed pipe with no data left may report POLLHUP alone; the read then returns 0
            // and retires the entry.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, size_t(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int st = 0;
    waitpid(pid, &st, 0);
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    else r.err += "\nkilled by signal " + std::to_string(WTERMSIG(st));
    return r;
}

std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> m;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st;
        // lstat describes a link itself, so a dangling one is recorded too.
        if (lstat(e.path().c_str(), &st) != 0) throw std::runtime_error("lstat " + e.path().string());
        std::string d;
        if (S_ISDIR(st.st_mode)) d = "directory";
        else if (S_ISLNK(st.st_mode)) d = "symbolic link to " + fs::read_symlink(e.path()).string();
        else if (S_ISFIFO(st.st_mode)) d = "fifo";
        else if (S_ISSOCK(st.st_mode)) d = "socket";
        else if (S_ISREG(st.st_mode)) {
            d = "file inode " + std::to_string(st.st_ino) + " size " + std::to_string(st.st_size) + " mode " +
                std::to_string(st.st_mode) + " mtime " + std::to_string(st.st_mtim.tv_sec) + "." +
                std::to_string(st.st_mtim.tv_nsec) + " ctime " + std::to_string(st.st_ctim.tv_sec) + "." +
                std::to_string(st.st_ctim.tv_nsec);
            // The bytes of all but the sparse giants.
            if (st.st_size <= (16 << 20)) {
                std::ifstream f(e.path(), std::ios::binary);
                d += " contents ";
                d.append(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
            }
        } else d = "other, mode " + std::to_string(st.st_mode);
        m[fs::relative(e.path(), root).string()] = d;
    }
    return m;
}

void write_sparse(const std::string& path, const std::vector<uint8_t>& head, uint64_t length) {
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
        if (!f) throw std::runtime_error("cannot write " + path);
    }
    // Sets the exact length: the added part reads as zeros, and a length below head.size() would
    // cut the head.
    if (truncate(path.c_str(), off_t(length)) != 0) throw std::runtime_error("cannot extend " + path);
}

}  // namespace dunmere::testing
