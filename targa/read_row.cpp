// One row of host pixels from the file: raw rows by their computed offset, run-length
// rows by decoding in file order (or from their recorded start, for 8-bit images stored
// top row first), then converted to the host's pixel kind.
#include "host/holders.h"
#include "host/stream_io.h"
#include "pixels/pixels.h"
#include "targa/row_index.h"
#include "targa/targa_file.h"
#include "targa/targa_format.h"

namespace {

bool StoredTopRowFirst(uint8_t origin) {
    return (origin & kTargaDescriptor_TopToBottom) != 0;
}
bool StoredRightToLeft(uint8_t origin) {
    return (origin & kTargaDescriptor_RightToLeft) != 0;
}

}  // namespace

VosResult CTargaFile::BeginRows() {
    ReleaseRowIndex();
    if (!TargaKindIsRle(imageKind) || !StoredTopRowFirst(imageOrigin)) return kVosResult_Ok;
    // An 8-bit run-length image stored top row first: record each stored row's start in
    // one pass, then decode the rows in the order the host takes them.
    const uint32_t indexBytes =
        static_cast<uint32_t>(height) * static_cast<uint32_t>(sizeof(RleRowStart));
    HostBlock index(allocator, indexBytes);
    if (index.Empty()) return kVosErr_OutOfMem;
    RleRowStart* starts = static_cast<RleRowStart*>(index.Get());
    VOS_RETURN_IF_FAILED(BuildRleRowIndex(stream, width, height, BytesPerPixel(), starts));
    rleRowIndex = static_cast<RleRowStart*>(index.Detach());
    return kVosResult_Ok;
}

VosResult CTargaFile::ReadRow(int32_t row, uint8_t* destination, const PixelFormat& format) {
    if (width < 1 || height < 1) return kVosErr_BadParam;  // no header read for this image
    // The scratch row is taken for every row, also for rows read straight into the host
    // row, so the allocator sees the same calls whatever the image.
    HostBlock scratch(allocator, static_cast<uint32_t>(width) * 4u);
    if (scratch.Empty()) return kVosErr_OutOfMem;
    // A row outside the image is a failure, not a success that delivers nothing.
    if (row < 0 || row >= height) return kVosErr_BadParam;

    // A file pixel as wide as the host pixel (24 bits into RGB, 32 into RGBA) is read or
    // decoded into the host row and converted there; any other goes through the scratch.
    const int32_t fileBytesPerPixel = BytesPerPixel();
    const bool inPlace =
        fileBytesPerPixel >= 3 && fileBytesPerPixel == HostBytesPerPixel(format.pixelKind);
    uint8_t* const fileRow = inPlace ? destination : scratch.Bytes();

    const bool topRowFirst = StoredTopRowFirst(imageOrigin);
    if (!TargaKindIsRle(imageKind)) {
        // SeekToRow counts host rows from the bottom row stored first; an image stored
        // top row first keeps host row r where that count puts row height - 1 - r.
        const int32_t seekRow = topRowFirst ? height - 1 - row : row;
        VOS_RETURN_IF_FAILED(SeekToRow(seekRow));
        VOS_RETURN_IF_FAILED(ReadExact(stream, fileRow, RowBytes()));
    } else {
        if (static_cast<uint16_t>(row) != nextRow) return kVosErr_BadParam;
        --nextRow;
        if (topRowFirst) {
            // Host row r is stored row r; its start was recorded before the first row.
            if (rleRowIndex == nullptr) return kVosErr_BadParam;
            VOS_RETURN_IF_FAILED(
                DecodeRleRowAt(stream, rleRowIndex[row], width, fileBytesPerPixel, fileRow));
        } else {
            VOS_RETURN_IF_FAILED(ReadRleRow(fileRow));
        }
    }
    if (StoredRightToLeft(imageOrigin)) MirrorRow(fileRow, width);

    FileToHostPixels(width, fileRow, format, destination);
    return kVosResult_Ok;
}

void CTargaFile::FileToHostPixels(int32_t pixelCount,
                                  const uint8_t* fileRow,
                                  const PixelFormat& format,
                                  uint8_t* destination) const {
    const bool greyLevels = imageKind == kTargaKind_Gray || imageKind == kTargaKind_RleGray;
    FileToHostRow(*rowKernels, fileRow, BytesPerPixel(), greyLevels, format, pixelCount,
                  destination);
}
