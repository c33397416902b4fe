// File helpers of the image tool: whole-file reads, a private scratch
// directory next to the outputs, and the final renames.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

namespace dunmere::image {

// Reads the whole file; throws refused naming the file (and its size when it
// is above max_size, without reading it).
std::vector<uint8_t> read_input(const std::string& path, uint64_t max_size = UINT64_MAX);

void write_file(const std::string& path, const std::vector<uint8_t>& bytes);  // throws refused

// A directory of our own, removed with everything in it when the object
// goes (unless released by moving its files out).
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
};

}  // namespace dunmere::image
