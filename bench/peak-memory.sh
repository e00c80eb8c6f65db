#!/bin/sh
# Peak memory of an 8192 x 8192 import and export through file streams (GNU time's
# "Maximum resident set size"), against a baseline run that holds the same host buffers
# (the image) and sets up the same host without the plug-in doing the work.
#
#   bench/peak-memory.sh [BUILD_DIR [SIZE]]     default: build 8192
set -eu
build=${1:-build}
size=${2:-8192}
peak="$build/bench/targa_peak"
dir=${TARGA_BENCH_OUT:-/tmp/targa-bench}/peak
[ -x "$peak" ] || { echo "no $peak: build with TARGA_BUILD_BENCH=ON first" >&2; exit 1; }
mkdir -p "$dir"

rss() {  # peak resident set size in KiB of the command
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
}

printf '%-34s %12s %12s %12s %10s\n' "case" "host image" "peak KiB" "baseline" "extra KiB"
for depth in 24 32; do
    for rle in "" --rle; do
        name="$depth-bit${rle:+ run-length}"
        file="$dir/peak-$depth${rle:+-rle}.tga"
        "$peak" make "$file" --size="$size" --depth="$depth" $rle
        image=$((size * size * depth / 8 / 1024))
        for op in import export; do
            if [ $op = import ]; then
                run=$(rss "$peak" import "$file")
                base=$(rss "$peak" import "$file" --baseline)
            else
                run=$(rss "$peak" export "$file.out" --size="$size" --depth="$depth" $rle)
                base=$(rss "$peak" export "$file.out" --size="$size" --depth="$depth" $rle --baseline)
            fi
            printf '%-34s %12s %12s %12s %10s\n' "$op $name" "$image" "$run" "$base" \
                "$((run - base))"
        done
        rm -f "$file" "$file.out"
    done
done
