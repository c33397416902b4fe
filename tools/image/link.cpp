#include "tools/image/link.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>

#include <algorithm>

#include "tools/common/elf_file.h"
#include "tools/image/errors.h"
#include "tools/image/files.h"
#include "tools/image/spawn.h"

namespace dunmere::image {

toolchain default_toolchain() {
    toolchain tc;
    const char* env = getenv("CROSS_COMPILE");
    const std::string prefix = env ? env : DUNMERE_DEFAULT_CROSS_COMPILE;
    tc.ld = prefix + "ld";
    tc.objcopy = prefix + "objcopy";
    tc.loader_object = DUNMERE_DEFAULT_LOADER_OBJECT;
    tc.linker_script = DUNMERE_DEFAULT_LINKER_SCRIPT;
    return tc;
}

uint32_t linked_loader::sym(const std::string& name) const {
    const auto it = symbols.find(name);
    if (it == symbols.end()) throw refused("the linked loader has no symbol " + name);
    return it->second;
}

namespace {

static_assert(sizeof "payload.lzma" - 1 <= longest_link_file);

// Why a tool run that writes a file of at least `least` bytes in dir
// failed, when that was a write: the file-size limit or a full disk; empty
// otherwise. Past the limit ld reports the EFBIG of a short write as "No
// space left on device", and it removes its output, so neither its words
// nor the file settle which: more room left on the disk than the limit
// does. The children run in the C locale, so their words are the
// strerror texts of this tool.
std::string write_reason(const run_result& r, const std::string& dir, uint64_t least) {
    const bool too_large = r.output.find(strerror(EFBIG)) != std::string::npos;
    const bool no_space = r.output.find(strerror(ENOSPC)) != std::string::npos;
    if (const uint64_t limit = file_size_limit()) {
        struct statvfs disk;
        const bool room = statvfs(dir.c_str(), &disk) == 0 && uint64_t(disk.f_bavail) * disk.f_frsize > limit;
        if (least > limit || r.signal == SIGXFSZ || too_large || (no_space && room))
            return past_file_size_limit(std::max(least, limit + 1), true);
    }
    if (no_space) return strerror(ENOSPC);
    if (too_large) return strerror(EFBIG);  // a file system's own largest file
    return "";
}

// A tool run that writes `file` in dir, of at least `least` bytes: a write
// it could not make is reported as the tool's own writes are.
void run_step(const std::vector<std::string>& argv, const std::string& dir, const char* file, uint64_t least) {
    try {
        run_checked(argv, dir);
    } catch (const child_failed& e) {
        const std::string reason = write_reason(e.result, dir, least);
        if (reason.empty()) throw;
        throw write_failed(dir + "/" + file, reason, std::string("\n") + e.what());
    }
}

}  // namespace

linked_loader link_loader(const toolchain& tc, const std::string& dir, const std::vector<uint8_t>& payload,
                          bool force, uint64_t least_image, uint64_t max_image) {
    // Both must be readable regular files before any tool sees them.
    const input_file object_file(tc.loader_object), script_file(tc.linker_script);

    std::vector<std::string> ld{tc.ld, "-EB", "-T", tc.linker_script, "--gc-sections", "-Map", "loader.map"};
    if (force) ld.push_back("--noinhibit-exec");
    ld.insert(ld.end(), {"-o", "loader.elf", tc.loader_object});
    uint64_t payload_object_size = 0;
    // objcopy cannot make an object of an empty file; without one the
    // payload section is empty and payload_start == payload_end.
    if (!payload.empty()) {
        write_file(dir + "/payload.lzma", payload);
        // objcopy -I binary names its symbols after the input path; they are
        // stripped, payload_start/payload_end mark the payload instead.
        run_step({tc.objcopy, "-I", "binary", "-O", "elf32-tradbigmips", "-B", "mips", "--rename-section",
                  ".data=.payload,alloc,load,readonly,data,contents", "--strip-all", "payload.lzma", "payload.o"},
                 dir, "payload.o", payload.size() + 1);
        payload_object_size = input_file(dir + "/payload.o").size();
        ld.push_back("payload.o");
    }
    // Both hold the raw image: the ELF file with its headers around it.
    run_step(ld, dir, "loader.elf", least_image + 1);
    run_step({tc.objcopy, "-O", "binary", "loader.elf", "loader.bin"}, dir, "loader.bin", least_image);

    linked_loader out;
    out.elf_path = dir + "/loader.elf";
    out.map_path = dir + "/loader.map";
    const input_file raw(dir + "/loader.bin");
    if (raw.size() > max_image)
        throw refused("the linked loader image is " + hex_dec(raw.size()) + " bytes, above the limit of " +
                      hex_dec(max_image) + " bytes (" + tc.loader_object + ", " + tc.linker_script + ")");
    out.raw = raw.read_all(max_image);
    // Its inputs, the image and room for headers, symbols and alignment.
    const uint64_t max_elf = object_file.size() + payload_object_size + max_image + (1u << 20);
    out.symbols = common::elf_symbols(input_file(out.elf_path).read_all(max_elf), "the linked loader");
    return out;
}

}  // namespace dunmere::image
