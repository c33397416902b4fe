#!/usr/bin/env bash
# Runs a fuzzer for a while: fuzz/run.sh [builddir] [seconds] [extra libFuzzer flags]
# FUZZ_TARGET chooses it: decoder (default) or image (the boot image reader
# and info's checks). The decoder's working corpus grows in
# <builddir>/fuzz/corpus (kept between runs), its crashes land in
# <builddir>/fuzz/artifacts; the image fuzzer's in fuzz/image-corpus and
# fuzz/image-artifacts.
set -euo pipefail
build=${1:-build}
seconds=${2:-600}
shift $(( $# > 2 ? 2 : $# ))
target=${FUZZ_TARGET:-decoder}
case "$target" in
  decoder) seeds="$build/fuzz/seeds" corpus="$build/fuzz/corpus" artifacts="$build/fuzz/artifacts"
           max_len=65536 ;;
  # A boot image with its debug ELF is some 90 KiB.
  image)   seeds="$build/fuzz/image-seeds" corpus="$build/fuzz/image-corpus"
           artifacts="$build/fuzz/image-artifacts" max_len=262144 ;;
  *) echo "unknown FUZZ_TARGET $target (decoder or image)" >&2; exit 1 ;;
esac
fuzzer="$build/fuzz/engine/$target-fuzzer"
if [ ! -x "$fuzzer" ]; then
  echo "no fuzzer at $fuzzer: build first (cmake --build $build)" >&2
  exit 1
fi
mkdir -p "$corpus" "$artifacts"
# FUZZ_JOBS=N runs N fuzzing processes (libFuzzer fork mode).
fork=()
if [ "${FUZZ_JOBS:-1}" -gt 1 ]; then fork=(-fork="$FUZZ_JOBS"); fi
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=$max_len \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "${fork[@]}" "$@" "$corpus" "$seeds"
