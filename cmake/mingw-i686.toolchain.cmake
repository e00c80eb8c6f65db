# Cross toolchain for the 32-bit Windows build: mingw-w64 i686, tests run under Wine.
#
#   cmake -S . -B build-win32 -G Ninja --toolchain cmake/mingw-i686.toolchain.cmake
#
# TARGA_MINGW_THREADS picks the compiler variant: "posix" (default: std::mutex and
# std::thread through winpthread, which GoogleTest needs; linked statically) or "win32"
# (the runtime calls the Windows thread API directly; no std::mutex in GCC 12). The
# plug-in DLL is built with the win32 variant either way (cmake/TargaWin32.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TARGA_MINGW_THREADS "posix" CACHE STRING "mingw-w64 thread model variant: posix or win32")
set_property(CACHE TARGA_MINGW_THREADS PROPERTY STRINGS posix win32)
# try_compile projects see the same variant.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARGA_MINGW_THREADS)

set(_targa_mingw i686-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${_targa_mingw}-gcc-${TARGA_MINGW_THREADS} REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${_targa_mingw}-g++-${TARGA_MINGW_THREADS} REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${_targa_mingw}-windres REQUIRED)
find_program(TARGA_MINGW_WIN32_THREADS_CXX NAMES ${_targa_mingw}-g++-win32 REQUIRED)
find_program(CMAKE_OBJDUMP NAMES ${_targa_mingw}-objdump)

# Look for libraries and headers only in the mingw sysroot, programs on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${_targa_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every executable and DLL carries its own copy of the compiler runtime, so nothing but
# system DLLs has to sit beside it (Wine or Windows finds those itself).
set(_targa_static_runtime "-static-libgcc -static-libstdc++")
if(TARGA_MINGW_THREADS STREQUAL "posix")
    # libstdc++ of this variant needs winpthread; -static links it in as well.
    set(_targa_static_runtime "${_targa_static_runtime} -static")
endif()
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_targa_static_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_targa_static_runtime}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_targa_static_runtime}")

# Test executables run under Wine through a wrapper that keeps a private Wine prefix.
get_filename_component(_targa_wine_run "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_targa_wine_run}")
