#include "tools/image/link.h"

#include <stdlib.h>

#include <filesystem>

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

// A tool run that writes `file` in dir, of at least `least` bytes: when it
// fails with that above the file-size limit, that is why, whatever the tool
// says (ld reports the EFBIG of its writes as "No space left on device").
void run_step(const std::vector<std::string>& argv, const std::string& dir, const char* file, uint64_t least) {
    try {
        run_checked(argv, dir);
    } catch (const refused& e) {
        const std::string limit = past_file_size_limit(least, true);
        if (limit.empty()) throw;
        throw write_failed(dir + "/" + file, limit, std::string("\n") + e.what());
    }
}

}  // namespace

linked_loader link_loader(const toolchain& tc, const std::string& dir, const std::vector<uint8_t>& payload,
                          bool force, uint64_t least_image, uint64_t max_image) {
    namespace fs = std::filesystem;
    // The inputs by absolute path, since the tools run inside dir.
    const std::string object = fs::absolute(tc.loader_object).string();
    const std::string script = fs::absolute(tc.linker_script).string();
    // Both must be readable regular files before any tool sees them.
    const input_file object_file(object), script_file(script);

    std::vector<std::string> ld{tc.ld, "-EB", "-T", script, "--gc-sections", "-Map", "loader.map"};
    if (force) ld.push_back("--noinhibit-exec");
    ld.insert(ld.end(), {"-o", "loader.elf", object});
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
