// Header reading: the 18-byte header field by field, the image ID field, the colour map
// and the last 26 bytes of a stream of at least 26 bytes, leaving the stream at the first
// byte of image data.
//
//  offset size field
//    0     1   ID field length
//    1     1   colour map type (read, not used)
//    2     1   image type
//    3     2   first colour map entry index
//    5     2   colour map length in entries
//    7     1   colour map entry size in bits
//    8     4   X and Y origin (read, not used)
//   12     2   width
//   14     2   height
//   16     1   pixel depth
//   17     1   image descriptor
#include <cstdint>

#include "host/stream_io.h"
#include "pixels/byte_order.h"
#include "pixels/row_kernels.h"
#include "targa/acceptance.h"
#include "targa/targa_file.h"
#include "targa/targa_format.h"

namespace {

// The 18 header bytes, read field by field in file order into the file object. Refuses an
// image type, or a depth with its descriptor byte, that import does not take.
VosResult ReadFixedFields(CTargaFile& file) {
    IVosStream* stream = file.stream;
    VOS_RETURN_IF_FAILED(ReadExact(stream, &file.idLength, 1));
    uint8_t mapType = 0;
    VOS_RETURN_IF_FAILED(ReadExact(stream, &mapType, 1));
    uint8_t imageType = 0;
    VOS_RETURN_IF_FAILED(ReadExact(stream, &imageType, 1));
    const int32_t kind = ImageKindFromType(imageType);
    if (kind == 0) return kVosErr_BadParam;
    file.imageKind = kind;

    uint8_t mapSpec[5] = {};
    VOS_RETURN_IF_FAILED(ReadExact(stream, mapSpec, 5));
    file.colorMapFirst = LoadLe16(mapSpec);
    file.colorMapLength = LoadLe16(mapSpec + 2);
    file.colorMapEntries = file.colorMapLength;
    file.colorMapEntryBits = mapSpec[4];

    uint8_t imageSpec[8] = {};
    VOS_RETURN_IF_FAILED(ReadExact(stream, imageSpec, 8));
    file.width = static_cast<int16_t>(LoadLe16(imageSpec + 4));
    file.height = static_cast<int16_t>(LoadLe16(imageSpec + 6));

    uint8_t depthAndDescriptor[2] = {};
    VOS_RETURN_IF_FAILED(ReadExact(stream, depthAndDescriptor, 2));
    const uint8_t depth = depthAndDescriptor[0];
    const uint8_t descriptor = depthAndDescriptor[1];
    if (!AcceptsDepth(file.imageKind, depth, descriptor)) return kVosErr_BadParam;
    file.pixelBits = depth;
    file.attributeBits = depth == 8 ? 0 : descriptor;
    file.imageOrigin = OriginBits(depth, descriptor);
    return kVosResult_Ok;
}

// The ID field and the colour map. The colour map is read whenever the header gives a
// length, whatever the colour map type byte says; grey and true-colour images read theirs
// only to skip it.
VosResult ReadIdAndColorMap(CTargaFile& file) {
    IVosStream* stream = file.stream;
    if (file.idLength != 0) VOS_RETURN_IF_FAILED(ReadExact(stream, file.idField, file.idLength));

    file.ReleaseColorMap();
    file.colorMapEntries = file.colorMapLength;
    const uint32_t mapBytes =
        static_cast<uint32_t>((file.colorMapEntryBits + 7) / 8) * file.colorMapLength;
    if (mapBytes == 0) return kVosResult_Ok;
    file.colorMap = static_cast<uint8_t*>(file.allocator->Alloc(mapBytes));
    if (file.colorMap == nullptr) {
        file.colorMapEntries = 0;
        return kVosErr_OutOfMem;
    }
    return ReadExact(stream, file.colorMap, static_cast<int32_t>(mapBytes));
}

// The last 26 bytes (a footer, in files that have one) are read and not examined. A
// shorter stream holds no footer (a one-pixel true-colour image is 20 to 23 bytes).
// The stream's length goes to *streamLength.
VosResult ReadTrailingBytes(IVosStream* stream, int32_t* streamLength) {
    VOS_RETURN_IF_FAILED(stream->GetEnd(streamLength));
    if (*streamLength < kTargaFooterBytes) return kVosResult_Ok;
    VOS_RETURN_IF_FAILED(stream->SetPosition(*streamLength - kTargaFooterBytes));
    uint8_t footer[kTargaFooterBytes] = {};
    return ReadExact(stream, footer, kTargaFooterBytes);
}

// Uncompressed rows lie at computed offsets, so a stream too short for them is known from
// its length, before the host is told of the image and sizes its buffers for it; such an
// image fails as its first short row read would. Run-length data shows its end only as
// it is decoded.
bool HoldsRawRows(const CTargaFile& file, int32_t dataPosition, int32_t streamLength) {
    if (TargaKindIsRle(file.imageKind)) return true;
    const int64_t end =
        static_cast<int64_t>(dataPosition) + static_cast<int64_t>(file.height) * file.RowBytes();
    return end <= streamLength;
}

}  // namespace

VosResult CTargaFile::ReadHeader() {
    // Import-only state of this image, set before anything can fail.
    ReleaseRowIndex();
    imageOrigin = 0;
    rowKernels = &RowKernelsInUse();

    VOS_RETURN_IF_FAILED(stream->SetPosition(0));
    VOS_RETURN_IF_FAILED(ReadFixedFields(*this));
    // A host may import without asking the probe first: refuse what the probe refuses for
    // its size, and what no row operation can handle safely (colour maps the host table
    // cannot hold, offsets beyond a 32-bit stream position), before anything is read or
    // allocated for it.
    if (!AcceptsLayout(imageKind, width, height, idLength, colorMapLength, colorMapEntryBits,
                       pixelBits)) {
        return kVosErr_BadParam;
    }
    VOS_RETURN_IF_FAILED(ReadIdAndColorMap(*this));

    int32_t dataPosition = 0;
    VOS_RETURN_IF_FAILED(stream->GetPosition(&dataPosition));
    int32_t streamLength = 0;
    VOS_RETURN_IF_FAILED(ReadTrailingBytes(stream, &streamLength));
    if (!HoldsRawRows(*this, dataPosition, streamLength)) return kVosErr_BadParam;

    nextRow = static_cast<uint16_t>(height - 1);
    pendingRun = 0;
    pendingRaw = 0;
    pendingCount = 0;
    pendingRawOffset = 0;
    return stream->SetPosition(dataPosition);
}
