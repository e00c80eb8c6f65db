// Targa layout constants and image kinds shared by every part of the codec that reads or
// writes Targa bytes; the little-endian byte helpers are pixels/byte_order.h.
#pragma once

#include <cstdint>

//  Header, 18 bytes, multi-byte fields little-endian:
//  offset size field
//    0     1   ID field length
//    1     1   colour map type
//    2     1   image type (1, 2, 3, 9, 10, 11)
//    3     2   first colour map entry index
//    5     2   colour map length in entries
//    7     1   colour map entry size in bits
//    8     2   X origin
//   10     2   Y origin
//   12     2   width
//   14     2   height
//   16     1   pixel depth in bits
//   17     1   image descriptor (bits 3..0 attribute bits, bit 4 right-to-left,
//              bit 5 top-to-bottom)
inline constexpr int32_t kTargaHeaderBytes = 18;
inline constexpr int32_t kTargaFooterBytes = 26;
inline constexpr int32_t kTargaPacketBufferBytes = 512;  // 128 pixels of at most 4 bytes
inline constexpr int32_t kTargaMaxPacketPixels = 128;
// The largest position of a host stream (its offsets are signed 32-bit values).
inline constexpr int64_t kTargaMaxStreamPosition = 0x7FFFFFFF;

// Image type bytes as stored in the file.
inline constexpr uint8_t kTargaType_Mapped = 1;
inline constexpr uint8_t kTargaType_TrueColor = 2;
inline constexpr uint8_t kTargaType_Gray = 3;
inline constexpr uint8_t kTargaType_RleMapped = 9;
inline constexpr uint8_t kTargaType_RleTrueColor = 10;
inline constexpr uint8_t kTargaType_RleGray = 11;

// The codec's internal image kinds.
inline constexpr int32_t kTargaKind_Mapped = 1;
inline constexpr int32_t kTargaKind_TrueColor = 2;
inline constexpr int32_t kTargaKind_Gray = 3;
inline constexpr int32_t kTargaKind_RleMapped = 4;
inline constexpr int32_t kTargaKind_RleTrueColor = 5;
inline constexpr int32_t kTargaKind_RleGray = 6;

inline constexpr uint8_t kTargaDescriptor_RightToLeft = 0x10;
inline constexpr uint8_t kTargaDescriptor_TopToBottom = 0x20;

inline constexpr bool TargaKindIsRle(int32_t kind) {
    return kind >= kTargaKind_RleMapped;
}

// Bytes per pixel everywhere: 8 bits 1, 16 bits 2, 24 bits 3, any other depth 4.
inline constexpr int32_t TargaBytesPerPixel(int32_t bits) {
    return bits == 8 ? 1 : bits == 16 ? 2 : bits == 24 ? 3 : 4;
}
