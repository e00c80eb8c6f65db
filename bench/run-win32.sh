#!/bin/sh
# Times the shipped 32-bit DLL under Wine: targa_bench of the win32 preset (built against
# mini_benchmark/, loading the DLL through its entry points) beside stb_image and Wuffs
# built for i686, with the memory limit (memcpy), the host calls alone and two row copies
# per row measured in the same process, case by case in rounds as run.sh does, then the
# goal table of the DLL (report.py --dll). Pillow and ImageMagick are not run: they are
# not Windows programs here.
#
#   bench/run-win32.sh [BUILD_DIR [SIZE]]   default: build-win32 4096
#   TARGA_BENCH_OUT=DIR                     results (default /tmp/targa-bench-win32)
#   TARGA_BENCH_ROUNDS=N                    rounds over every case (default 2)
#   TARGA_BENCH_MIN_TIME=S                  seconds of each benchmark per round (default 0.2)
#   TARGA_BENCH_NATIVE=DIR                  a native build (e.g. build): the DLL's imported
#                                           pixels and exported files of every case are
#                                           compared byte for byte with the native library's
#   TARGA_BENCH_PLOTS=DIR                   where plot.py writes its pictures (default: OUT)
#
# Wine runs in $WINEPREFIX when set, else in the private prefix of scripts/wine-run.sh.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-win32}
size=${2:-4096}
out=${TARGA_BENCH_OUT:-/tmp/targa-bench-win32}
rounds=${TARGA_BENCH_ROUNDS:-2}
min_time=${TARGA_BENCH_MIN_TIME:-0.2}
python=/usr/bin/python3
bench="$build/bench/targa_bench.exe"
wine="$here/../scripts/wine-run.sh"
[ -f "$bench" ] || { echo "no $bench: cmake --preset win32 && cmake --build --preset win32" >&2; exit 1; }

rm -rf "$out/inputs"
mkdir -p "$out/inputs"
samples="$out/samples.jsonl"
log="$out/bench.log"
rm -f "$samples" "$log"
{
    echo "started $(date -u '+%Y-%m-%d %H:%M:%S UTC'), size $size, $rounds rounds, under $(wine --version)"
    echo "code $(git -C "$here/.." describe --always --dirty 2>/dev/null || echo unknown)"
    echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
} | tee "$out/run-info.txt"

echo "== inputs and the DLL's outputs ($size x $size) -> $out/inputs"
"$wine" "$bench" --size="$size" --write-inputs="$out/inputs" 2>/dev/null
if [ -n "${TARGA_BENCH_NATIVE:-}" ]; then
    native="$out/native"
    rm -rf "$native"
    mkdir -p "$native"
    "$TARGA_BENCH_NATIVE/bench/targa_bench" --size="$size" --write-inputs="$native" 2>/dev/null
    differ=0
    # The pixels and files; not the host calls, whose block sizes hold pointers.
    for f in "$native"/*.plugin.raw "$native"/*.plugin.tga; do
        cmp -s "$f" "$out/inputs/$(basename "$f")" || { echo "differs: $(basename "$f")"; differ=1; }
    done
    [ "$differ" = 0 ] && echo "== every output of the DLL is the native library's, byte for byte"
fi
cases=$("$wine" "$bench" --list-cases | tr -d '\r')
count=$(echo "$cases" | wc -l)

round=1
while [ "$round" -le "$rounds" ]; do
    i=0
    for case in $cases; do
        i=$((i + 1))
        printf '== round %s/%s, case %2s/%s: %s\n' "$round" "$rounds" "$i" "$count" "$case"
        "$wine" "$bench" --size="$size" --benchmark_filter="^$case/" \
            --benchmark_min_time="$min_time" --samples="$samples" --round="$round" \
            >>"$log" 2>&1
    done
    round=$((round + 1))
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$out/run-info.txt"
echo "finished $(date -u '+%Y-%m-%d %H:%M:%S UTC')" | tee -a "$out/run-info.txt"

"$python" "$here/report.py" "$samples" --dll | tee "$out/report.txt"
"$python" "$here/report.py" "$samples" --dll --markdown >"$out/report.md"
if "$python" -c 'import matplotlib' 2>/dev/null; then
    "$python" "$here/plot.py" "$samples" --out "${TARGA_BENCH_PLOTS:-$out}" --dll
else
    echo "no pictures: plot.py needs matplotlib (Debian: python3-matplotlib)"
fi
