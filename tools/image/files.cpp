#include "tools/image/files.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>

#include "tools/image/errors.h"

namespace dunmere::image {

namespace fs = std::filesystem;

std::vector<uint8_t> read_input(const std::string& path, uint64_t max_size) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) throw refused(path + ": cannot read: not a readable regular file");
    const uint64_t size = fs::file_size(path, ec);
    if (ec) throw refused(path + ": cannot read: " + ec.message());
    if (size > max_size)
        throw refused(path + ": size " + hex_dec(size) + " bytes is above the limit of " + hex_dec(max_size) +
                      " bytes");
    std::ifstream f(path, std::ios::binary);
    if (!f) throw refused(path + ": cannot read: " + strerror(errno));
    std::vector<uint8_t> bytes(size);
    f.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
    if (!f || uint64_t(f.gcount()) != size) throw refused(path + ": cannot read: short read");
    return bytes;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    f.close();
    if (!f) throw refused(path + ": cannot write");
}

scratch_dir::scratch_dir(const std::string& near) {
    fs::path dir = fs::path(near).parent_path();
    if (dir.empty()) dir = ".";
    std::string tmpl = (dir / ".dunmere-image.XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw refused(dir.string() + ": cannot create a scratch directory: " + strerror(errno));
    path_ = tmpl;
}

scratch_dir::~scratch_dir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

}  // namespace dunmere::image
