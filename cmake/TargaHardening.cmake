# Hardening of everything the build makes, as Debian's hardening=+all does for its packages:
# stack protector on functions with arrays or address-taken locals; fortified C library
# calls in optimised builds; on ELF, full RELRO and BIND_NOW (the relocations resolved at
# load and then made read-only). The Windows DLL keeps the linker's default
# DYNAMIC_BASE and NX_COMPAT; its stack protector comes from libssp, linked statically.
# Sanitizer builds go without: AddressSanitizer replaces the fortified calls' checks.
if(TARGA_SANITIZE OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
endif()
add_compile_options(-fstack-protector-strong)
# At link time it makes mingw-w64's driver add libssp, which holds the check's functions.
add_link_options(-fstack-protector-strong)
if(NOT WIN32)
    # Some compilers define _FORTIFY_SOURCE themselves; the build's own level wins.
    add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE>"
                        "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>")
    add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
