// The four outputs of one build and everything that guards them: their
// names, the files the build reads (never replaced or removed), the checks
// on what sits at the names, the scratch directory next to them where they
// are staged, the lock on their directory, the commit by rename, and the
// removal of stale outputs when the build is refused.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dunmere::image {

struct output_names {
    std::string elf, bin, map, debug;
};

// OUT.elf -> OUT.bin, OUT.map, OUT.debug.elf (a name without .elf gets the
// suffixes appended).
output_names outputs_for(const std::string& output);

// The longest path, inside the scratch directory, of a file the build
// makes there ("probe/payload.lzma"). Every path the build derives must fit
// in PATH_MAX, so the scratch directory's path leaves room for this, which
// is checked before anything is written.
constexpr size_t longest_staged_name = 18;

// A file the build reads, as "the input", "the loader object", ...
struct read_file {
    const char* role;
    std::string path;
};

class scratch_dir;

class output_set {
public:
    output_set(const std::string& output, const std::vector<read_file>& reads);
    ~output_set();
    output_set(const output_set&) = delete;
    output_set& operator=(const output_set&) = delete;

    const output_names& names() const { return names_; }

    // Runs the build, which stages the outputs and ends with commit(). Refused
    // before it starts: an -o that names a directory (nothing is removed
    // then); an output name, or a path in the scratch directory, that is
    // too long; an output directory that does not exist, is no directory
    // or cannot be written; an output name that holds anything but a
    // regular file or is one of the files the build reads. When anything
    // throws, every regular file at an output name (the files the build
    // reads excepted) is removed and the refusal rethrown; one that comes
    // from writing a staged file names OUT.elf, and so does running out of
    // memory.
    void produce(const std::function<void()>& build);

    // The scratch directory, created at the first call in the directory of
    // the outputs; removed with this object or when a stop signal ends the
    // tool (after the running child, if any, is stopped).
    const std::string& scratch();
    std::string scratch_file(const std::string& name) { return scratch() + "/" + name; }

    // Writes a new file of that name into the scratch directory.
    void stage(const std::string& name, const std::vector<uint8_t>& bytes);

    // Staged files (paths in the scratch directory) that take the output
    // names, all four or none: under the lock on the output directory and
    // with the stop signals held, the names are checked again and the
    // files renamed, OUT.elf last. When a write to stderr was lost (the
    // notice of waiting for the lock, say), the build is refused instead:
    // it exits 1, and so it leaves no output.
    struct staged {
        std::string elf, bin, map, debug;
    };
    void commit(const staged& files);

private:
    // A file the build reads, known by device and inode whatever its name.
    struct kept_file {
        read_file file;
        bool exists;
        dev_t dev;
        ino_t ino;
    };
    const kept_file* kept_at(dev_t dev, ino_t ino) const;
    std::optional<std::string> place_fault() const;
    void refuse_faults() const;
    void remove_stale();
    void lock();
    void unlock() noexcept;

    output_names names_;
    std::string dir_;
    std::vector<kept_file> kept_;
    std::unique_ptr<scratch_dir> scratch_;
    int dir_fd_ = -1;
    bool locked_ = false;
    int notice_lost_ = 0;  // errno of the notice of waiting, when it could not be written
};

}  // namespace dunmere::image
