#!/usr/bin/env bash
# The shipped binaries' hardening, read from the files themselves, and the stripping of the
# ones `cmake --install` writes. Run by CTest (shipped_binaries_hardened) in optimised
# builds without sanitizers:
#   check-hardening.sh BUILD_DIR elf READELF
#   check-hardening.sh BUILD_DIR pe OBJDUMP NM
# ELF (the .so and tgahost): a GNU_RELRO segment, BIND_NOW, __stack_chk_fail among the
# dynamic symbols. PE (the DLL and tgahost.exe): DYNAMIC_BASE (0x40) and NX_COMPAT (0x100)
# in DllCharacteristics, and the stack protector's guard in the build tree's DLL (the
# installed one has no symbols left to show it). Installed files: no symbol table, no
# debug sections.
set -euo pipefail
build="$1"
kind="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/check-hardening.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work" >/dev/null

failures=0
check() {  # description, then the command that must succeed
    local what="$1"
    shift
    if "$@" >/dev/null 2>&1; then
        echo "ok   $what"
    else
        echo "FAIL $what"
        failures=$((failures + 1))
    fi
}

if [ "$kind" = elf ]; then
    readelf="$3"
    installed=("$work/lib/libtarga_import_export.so")
    [ -e "$work/bin/tgahost" ] && installed+=("$work/bin/tgahost")
    for f in "${installed[@]}"; do
        name="${f#"$work"/}"
        check "$name: GNU_RELRO segment" grep -q GNU_RELRO <("$readelf" -lW "$f")
        check "$name: BIND_NOW" grep -Eq '\(BIND_NOW\)|\(FLAGS\).*NOW|\(FLAGS_1\).*NOW' \
            <("$readelf" -dW "$f")
        check "$name: __stack_chk_fail" grep -q __stack_chk_fail <("$readelf" --dyn-syms -W "$f")
        check "$name: stripped" bash -c "! '$readelf' -SW '$f' | grep -Eq '\\.symtab|\\.debug_'"
    done
elif [ "$kind" = pe ]; then
    objdump="$3"
    nm="$4"
    installed=("$work/bin/targa_import_export.dll")
    [ -e "$work/bin/tgahost.exe" ] && installed+=("$work/bin/tgahost.exe")
    for f in "${installed[@]}"; do
        name="${f#"$work"/}"
        characteristics=$("$objdump" -p "$f" | awk '/^DllCharacteristics/ {print $2}')
        check "$name: DYNAMIC_BASE and NX_COMPAT (DllCharacteristics $characteristics)" \
            test $((0x${characteristics:-0} & 0x140)) -eq $((0x140))
        check "$name: relocations kept" grep -q '\.reloc' <("$objdump" -h "$f")
        check "$name: stripped" bash -c "! '$objdump' -h '$f' | grep -q '\\.debug_' &&
            '$nm' '$f' 2>&1 | grep -q 'no symbols'"
    done
    check "targa_import_export.dll: stack protector guard" \
        grep -q ' ___stack_chk_guard$' <("$nm" "$build/targa_import_export.dll")
else
    echo "unknown kind $kind (elf or pe)" >&2
    exit 2
fi
exit $((failures > 0))
