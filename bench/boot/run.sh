#!/usr/bin/env bash
# Boot report of the loader as built (decoder at -Os), then with the decoder
# built at -O2, for comparison.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/../.." && pwd)
cross=${CROSS_COMPILE:-mips-linux-gnu-}

lzma_size() {
  find "$1/CMakeFiles/loader_objs.dir" -path "*/lzma/*.obj" -exec "${cross}size" -t {} + | tail -n 1 | \
    awk '{ print "lzma/ objects (text+data): " $1 + $2 " bytes" }'
}

echo "== boot report: loader as built (decoder at -Os) =="
lzma_size "$build/mips"
"$build/bin/dunmere-boot-report"

dir="$build/mips-O2"
cmake -S "$root/mips" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mips-linux-gnu.cmake" \
      -DCROSS_COMPILE="$cross" -DDUNMERE_ROOT="$root" -DDUNMERE_LZMA_OPT=-O2 >/dev/null
cmake --build "$dir" >/dev/null
echo
echo "== boot report: decoder built with -O2 =="
lzma_size "$dir"
"$build/bin/dunmere-boot-report" --loader-object "$dir/dunmere-loader.o" --linker-script "$dir/loader.ld"
