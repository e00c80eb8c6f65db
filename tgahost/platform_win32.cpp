// Windows side of tgahost's platform needs.
#include <io.h>
#include <windows.h>

#include "tgahost/platform.h"

namespace tgahost {

std::string ExecutablePath() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return std::string();
    return std::string(path, length);
}

bool IsTerminal(std::FILE* stream) {
    return _isatty(_fileno(stream)) != 0;
}

const char* PluginFileName() {
    return "targa_import_export.dll";
}

bool HasOptionsDialog() {
    return true;
}

VosWindow DialogOwner() {
    return GetConsoleWindow();
}

}  // namespace tgahost
