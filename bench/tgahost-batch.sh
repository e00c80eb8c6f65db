#!/usr/bin/env bash
# tgahost end to end beside a Pillow loop and ImageMagick's convert, in one run: COUNT RGBA
# PNG files of 512 x 512 exported to Targa (PNG -> TGA, automatic depth: 32-bit raw), and
# those Targa files imported back (TGA -> PNG), on one process and on four. Each figure is
# the fastest of RUNS runs (wall, user and system seconds of that run). tgahost's import
# is timed at its default PNG level and at each level in PNG_LEVELS (--png-level), with
# the PNG bytes each wrote. BATCHES=export (or import) times one direction only.
# BASELINE=DIR times the tgahost of another build folder beside this one's (an older
# checkout, say), in the same run.
#
#   bench/tgahost-batch.sh [BUILD_DIR [COUNT]]       default: build 500; RUNS=3 PNG_LEVELS="1 4"
set -euo pipefail
build=${1:-build}
count=${2:-500}
runs=${RUNS:-3}
levels=${PNG_LEVELS-1 4}
batches=${BATCHES:-export import}
tgahost=$(cd "$build" && pwd)/tgahost
baseline=${BASELINE:+$(cd "$BASELINE" && pwd)/tgahost}
python=${PYTHON:-python3}
"$python" -c "import PIL" 2>/dev/null || python=/usr/bin/python3
"$python" -c 'import PIL' 2>/dev/null || { echo "no Pillow for $python (PYTHON=...)" >&2; exit 1; }
command -v convert >/dev/null || { echo "no ImageMagick convert" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tgahost-batch.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/png" "$work/tga" "$work/out"

# Inputs: ten photo-like RGBA images (gradients, noise, a soft alpha), copied to COUNT
# names, written by Pillow at its default level.
"$python" - "$work/png" "$count" <<'EOF'
import shutil, sys
from PIL import Image, ImageChops, ImageFilter
folder, count = sys.argv[1], int(sys.argv[2])
for i in range(10):
    radial = Image.radial_gradient("L").resize((512, 512)).rotate(9 * i)
    linear = Image.linear_gradient("L").resize((512, 512)).rotate(36 * i)
    noise = Image.effect_noise((512, 512), 24 + 4 * i).filter(ImageFilter.GaussianBlur(1))
    red = ImageChops.add(linear, noise, 2.0, -32)
    green = ImageChops.blend(radial, noise, 0.35)
    blue = ImageChops.multiply(linear.rotate(90), radial.point(lambda v: 255 - v))
    Image.merge("RGBA", (red, green, blue, radial.point(lambda v: 255 - v // 2))).save(
        "%s/f%04d.png" % (folder, i))
for i in range(10, count):
    shutil.copy("%s/f%04d.png" % (folder, i % 10), "%s/f%04d.png" % (folder, i))
EOF

# The Pillow loop: every file opened and saved in the other format, on JOBS processes.
cat >"$work/pillow.py" <<'EOF'
import multiprocessing, os, sys
from PIL import Image
jobs, suffix, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
def convert(path):
    name = os.path.splitext(os.path.basename(path))[0]
    Image.open(path).save(os.path.join(out, name + suffix))
if jobs == 1:
    for path in sys.argv[4:]:
        convert(path)
else:
    with multiprocessing.Pool(jobs) as pool:
        pool.map(convert, sys.argv[4:], chunksize=8)
EOF

# The fastest of `runs` runs of a command writing into $work/out: "wall user system".
best() {
    local fastest="" times
    for ((run = 0; run < runs; ++run)); do
        rm -rf "$work/out" && mkdir "$work/out"
        times=$(/usr/bin/time -f "%e %U %S" "$@" 2>&1 >/dev/null | tail -n 1)
        fastest=$(echo "$times ${fastest:-}" | awk 'NF == 3 || $1 < $4 { print $1, $2, $3; next } { print $4, $5, $6 }')
    done
    echo "$fastest"
}

# convert on JOBS processes, one file each: convert_each.sh JOBS SUFFIX OUT FILE...
cat >"$work/convert_each.sh" <<'EOF'
jobs=$1 suffix=$2 out=$3
shift 3
printf '%s\n' "$@" | xargs -P "$jobs" -I{} sh -c \
    'convert "$1" "$2/$(basename "${1%.*}")$3"' sh {} "$out" "$suffix"
EOF

row() {  # NAME TIMES [BASELINE-WALL]
    echo "$2 ${3:-}" | awk -v name="$1" '{
        x = ($4 == "") ? "" : sprintf("  %5.2f x Pillow", $4 / $1)
        printf "%-28s %7.2f s  (user %6.2f, system %5.2f)%s\n", name, $1, $2, $3, x }'
}

png_bytes() { du -sb "$work/out" | cut -f1; }

"$tgahost" export -q "$work"/png/*.png -d "$work/tga" -j 4
echo "$count RGBA PNG files of 512x512 ($(( $(du -sb "$work/png" | cut -f1) / 1048576 )) MiB)," \
     "$(nproc) processors, fastest of $runs; load: $(cut -d' ' -f1-3 /proc/loadavg)"
for jobs in 1 4; do
    [[ " $batches " == *" export "* ]] || break
    echo "--- export PNG -> TGA, $jobs process(es)"
    pillow=$(best "$python" "$work/pillow.py" "$jobs" .tga "$work/out" "$work"/png/*.png)
    row "Pillow" "$pillow"
    row "ImageMagick convert" "$(best bash "$work/convert_each.sh" "$jobs" .tga "$work/out" "$work"/png/*.png)" "${pillow%% *}"
    if [ -n "$baseline" ]; then
        row "tgahost export (BASELINE)" "$(best "$baseline" export -q "$work"/png/*.png -d "$work/out" -j "$jobs")" "${pillow%% *}"
    fi
    row "tgahost export" "$(best "$tgahost" export -q "$work"/png/*.png -d "$work/out" -j "$jobs")" "${pillow%% *}"
done
for jobs in 1 4; do
    [[ " $batches " == *" import "* ]] || break
    echo "--- import TGA -> PNG, $jobs process(es)"
    pillow=$(best "$python" "$work/pillow.py" "$jobs" .png "$work/out" "$work"/tga/*.tga)
    row "Pillow ($(( $(png_bytes) / 1024 )) KiB)" "$pillow"
    t=$(best bash "$work/convert_each.sh" "$jobs" .png "$work/out" "$work"/tga/*.tga)
    row "convert ($(( $(png_bytes) / 1024 )) KiB)" "$t" "${pillow%% *}"
    if [ -n "$baseline" ]; then
        t=$(best "$baseline" import -q "$work"/tga/*.tga -d "$work/out" -j "$jobs")
        row "BASELINE ($(( $(png_bytes) / 1024 )) KiB)" "$t" "${pillow%% *}"
    fi
    t=$(best "$tgahost" import -q "$work"/tga/*.tga -d "$work/out" -j "$jobs")
    row "tgahost ($(( $(png_bytes) / 1024 )) KiB)" "$t" "${pillow%% *}"
    for level in $levels; do
        t=$(best "$tgahost" import -q --png-level "$level" "$work"/tga/*.tga -d "$work/out" -j "$jobs")
        row "tgahost -l $level ($(( $(png_bytes) / 1024 )) KiB)" "$t" "${pillow%% *}"
    done
done

# System calls of one export: every call, and those on the output file.
one="$work/png/f0000.png"
if command -v strace >/dev/null; then
    strace -f -c -o "$work/summary" "$tgahost" export -q "$one" -o "$work/one.tga"
    strace -f -y -o "$work/trace" "$tgahost" export -q "$one" -o "$work/one.tga"
    echo "--- system calls of one export ($(wc -c <"$work/one.tga") bytes written):" \
         "$(awk '$NF == "total" { print $4 }' "$work/summary") in all," \
         "$(grep -F "$work/" "$work/trace" | grep -vc 'f0000\.png') naming the output folder"
    sed -n '1,12p' "$work/summary"
fi
