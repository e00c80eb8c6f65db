// The demo's sample PNG image, compiled into tgahost.
#pragma once

#include <cstddef>

namespace tgahost {

extern const unsigned char kSamplePng[];
extern const size_t kSamplePngBytes;

}  // namespace tgahost
