#!/bin/sh
# Opens the real "Targa Options" dialog of the 32-bit DLL under Wine on a virtual X display:
# runs tests/options_dialog_test_win32.exe inside xvfb-run and saves a picture of the open
# dialog (ImageMagick's import, cropped to the dialog) for the README.
#
#   scripts/win32-dialog-test.sh [build-dir] [picture.png]
#
# build-dir defaults to build-win32, the picture to docs/options-dialog.png. Without Xvfb,
# Wine or ImageMagick it says so and exits 0, so CI can call it unconditionally.
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:-$source_dir/build-win32}" 2>/dev/null && pwd) || {
    echo "win32-dialog-test: no build folder ${1:-$source_dir/build-win32}" >&2
    exit 1
}
picture=${2:-$source_dir/docs/options-dialog.png}
program="$build_dir/tests/options_dialog_test_win32.exe"

for tool in xvfb-run Xvfb wine import; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "win32-dialog-test: skipped, $tool is not installed"
        exit 0
    fi
done
if [ ! -f "$program" ]; then
    echo "win32-dialog-test: $program is not built" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
mkdir -p "$(dirname "$picture")"
export TARGA_DIALOG_SHOT_DIR="$work"
export TARGA_DIALOG_PICTURE="$picture"
export TARGA_DIALOG_PROGRAM="$program"
export TARGA_WINE_RUN="$source_dir/scripts/wine-run.sh"
# A Wine prefix of its own, where Wine draws the window frames itself: the virtual display
# has no window manager, which would otherwise leave the dialog without its caption.
export WINEPREFIX="${TARGA_DIALOG_WINEPREFIX:-${TMPDIR:-/tmp}/targa-wine-dialog-$(id -u)}"
if [ ! -f "$WINEPREFIX/user.reg" ] || ! grep -q '"Decorated"="N"' "$WINEPREFIX/user.reg"; then
    "$TARGA_WINE_RUN" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
    wineserver --wait
fi

# The test writes the dialog's rectangle to dialog-open.txt while it holds the dialog open
# and goes on when dialog-shot-done appears.
xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
    (
        tries=0
        while [ ! -f "$TARGA_DIALOG_SHOT_DIR/dialog-open.txt" ] && [ $tries -lt 600 ]; do
            sleep 0.1
            tries=$((tries + 1))
        done
        if [ -f "$TARGA_DIALOG_SHOT_DIR/dialog-open.txt" ]; then
            read -r x y w h < "$TARGA_DIALOG_SHOT_DIR/dialog-open.txt"
            import -window root -crop "${w}x${h}+${x}+${y}" +repage "$TARGA_DIALOG_PICTURE" &&
                echo "win32-dialog-test: picture saved to $TARGA_DIALOG_PICTURE"
        else
            echo "win32-dialog-test: the dialog never reported itself open" >&2
        fi
        touch "$TARGA_DIALOG_SHOT_DIR/dialog-shot-done"
    ) &
    watcher=$!
    status=0
    "$TARGA_WINE_RUN" "$TARGA_DIALOG_PROGRAM" || status=$?
    kill "$watcher" 2>/dev/null || true
    wait "$watcher" 2>/dev/null || true
    exit $status
'
