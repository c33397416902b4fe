// A fresh directory for one test, removed with its contents afterwards.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace dunmere::testing {

struct temp_dir {
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    std::filesystem::path path;
    std::string operator/(const std::string& name) const { return (path / name).string(); }
    std::vector<std::string> entries() const;  // file names, sorted
};

}  // namespace dunmere::testing
