// POSIX side of tgahost's platform needs (Linux: /proc/self/exe).
#include <unistd.h>

#include <climits>

#include "tgahost/platform.h"

namespace tgahost {

std::string ExecutablePath() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return std::string();
    return std::string(path, static_cast<size_t>(length));
}

bool IsTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) != 0;
}

const char* PluginFileName() {
    return "libtarga_import_export.so";
}

bool HasOptionsDialog() {
    return false;
}

VosWindow DialogOwner() {
    return nullptr;
}

}  // namespace tgahost
