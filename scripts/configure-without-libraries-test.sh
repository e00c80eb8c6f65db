#!/usr/bin/env bash
# Configures the project as a machine without one of tgahost's libraries would (CMake told
# not to find it): the configuration must stop with a message that names the library and
# its Debian package, and succeed with -DTARGA_BUILD_TOOLS=OFF. Each configuration runs
# in a fresh folder that is removed at the end.
#   bash scripts/configure-without-libraries-test.sh [source-dir]
set -euo pipefail
source_dir=$(cd "${1:-$(dirname "$0")/..}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/targa-configure-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
# package name in CMake, words the message must hold
for missing in "ZLIB:zlib1g-dev" "PNG:libpng-dev" "JPEG:libjpeg-dev" "GIF:libgif-dev" "TIFF:libtiff-dev"; do
    package=${missing%%:*}
    debian=${missing#*:}
    folder="$work/$package"
    if cmake -S "$source_dir" -B "$folder" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_"$package"=TRUE \
        -DTARGA_BUILD_TESTS=OFF -DTARGA_BUILD_BENCH=OFF >"$folder.log" 2>&1; then
        echo "configure-test: without $package the configuration went on" >&2
        failures=$((failures + 1))
    elif ! grep -q "Debian: $debian" "$folder.log" || ! grep -q "TARGA_BUILD_TOOLS=OFF" "$folder.log"; then
        echo "configure-test: without $package the message does not name $debian:" >&2
        cat "$folder.log" >&2
        failures=$((failures + 1))
    fi
    rm -rf "$folder"
    if ! cmake -S "$source_dir" -B "$folder" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_"$package"=TRUE \
        -DTARGA_BUILD_TESTS=OFF -DTARGA_BUILD_BENCH=OFF -DTARGA_BUILD_TOOLS=OFF >"$folder.log" 2>&1; then
        echo "configure-test: without $package, tools off, the configuration failed:" >&2
        cat "$folder.log" >&2
        failures=$((failures + 1))
    fi
done
[ "$failures" -eq 0 ] && echo "configure-test: every missing library named, and tools off configures"
exit "$failures"
