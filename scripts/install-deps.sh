#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the Windows suite use. Packages
# already present are left alone, so a second run costs only the check.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

native=(cmake ninja-build g++ clang clang-format-14 libclang-rt-14-dev libgtest-dev googletest
        libbenchmark-dev libpng-dev libstb-dev python3 python3-pil imagemagick time)
windows=(g++-mingw-w64-i686 wine wine32:i386 xvfb x11-apps)

want=("${native[@]}")
if [ "${TARGA_SKIP_WIN32:-0}" != 1 ]; then want+=("${windows[@]}"); fi

missing=()
for pkg in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
        missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
    $sudo dpkg --add-architecture i386
fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}" >/dev/null
