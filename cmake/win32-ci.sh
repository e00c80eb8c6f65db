#!/usr/bin/env bash
# The 32-bit Windows build in CI: installs the cross toolchain and Wine when they are
# missing, then configures, builds and tests the `win32` preset, the tests running under
# Wine in a throw-away prefix. Run from anywhere: bash cmake/win32-ci.sh
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"

# --- Packages -----------------------------------------------------------------------------
packages=(cmake ninja-build binutils-mingw-w64-i686 g++-mingw-w64-i686
          g++-mingw-w64-i686-posix wine wine32:i386 googletest libstb-dev xvfb)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

need_update=0
# Wine's 32-bit half comes from the i386 architecture; enable it before anything else.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
    need_update=1
fi
missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ "${#missing[@]}" -gt 0 ]; then
    echo "win32-ci: installing ${missing[*]}"
    need_update=1
fi
if [ "$need_update" -eq 1 ]; then
    "${sudo_cmd[@]}" apt-get update -qq
fi
if [ "${#missing[@]}" -gt 0 ]; then
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- Wine: a private prefix and a virtual display, both removed at the end -----------------
work="$(mktemp -d "${TMPDIR:-/tmp}/targa-win32-ci.XXXXXX")"
export WINEPREFIX="$work/wineprefix"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

xvfb_pid=""
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

# Programs that open a window (the options dialog) get a display of their own.
if command -v Xvfb >/dev/null 2>&1; then
    display_number=$((90 + RANDOM % 900))
    Xvfb ":$display_number" -nolisten tcp -screen 0 1024x768x24 >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$display_number"
fi

start=$(date +%s)
wineboot --init >/dev/null 2>&1 || true
# Keep one Wine server alive for the whole run instead of one per test program.
wineserver -p >/dev/null 2>&1 || true

# --- Configure, build, test ---------------------------------------------------------------
cmake --workflow --preset win32
echo "win32-ci: done in $(($(date +%s) - start)) s"
