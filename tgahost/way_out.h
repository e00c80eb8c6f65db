// The way out of a refusal: a command of a tool the user likely has that reads the file.
#pragma once

#include <string>
#include <vector>

#include "tgahost/targa_header.h"

namespace tgahost {

// A command line that turns the refused file `path` into a PNG file, which 'tgahost
// export' makes a Targa file this plug-in reads; empty when no tool known to read every
// one of the reasons' kinds is.
std::string WayOut(const TargaHeader& header,
                   const std::vector<Reason>& reasons,
                   const std::string& path);

}  // namespace tgahost
