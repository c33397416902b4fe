#include "tools/image/info.h"

#include <stdio.h>

#include <filesystem>
#include <new>

#include "start/memory_map.h"
#include "tools/common/out_of_memory.h"
#include "tools/image/builder.h"
#include "tools/image/elf_wrapper.h"
#include "tools/image/errors.h"
#include "tools/image/files.h"
#include "tools/image/info_report.h"

namespace dunmere::image {

namespace {

// The wrapper around the largest raw image.
uint64_t max_boot_image_file() { return layout_for_image(max_kernel_size).file_size; }

// The linked loader puts its sections at a page offset and adds symbol and
// string tables; 16 MiB is far more than those take.
uint64_t max_debug_elf_file() { return max_boot_image_file() + (16u << 20); }

}  // namespace

int show_info(const std::string& path, std::optional<uint64_t> ram) try {
    info_input in;
    in.path = path;
    in.ram = ram;
    in.image = read_input(path, max_boot_image_file());
    in.debug_path = outputs_for(path).debug;
    std::error_code ec;
    if (in.debug_path != path && std::filesystem::is_regular_file(in.debug_path, ec)) {
        try {
            in.debug = read_input(in.debug_path, max_debug_elf_file());
        } catch (const refused& e) {
            in.debug_note = e.what();
        }
    }
    const info_report r = describe_image(in);
    fputs(r.text.c_str(), stdout);
    if (!r.error.empty()) throw refused(r.error);
    return r.status;
} catch (const std::bad_alloc&) {
    throw refused(path + ": cannot check the image: " + common::out_of_memory());
}

}  // namespace dunmere::image
