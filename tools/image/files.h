// File helpers of the image tool: bounded reads of inputs, what sits at an
// output name, and a private scratch directory next to the outputs that is
// removed even when a stop signal ends the tool.
#pragma once
#include <stdint.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/byte_source.h"
#include "tools/common/stop_signals.h"

namespace dunmere::image {

// An input opened once, so that its checks and its reads see the same file.
class input_file {
public:
    // Throws refused naming the file unless it is a readable regular file.
    explicit input_file(const std::string& path) : file_(path) {}

    uint64_t size() const { return file_.size(); }
    // The first n bytes, fewer when the file is shorter.
    std::vector<uint8_t> read_head(size_t n) const;
    // The whole file; above max_size it throws refused without reading.
    std::vector<uint8_t> read_all(uint64_t max_size) const;

private:
    common::file_source file_;
};

// input_file(path).read_all(max_size).
std::vector<uint8_t> read_input(const std::string& path, uint64_t max_size = UINT64_MAX);

// Creates path as a new file (never through an existing name); throws refused.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

struct file_id {
    dev_t dev;
    ino_t ino;
    bool operator==(const file_id&) const = default;
};

// What is at path itself (a symbolic link is not followed).
struct path_entry {
    bool exists = false;
    bool regular = false;
    std::string kind;  // "a directory", "a symbolic link", "a fifo", ...
    file_id id{};
};
path_entry look_at(const std::string& path);

// The file that path leads to (links followed); nullopt when there is none.
std::optional<file_id> id_of(const std::string& path);

// A directory of our own with everything in it, removed when the object goes
// and also when a stop signal ends the tool (after the running child, if
// any, is stopped).
class scratch_dir {
public:
    explicit scratch_dir(const std::string& near);  // created in the directory of `near`
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
    std::unique_ptr<common::on_stop> removal_;
};

}  // namespace dunmere::image
