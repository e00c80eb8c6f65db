#!/bin/sh
# Runs a Windows program of the cross build under Wine: the emulator CMake and CTest put in
# front of every test executable. Uses $WINEPREFIX when set, else a private 32-bit prefix
# in the temporary folder, created once (under a lock, since tests run in parallel).
set -e
if [ -z "${WINEPREFIX:-}" ]; then
    WINEPREFIX="${TMPDIR:-/tmp}/targa-wine-$(id -u)"
fi
export WINEPREFIX
export WINEARCH="${WINEARCH:-win32}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No prompts for the .NET and HTML runtimes when the prefix is made.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            wineboot --init >/dev/null 2>&1 || true
            wineserver --wait || true
        fi
    ) 9>"$WINEPREFIX.lock"
fi
exec wine "$@"
