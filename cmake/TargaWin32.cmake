# The Windows side of the build (32-bit, mingw-w64): the plug-in DLL with its .def exports
# and resources, and GoogleTest built from source with the same toolchain. Included from
# the top-level CMakeLists.txt when WIN32.
enable_language(RC)

# The DLL keeps its plain name (no "lib" prefix) and exports exactly the five entry points,
# undecorated, through the .def file.
set_target_properties(targa_import_export PROPERTIES
    PREFIX ""
    IMPORT_PREFIX "")
target_sources(targa_import_export PRIVATE ${PROJECT_SOURCE_DIR}/module/exports.def)

# Resources: the version record and the options dialog.
target_sources(targa_import_export PRIVATE
    ${PROJECT_SOURCE_DIR}/module/version_win32.rc
    ${PROJECT_SOURCE_DIR}/export/options_dialog_win32.rc)
# The version record takes its numbers from the project version.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/targa_version.h CONTENT
"// Generated from the project version by cmake/TargaWin32.cmake.
#define TARGA_VERSION_MAJOR ${PROJECT_VERSION_MAJOR}
#define TARGA_VERSION_MINOR ${PROJECT_VERSION_MINOR}
#define TARGA_VERSION_PATCH ${PROJECT_VERSION_PATCH}
#define TARGA_VERSION_TEXT \"${PROJECT_VERSION}\"
")
target_include_directories(targa_import_export PRIVATE ${PROJECT_BINARY_DIR}/generated)

# The options dialog uses the Windows user interface and the display size from GDI.
target_link_libraries(targa_core PUBLIC user32 gdi32)

# The DLL is compiled and linked by the win32 thread model variant of the compiler, whose
# runtime calls the Windows thread API itself. The posix variant's runtime brings
# winpthread, linked statically, which takes a thread-local-storage index every time the
# DLL is loaded and never gives it back: a host that frees the DLL and loads it again runs
# out of indices after about a thousand cycles. Tests and tgahost keep the posix variant
# (std::thread, std::mutex) and the core built with it; the DLL gets its own copy of the
# core, compiled from the same sources through a launcher that runs the win32 variant in
# place of the compiler CMake chose. The plug-in uses nothing the win32 variant lacks: its
# locks are Windows slim reader/writer locks there, and no thread_local.
if(TARGA_MINGW_THREADS STREQUAL "posix" AND TARGA_MINGW_WIN32_THREADS_CXX)
    get_target_property(_targa_core_sources targa_core SOURCES)
    add_library(targa_core_dll STATIC ${_targa_core_sources})
    target_include_directories(targa_core_dll PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(targa_core_dll PUBLIC user32 gdi32)
    set_target_properties(targa_core_dll PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    targa_warnings(targa_core_dll)
    set(_targa_win32_threads_launcher
        sh ${PROJECT_SOURCE_DIR}/cmake/run-instead.sh ${TARGA_MINGW_WIN32_THREADS_CXX})
    set_target_properties(targa_core_dll targa_import_export PROPERTIES
        CXX_COMPILER_LAUNCHER "${_targa_win32_threads_launcher}")
    set_target_properties(targa_import_export PROPERTIES
        CXX_LINKER_LAUNCHER "${_targa_win32_threads_launcher}")
    target_link_libraries(targa_import_export PRIVATE targa_core_dll)
else()
    target_link_libraries(targa_import_export PRIVATE targa_core)
endif()

# GoogleTest from the sources Debian's googletest package installs, compiled with the cross
# compiler (no prebuilt Windows GoogleTest exists on the build machine).
if(TARGA_BUILD_TESTS AND NOT TARGET GTest::gtest)
    set(TARGA_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH
        "GoogleTest sources to build for Windows")
    if(NOT EXISTS ${TARGA_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
        message(FATAL_ERROR "GoogleTest sources not found in ${TARGA_GOOGLETEST_SOURCE_DIR} "
                            "(install Debian's googletest package)")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
    add_subdirectory(${TARGA_GOOGLETEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest
        EXCLUDE_FROM_ALL SYSTEM)
endif()
