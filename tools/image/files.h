// File helpers of the image tool: bounded reads of inputs and checked
// writes of new files.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "tools/common/byte_source.h"
#include "tools/image/errors.h"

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

// A file of the build that could not be written, why, and what the
// program that wrote it said, if any.
struct write_failed : refused {
    write_failed(const std::string& file_, const std::string& reason_, const std::string& detail_ = "")
        : refused(file_ + ": cannot write: " + reason_ + detail_), file(file_), reason(reason_), detail(detail_) {}
    std::string file, reason, detail;
};

// Creates path as a new file (never through an existing name); throws
// write_failed.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// The file-size limit (ulimit -f) in bytes; 0 when there is none.
uint64_t file_size_limit();

// When a file of `size` bytes (at least, with at_least) cannot be written
// under the file-size limit, why: "File too large: N bytes, above the
// file-size limit of L bytes"; otherwise empty.
std::string past_file_size_limit(uint64_t size, bool at_least = false);

// Creates the directory path (a new one); throws write_failed.
void make_directory(const std::string& path);

// path as the tools that run elsewhere need it: absolute, from the current
// directory. Throws refused naming it when the current directory cannot be
// told or the result would not fit in PATH_MAX.
std::string absolute_path(const std::string& path);

}  // namespace dunmere::image
