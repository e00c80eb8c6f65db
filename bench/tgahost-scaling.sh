#!/usr/bin/env bash
# Times a batch of about 1000 files through tgahost on one thread and on the default
# number (one per processor): imports of the corpus's importable Targa files, copied under
# new names until there are 1000, and exports of the PNG files those imports wrote.
# Usage: bench/tgahost-scaling.sh [BUILD_DIR] [FILE_COUNT]
set -euo pipefail
build=${1:-build}
count=${2:-1000}
tgahost=$(cd "$build" && pwd)/tgahost
corpus=$(cd "$(dirname "$0")/../../shared/corpus/tga" 2>/dev/null && pwd || true)
corpus=${TARGA_CORPUS_DIR:-$corpus}
work=$(mktemp -d "${TMPDIR:-/tmp}/tgahost-scaling.XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/tga" "$work/png" "$work/out"
mapfile -t accepted < <("$tgahost" probe --full -j 1 "$corpus"/*/*.tga 2>/dev/null |
                         sed -n 's/: Targa image, .*; every row read$//p')
[ ${#accepted[@]} -gt 0 ] || { echo "no importable corpus files in $corpus" >&2; exit 1; }
for ((i = 0; i < count; ++i)); do
    cp "${accepted[i % ${#accepted[@]}]}" "$work/tga/$(printf 'f%04d' "$i").tga"
done
bytes=$(du -sb "$work/tga" | cut -f1)
echo "$count Targa files from ${#accepted[@]} corpus files, $((bytes / 1024)) KiB; $(nproc) processors"

best() {  # fastest of three runs, in seconds
    local fastest=""
    for _ in 1 2 3; do
        rm -rf "$work/out"/*
        local start end
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1 || true
        end=$(date +%s.%N)
        fastest=$(echo "$start $end $fastest" | awk '{t = $2 - $1; if ($3 == "" || t < $3) print t; else print $3}')
    done
    echo "$fastest"
}

"$tgahost" import -q "$work"/tga/*.tga -d "$work/png" >/dev/null 2>&1 || true
echo "batch   files  -j 1      -j 2            -j 4            -j 8            default (-j $(nproc))"
for mode in import export; do
    if [ $mode = import ]; then inputs=("$work"/tga/*.tga); else inputs=("$work"/png/*.png); fi
    one=$(best "$tgahost" $mode -q "${inputs[@]}" -d "$work/out" -j 1)
    line=$(printf '%-7s %5d  %6.3f s' $mode ${#inputs[@]} "$one")
    for jobs in 2 4 8 ""; do
        t=$(best "$tgahost" $mode -q "${inputs[@]}" -d "$work/out" ${jobs:+-j $jobs})
        line+=$(echo "$one $t" | awk '{printf "  %6.3f s x%4.1f", $2, $1 / $2}')
    done
    echo "$line"
done
uptime
