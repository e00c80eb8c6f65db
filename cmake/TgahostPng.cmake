# tgahost's PNG reading and writing (ReadPng: its own reader of the common files, libpng
# behind it) as a library, for tgahost and for the test and the fuzz target that hold the
# two readers to each other. Not on Windows, where the Windows Imaging Component reads PNG.
if(NOT TARGET tgahost_png)
    find_package(PNG REQUIRED)
    find_package(ZLIB REQUIRED)
    find_package(Threads REQUIRED)
    set(tgahost_png_dir ${PROJECT_SOURCE_DIR}/tgahost)
    add_library(tgahost_png STATIC
        ${tgahost_png_dir}/output_file.cpp
        ${tgahost_png_dir}/platform_posix.cpp
        ${tgahost_png_dir}/png_io.cpp
        ${tgahost_png_dir}/png_io_libpng.cpp
        ${tgahost_png_dir}/png_read_fast.cpp
        ${tgahost_png_dir}/png_unfilter.cpp)
    target_include_directories(tgahost_png PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(tgahost_png PUBLIC refhost PNG::PNG ZLIB::ZLIB Threads::Threads)
    targa_warnings(tgahost_png)
endif()
