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
#include "targa/acceptance.h"
#include "targa/targa_file.h"
#include "targa/targa_format.h"

VosResult CTargaFile::ReadHeader() {
    // Import-only state of this image, set before anything can fail.
    ReleaseRowIndex();
    imageOrigin = 0;

    VOS_RETURN_IF_FAILED(stream->SetPosition(0));
    VOS_RETURN_IF_FAILED(ReadExact(stream, &idLength, 1));
    uint8_t mapType = 0;
    VOS_RETURN_IF_FAILED(ReadExact(stream, &mapType, 1));
    uint8_t imageType = 0;
    VOS_RETURN_IF_FAILED(ReadExact(stream, &imageType, 1));
    const int32_t kind = ImageKindFromType(imageType);
    if (kind == 0) return kVosErr_BadParam;
    imageKind = kind;

    uint8_t mapSpec[5] = {};
    VOS_RETURN_IF_FAILED(ReadExact(stream, mapSpec, 5));
    colorMapFirst = LoadLe16(mapSpec);
    colorMapLength = LoadLe16(mapSpec + 2);
    colorMapEntries = colorMapLength;
    colorMapEntryBits = mapSpec[4];

    uint8_t imageSpec[8] = {};
    VOS_RETURN_IF_FAILED(ReadExact(stream, imageSpec, 8));
    width = static_cast<int16_t>(LoadLe16(imageSpec + 4));
    height = static_cast<int16_t>(LoadLe16(imageSpec + 6));

    uint8_t depthAndDescriptor[2] = {};
    VOS_RETURN_IF_FAILED(ReadExact(stream, depthAndDescriptor, 2));
    const uint8_t depth = depthAndDescriptor[0];
    const uint8_t descriptor = depthAndDescriptor[1];
    if (!AcceptsDepth(imageKind, depth, descriptor)) return kVosErr_BadParam;
    const bool eightBit = depth == 8;
    pixelBits = depth;
    attributeBits = eightBit ? 0 : descriptor;
    imageOrigin = OriginBits(depth, descriptor);

    // A host may import without asking the probe first: refuse what no row operation can
    // handle safely (empty sizes, colour maps the host table cannot hold, offsets beyond
    // a 32-bit stream position) before anything is read or allocated for it.
    if (!AcceptsLayout(imageKind, width, height, idLength, colorMapLength, colorMapEntryBits,
                       pixelBits)) {
        return kVosErr_BadParam;
    }

    if (idLength != 0) VOS_RETURN_IF_FAILED(ReadExact(stream, idField, idLength));

    // The colour map is read whenever the header gives a length, whatever the colour map
    // type byte says; grey and true-colour images read theirs only to skip it.
    ReleaseColorMap();
    colorMapEntries = colorMapLength;
    const uint32_t mapBytes = static_cast<uint32_t>((colorMapEntryBits + 7) / 8) * colorMapLength;
    if (mapBytes != 0) {
        colorMap = static_cast<uint8_t*>(allocator->Alloc(mapBytes));
        if (colorMap == nullptr) {
            colorMapEntries = 0;
            return kVosErr_OutOfMem;
        }
        VOS_RETURN_IF_FAILED(ReadExact(stream, colorMap, static_cast<int32_t>(mapBytes)));
    }

    // The last 26 bytes (a footer, in files that have one) are read and not examined. A
    // shorter stream holds no footer (a one-pixel true-colour image is 20 to 23 bytes);
    // whether its rows are all there shows when they are read.
    int32_t dataPosition = 0;
    VOS_RETURN_IF_FAILED(stream->GetPosition(&dataPosition));
    int32_t streamLength = 0;
    VOS_RETURN_IF_FAILED(stream->GetEnd(&streamLength));
    if (streamLength >= kTargaFooterBytes) {
        VOS_RETURN_IF_FAILED(stream->SetPosition(streamLength - kTargaFooterBytes));
        uint8_t footer[kTargaFooterBytes] = {};
        VOS_RETURN_IF_FAILED(ReadExact(stream, footer, kTargaFooterBytes));
    }

    nextRow = static_cast<uint16_t>(height - 1);
    pendingRun = 0;
    pendingRaw = 0;
    pendingCount = 0;
    pendingRawOffset = 0;
    return stream->SetPosition(dataPosition);
}
