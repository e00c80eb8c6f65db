// Result codes of the plug-in's interface in words a person understands, with the code.
#pragma once

#include <string>

#include "host/vos_types.h"

namespace tgahost {

// "bad parameter or malformed data (0x80040001)".
std::string DescribeResult(VosResult result);

}  // namespace tgahost
