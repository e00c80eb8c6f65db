#!/bin/sh
# Runs a Windows program of the cross build under Wine: the emulator CMake and CTest put in
# front of every test executable. Uses $WINEPREFIX when set, else a private 32-bit prefix
# in the temporary folder, created once (under a lock, since tests run in parallel).
#
# One retry, for one failure only: Wine 8 can crash a process while it exits (a race
# between thread signals and process exit in programs with more than one thread, such as
# GoogleTest's). A program that printed GoogleTest's final PASSED line, no FAILED line,
# and still ended with a non-zero status died that way after every test had passed; it is
# run once more and the log says so. Every other failure is the program's own and is
# returned at once. TARGA_WINE names the Wine command (default: wine).
set -e
if [ -z "${WINEPREFIX:-}" ]; then
    WINEPREFIX="${TMPDIR:-/tmp}/targa-wine-$(id -u)"
fi
export WINEPREFIX
export WINEARCH="${WINEARCH:-win32}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No prompts for the .NET and HTML runtimes when the prefix is made.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
wine_command="${TARGA_WINE:-wine}"

if [ -z "${TARGA_WINE:-}" ] && [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            wineboot --init >/dev/null 2>&1 || true
            wineserver --wait || true
        fi
    ) 9>"$WINEPREFIX.lock"
fi

out="$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")"
trap 'rm -f "$out"' EXIT

# Runs the program once, its standard output kept in $out and passed on; sets $status.
run_once() {
    status=0
    "$wine_command" "$@" >"$out" || status=$?
    cat "$out"
}

# The program passed every test and crashed only on its way out.
died_after_passing() {
    [ "$status" -ne 0 ] && grep -q '^\[  PASSED  \] ' "$out" && ! grep -q '^\[  FAILED  \] ' "$out"
}

run_once "$@"
if died_after_passing; then
    echo "wine-run: $1 ended with status $status after its PASSED line (Wine's exit race); running it once more" >&2
    run_once "$@"
fi
exit "$status"
