// Byte counts on the command line: the host library's size grammar, shared
// with dunmere-sim (decimal, 0x hexadecimal, or a binary suffix K/KiB,
// M/MiB, G/GiB).
#pragma once
#include "tools/common/numbers.h"

namespace dunmere::image {

using common::parse_number;
using common::parse_size;

}  // namespace dunmere::image
