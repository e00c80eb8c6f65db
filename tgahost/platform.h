// The little tgahost needs from the operating system: where its own executable is,
// whether a stream is a terminal, and the plug-in's file name.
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

}  // namespace tgahost
