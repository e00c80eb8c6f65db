// Stand-in for the Windows module entry notification on ELF systems: when the loader maps
// the shared library it stores the module's own handle, here the base address of the
// loaded module (its ELF header, which the linker names __ehdr_start).
#include "frame/module_state.h"

extern "C" const char __ehdr_start __attribute__((visibility("hidden")));

namespace {

__attribute__((constructor)) void OnModuleAttach() {
    SetModuleHandle(const_cast<char*>(&__ehdr_start));
}

}  // namespace
