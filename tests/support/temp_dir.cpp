/*
 * Creates a uniquely named directory under the system's temporary path and deletes the whole tree
 * on destruction.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <algorithm>
#include <stdexcept>

namespace dunmere::testing {

temp_dir::temp_dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dunmere-test.XXXXXX").string();
    // mkdtemp replaces the Xs in place, so tmpl then holds the real name.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    path = tmpl;
}

temp_dir::~temp_dir() {
    // With an error code, a failed removal does not throw from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

std::vector<std::string> temp_dir::entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace dunmere::testing
