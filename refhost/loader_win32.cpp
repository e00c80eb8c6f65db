// Module loading with LoadLibraryA/GetProcAddress.
#include <windows.h>

#include <cstring>

#include "refhost/plugin.h"

namespace refhost {
namespace loader {

void* OpenModule(const std::string& path, std::string* error) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module && error) *error = "LoadLibrary failed, error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(module);
}

void* FindSymbol(void* module, const char* name) {
    FARPROC proc = GetProcAddress(static_cast<HMODULE>(module), name);
    void* symbol = nullptr;
    static_assert(sizeof(proc) == sizeof(symbol), "function and object pointers differ");
    std::memcpy(&symbol, &proc, sizeof(symbol));
    return symbol;
}

void CloseModule(void* module) {
    FreeLibrary(static_cast<HMODULE>(module));
}

}  // namespace loader
}  // namespace refhost
