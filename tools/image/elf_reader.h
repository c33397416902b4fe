// Reading big-endian ELF32 files (the symbols of the linked loader): the
// host library's reader and big-endian fields, under the image tool's names.
#pragma once
#include "tools/common/big_endian.h"
#include "tools/common/elf_file.h"

namespace dunmere::image {

using common::be16;
using common::be32;
using common::elf_symbols;

}  // namespace dunmere::image
