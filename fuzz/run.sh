#!/usr/bin/env bash
# Runs the decoder fuzzer for a while: fuzz/run.sh [builddir] [seconds] [extra libFuzzer flags]
# The working corpus grows in <builddir>/fuzz/corpus (kept between runs);
# crashes land in <builddir>/fuzz/artifacts.
set -euo pipefail
build=${1:-build}
seconds=${2:-600}
shift $(( $# > 2 ? 2 : $# ))
fuzzer="$build/fuzz/engine/decoder-fuzzer"
seeds="$build/fuzz/seeds"
corpus="$build/fuzz/corpus"
artifacts="$build/fuzz/artifacts"
if [ ! -x "$fuzzer" ]; then
  echo "no fuzzer at $fuzzer: build first (cmake --build $build)" >&2
  exit 1
fi
mkdir -p "$corpus" "$artifacts"
# FUZZ_JOBS=N runs N fuzzing processes (libFuzzer fork mode).
fork=()
if [ "${FUZZ_JOBS:-1}" -gt 1 ]; then fork=(-fork="$FUZZ_JOBS"); fi
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=65536 \
  -print_final_stats=1 -artifact_prefix="$artifacts/" "${fork[@]}" "$@" "$corpus" "$seeds"
