#!/bin/sh
# A compiler launcher: runs the program named first in place of the one CMake put second
# (the compiler it chose), with the rest of the arguments unchanged.
# cmake/TargaWin32.cmake uses it to compile and link the DLL with the win32 thread model
# variant of the same mingw-w64 compiler.
set -e
program="$1"
shift 2
exec "$program" "$@"
