// Module loading with dlopen/dlsym.
#include <dlfcn.h>

#include "refhost/plugin.h"

namespace refhost {
namespace loader {

void* OpenModule(const std::string& path, std::string* error) {
    // RTLD_NOW makes an unresolved function fail here, not at its first call; RTLD_LOCAL keeps the
    // module's symbols out of the lookup for libraries loaded later.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module && error) {
        // dlerror may return null, which a std::string cannot take.
        const char* message = dlerror();
        *error = message ? message : "dlopen failed";
    }
    return module;
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

void* FindSymbol(void* module, const char* name) {
    return dlsym(module, name);
}

void CloseModule(void* module) {
    dlclose(module);
}

}  // namespace loader
}  // namespace refhost
