// Records exchanged with the host: the pixel format descriptor, StreamSpec and
// access record, the class-info record and the instance header. Layouts are fixed by the
// binary contract and checked below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/vos_types.h"

// Pixel kinds: the layout of one host pixel.
inline constexpr int32_t kPixelKind_RGB = 0;      // red, green, blue
inline constexpr int32_t kPixelKind_RGBA = 1;     // red, green, blue, alpha
inline constexpr int32_t kPixelKind_Indexed = 2;  // index into PixelFormat::colors

// Bytes of one host pixel: indexed 1, RGBA 4, anything else RGB (3).
constexpr int32_t HostBytesPerPixel(int32_t pixelKind) {
    return pixelKind == kPixelKind_Indexed ? 1 : pixelKind == kPixelKind_RGBA ? 4 : 3;
}

// Row orders negotiated beside the pixel kind.
inline constexpr int32_t kRowOrder_TopDown = 0;   // host row 0 first
inline constexpr int32_t kRowOrder_BottomUp = 1;  // host row height - 1 first

// One colour table entry: a word the codec writes as 0 and never reads, then red, green,
// blue. A byte b is stored as b * 257; a word w reads back as w >> 8.
struct VosColor {
    uint16_t reserved;
    uint16_t red;
    uint16_t green;
    uint16_t blue;
};
static_assert(sizeof(VosColor) == 8, "VosColor record");

inline constexpr int32_t kPixelFormatColorCount = 256;

struct PixelFormat {
    int32_t height;
    int32_t width;
    int32_t xResolution;
    int32_t yResolution;
    uint32_t reserved1;
    int32_t pixelKind;
    uint16_t colorComponents;
    uint16_t componentBits;
    uint32_t reserved2;
    int32_t colorCount;
    uint32_t reserved3;
    VosColor colors[kPixelFormatColorCount];
};
static_assert(sizeof(PixelFormat) == 2088, "PixelFormat record");
static_assert(offsetof(PixelFormat, height) == 0, "PixelFormat::height");
static_assert(offsetof(PixelFormat, width) == 4, "PixelFormat::width");
static_assert(offsetof(PixelFormat, xResolution) == 8, "PixelFormat::xResolution");
static_assert(offsetof(PixelFormat, yResolution) == 12, "PixelFormat::yResolution");
static_assert(offsetof(PixelFormat, reserved1) == 16, "PixelFormat::reserved1");
static_assert(offsetof(PixelFormat, pixelKind) == 20, "PixelFormat::pixelKind");
static_assert(offsetof(PixelFormat, colorComponents) == 24, "PixelFormat::colorComponents");
static_assert(offsetof(PixelFormat, componentBits) == 26, "PixelFormat::componentBits");
static_assert(offsetof(PixelFormat, reserved2) == 28, "PixelFormat::reserved2");
static_assert(offsetof(PixelFormat, colorCount) == 32, "PixelFormat::colorCount");
static_assert(offsetof(PixelFormat, reserved3) == 36, "PixelFormat::reserved3");
static_assert(offsetof(PixelFormat, colors) == 40, "PixelFormat::colors");

// Names the file or stream of an export or a probe.
inline constexpr int32_t kStreamSpecKind_File = 2;

struct StreamSpec {
    int32_t kind;  // kStreamSpecKind_File: `ref` is what SpecToPath turns into a path
    void* ref;
};
static_assert(offsetof(StreamSpec, ref) == sizeof(void*), "StreamSpec::ref is aligned");

// Access record for opening a stream over an import source.
struct StreamAccess {
    uint16_t format;    // host format identifier from FormatFromName
    uint16_t spare;     // 0
    int32_t values[4];  // 0, 1, -1, 2
};
static_assert(sizeof(StreamAccess) == 20, "StreamAccess record");
static_assert(offsetof(StreamAccess, values) == 4, "StreamAccess::values");

// One record of the class-info table that DllGetClassInfo hands to the host.
struct ClassInfoRecord {
    VosGUID classID;
    uint32_t version;
    VosGUID interfaceID;
    uint32_t interfaceFlags;
};
static_assert(sizeof(ClassInfoRecord) == 40, "ClassInfoRecord record");
static_assert(offsetof(ClassInfoRecord, version) == 16, "ClassInfoRecord::version");
static_assert(offsetof(ClassInfoRecord, interfaceID) == 20, "ClassInfoRecord::interfaceID");
static_assert(offsetof(ClassInfoRecord, interfaceFlags) == 36, "ClassInfoRecord::interfaceFlags");

struct IVosCallback;
struct IVosAllocator;

// The host's header at the start of every instance record. Word 0 is the table pointer
// of the instance's own IVosUnknown (the record is that object); words 1, 4 and 5 are the
// host's own and the module neither reads nor writes them.
struct VosInstanceHeader {
    const void* unknownTable;
    void* hostWord1;
    IVosCallback* callback;
    IVosAllocator* allocator;
    void* hostWord4;
    void* hostWord5;
};
static_assert(sizeof(VosInstanceHeader) == 6 * sizeof(void*), "instance header");
static_assert(offsetof(VosInstanceHeader, callback) == 2 * sizeof(void*), "header callback");
static_assert(offsetof(VosInstanceHeader, allocator) == 3 * sizeof(void*), "header allocator");

typedef VosResult(VOS_CALL* VosInstanceFn)(void* instance);
