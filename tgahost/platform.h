// What tgahost needs from the operating system: its arguments and its own path, terminals,
// the plug-in's file name, and the file operations that keep a user's files safe and
// private (an exclusive file beside the target, renamed over it in one step). Paths are
// UTF-8 on every system; Windows turns them into UTF-16 for its wide functions. Failures
// come back as errno values on every platform, so one table words them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/vos_types.h"

namespace tgahost {

// What main receives: on Windows wmain's UTF-16 arguments, whatever the code page.
#ifdef _WIN32
using ArgChar = wchar_t;
#else
using ArgChar = char;
#endif
// The command line's arguments after the program name, as UTF-8.
std::vector<std::string> CommandLineArguments(int argc, ArgChar** argv);
// The files an input argument names: on Windows, where the shell leaves wildcards to the
// program, a name with * or ? is matched against its folder (sorted; empty when nothing
// matches); everywhere else, and for names without wildcards, the argument itself.
std::vector<std::string> ExpandWildcards(std::string argument);

// Full path of the running executable; empty when it cannot be had.
std::string ExecutablePath();
// True when `stream` writes to a terminal (progress lines are drawn only there).
bool IsTerminal(std::FILE* stream);
// Writes UTF-8 text: on a Windows console as UTF-16, so every name shows as it is; as
// UTF-8 bytes into pipes and files. Returns 0 or an errno value (EPIPE: the reader left).
int WriteText(std::FILE* stream, const std::string& text);
// File name of the plug-in module on this platform.
const char* PluginFileName();
// True where the plug-in's options dialog can be shown.
bool HasOptionsDialog();
// The window the options dialog is centred over: the console's, or null.
VosWindow DialogOwner();

// Opens a file by its UTF-8 path, as std::fopen does.
std::FILE* OpenFile(const std::string& path, const char* mode);
// What a path names, links followed. Other: a device, pipe or socket.
enum class PathKind { Missing, File, Directory, Other };
PathKind KindOfPath(const std::string& path);
// The file a symbolic link names (links followed to the end); `path` itself when it is no
// link or cannot be resolved.
std::string ResolveLinks(const std::string& path);
// True when `path` is an existing file its user may not write (mode 444, read-only).
bool IsWriteProtected(const std::string& path);
// Creates `folder` and the folders above it that are missing. Returns 0 or an errno value.
int MakeFolders(const std::string& folder);

// Which file a path names on its volume; equal for hard links and for every spelling of
// one name (./a and a, a folder reached through a link, letter case on Windows).
struct FileId {
    uint64_t volume = 0;
    uint64_t file = 0;
    bool operator<(const FileId& o) const {
        return volume != o.volume ? volume < o.volume : file < o.file;
    }
    bool operator==(const FileId& o) const { return volume == o.volume && file == o.file; }
};
bool IdentityOf(const std::string& path, FileId* id);
// A file name as the file system compares it: on Windows without its trailing dots and
// spaces and in one letter case; elsewhere unchanged.
std::string NameKey(const std::string& name);

// Creates a new file named `prefix` and a random part in `folder` ("" is the current
// folder), exclusively (never through an existing name or link) and readable by its user
// alone, open for reading and writing. Returns 0 with the file and its path, or an errno
// value (ENOENT, EACCES, ...).
int CreateExclusiveFile(const std::string& folder,
                        const std::string& prefix,
                        std::FILE** file,
                        std::string* path);
// Creates a new folder in the temporary folder that only its user can enter. Returns 0
// with its path, or an errno value.
int CreatePrivateFolder(const std::string& prefix, std::string* path);
// Gives the open `file` the permissions `target` has (its owner too, where allowed), or
// those a new file gets when it does not exist. Returns 0 or an errno value.
int TakePermissions(std::FILE* file, const std::string& target);
// Renames `from` over `to`, replacing `to` in one step; with `replaceProtected` also a
// write-protected `to` (Windows refuses that otherwise). Returns 0 or an errno value.
int RenameOver(const std::string& from, const std::string& to, bool replaceProtected);
// Removes a file, or an empty folder. Returns 0 or an errno value.
int RemoveFile(const std::string& path);
int RemoveFolder(const std::string& path);

// Processors available to this process; at least 1.
unsigned ProcessorCount();
// Makes `stream` carry bytes unchanged (standard input and output on Windows).
void SetBinaryMode(std::FILE* stream);
// Process-wide set-up, before any thread starts: a file-size limit makes writes fail
// (EFBIG) instead of ending tgahost; a closed standard output makes writes fail (EPIPE);
// an interrupt (SIGINT, SIGTERM, SIGHUP, or a console's Ctrl+C and close) calls
// `onInterrupt` with the exit status (130, 143, 129), which must not return.
void PrepareProcess(void (*onInterrupt)(int status));
// Ends the process at once with `status`, running no destructors or exit handlers.
[[noreturn]] void ExitNow(int status);
// `word` as this platform's shell takes it back unchanged: quoted when it holds more
// than letters, digits and -_./:\ (a POSIX shell's single quotes, cmd's double quotes).
std::string ShellWord(const std::string& word);
// The name ImageMagick's command goes by here ("convert" of version 6 on Linux, where it is
// packaged; "magick" on Windows, where "convert" is a system command).
const char* ImageMagickCommand();
// The name Python 3 goes by here ("python3"; "python" on Windows, as its installer names it).
const char* PythonCommand();

}  // namespace tgahost
