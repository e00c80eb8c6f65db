// The Targa file object's export operations: the 18-byte header, the colour map of an
// 8-bit image, and one host row converted to file pixels and written raw at its position
// or as run-length packets in file order.
#include "host/holders.h"
#include "host/stream_io.h"
#include "pixels/byte_order.h"
#include "pixels/pixels.h"
#include "targa/targa_file.h"
#include "targa/targa_format.h"

namespace {

uint8_t ImageTypeByte(int32_t imageKind) {
    switch (imageKind) {
        case kTargaKind_Mapped:
            return kTargaType_Mapped;
        case kTargaKind_TrueColor:
            return kTargaType_TrueColor;
        case kTargaKind_RleMapped:
            return kTargaType_RleMapped;
        default:
            return kTargaType_RleTrueColor;
    }
}

// Attribute bits per pixel in the descriptor's low four bits; the origin bits stay 0, so
// every exported file stores its bottom row first, left to right.
uint8_t DescriptorByte(uint8_t pixelBits) {
    return pixelBits == 16 ? 1 : pixelBits == 32 ? 8 : 0;
}

}  // namespace

const uint8_t* CTargaFile::HostToFilePixels(int32_t pixelCount,
                                            const uint8_t* hostRow,
                                            const PixelFormat& format,
                                            int32_t row,
                                            uint8_t* destination,
                                            int32_t* byteCount) const {
    const int32_t n = pixelCount > 0 ? pixelCount : 0;
    if (byteCount != nullptr) *byteCount = n * BytesPerPixel();
    return HostToFileRow(*rowKernels, hostRow, format, BytesPerPixel(), n, row, destination);
}

VosResult CTargaFile::WriteHeader() {
    VOS_RETURN_IF_FAILED(stream->SetPosition(0));  // wherever the stream stood
    const bool mapped = pixelBits == 8;
    colorMapEntryBits = mapped ? 32 : 0;

    uint8_t header[kTargaHeaderBytes] = {};
    header[0] = 0;  // no ID field
    header[1] = mapped ? 1 : 0;
    header[2] = ImageTypeByte(imageKind);
    StoreLe16(header + 3, 0);  // first entry index
    StoreLe16(header + 5, static_cast<uint16_t>(mapped ? colorMapEntries : 0));
    header[7] = colorMapEntryBits;
    StoreLe16(header + 8, 0);   // X origin
    StoreLe16(header + 10, 0);  // Y origin
    StoreLe16(header + 12, static_cast<uint16_t>(width));
    StoreLe16(header + 14, static_cast<uint16_t>(height));
    header[16] = pixelBits;
    header[17] = DescriptorByte(pixelBits);

    // Seven Writes, one per group of fields: ID length; colour map type; image type;
    // first entry and map length; entry bits; origins and size; depth and descriptor.
    static const int32_t kFieldBytes[] = {1, 1, 1, 4, 1, 8, 2};
    int32_t offset = 0;
    for (int32_t fieldBytes : kFieldBytes) {
        VOS_RETURN_IF_FAILED(WriteAll(stream, header + offset, fieldBytes));
        offset += fieldBytes;
    }
    nextRow = static_cast<uint16_t>(height - 1);
    return mapped ? WriteColorMap() : kVosResult_Ok;
}

VosResult CTargaFile::WriteColorMap() {
    VOS_RETURN_IF_FAILED(stream->SetPosition(kTargaHeaderBytes));  // export writes no ID field
    if (colorMapEntries < 0 || (colorMapEntries > 0 && colorMap == nullptr)) {
        return kVosErr_BadParam;  // the map was never built
    }
    // Entries in index order, four bytes each: blue, green, red, alpha 255.
    return WriteAll(stream, colorMap, 4 * colorMapEntries);
}

VosResult CTargaFile::WriteRow(int32_t row, const void* pixels, const PixelFormat& format) {
    // Four bytes is the largest file pixel. The buffer is taken for every row, also for rows
    // written straight from the host's pixels, so the allocator sees the same calls
    // whatever the configuration.
    HostBlock buffer(allocator, static_cast<uint32_t>(width) * 4u);
    if (buffer.Empty()) return kVosErr_OutOfMem;
    if (row < 0 || row >= height) return kVosErr_BadParam;

    int32_t byteCount = 0;
    const uint8_t* filePixels = HostToFilePixels(width, static_cast<const uint8_t*>(pixels), format,
                                                 row, buffer.Bytes(), &byteCount);
    if (!TargaKindIsRle(imageKind)) {
        VOS_RETURN_IF_FAILED(SeekToRow(row));
        return WriteAll(stream, filePixels, byteCount);
    }
    // Run-length rows can only follow one another in file order.
    if (row != nextRow) return kVosErr_BadParam;
    nextRow = static_cast<uint16_t>(nextRow - 1);
    return WriteRleRow(filePixels);
}
