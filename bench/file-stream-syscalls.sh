#!/bin/sh
# System calls of exports through the reference host's file stream, counted with strace:
# every call that names the output file or one of its descriptors, per megabyte written.
# Fails when any case makes more than LIMIT (default 50) per megabyte, or a call per row.
#
#   bench/file-stream-syscalls.sh [BUILD_DIR [SIZE [LIMIT]]]     default: build 512 50
set -eu
build=${1:-build}
size=${2:-512}
limit=${3:-50}
peak="$build/bench/targa_peak"
[ -x "$peak" ] || { echo "no $peak: build with TARGA_BUILD_BENCH=ON first" >&2; exit 1; }
command -v strace >/dev/null || { echo "no strace (scripts/install-deps.sh native)" >&2; exit 1; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/file-stream-syscalls.XXXXXX")
trap 'rm -rf "$dir"' EXIT

status=0
printf '%-22s %10s %8s %10s\n' "export" "bytes" "calls" "per MiB"
for depth in 24 32; do
    for rle in "" --rle; do
        out="$dir/out-$depth${rle:+-rle}.tga"
        strace -f -y -o "$dir/trace" "$peak" export "$out" --size="$size" --depth="$depth" \
            $rle >/dev/null
        bytes=$(wc -c <"$out")
        calls=$(grep -c -F "$out" "$dir/trace")
        per=$(awk -v c="$calls" -v b="$bytes" 'BEGIN { printf "%.1f", c * 1048576 / b }')
        printf '%-22s %10s %8s %10s\n' "$depth-bit${rle:+ run-length}" "$bytes" "$calls" "$per"
        if awk -v c="$calls" -v b="$bytes" -v l="$limit" -v rows="$size" \
            'BEGIN { exit !(c * 1048576 > l * b || c >= rows) }'; then
            echo "FAILED: more than $limit system calls per MiB, or one per row" >&2
            status=1
        fi
    done
done
exit "$status"
