#include "sim/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/common/errors.h"

namespace dunmere::sim {
namespace {

void remove_report(const char* path) noexcept { unlink(path); }

}  // namespace

report_file::report_file(const std::string& path, const std::string& image) : path_(path) {
    int created_errno = 0;
    {
        // Created and its removal on a stop signal registered as one step.
        common::stop_signals_held held;
        fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        created_errno = errno;
        if (fd_ >= 0) {
            created_ = true;
            try {
                removal_.emplace(remove_report, path);
            } catch (...) {
                discard();
                throw common::refused(path + ": cannot open the report: the path is too long");
            }
        }
    }
    errno = created_errno;
    if (fd_ < 0 && errno == EEXIST) fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) throw common::refused(path + ": cannot open the report: " + std::strerror(errno));
    struct stat r, i;
    if (fstat(fd_, &r) == 0 && stat(image.c_str(), &i) == 0 && r.st_dev == i.st_dev && r.st_ino == i.st_ino) {
        discard();
        throw common::refused(path + ": the report would overwrite the boot image " + image);
    }
    regular_ = fstat(fd_, &r) == 0 && S_ISREG(r.st_mode);
}

void report_file::write(const std::string& text) {
    // An older report is not cut in half by a stop signal: it is only
    // replaced whole. (A created one is removed by the signal instead; a
    // fifo or device may block, and is not held up.)
    std::optional<common::stop_signals_held> held;
    if (regular_ && !created_) held.emplace();
    if (regular_ && (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0)) fail();
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail();
        done += size_t(n);
    }
    if (close(fd_) != 0) {
        fd_ = -1;
        fail();
    }
    fd_ = -1;
    created_ = false;  // a report: keep it
    removal_.reset();
}

void report_file::discard() noexcept {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (created_) unlink(path_.c_str());
    created_ = false;
    removal_.reset();
}

void report_file::fail() {
    const std::string why = std::strerror(errno);
    discard();
    throw output_error(path_ + ": cannot write the report: " + why);
}

}  // namespace dunmere::sim
