#!/usr/bin/env bash
# Boot report of the loader as built (decoder at its default optimisation),
# then the same with the decoder built at the other level, for comparison.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/../.." && pwd)
cross=${CROSS_COMPILE:-mips-linux-gnu-}

echo "== boot report: loader as built =="
"$build/bin/dunmere-boot-report"

for opt in -Os -O2; do
  dir="$build/mips$opt"
  cmake -S "$root/mips" -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mips-linux-gnu.cmake" \
        -DCROSS_COMPILE="$cross" -DDUNMERE_ROOT="$root" -DDUNMERE_LZMA_OPT="$opt" >/dev/null
  cmake --build "$dir" >/dev/null
  echo
  echo "== boot report: decoder built with $opt =="
  find "$dir/CMakeFiles/loader_objs.dir" -path "*/lzma/*.obj" -exec "${cross}size" -t {} + | tail -n 1 | \
    awk '{ print "lzma/ objects (text+data): " $1 + $2 " bytes" }' || true
  "$build/bin/dunmere-boot-report" --loader-object "$dir/dunmere-loader.o" --linker-script "$dir/loader.ld"
done
