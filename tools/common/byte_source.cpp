/*
 * Gives bounds-checked random access to bytes held in memory or in a regular file. The public read
 * and bytes check the range first and then call the fetch of the concrete source, which does no
 * range check of its own. Anything that cannot be read is reported by throwing refused with the
 * source's name.
 */
#include "tools/common/byte_source.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/common/errors.h"
#include "tools/common/numbers.h"

namespace dunmere::common {

namespace {

void check_range(const byte_source& s, uint64_t offset, size_t n) {
    if (!s.holds(offset, n))
        throw refused(s.name() + ": " + std::to_string(n) + " bytes at offset " + hex_dec(offset) +
                      " reach past the end of the file (" + hex_dec(s.size()) + " bytes)");
}

}  // namespace

void byte_source::read(uint64_t offset, void* to, size_t n) const {
    check_range(*this, offset, n);
    // An empty read is still range-checked but never reaches fetch.
    if (n) fetch(offset, to, n);
}

std::vector<uint8_t> byte_source::bytes(uint64_t offset, size_t n) const {
    check_range(*this, offset, n);  // before anything is allocated
    std::vector<uint8_t> out(n);
    if (n) fetch(offset, out.data(), n);
    return out;
}

// The article is part of each phrase, so callers can put it straight into a message.
std::string file_kind(mode_t mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISFIFO(mode)) return "a fifo";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    return "of an unknown kind";
}

void memory_source::fetch(uint64_t offset, void* to, size_t n) const { memcpy(to, data_ + offset, n); }

file_source::file_source(const std::string& path) : byte_source(path) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd_ < 0) throw refused(path + ": cannot read: " + strerror(errno));
    struct stat st;
    std::string wrong;
    // The reason is kept as text before close, which may overwrite errno.
    if (fstat(fd_, &st) != 0) wrong = strerror(errno);
    else if (S_ISDIR(st.st_mode)) wrong = "it is a directory";
    else if (!S_ISREG(st.st_mode)) wrong = "not a regular file (" + file_kind(st.st_mode) + ")";
    if (!wrong.empty()) {
        // Closed by hand, because the destructor does not run when the constructor throws.
        close(fd_);
        throw refused(path + ": cannot read: " + wrong);
    }
    // The size is taken once, here; a file that shrinks later is caught in fetch.
    size_ = uint64_t(st.st_size);
}

file_source::~file_source() {
    if (fd_ >= 0) close(fd_);
}

void file_source::fetch(uint64_t offset, void* to, size_t n) const {
    auto* p = static_cast<uint8_t*>(to);
    while (n) {
        // pread may return fewer bytes than asked for, so the loop advances by what arrived: 100
        // wanted and 60 read leaves 40 at offset + 60. It takes an explicit offset and leaves the
        // descriptor's position alone.
        const ssize_t got = pread(fd_, p, n, off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw refused(name() + ": cannot read: " + strerror(errno));
        if (got == 0) throw refused(name() + ": cannot read: the file ended early (it changed while being read)");
        p += got;
        n -= size_t(got);
        offset += uint64_t(got);
    }
}

}  // namespace dunmere::common
