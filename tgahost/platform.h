// What tgahost needs from the operating system: where its own executable is, whether a
// stream is a terminal, the plug-in's file name, and the file operations that keep a
// user's files safe (a unique file beside the target, renamed over it in one step).
// Failures come back as errno values on every platform, so one table words them.
#pragma once

#include <cstdio>
#include <string>

#include "host/vos_types.h"

namespace tgahost {

// Full path of the running executable; empty when it cannot be had.
std::string ExecutablePath();
// True when `stream` writes to a terminal (progress lines are drawn only there).
bool IsTerminal(std::FILE* stream);
// File name of the plug-in module on this platform.
const char* PluginFileName();
// True where the plug-in's options dialog can be shown.
bool HasOptionsDialog();
// The window the options dialog is centred over: the console's, or null.
VosWindow DialogOwner();

// What a path names, links followed. Other: a device, pipe or socket.
enum class PathKind { Missing, File, Directory, Other };
PathKind KindOfPath(const std::string& path);
// The file a symbolic link names (links followed to the end); `path` itself when it is no
// link or cannot be resolved.
std::string ResolveLinks(const std::string& path);
// Creates a new, empty file named `prefix` and a random part in `folder` ("" is the
// current folder). Returns 0 with its path, or an errno value (ENOENT, EACCES, ...).
int CreateUniqueFile(const std::string& folder, const std::string& prefix, std::string* path);
// Renames `from` over `to`, replacing `to` in one step. Returns 0 or an errno value.
int RenameOver(const std::string& from, const std::string& to);
// Gives `temp` the permissions of `target` when that exists, else those a new file gets.
void TakePermissions(const std::string& target, const std::string& temp);
// Processors available to this process; at least 1.
unsigned ProcessorCount();
// Makes `stream` carry bytes unchanged (standard input and output on Windows).
void SetBinaryMode(std::FILE* stream);
// Process-wide set-up: a file-size limit makes writes fail (EFBIG) instead of ending tgahost.
void PrepareProcess();

}  // namespace tgahost
