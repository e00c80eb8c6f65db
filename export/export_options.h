// Names and values of the export options shared by the writer, the receptor and the
// options dialog: the dictionary keys and the depths an export can be written at.
#pragma once

#include <cstdint>

inline constexpr const char* kOptionKey_Depth = "PixelFormat_BitsPerPixel";
inline constexpr const char* kOptionKey_Compression = "PixelFormat_Compression";

inline constexpr int32_t kDefaultExportDepth = 24;
inline constexpr int32_t kDefaultExportCompression = 0;

// The depths a Targa export is written at.
inline constexpr bool IsExportDepth(int32_t depth) {
    return depth == 8 || depth == 16 || depth == 24 || depth == 32;
}
