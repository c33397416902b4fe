#include "tools/image/output_set.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <new>
#include <optional>

#include "tools/common/byte_source.h"
#include "tools/common/out_of_memory.h"
#include "tools/common/stop_signals.h"
#include "tools/image/errors.h"
#include "tools/image/files.h"

namespace dunmere::image {

namespace fs = std::filesystem;

output_names outputs_for(const std::string& output) {
    std::string base = output;
    if (base.size() > 4 && base.compare(base.size() - 4, 4, ".elf") == 0) base.resize(base.size() - 4);
    return {output, base + ".bin", base + ".map", base + ".debug.elf"};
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

// What is at path itself (a symbolic link is not followed).
struct path_entry {
    bool exists = false;
    bool regular = false;
    std::string kind;  // "a directory", "a symbolic link", "a fifo", ...
    dev_t dev = 0;
    ino_t ino = 0;
};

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
    e.dev = st.st_dev;
    e.ino = st.st_ino;
    return e;
}

constexpr size_t path_max = PATH_MAX - 1;  // bytes of a path, without its NUL

// The name of an output is checked before anything is looked up by it, so
// that a name the system cannot take is reported as such.
std::optional<std::string> name_fault(const std::string& path) {
    if (path.size() > path_max)
        return path + ": the path is " + std::to_string(path.size()) + " bytes long, above the limit of " +
               std::to_string(path_max) + " bytes (PATH_MAX); choose a shorter -o";
    const fs::path name = fs::path(path).filename();
    for (const auto& part : fs::path(path))
        if (part.native().size() > NAME_MAX)
            return path + ": " + (part == name ? "the file name" : "a directory name in it") + " is " +
                   std::to_string(part.native().size()) + " bytes long, above the limit of " +
                   std::to_string(NAME_MAX) + " bytes (NAME_MAX); choose a shorter -o";
    return std::nullopt;
}

// An -o whose last name is empty, "." or "..": no file of the build can
// take that name, nor any derived from it.
std::optional<std::string> folder_name_fault(const std::string& output) {
    const std::string last = fs::path(output).filename().native();
    if (!last.empty() && last != "." && last != "..") return std::nullopt;
    return output + ": names a directory, not a file" + (last.empty() ? " (it ends in '/')" : "") +
           "; -o takes the file name of the image, as DIR/OUT.elf";
}

// The scratch directory's template in dir; mkdtemp fills in the X's.
std::string scratch_template(const std::string& dir) { return (fs::path(dir) / ".dunmere-image.XXXXXX").string(); }

std::string joined(const std::vector<std::string>& lines) {
    std::string msg;
    for (const auto& l : lines) msg += (msg.empty() ? "" : "\n") + l;
    return msg;
}

}  // namespace

// A directory of our own with everything in it.
class scratch_dir {
public:
    // Its path fits in PATH_MAX: produce() has checked that.
    explicit scratch_dir(const std::string& dir) {
        const std::string name = scratch_template(dir);
        std::string tmpl = name;
        // Created and registered for removal with no stop signal in between.
        common::stop_signals_held held;
        if (!mkdtemp(tmpl.data())) throw write_failed(name, strerror(errno));
        path_ = tmpl;
        removal_ = std::make_unique<common::on_stop>(remove_scratch, path_);
    }
    ~scratch_dir() {
        common::stop_signals_held held;
        remove_scratch(path_.c_str());
        removal_.reset();
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::unique_ptr<common::on_stop> removal_;
};

output_set::output_set(const std::string& output, const std::vector<read_file>& reads)
    : names_(outputs_for(output)) {
    dir_ = fs::path(output).parent_path().string();
    if (dir_.empty()) dir_ = ".";
    for (const auto& r : reads) {
        struct stat st;
        const bool exists = stat(r.path.c_str(), &st) == 0;
        kept_.push_back({r, exists, exists ? st.st_dev : 0, exists ? st.st_ino : 0});
    }
}

output_set::~output_set() { unlock(); }

const output_set::kept_file* output_set::kept_at(dev_t dev, ino_t ino) const {
    for (const auto& k : kept_)
        if (k.exists && k.dev == dev && k.ino == ino) return &k;
    return nullptr;
}

// Where the outputs go: every path in the scratch directory fits in
// PATH_MAX, and the directory exists and can be written.
std::optional<std::string> output_set::place_fault() const {
    const std::string& out = names_.elf;
    const size_t deepest = scratch_template(dir_).size() + 1 + longest_staged_name;
    if (deepest > path_max)
        return out + ": the files the build stages beside it (" + scratch_template(dir_) +
               "/...) have paths of up to " + std::to_string(deepest) + " bytes, above the limit of " +
               std::to_string(path_max) + " bytes (PATH_MAX); its directory may take at most " +
               std::to_string(dir_.size() - (deepest - path_max)) + " bytes; choose a shorter -o";
    struct stat st;
    if (stat(dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        const int e = errno;
        // The first name on the way that is there but is no directory.
        for (size_t end = dir_.find('/', 1);; end = dir_.find('/', end + 1)) {
            const std::string prefix = dir_.substr(0, end);
            if (stat(prefix.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
                return out + ": its directory " + dir_ + (prefix == dir_ ? "" : " cannot exist: " + prefix) + " is " +
                       common::file_kind(st.st_mode) + ", not a directory; choose another -o";
            if (end == std::string::npos) break;
        }
        if (e == ENOENT || e == ENOTDIR)
            return out + ": its directory " + dir_ + " does not exist; create it or choose another -o";
        return out + ": its directory " + dir_ + " cannot be examined: " + strerror(e) + "; choose another -o";
    }
    if (faccessat(AT_FDCWD, dir_.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return out + ": its directory " + dir_ + " cannot be written: " + strerror(errno) + "; choose another -o";
    return std::nullopt;
}

// An output name may be free or hold a regular file that is none of the
// files the build reads; anything else is refused before anything is written.
void output_set::refuse_faults() const {
    std::vector<std::string> faults;
    for (const auto& p : {names_.elf, names_.bin, names_.map, names_.debug})
        if (const auto f = name_fault(p)) faults.push_back(*f);
    if (faults.empty())
        if (const auto f = place_fault()) faults.push_back(*f);
    if (!faults.empty()) throw refused(joined(faults));
    for (const auto& p : {names_.elf, names_.bin, names_.map, names_.debug}) {
        const path_entry e = look_at(p);
        if (!e.exists) continue;
        if (!e.regular) faults.push_back(p + ": is " + e.kind + ", not a regular file; outputs only ever replace "
                                             "regular files; choose another -o");
        else if (const kept_file* k = kept_at(e.dev, e.ino))
            faults.push_back(k->file.path + ": " + k->file.role + " is also an output name (" + p +
                             "); choose another -o");
    }
    if (!faults.empty()) throw refused(joined(faults));
}

// What a refused build leaves: no regular file at an output name, except
// the files it reads; nothing that is not a regular file is touched.
void output_set::remove_stale() {
    try {
        lock();
    } catch (const std::exception&) {
        // Without the directory there is nothing to lock; what is there is
        // still removed.
    }
    for (const auto& p : {names_.elf, names_.bin, names_.map, names_.debug}) {
        if (name_fault(p)) continue;
        const path_entry e = look_at(p);
        if (e.exists && e.regular && !kept_at(e.dev, e.ino)) unlink(p.c_str());
    }
    unlock();
}

// An advisory lock on the directory itself: it leaves no file behind and
// covers every spelling of the directory and of -o that shares a name.
void output_set::lock() {
    if (locked_) return;
    if (dir_fd_ < 0) dir_fd_ = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) throw refused(dir_ + ": cannot lock the output directory: " + strerror(errno));
    if (flock(dir_fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) throw refused(dir_ + ": cannot lock the output directory: " + strerror(errno));
        if (fprintf(stderr, "dunmere-image: waiting for another build in %s to finish with its outputs\n",
                    dir_.c_str()) < 0 &&
            !notice_lost_)
            notice_lost_ = errno ? errno : EIO;
        while (flock(dir_fd_, LOCK_EX) != 0)
            if (errno != EINTR) throw refused(dir_ + ": cannot lock the output directory: " + strerror(errno));
    }
    locked_ = true;
}

void output_set::unlock() noexcept {
    if (dir_fd_ >= 0) close(dir_fd_);  // releases the lock
    dir_fd_ = -1;
    locked_ = false;
}

const std::string& output_set::scratch() {
    if (!scratch_) scratch_ = std::make_unique<scratch_dir>(dir_);
    return scratch_->path();
}

void output_set::stage(const std::string& name, const std::vector<uint8_t>& bytes) {
    write_file(scratch_file(name), bytes);
}

void output_set::commit(const staged& files) {
    lock();
    // A build that exits 1 leaves no output: a message of this build that
    // was lost (the notice above, what a linker said) fails it here, before
    // the first rename, not at exit with all four in place.
    if (ferror(stderr))
        throw refused(std::string("standard error: cannot write: ") +
                      (notice_lost_ ? strerror(notice_lost_) : "a write failed") +
                      "; a build whose messages are lost replaces no outputs (" + names_.elf + ")");
    // Every output is complete before the first one takes its final name,
    // and a stop signal waits until all four have (or none has).
    common::stop_signals_held held;
    // Again, right before: an output name may have changed meanwhile.
    refuse_faults();
    const std::pair<std::string, std::string> moves[] = {
        {files.map, names_.map}, {files.debug, names_.debug}, {files.bin, names_.bin}, {files.elf, names_.elf}};
    for (const auto& [from, to] : moves)
        if (rename(from.c_str(), to.c_str()) != 0) throw refused(to + ": cannot write: " + strerror(errno));
    unlock();
}

void output_set::produce(const std::function<void()>& build) {
    // Nothing is looked up or removed by names derived from a directory's.
    if (const auto f = folder_name_fault(names_.elf)) throw refused(*f);
    try {
        refuse_faults();
        try {
            build();
        } catch (const write_failed& e) {
            // The file by its path in the scratch directory ("probe/loader.elf").
            const std::string in_scratch = scratch_ ? scratch_->path() + "/" : "";
            const std::string file = !in_scratch.empty() && e.file.rfind(in_scratch, 0) == 0
                                         ? e.file.substr(in_scratch.size())
                                         : fs::path(e.file).filename().string();
            throw refused(names_.elf + ": cannot write: " + e.reason + " (" + file + ", staged in " + dir_ + ")" +
                          e.detail);
        } catch (const std::bad_alloc&) {
            throw refused(names_.elf + ": cannot build: " + common::out_of_memory());
        }
    } catch (...) {
        remove_stale();
        scratch_.reset();
        throw;
    }
    scratch_.reset();
}

}  // namespace dunmere::image
