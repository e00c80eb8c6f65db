// The Targa file object's set-up, colour maps and row positions.
#include "targa/targa_file.h"

#include <cstring>

#include "pixels/pixel_layout.h"
#include "pixels/row_kernels.h"

namespace {

constexpr int32_t kExportEntryBytes = 4;  // blue, green, red, alpha
// Alpha of every exported colour map entry: the colours of host palettes and of the 3-3-2
// map are opaque, and other readers apply the entry's fourth byte as alpha.
constexpr uint8_t kEntryOpaque = 0xFF;
constexpr int32_t kDefaultMapEntries = 256;

inline uint8_t HighByte(uint16_t word) {
    return static_cast<uint8_t>(word >> 8);
}
inline uint16_t Widen(uint8_t b) {
    return static_cast<uint16_t>(b * 257);
}

}  // namespace

void CTargaFile::InitForInstance(IVosAllocator* from) {
    stream = nullptr;
    width = 0;
    height = 0;
    colorMapEntries = 0;
    idLength = 0;
    std::memset(idField, 0, sizeof(idField));
    colorMap = nullptr;
    imageKind = 0;
    colorMapFirst = 0;
    colorMapLength = 0;
    colorMapEntryBits = 0;
    pixelBits = 0;
    attributeBits = 0;
    nextRow = 0;
    pendingRaw = 0;
    pendingRun = 0;
    pendingCount = 0;
    pendingRawOffset = 0;
    std::memset(packetBuffer, 0, sizeof(packetBuffer));
    allocator = from;
    imageOrigin = 0;
    rleRowIndex = nullptr;
    rowKernels = &RowKernelsInUse();
}

void CTargaFile::ReleaseColorMap() {
    if (colorMap != nullptr && allocator != nullptr) allocator->Free(colorMap);
    colorMap = nullptr;
    colorMapEntries = 0;
}

void CTargaFile::SetupForWriting(int16_t imageWidth,
                                 int16_t imageHeight,
                                 int32_t kind,
                                 uint8_t depth) {
    rowKernels = &RowKernelsInUse();
    width = imageWidth;
    height = imageHeight;
    imageKind = kind;
    // No colour map until one is built for this image; an earlier image's buffer goes
    // back now, so "no entries" always means "no buffer".
    ReleaseColorMap();
    idLength = 0;
    const bool mapped = kind == kTargaKind_Mapped || kind == kTargaKind_RleMapped;
    pixelBits = mapped ? 8 : depth;
}

void CTargaFile::BeginWriting(
    IVosStream* target, int16_t imageWidth, int16_t imageHeight, int32_t kind, uint8_t depth) {
    stream = target;
    SetupForWriting(imageWidth, imageHeight, kind, depth);
}

VosResult CTargaFile::SetStream(IVosStream* source) {
    stream = source;
    return kVosResult_Ok;
}

void CTargaFile::EndImage() {
    ReleaseRowIndex();
    stream = nullptr;
}

void CTargaFile::ReleaseRowIndex() {
    if (rleRowIndex != nullptr && allocator != nullptr) allocator->Free(rleRowIndex);
    rleRowIndex = nullptr;
}

VosResult CTargaFile::ColorMapFromHost(const PixelFormat& format) {
    ReleaseColorMap();
    // The host table holds 256 colours; a count outside 0..256 cannot describe it.
    int32_t entryCount = format.colorCount;
    if (entryCount < 0) entryCount = 0;
    if (entryCount > kPixelFormatColorCount) entryCount = kPixelFormatColorCount;
    if (entryCount == 0) return kVosResult_Ok;
    if (allocator == nullptr) return kVosErr_OutOfMem;
    void* block = allocator->Alloc(static_cast<uint32_t>(entryCount * kExportEntryBytes));
    if (block == nullptr) return kVosErr_OutOfMem;
    colorMap = static_cast<uint8_t*>(block);
    for (int32_t i = 0; i < entryCount; ++i) {
        const VosColor& c = format.colors[i];
        uint8_t* entry = colorMap + i * kExportEntryBytes;
        entry[0] = HighByte(c.blue);
        entry[1] = HighByte(c.green);
        entry[2] = HighByte(c.red);
        entry[3] = kEntryOpaque;
    }
    colorMapEntries = entryCount;
    return kVosResult_Ok;
}

VosResult CTargaFile::MakeDefaultColorMap() {
    ReleaseColorMap();
    if (allocator == nullptr) return kVosErr_OutOfMem;
    void* block = allocator->Alloc(static_cast<uint32_t>(kDefaultMapEntries * kExportEntryBytes));
    if (block == nullptr) return kVosErr_OutOfMem;
    colorMap = static_cast<uint8_t*>(block);
    // Index bits: red 7..5, green 4..2, blue 1..0.
    for (uint32_t i = 0; i < static_cast<uint32_t>(kDefaultMapEntries); ++i) {
        uint8_t* entry = colorMap + i * kExportEntryBytes;
        entry[0] = Expand2(i & 3);
        entry[1] = Expand3((i >> 2) & 7);
        entry[2] = Expand3((i >> 5) & 7);
        entry[3] = kEntryOpaque;
    }
    colorMapEntries = kDefaultMapEntries;
    return kVosResult_Ok;
}

// Stored entry i becomes host colour colorMapFirst + i. The host table ends at 256
// entries, so later entries are dropped; host colours below the first index are left as
// the caller set them. Entries of fewer than three bytes hold no blue, green and red and
// are not converted. A grey image's colour map, which its pixels never use, is converted
// the same way.
int32_t CTargaFile::ColorMapToHost(PixelFormat* format) const {
    if (format == nullptr || colorMap == nullptr || colorMapEntries <= 0) return 0;
    const int32_t entryBytes = (colorMapEntryBits + 7) / 8;  // the stride ReadHeader stored
    if (entryBytes < 3) return 0;
    const int32_t first = colorMapFirst;
    if (first >= kPixelFormatColorCount) return 0;
    const int32_t room = kPixelFormatColorCount - first;
    const int32_t entryCount = colorMapEntries < room ? colorMapEntries : room;
    for (int32_t i = 0; i < entryCount; ++i) {
        const uint8_t* entry = colorMap + i * entryBytes;
        VosColor& c = format->colors[first + i];
        c.reserved = 0;
        c.red = Widen(entry[2]);
        c.green = Widen(entry[1]);
        c.blue = Widen(entry[0]);
    }
    return first + entryCount;
}

VosResult CTargaFile::SeekToRow(int32_t row) {
    if (row < 0 || row >= height) return kVosErr_BadParam;
    if (stream == nullptr) return kVosErr_BadParam;
    // Every term fits 64 bits; the sum must also fit the stream's 32-bit offsets.
    const int64_t mapBytes =
        static_cast<int64_t>(colorMapEntries) * ((static_cast<int64_t>(colorMapEntryBits) + 7) / 8);
    const int64_t rowsBefore = static_cast<int64_t>(height) - 1 - row;
    const int64_t offset = kTargaHeaderBytes + static_cast<int64_t>(idLength) + mapBytes +
                           rowsBefore * static_cast<int64_t>(width) * BytesPerPixel();
    if (offset < 0 || offset > kTargaMaxStreamPosition) return kVosErr_BadParam;
    return stream->SetPosition(static_cast<int32_t>(offset));
}
