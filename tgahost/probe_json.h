// What probe finds of one file, and that finding as a JSON object for scripts
// (tgahost probe --json prints one array of them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tgahost/targa_header.h"

namespace tgahost {

struct ProbeVerdict {
    bool accepted = false;
    bool importWouldFail = false;  // the header is taken, but the data is not all there
    std::vector<Reason> reasons;   // why not accepted
    std::string wayOut;            // a command that helps, or empty
    bool rowsRead = false;         // --full read every row
    std::string damage;            // what a complete image left behind, or empty
};

// `bytes` as a JSON string: UTF-8 kept, other bytes as \udcXX (Python's surrogateescape,
// so os.fsencode gives the bytes back).
std::string JsonString(const std::string& bytes);

// The object for a file named `name`: path, verdict, and when the file holds a Targa
// header its fields, ID field, footer and extension area. `file` is the whole file.
std::string ProbeJson(const std::string& name,
                      const std::vector<uint8_t>& file,
                      const ProbeVerdict& verdict);

}  // namespace tgahost
