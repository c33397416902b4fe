#include "tools/image/link.h"

#include <stdlib.h>

#include <filesystem>

#include "tools/image/elf_reader.h"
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

linked_loader link_loader(const toolchain& tc, const std::string& dir, const std::vector<uint8_t>& payload,
                          bool force) {
    namespace fs = std::filesystem;
    // The inputs by absolute path, since the tools run inside dir.
    const std::string object = fs::absolute(tc.loader_object).string();
    const std::string script = fs::absolute(tc.linker_script).string();
    for (const auto& p : {object, script}) {
        std::error_code ec;
        if (!fs::is_regular_file(p, ec)) throw refused(p + ": cannot read: not a readable regular file");
    }

    write_file(dir + "/payload.lzma", payload);
    // objcopy -I binary names its symbols after the input path; they are
    // stripped, payload_start/payload_end mark the payload instead.
    run_checked({tc.objcopy, "-I", "binary", "-O", "elf32-tradbigmips", "-B", "mips", "--rename-section",
                 ".data=.payload,alloc,load,readonly,data,contents", "--strip-all", "payload.lzma", "payload.o"},
                dir);
    std::vector<std::string> ld{tc.ld, "-EB", "-T", script, "--gc-sections", "-Map", "loader.map"};
    if (force) ld.push_back("--noinhibit-exec");
    ld.insert(ld.end(), {"-o", "loader.elf", object, "payload.o"});
    run_checked(ld, dir);
    run_checked({tc.objcopy, "-O", "binary", "loader.elf", "loader.bin"}, dir);

    linked_loader out;
    out.elf_path = dir + "/loader.elf";
    out.map_path = dir + "/loader.map";
    out.raw = read_input(dir + "/loader.bin");
    out.symbols = elf_symbols(read_input(out.elf_path), "the linked loader");
    return out;
}

}  // namespace dunmere::image
