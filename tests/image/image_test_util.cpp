#include "tests/image/image_test_util.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tools/common/stop_signals.h"
#include "tools/image/spawn.h"

namespace dunmere::testing {

tool_run run_image_tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{DUNMERE_IMAGE_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = image::run_program(argv);
    return {r.status, r.output};
}

started_tool start_image_tool(const std::vector<std::string>& args, const std::vector<std::string>& env,
                              uint64_t as_limit, uint64_t file_size_limit, stream_to err) {
    std::vector<std::string> argv{DUNMERE_IMAGE_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    for (auto& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    std::vector<std::string> environment = env;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    started_tool t;
    t.pid = fork();
    if (t.pid < 0) throw std::runtime_error("fork");
    if (t.pid == 0) {
        for (int sig : common::stop_signal_list()) signal(sig, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (auto& e : environment) putenv(e.data());
        cap_child_memory(as_limit);
        if (file_size_limit != 0) {
            const rlimit lim{file_size_limit, file_size_limit};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(126);
        }
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        if (err == stream_to::closed) close(2);
        if (err == stream_to::dev_full) {
            const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
            if (full < 0 || dup2(full, 2) < 0) _exit(126);
        }
        execv(cargs[0], cargs.data());
        _exit(127);
    }
    close(fds[1]);
    t.output_fd = fds[0];
    return t;
}

int finish_image_tool(started_tool& t, std::string& output) {
    char buf[4096];
    for (;;) {
        const ssize_t n = read(t.output_fd, buf, sizeof buf);
        if (n > 0) output.append(buf, size_t(n));
        else if (n == 0 || errno != EINTR) break;
    }
    close(t.output_fd);
    int st = 0;
    while (waitpid(t.pid, &st, 0) < 0 && errno == EINTR) {
    }
    t = {};
    return st;
}

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> crafted_stream(size_t length, uint64_t declared_size, uint8_t properties, uint32_t dict) {
    std::vector<uint8_t> s(length);
    uint32_t x = 0x12345678u ^ uint32_t(length);
    for (auto& b : s) {
        x = x * 1664525u + 1013904223u;
        b = uint8_t(x >> 24);
    }
    if (length >= 1) s[0] = properties;
    for (size_t i = 0; i < 4 && 1 + i < length; ++i) s[1 + i] = uint8_t(dict >> (8 * i));
    for (size_t i = 0; i < 8 && 5 + i < length; ++i) s[5 + i] = uint8_t(declared_size >> (8 * i));
    return s;
}

}  // namespace dunmere::testing
