// POSIX side of tgahost's platform needs (Linux: /proc/self/exe).
#include <fcntl.h>
#include <pthread.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tgahost/platform.h"

namespace tgahost {

namespace {

// The process's umask, read once before any thread starts: reading it means setting it.
mode_t creationMask = 022;

// A batch allocates and frees the same few image-sized buffers for every file. glibc maps
// each one afresh and unmaps it when freed (or trims it off the heap's top), so every
// file paid for its pages again in page faults: a fifth of an export batch. Buffers up
// to 32 MiB (2048 x 2048 RGBA, twice) now come from the heap, and up to 64 MiB of freed
// memory stays in the process for the next file.
void KeepFreedImagesMapped() {
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

std::string InFolder(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

int ExitStatusOf(int signal) {
    return 128 + signal;  // SIGINT 130, SIGTERM 143, SIGHUP 129
}

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

std::vector<std::string> ExpandWildcards(std::string argument) {
    std::vector<std::string> names;
    names.push_back(std::move(argument));
    return names;  // the shell has expanded what it was meant to
}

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

int WriteText(std::FILE* stream, const std::string& text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
        std::fflush(stream) == 0) {
        return 0;
    }
    std::clearerr(stream);
    return errno ? errno : EIO;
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

std::FILE* OpenFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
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

bool IsWriteProtected(const std::string& path) {
    // As cp and rm decide it: the user may not write the file (root may write any).
    return KindOfPath(path) == PathKind::File && access(path.c_str(), W_OK) != 0 && errno == EACCES;
}

int MakeFolders(const std::string& folder) {
    if (folder.empty() || KindOfPath(folder) == PathKind::Directory) return 0;
    const size_t slash = folder.find_last_of('/', folder.size() - 2);
    if (slash != std::string::npos && slash > 0) {
        const int above = MakeFolders(folder.substr(0, slash));
        if (above != 0) return above;
    }
    if (mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST) return 0;
    return errno;
}

bool IdentityOf(const std::string& path, FileId* id) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return false;
    id->volume = static_cast<uint64_t>(info.st_dev);
    id->file = static_cast<uint64_t>(info.st_ino);
    return true;
}

std::string NameKey(const std::string& name) {
    return name;
}

int CreateExclusiveFile(const std::string& folder,
                        const std::string& prefix,
                        std::FILE** file,
                        std::string* path) {
    // mkstemp creates the name with O_CREAT | O_EXCL and mode 0600.
    std::string pattern = InFolder(folder, prefix + "XXXXXX");
    const int fd = mkstemp(&pattern[0]);
    if (fd < 0) return errno;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    *file = fdopen(fd, "w+b");
    if (!*file) {
        const int error = errno;
        close(fd);
        unlink(pattern.c_str());
        return error;
    }
    *path = pattern;
    return 0;
}

int CreatePrivateFolder(const std::string& prefix, std::string* path) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = InFolder(base && *base ? base : "/tmp", prefix + "XXXXXX");
    if (!mkdtemp(&pattern[0])) return errno;  // mode 0700
    *path = pattern;
    return 0;
}

int TakePermissions(std::FILE* file, const std::string& target) {
    const int fd = fileno(file);
    struct stat info;
    mode_t mode = 0666 & ~creationMask;
    if (stat(target.c_str(), &info) == 0) {
        mode = info.st_mode & 07777;
        // As sed -i and rsync do: the owner and group too where the user may give them.
        if (fchown(fd, info.st_uid, info.st_gid) != 0 &&
            fchown(fd, static_cast<uid_t>(-1), info.st_gid) != 0) {
            mode &= 0777;  // no set-id bits for an owner or group that could not be kept
        }
    }
    return fchmod(fd, mode) == 0 ? 0 : errno;
}

int RenameOver(const std::string& from, const std::string& to, bool) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int RemoveFile(const std::string& path) {
    return unlink(path.c_str()) == 0 ? 0 : errno;
}

int RemoveFolder(const std::string& path) {
    return rmdir(path.c_str()) == 0 ? 0 : errno;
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

void PrepareProcess(void (*onInterrupt)(int status)) {
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    KeepFreedImagesMapped();
    creationMask = umask(0);
    umask(creationMask);
    // The interrupts are taken by one thread of their own, so that the clean-up runs as
    // ordinary code (locks, unlink) and not in a signal handler; every thread started
    // later inherits the blocked set.
    // A signal ignored at the start stays ignored, as shells expect of every program
    // (nohup, background jobs).
    sigset_t interrupts;
    sigemptyset(&interrupts);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current;
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
            sigaddset(&interrupts, signal);
        }
    }
    pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
    std::thread([interrupts, onInterrupt] {
        int signal = 0;
        while (sigwait(&interrupts, &signal) != 0) {
        }
        onInterrupt(ExitStatusOf(signal));
    }).detach();
}

void ExitNow(int status) {
    _exit(status);
}

std::string ShellWord(const std::string& word) {
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789-_./:") == std::string::npos;
    if (plain) return word;
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

const char* ImageMagickCommand() {
    return "convert";
}

const char* PythonCommand() {
    return "python3";
}

}  // namespace tgahost
