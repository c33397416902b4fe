/*
 * Turns failed system calls on files and paths into exceptions whose text names the path, so
 * callers check no return codes. Reads go through one opened source and compare its size with the
 * caller's limit before any buffer is filled. Writes loop until the last byte is out, and consult
 * the process's file-size limit only to explain a failure.
 */
#include "tools/image/files.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "tools/image/errors.h"

namespace dunmere::image {

std::vector<uint8_t> input_file::read_head(size_t n) const {
    // The minimum is taken in 64 bits, so a huge file size is not cut down by the cast first.
    return file_.bytes(0, size_t(std::min<uint64_t>(n, size())));
}

std::vector<uint8_t> input_file::read_all(uint64_t max_size) const {
    if (size() > max_size)
        throw refused(file_.name() + ": size " + hex_dec(size()) + " bytes is above the limit of " +
                      hex_dec(max_size) + " bytes");
    return file_.bytes(0, size_t(size()));
}

std::vector<uint8_t> read_input(const std::string& path, uint64_t max_size) {
    return input_file(path).read_all(max_size);
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    // With O_EXCL an existing name, even a dangling symlink, fails with EEXIST.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw write_failed(path, strerror(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved before close, which may overwrite errno; a write of 0 bytes sets none, hence
            // EIO.
            const int e = n < 0 ? errno : EIO;
            close(fd);
            // EFBIG gets here only if SIGXFSZ is ignored or handled; by default that signal ends
            // the process.
            const std::string limit = e == EFBIG ? past_file_size_limit(bytes.size()) : "";
            throw write_failed(path, limit.empty() ? strerror(e) : limit);
        }
        done += size_t(n);
    }
    // Some file systems report a failed write only at close.
    if (close(fd) != 0) throw write_failed(path, strerror(errno));
}

uint64_t file_size_limit() {
    struct rlimit lim;
    if (getrlimit(RLIMIT_FSIZE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 0;
    return lim.rlim_cur;
}

std::string past_file_size_limit(uint64_t size, bool at_least) {
    const uint64_t limit = file_size_limit();
    // A size equal to the limit still fits.
    if (limit == 0 || size <= limit) return "";
    return std::string(strerror(EFBIG)) + ": " + (at_least ? "at least " : "") + hex_dec(size) +
           " bytes, above the file-size limit of " + hex_dec(limit) + " bytes";
}

void make_directory(const std::string& path) {
    if (mkdir(path.c_str(), 0777) != 0) throw write_failed(path, strerror(errno));
}

std::string absolute_path(const std::string& path) {
    std::string abs = path;
    if (abs.empty() || abs[0] != '/') {
        char* cwd = getcwd(nullptr, 0);
        if (!cwd) throw refused(path + ": cannot tell its absolute path: the current directory: " + strerror(errno));
        abs = std::string(cwd) + "/" + path;
        free(cwd);
    }
    // PATH_MAX counts the terminating NUL: at 4096, 4095 characters pass and 4096 are refused.
    if (abs.size() >= PATH_MAX)
        throw refused(path + ": its absolute path is " + std::to_string(abs.size()) +
                      " bytes long, above the limit of " + std::to_string(PATH_MAX - 1) + " bytes (PATH_MAX)");
    return abs;
}

}  // namespace dunmere::image
