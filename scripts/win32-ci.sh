#!/usr/bin/env bash
# The 32-bit Windows build in CI: installs the cross toolchain and Wine when they are
# missing (scripts/install-deps.sh win32), then configures, builds and tests the `win32`
# preset, the tests running under Wine in a throw-away prefix. Run from anywhere:
# bash scripts/win32-ci.sh
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"

# --- Packages (the same installer as the native steps) ------------------------------------
bash scripts/install-deps.sh win32
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"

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
