// The boot image file: the raw loader image wrapped in a fixed ELF32
// big-endian layout (one PT_LOAD segment at load_base, five sections, six
// symbols) that the boot monitor loads and enters.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>

namespace dunmere::image {

constexpr uint32_t wrapper_image_offset = 0x1000;

// One named stretch of the wrapper file, so that a check can say which
// field or padding differs.
struct wrapper_field {
    std::string name;
    size_t offset, size;
};

struct wrapper_layout {
    uint32_t image_size;
    uint32_t symtab_offset, strtab_offset, shstrtab_offset, shoff, file_size;
};

wrapper_layout layout_for_image(uint32_t image_size);

// The whole boot image file for the raw image; when fields is given, it
// receives every field, padding and table of the file in file order.
std::vector<uint8_t> make_boot_elf(const std::vector<uint8_t>& raw, std::vector<wrapper_field>* fields = nullptr);

}  // namespace dunmere::image
