// Module loading with LoadLibraryW/GetProcAddress, and files opened by UTF-16 names.
#include <windows.h>

#include <cstring>

#include "refhost/plugin.h"

namespace refhost {
namespace loader {

namespace {

// UTF-8 to UTF-16 in two passes: the first call only measures, the second fills. The explicit byte
// count leaves the terminator out of the length; a two-byte "é" gives length 1.
std::wstring Wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

}  // namespace

// Paths are UTF-8 throughout, while plain fopen would read them in the ANSI code page.
std::FILE* OpenFile(const std::string& path, const char* mode) {
    return _wfopen(Wide(path).c_str(), Wide(mode).c_str());
}

void* OpenModule(const std::string& path, std::string* error) {
    HMODULE module = LoadLibraryW(Wide(path).c_str());
    if (!module && error) *error = "LoadLibrary failed, error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(module);
}

void* FindSymbol(void* module, const char* name) {
    FARPROC proc = GetProcAddress(static_cast<HMODULE>(module), name);
    void* symbol = nullptr;
    static_assert(sizeof(proc) == sizeof(symbol), "function and object pointers differ");
    // Copies the bits because a cast between function and object pointers is only conditionally
    // supported in C++; the assertion above makes sure nothing is cut off.
    std::memcpy(&symbol, &proc, sizeof(symbol));
    return symbol;
}

void CloseModule(void* module) {
    FreeLibrary(static_cast<HMODULE>(module));
}

}  // namespace loader
}  // namespace refhost
