// Windows side of tgahost's platform needs: every name goes to the wide (UTF-16) functions,
// long ones as \\?\ paths, so no code page and no 260-character limit is in the way.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "tgahost/platform.h"

namespace tgahost {

namespace {

// Wraps the Win32 and C runtime calls tgahost needs for files, folders, console and process
// control behind functions that take UTF-8 strings. Paths go in through Wide and WidePath, and
// names that Windows hands back come out through Utf8. File operations that return an int give 0
// or an errno value, mostly translated here from the Windows error, where a code without a case of
// its own becomes EIO. The interrupt handler and the counter in CreateExclusiveFile are the state
// kept between calls, and PrepareProcess must run before console events can reach the handler.
int ErrnoFromWindows(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
            return ENOENT;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return EPIPE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        default:
            return EIO;
    }
}

// Call this straight after the function that failed: a further Windows call in between, even a
// cleanup, may overwrite the last error.
int LastErrno() {
    return ErrnoFromWindows(GetLastError());
}

std::wstring Wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    // The first call only counts UTF-16 units and the second fills the string. The input length is
    // passed explicitly, so the count includes no terminator.
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

std::string Utf8(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &text[0], length,
                        nullptr, nullptr);
    return text;
}

// The path for a wide file function: as given while it is short, else absolute with the
// \\?\ prefix that lifts the 260-character limit.
std::wstring WidePath(const std::string& path) {
    std::wstring wide = Wide(path);
    // The threshold lies below 260 because some calls stop earlier: CreateDirectoryW keeps room
    // for an 8.3 name and takes at most 247 characters.
    if (wide.size() < 240 || wide.compare(0, 4, L"\\\\?\\") == 0) return wide;
    // With no buffer the result counts the terminating null; on success the second call's result
    // does not. So length >= needed means the path no longer fits, for instance after a change of
    // current folder, and the path is used as given.
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return wide;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), needed, &full[0], nullptr);
    if (length == 0 || length >= needed) return wide;
    full.resize(length);
    std::replace(full.begin(), full.end(), L'/', L'\\');
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

bool IsSeparator(wchar_t c) {
    return c == L'/' || c == L'\\';
}

// Matches a name against a pattern of * and ?, letters compared without case.
bool Matches(const wchar_t* pattern, const wchar_t* name) {
    if (*pattern == L'\0') return *name == L'\0';
    // A star either stands for nothing more or takes one more character and stays in force. For
    // *.tga against a.TGA it takes the a, then the rest matches letter by letter.
    if (*pattern == L'*')
        return Matches(pattern + 1, name) || (*name && Matches(pattern, name + 1));
    // This must come before the ? case, which would otherwise accept the terminator and let the
    // recursion run past the end of the name.
    if (*name == L'\0') return false;
    if (*pattern != L'?' && CompareStringOrdinal(pattern, 1, name, 1, TRUE) != CSTR_EQUAL) {
        return false;
    }
    return Matches(pattern + 1, name + 1);
}

// The handle still belongs to the stream, so callers must not close it.
HANDLE HandleOf(std::FILE* file) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
}

// Atomic because Windows runs OnConsoleEvent on a thread of its own while another thread may be
// setting the handler.
std::atomic<void (*)(int)> interruptHandler{nullptr};

BOOL WINAPI OnConsoleEvent(DWORD event) {
    void (*handler)(int) = interruptHandler.load();
    if (!handler) return FALSE;
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            handler(130);
            break;
        case CTRL_CLOSE_EVENT:
            handler(129);
            break;
        default:
            handler(143);
            break;
    }
    // TRUE tells Windows the event is dealt with, so its default handler, which ends the process,
    // is not called next. Without a handler FALSE leaves the event to it.
    return TRUE;
}

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(Utf8(argv[i]));
    return args;
}

std::vector<std::string> ExpandWildcards(std::string argument) {
    std::vector<std::string> names;
    if (argument.find_first_of("*?") == std::string::npos) {
        names.push_back(std::move(argument));
        return names;
    }
    const size_t slash = argument.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "" : argument.substr(0, slash + 1);
    const std::wstring pattern = Wide(argument.substr(folder.size()));
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(WidePath(folder + "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    // A continue in this loop still evaluates the condition at the bottom, so skipping a folder
    // moves on to the next entry.
    do {
        // The long name only: FindFirstFile alone would also match the 8.3 short names.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (Matches(pattern.c_str(), found.cFileName))
            names.push_back(folder + Utf8(found.cFileName));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

std::string ExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (length == 0) return std::string();
        // A buffer that is too small yields a length equal to its size, so only a smaller length
        // proves the path is whole. Otherwise the buffer doubles, from 260 to 520 and so on.
        if (length < path.size()) return Utf8(path.substr(0, length));
        path.resize(path.size() * 2);
    }
}

bool IsTerminal(std::FILE* stream) {
    return _isatty(_fileno(stream)) != 0;
}

int WriteText(std::FILE* stream, const std::string& text) {
    HANDLE handle = HandleOf(stream);
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console. Files and pipes take the path below and receive
    // the UTF-8 bytes.
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        // WriteConsoleW bypasses the stream's buffer, so text still waiting there must go out
        // first to keep the order.
        std::fflush(stream);
        const std::wstring wide = Wide(text);
        DWORD written = 0;
        if (WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr))
            return 0;
    }
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
        std::fflush(stream) == 0) {
        return 0;
    }
    std::clearerr(stream);
    // The C runtime reports EINVAL for Windows errors it has no errno for, such as ERROR_NO_DATA
    // from a closed pipe. The last error is more exact then and becomes EPIPE.
    if (errno == EINVAL || errno == 0) return ErrnoFromWindows(GetLastError());
    return errno;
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

// Returns null on failure with the reason in errno, which ReadPng puts in its message.
std::FILE* OpenFile(const std::string& path, const char* mode) {
    return _wfopen(WidePath(path).c_str(), Wide(mode).c_str());
}

PathKind KindOfPath(const std::string& path) {
    const std::wstring wide = WidePath(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Devices such as NUL have no attributes but can be opened.
        HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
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

// A missing path and a folder both give false; on a folder the read-only attribute does not stop
// writing inside it.
bool IsWriteProtected(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           (attributes & FILE_ATTRIBUTE_READONLY);
}

int MakeFolders(const std::string& folder) {
    if (folder.empty() || KindOfPath(folder) == PathKind::Directory) return 0;
    size_t end = folder.size();
    while (end > 0 && (folder[end - 1] == '/' || folder[end - 1] == '\\')) --end;
    const size_t slash = folder.find_last_of("/\\", end - 1);
    // Parents are made first, and the recursion stops at a root. For C:/a/b/ the trailing slash is
    // dropped and C:/a is made before C:/a/b; in C:/a the slash follows a colon, so C: is never
    // tried.
    if (slash != std::string::npos && slash > 0 && folder[slash - 1] != ':') {
        const int above = MakeFolders(folder.substr(0, slash));
        if (above != 0) return above;
    }
    if (CreateDirectoryW(WidePath(folder.substr(0, end)).c_str(), nullptr)) return 0;
    const int error = LastErrno();
    // Another process may have made the folder since the check above, so an existing name counts
    // as success.
    return error == EEXIST ? 0 : error;
}

bool IdentityOf(const std::string& path, FileId* id) {
    // Access 0 asks for no reading or writing, and FILE_FLAG_BACKUP_SEMANTICS is what lets
    // CreateFileW open a folder.
    HANDLE h = CreateFileW(WidePath(path).c_str(), 0,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!ok) return false;
    id->volume = info.dwVolumeSerialNumber;
    id->file = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return true;
}

// Builds a key for comparing names, not for opening files: Dir/Pic.tga. becomes DIR\PIC.TGA. Parts
// are trimmed one by one, so a trailing dot in a folder name goes too.
std::string NameKey(const std::string& name) {
    std::wstring wide = Wide(name);
    std::wstring key;
    size_t start = 0;
    while (start <= wide.size()) {
        size_t end = start;
        while (end < wide.size() && !IsSeparator(wide[end])) ++end;
        std::wstring part = wide.substr(start, end - start);
        // Windows drops trailing dots and spaces from every name but "." and "..".
        if (part != L"." && part != L"..") {
            while (!part.empty() && (part.back() == L'.' || part.back() == L' ')) part.pop_back();
        }
        key += part;
        if (end < wide.size()) key += L'\\';
        start = end + 1;
    }
    // One letter case, as the file system's own table folds it (invariant upper case).
    std::wstring upper(key.size(), L'\0');
    if (!key.empty() &&
        LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, key.data(), static_cast<int>(key.size()),
                     &upper[0], static_cast<int>(upper.size())) == 0) {
        upper = key;
    }
    return Utf8(upper);
}

// Tries up to 100 names and goes on to the next only when the name is taken; other errors return
// at once. On success the caller owns the open stream and has to close it.
int CreateExclusiveFile(const std::string& folder,
                        const std::string& prefix,
                        std::FILE** file,
                        std::string* path) {
    static std::atomic<unsigned> counter{0};
    const std::string base = (folder.empty() ? std::string() : folder + "\\") + prefix;
    unsigned seed = GetTickCount() ^ (GetCurrentProcessId() << 16) ^ GetCurrentThreadId();
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The counter gives two calls on one thread within the same clock tick different seeds.
        // Unsigned arithmetic wraps, so overflow is well defined.
        seed = (seed + counter++) * 1103515245u + 12345u;
        char suffix[16];
        // The low bits of such a generator repeat quickly, so the name uses the upper 24: seed
        // 0x12345678 gives 123456.
        std::snprintf(suffix, sizeof suffix, "%06X", (seed >> 8) & 0xFFFFFFu);
        const std::string candidate = base + suffix;
        // CREATE_NEW never opens what is there; deleting stays allowed, so that an
        // interrupted run can remove the file while it is still open.
        HANDLE h = CreateFileW(WidePath(candidate).c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
            *file = fd < 0 ? nullptr : _fdopen(fd, "w+b");
            if (!*file) {
                // Once _open_osfhandle succeeds the descriptor owns the handle, and _close closes
                // both. CloseHandle is right only when there is no descriptor yet.
                if (fd < 0) {
                    CloseHandle(h);
                } else {
                    _close(fd);
                }
                DeleteFileW(WidePath(candidate).c_str());
                return EMFILE;
            }
            *path = candidate;
            return 0;
        }
        const int error = LastErrno();
        if (error != EEXIST) return error;
    }
    return EEXIST;
}

int CreatePrivateFolder(const std::string& prefix, std::string* path) {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH) return ENOENT;
    // GetTempPathW returns a path that ends in a backslash, so the prefix follows directly.
    const std::string base = Utf8(std::wstring(temp, length)) + prefix;
    unsigned seed = GetTickCount() ^ (GetCurrentProcessId() << 16) ^ GetCurrentThreadId();
    for (int attempt = 0; attempt < 100; ++attempt) {
        seed = seed * 1103515245u + 12345u;
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%06X", (seed >> 8) & 0xFFFFFFu);
        // CreateDirectoryW fails on an existing name, so success means this call made the folder.
        if (CreateDirectoryW(WidePath(base + suffix).c_str(), nullptr)) {
            *path = base + suffix;
            return 0;
        }
        const int error = LastErrno();
        if (error != EEXIST) return error;
    }
    return EEXIST;
}

int TakePermissions(std::FILE* file, const std::string& target) {
    // What Windows keeps of a mode: the read-only attribute.
    if (!IsWriteProtected(target)) return 0;
    FILE_BASIC_INFO info = {};
    HANDLE h = HandleOf(file);
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info)) return LastErrno();
    info.FileAttributes |= FILE_ATTRIBUTE_READONLY;
    if (!SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info)) return LastErrno();
    return 0;
}

int RenameOver(const std::string& from, const std::string& to, bool replaceProtected) {
    const std::wstring source = WidePath(from);
    const std::wstring target = WidePath(to);
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
    // Saved now, because GetFileAttributesW below may replace the last error.
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (!replaceProtected || error != ERROR_ACCESS_DENIED ||
        attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY)) {
        return ErrnoFromWindows(error);
    }
    // MoveFileExW refuses to replace a read-only file, so the attribute is taken off for a second
    // try and put back if that fails too.
    SetFileAttributesW(target.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
    const int failure = LastErrno();
    SetFileAttributesW(target.c_str(), attributes);
    return failure;
}

int RemoveFile(const std::string& path) {
    return DeleteFileW(WidePath(path).c_str()) ? 0 : LastErrno();
}

int RemoveFolder(const std::string& path) {
    // RemoveDirectoryW takes empty folders only; one with files in it gives EIO, as its error has
    // no case in ErrnoFromWindows.
    return RemoveDirectoryW(WidePath(path).c_str()) ? 0 : LastErrno();
}

unsigned ProcessorCount() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors ? info.dwNumberOfProcessors : 1;
}

void SetBinaryMode(std::FILE* stream) {
    // In text mode the runtime would write each line feed byte as CR LF and corrupt image data.
    _setmode(_fileno(stream), _O_BINARY);
}

void PrepareProcess(void (*onInterrupt)(int status)) {
    // Stored before the registration, so the first event already finds it.
    interruptHandler = onInterrupt;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void ExitNow(int status) {
    // Ends the process without running destructors or atexit functions and without flushing
    // streams, so output that matters must be flushed before.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    for (;;) {
    }
}

std::string ShellWord(const std::string& word) {
    // An empty word counts as not plain and becomes a pair of quotes, since it would otherwise
    // vanish from the command line.
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789-_./:\\") == std::string::npos;
    // cmd has no way to quote a double quote inside quotes; Windows file names hold none.
    return plain ? word : "\"" + word + "\"";
}

const char* ImageMagickCommand() {
    return "magick";
}

const char* PythonCommand() {
    return "python";
}

}  // namespace tgahost
