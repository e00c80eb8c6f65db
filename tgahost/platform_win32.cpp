// Windows side of tgahost's platform needs.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>

#include "tgahost/platform.h"

namespace tgahost {

namespace {

// Answers the same platform questions with Win32 calls in their narrow-string forms. Windows error
// codes are folded into a few errno values so that callers can word them alike on both systems,
// and codes without a case become EIO. ResolveLinks hands its path back unchanged, and
// TakePermissions and PrepareProcess have empty bodies.
int ErrnoFromWindows(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return ENOENT;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        default:
            return EIO;
    }
}

}  // namespace

std::string ExecutablePath() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A path too long for the buffer is cut and the buffer size returned, so a length of MAX_PATH
    // means a truncated path and is refused.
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

PathKind KindOfPath(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Devices such as NUL have no attributes but can be opened.
        HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        // The handle was opened with no access rights, only to learn whether the name can be
        // opened, and is closed at once.
        if (h == INVALID_HANDLE_VALUE) return PathKind::Missing;
        CloseHandle(h);
        return PathKind::Other;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Directory;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return PathKind::Other;
    return PathKind::File;
}

std::string ResolveLinks(const std::string& path) {
    return path;
}

int CreateUniqueFile(const std::string& folder, const std::string& prefix, std::string* path) {
    const std::string base = (folder.empty() ? std::string() : folder + "\\") + prefix;
    // Mixing time, process and thread makes it unlikely that two callers try the same names; a
    // clash only costs another attempt.
    unsigned seed = GetTickCount() ^ (GetCurrentProcessId() << 16) ^ GetCurrentThreadId();
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 1103515245u + 12345u;
        char suffix[16];
        // The low bits of such a generator repeat quickly, so the upper 24 are used. They always
        // fill six hex digits, well within the 16 bytes.
        std::snprintf(suffix, sizeof suffix, "%06X", (seed >> 8) & 0xFFFFFFu);
        const std::string candidate = base + suffix;
        // CREATE_NEW fails when the name exists, so checking and creating are one step and no
        // other file is overwritten.
        HANDLE h = CreateFileA(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            *path = candidate;
            return 0;
        }
        const DWORD error = GetLastError();
        // Only a name clash is worth another try; a missing folder or a denied access would fail
        // the same way each time.
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            return ErrnoFromWindows(error);
        }
    }
    return EEXIST;
}

int RenameOver(const std::string& from, const std::string& to) {
    // No flag allows a copy, so a move to another volume fails; Open avoids that by placing the
    // temporary file beside the target.
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
    return ErrnoFromWindows(GetLastError());
}

// The renamed file keeps the access rights it got when it was created.
void TakePermissions(const std::string&, const std::string&) {}

unsigned ProcessorCount() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors ? info.dwNumberOfProcessors : 1;
}

void SetBinaryMode(std::FILE* stream) {
    // In text mode the C runtime turns each \n into \r\n on output and takes Ctrl-Z as the end of
    // input, which would damage image data.
    _setmode(_fileno(stream), _O_BINARY);
}

void PrepareProcess() {}

}  // namespace tgahost
