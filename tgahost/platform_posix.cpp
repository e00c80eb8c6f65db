// POSIX side of tgahost's platform needs (Linux: /proc/self/exe).
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "tgahost/platform.h"

namespace tgahost {

namespace {

// The process's umask, read once before any thread starts: reading it means setting it.
mode_t creationMask = 022;

}  // namespace

// Answers tgahost's platform questions with POSIX and Linux calls and does the file steps behind
// replacing an output. Failing file calls hand errno back as it is. PrepareProcess stores the
// umask that TakePermissions uses later, so it has to run first.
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

PathKind KindOfPath(const std::string& path) {
    struct stat info;
    // Any failure of stat counts as Missing, including a link whose target does not exist.
    if (stat(path.c_str(), &info) != 0) return PathKind::Missing;
    if (S_ISREG(info.st_mode)) return PathKind::File;
    if (S_ISDIR(info.st_mode)) return PathKind::Directory;
    return PathKind::Other;
}

std::string ResolveLinks(const std::string& path) {
    struct stat info;
    // lstat looks at the link itself, so a path that is no link comes back exactly as given.
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    // With a null buffer realpath allocates the result, which has to be freed here once copied.
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return path;
    std::string result(resolved);
    std::free(resolved);
    return result;
}

int CreateUniqueFile(const std::string& folder, const std::string& prefix, std::string* path) {
    std::string pattern = (folder.empty() ? std::string() : folder + "/") + prefix + "XXXXXX";
    // mkstemp replaces the six X characters in place, hence the writable string, and creates the
    // file for its owner only. TakePermissions widens that later.
    const int fd = mkstemp(&pattern[0]);
    if (fd < 0) return errno;
    close(fd);
    *path = pattern;
    return 0;
}

int RenameOver(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void TakePermissions(const std::string& target, const std::string& temp) {
    struct stat info;
    mode_t mode;
    if (stat(target.c_str(), &info) == 0) {
        mode = info.st_mode & 07777;
    } else {
        // With a umask of 022 this gives 0666 & ~022 = 0644.
        mode = 0666 & ~creationMask;
    }
    chmod(temp.c_str(), mode);
}

unsigned ProcessorCount() {
    cpu_set_t allowed;
    // The affinity mask counts the processors this process may run on, which can be fewer than the
    // machine has. The fallback may return 0 when it cannot tell.
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const unsigned count = std::thread::hardware_concurrency();
    return count ? count : 1;
}

void SetBinaryMode(std::FILE*) {}

void PrepareProcess() {
    std::signal(SIGXFSZ, SIG_IGN);
    // The mask is 0 until the next line restores it, so no other thread may be creating files
    // meanwhile.
    creationMask = umask(0);
    umask(creationMask);
}

}  // namespace tgahost
