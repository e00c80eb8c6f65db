#!/bin/sh
# Runs every benchmark, the plug-in and its peers interleaved, and prints the goal table.
#
# In each round, case by case: targa_bench times a memcpy of the same byte counts (the
# memory limit), stb_image / stb_image_write, Wuffs and the plug-in on the same bytes in
# memory (in the opposite order in even rounds), then peers.py times Pillow and
# ImageMagick on the same inputs. So every figure of a case is taken within seconds of the
# others, under the same load, and each round adds repetitions. Then the scaling cases (one
# raw and one run-length case of each direction) at growing sizes, in rounds too. Every
# iteration's time goes to samples.jsonl / scaling.jsonl; report.py prints the fastest and
# the median of them, and plot.py draws them when matplotlib is installed.
#
#   bench/run.sh [BUILD_DIR [SIZE]]       default: build 4096
#   TARGA_BENCH_OUT=DIR                   inputs and results (default /tmp/targa-bench)
#   TARGA_BENCH_ROUNDS=N                  rounds over every case (default 2)
#   TARGA_BENCH_MIN_TIME=S                Google Benchmark's --benchmark_min_time for each
#                                         benchmark in each round (default 0.2)
#   TARGA_BENCH_SCALING_SIZES="..."       sizes of the scaling run (default 256 1024 4096
#                                         8192; empty: no scaling run)
#   TARGA_BENCH_SCALING_MIN_TIME=S        its --benchmark_min_time (default 0.5: ten
#                                         iterations or more at 8192 x 8192)
#   TARGA_BENCH_OTHER=DIR                 an earlier run's TARGA_BENCH_OUT: the report then
#                                         shows how far apart the two runs are
#   TARGA_BENCH_PLOTS=DIR                 where plot.py writes its pictures (default: OUT)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
size=${2:-4096}
out=${TARGA_BENCH_OUT:-/tmp/targa-bench}
rounds=${TARGA_BENCH_ROUNDS:-2}
min_time=${TARGA_BENCH_MIN_TIME:-0.2}
scaling_sizes=${TARGA_BENCH_SCALING_SIZES-256 1024 4096 8192}
scaling_min_time=${TARGA_BENCH_SCALING_MIN_TIME:-0.5}
python=/usr/bin/python3
bench="$build/bench/targa_bench"
[ -x "$bench" ] || { echo "no $bench: build with TARGA_BUILD_BENCH=ON first" >&2; exit 1; }

rm -rf "$out/inputs"
mkdir -p "$out/inputs"
samples="$out/samples.jsonl"
scaling="$out/scaling.jsonl"
log="$out/bench.log"
rm -f "$samples" "$scaling" "$log"
{
    echo "started $(date -u '+%Y-%m-%d %H:%M:%S UTC'), size $size, $rounds rounds"
    echo "code $(git -C "$here/.." describe --always --dirty 2>/dev/null || echo unknown)"
    echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
} | tee "$out/run-info.txt"

echo "== inputs ($size x $size) -> $out/inputs"
"$bench" --size="$size" --write-inputs="$out/inputs" 2>/dev/null
cases=$("$bench" --list-cases)
count=$(echo "$cases" | wc -l)

round=1
while [ "$round" -le "$rounds" ]; do
    i=0
    for case in $cases; do
        i=$((i + 1))
        printf '== round %s/%s, case %2s/%s: %s\n' "$round" "$rounds" "$i" "$count" "$case"
        "$bench" --size="$size" --benchmark_filter="^$case/" \
            --benchmark_min_time="$min_time" --samples="$samples" --round="$round" \
            >>"$log" 2>&1
        "$python" "$here/peers.py" "$out/inputs" --only "$case" --samples "$samples" \
            --round "$round" --quiet
    done
    round=$((round + 1))
done

if [ -n "$scaling_sizes" ]; then
    round=1
    while [ "$round" -le "$rounds" ]; do
        for s in $scaling_sizes; do
            echo "== scaling, round $round/$rounds: $s x $s"
            "$bench" --size="$s" \
                --benchmark_filter='^(import|export)/24/(raw|rle)/photo/(memcpy|plugin)/' \
                --benchmark_min_time="$scaling_min_time" --samples="$scaling" --round="$round" \
                >>"$log" 2>&1
        done
        round=$((round + 1))
    done
fi
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$out/run-info.txt"
echo "finished $(date -u '+%Y-%m-%d %H:%M:%S UTC')" | tee -a "$out/run-info.txt"

set -- "$samples" --manifest "$out/inputs/manifest.json"
[ -s "$scaling" ] && set -- "$@" --scaling "$scaling"
[ -n "${TARGA_BENCH_OTHER:-}" ] && set -- "$@" --other "$TARGA_BENCH_OTHER/samples.jsonl"
"$python" "$here/report.py" "$@" | tee "$out/report.txt"
"$python" "$here/report.py" "$@" --markdown >"$out/report.md"
if "$python" -c 'import matplotlib' 2>/dev/null; then
    set -- "$samples"
    [ -s "$scaling" ] && set -- "$@" --scaling "$scaling"
    "$python" "$here/plot.py" "$@" --out "${TARGA_BENCH_PLOTS:-$out}"
else
    echo "no pictures: plot.py needs matplotlib (Debian: python3-matplotlib)"
fi
