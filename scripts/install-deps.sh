#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the Windows suite use, for every
# step that needs them:
#   bash scripts/install-deps.sh [native | win32 | all | plots]     (default: all)
# native: the Linux build, tests, benchmarks and fuzzing; win32: the i686 cross toolchain,
# Wine and what the cross build compiles from source; plots: matplotlib, which only
# bench/plot.py (run by bench/run.sh) needs, so "all" and CI leave it out. Packages already
# present are left alone, so a second run costs only the check.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

native=(cmake ninja-build g++ clang clang-format-14 libclang-rt-14-dev libgtest-dev googletest
        libbenchmark-dev zlib1g-dev libpng-dev libjpeg-dev libgif-dev libtiff-dev libstb-dev python3
        python3-pil imagemagick netpbm time strace)
win32=(cmake ninja-build binutils-mingw-w64-i686 g++-mingw-w64-i686 g++-mingw-w64-i686-posix
       g++-mingw-w64-i686-win32
       wine wine32:i386 googletest libstb-dev xvfb x11-apps)
plots=(python3-matplotlib)

# Installs what is missing of the named packages; extra apt-get options follow the list name.
install() {
    local -n packages=$1
    shift
    local missing=()
    for pkg in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    # Wine's 32-bit half comes from the i386 architecture; enable it before the update.
    if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
        ! dpkg --print-foreign-architectures | grep -qx i386; then
        $sudo dpkg --add-architecture i386
    fi
    echo "install-deps: installing ${missing[*]}"
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq "$@" "${missing[@]}" >/dev/null
}

case "${1:-all}" in
    native) install native ;;
    # Wine's recommendations (fonts, desktop integration) are not needed for the tests.
    win32) install win32 --no-install-recommends ;;
    all)
        install native
        install win32 --no-install-recommends
        ;;
    plots) install plots ;;
    *)
        echo "usage: install-deps.sh [native | win32 | all | plots]" >&2
        exit 2
        ;;
esac
