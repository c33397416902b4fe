#!/usr/bin/env bash
# Decoder benchmark: host MB/s of ours against liblzma in one run, then
# instructions per output byte of each under callgrind.
#   bench/decoder/run.sh [builddir]
set -euo pipefail
build=${1:-build}
bin="$build/bin/bench-decoder"
cmake --build "$build" --target bench-decoder >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stream="$work/mips.lzma"

echo "== decoder throughput (host) =="
"$bin" --stream "$stream"

size=$(od -An -t u4 -j5 -N4 --endian=little "$stream" | tr -d ' ')
if ! command -v valgrind >/dev/null; then
  echo "valgrind not installed: no instruction counts"
  exit 0
fi
echo
echo "== instructions per output byte (callgrind) =="
for who in ours liblzma; do
  fn=decode_lzma_stream
  [ "$who" = liblzma ] && fn=lzma_code
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.$who" --toggle-collect="$fn" \
    "$bin" --stream "$stream" --only "$who" 2>"$work/log.$who"
  ir=$(callgrind_annotate "$work/cg.$who" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }' | head -n 1)
  awk -v who="$who" -v ir="$ir" -v n="$size" 'BEGIN { printf "%-8s %14d instructions, %6.2f per byte\n", who ":", ir, ir / n }'
done
