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
#include <string_view>

#include "tools/image/spawn.h"

namespace dunmere::testing {

tool_run run_image_tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{DUNMERE_IMAGE_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = image::run_program(argv);
    return {r.status, r.output};
}

started_tool start_image_tool(const std::vector<std::string>& args, const std::vector<std::string>& env,
                              uint64_t as_limit) {
    std::vector<std::string> argv{DUNMERE_IMAGE_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    for (auto& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    std::vector<std::string> environment = env;
#if defined(__SANITIZE_ADDRESS__)
    if (as_limit) {
        const char* old = getenv("ASAN_OPTIONS");
        environment.push_back(std::string("ASAN_OPTIONS=") + (old ? std::string(old) + ":" : "") +
                              "max_allocation_size_mb=" + std::to_string(as_limit >> 20));
        as_limit = 0;
    }
#endif
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    started_tool t;
    t.pid = fork();
    if (t.pid < 0) throw std::runtime_error("fork");
    if (t.pid == 0) {
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (auto& e : environment) putenv(e.data());
        if (as_limit) {
            const rlimit lim{as_limit, as_limit};
            setrlimit(RLIMIT_AS, &lim);
        }
        dup2(fds[1], 1);
        dup2(fds[1], 2);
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

temp_dir::temp_dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dunmere-image-test.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path = tmpl;
}

temp_dir::~temp_dir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

std::vector<std::string> temp_dir::entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> m;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        struct stat st;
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
            if (st.st_size <= (1 << 20)) {
                const auto bytes = read_bytes(e.path().string());
                d += " contents hash " +
                     std::to_string(std::hash<std::string_view>{}(
                         std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
            }
        } else d = "other, mode " + std::to_string(st.st_mode);
        m[fs::relative(e.path(), root).string()] = d;
    }
    return m;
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
