#include "tools/image/files.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tools/image/errors.h"
#include "tools/common/stop_signals.h"

namespace dunmere::image {

namespace fs = std::filesystem;

std::vector<uint8_t> input_file::read_head(size_t n) const {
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
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw refused(path + ": cannot write: " + strerror(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int e = n < 0 ? errno : EIO;
            close(fd);
            throw refused(path + ": cannot write: " + strerror(e));
        }
        done += size_t(n);
    }
    if (close(fd) != 0) throw refused(path + ": cannot write: " + strerror(errno));
}

path_entry look_at(const std::string& path) {
    path_entry e;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            e.exists = true;  // something may be there; it is not known to be a regular file
            e.kind = std::string("not examinable (") + strerror(errno) + ")";
        }
        return e;
    }
    e.exists = true;
    e.regular = S_ISREG(st.st_mode);
    e.kind = common::file_kind(st.st_mode);
    e.id = {st.st_dev, st.st_ino};
    return e;
}

std::optional<file_id> id_of(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return file_id{st.st_dev, st.st_ino};
}

namespace {

// Removes the directory `name` (in parent_fd) with what it holds, `depth`
// levels down, never following a symbolic link. System calls only: it
// also runs in the signal handler.
void remove_tree(int parent_fd, const char* name, int depth) {
    const int fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    // Entries removed during a scan may shift the rest; scan again until empty.
    for (int pass = 0; pass < 4; ++pass) {
        lseek(fd, 0, SEEK_SET);
        alignas(8) char buf[2048];
        long n;
        while ((n = syscall(SYS_getdents64, fd, buf, sizeof buf)) > 0) {
            for (long off = 0; off < n;) {
                // struct linux_dirent64: u64 ino, s64 off, u16 reclen, u8 type, name.
                unsigned short reclen;
                memcpy(&reclen, buf + off + 16, sizeof reclen);
                const char* entry = buf + off + 19;
                off += reclen;
                if (entry[0] == '.' && (entry[1] == 0 || (entry[1] == '.' && entry[2] == 0))) continue;
                if (unlinkat(fd, entry, 0) != 0 && errno == EISDIR && depth > 1) remove_tree(fd, entry, depth - 1);
            }
        }
        if (unlinkat(parent_fd, name, AT_REMOVEDIR) == 0 || errno != ENOTEMPTY) break;
    }
    close(fd);
}

constexpr int scratch_depth = 4;  // the scratch directory, probe/, and what a tool might add

void remove_scratch(const char* path) noexcept { remove_tree(AT_FDCWD, path, scratch_depth); }

}  // namespace

scratch_dir::scratch_dir(const std::string& near) {
    fs::path dir = fs::path(near).parent_path();
    if (dir.empty()) dir = ".";
    std::string tmpl = (dir / ".dunmere-image.XXXXXX").string();
    if (tmpl.size() >= PATH_MAX) throw refused(dir.string() + ": path too long for a scratch directory");
    // Created and registered for removal with no stop signal in between.
    common::stop_signals_held held;
    if (!mkdtemp(tmpl.data()))
        throw refused(dir.string() + ": cannot create a scratch directory: " + strerror(errno));
    path_ = tmpl;
    removal_ = std::make_unique<common::on_stop>(remove_scratch, path_);
}

scratch_dir::~scratch_dir() {
    common::stop_signals_held held;
    remove_scratch(path_.c_str());
    removal_.reset();
}

}  // namespace dunmere::image
