#!/bin/sh
# Runs every benchmark and prints the goal table: the plug-in and stb (targa_bench), then
# Pillow and ImageMagick (peers.py) on the inputs targa_bench wrote, all in one run.
#
#   bench/run.sh [BUILD_DIR [SIZE]]     default: build 4096
#   TARGA_BENCH_OUT=DIR                 where inputs and results go (default /tmp/targa-bench)
#   TARGA_BENCH_BEFORE=FILE.json        an earlier targa_bench JSON to show beside this one
#   TARGA_BENCH_MIN_TIME=S              Google Benchmark's --benchmark_min_time (default 0.3)
#   TARGA_BENCH_REPETITIONS=N           runs of every benchmark, the fastest counts (default 2)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
size=${2:-4096}
out=${TARGA_BENCH_OUT:-/tmp/targa-bench}
python=/usr/bin/python3
bench="$build/bench/targa_bench"
[ -x "$bench" ] || { echo "no $bench: build with TARGA_BUILD_BENCH=ON first" >&2; exit 1; }

rm -rf "$out/inputs"
mkdir -p "$out/inputs"
echo "== inputs ($size x $size) -> $out/inputs"
"$bench" --size="$size" --write-inputs="$out/inputs" 2>/dev/null
echo "== plug-in, stb_image, memcpy"
"$bench" --size="$size" --benchmark_min_time="${TARGA_BENCH_MIN_TIME:-0.3}" \
    --benchmark_repetitions="${TARGA_BENCH_REPETITIONS:-2}" \
    --benchmark_out="$out/bench.json" --benchmark_out_format=json
echo "== Pillow, ImageMagick"
"$python" "$here/peers.py" "$out/inputs" --out "$out/peers.json"
set -- "$out/bench.json" "$out/peers.json"
if [ -n "${TARGA_BENCH_BEFORE:-}" ]; then set -- "$@" --before "$TARGA_BENCH_BEFORE"; fi
"$python" "$here/report.py" "$@" | tee "$out/report.txt"
