// Locating and decoding run-length rows out of file order, through the 512-byte read-ahead
// buffer so single header bytes do not cost one stream call each.
#include "targa/row_index.h"

#include "pixels/copy_bytes.h"
#include "targa/rle_packet.h"
#include "targa/stream_buffer.h"
#include "targa/targa_format.h"

namespace {

// Walks the packets from the buffer's stream position on; see BuildRleRowIndex.
VosResult IndexPackets(CStreamBuffer& buffer,
                       int32_t startPosition,
                       int32_t pixelsPerRow,
                       int32_t rowCount,
                       int32_t bytesPerPixel,
                       RleRowStart* index) {
    int64_t packetOffset = startPosition;
    int64_t firstPixel = 0;  // image pixel, in stored order, that the packet starts at
    int32_t row = 0;         // next row whose start is to be recorded
    uint8_t data[kTargaPacketBufferBytes];
    while (row < rowCount) {
        RlePacket packet = {};
        VOS_RETURN_IF_FAILED(ReadRlePacket(buffer, bytesPerPixel, data, &packet));
        const int64_t endPixel = firstPixel + packet.pixelCount;
        // A packet of up to 128 pixels can start several narrow rows.
        while (row < rowCount && static_cast<int64_t>(row) * pixelsPerRow < endPixel) {
            index[row].packetOffset = static_cast<int32_t>(packetOffset);
            index[row].pixelsUsed =
                static_cast<int32_t>(static_cast<int64_t>(row) * pixelsPerRow - firstPixel);
            ++row;
        }
        packetOffset += 1 + packet.dataBytes;
        if (packetOffset > kTargaMaxStreamPosition) return kVosErr_BadParam;
        firstPixel = endPixel;
    }
    return kVosResult_Ok;
}

// Decodes one row from the buffer's stream position on; see DecodeRleRowAt.
VosResult DecodePacketsAt(CStreamBuffer& buffer,
                          const RleRowStart& start,
                          int32_t pixelsPerRow,
                          int32_t bytesPerPixel,
                          uint8_t* destination) {
    uint8_t data[kTargaPacketBufferBytes];
    int32_t skip = start.pixelsUsed;  // pixels of the first packet that belong to earlier rows
    int32_t remaining = pixelsPerRow;
    uint8_t* out = destination;
    while (remaining > 0) {
        RlePacket packet = {};
        VOS_RETURN_IF_FAILED(ReadRlePacket(buffer, bytesPerPixel, data, &packet));
        if (skip >= packet.pixelCount) return kVosErr_BadParam;  // not the index's packet
        int32_t take = packet.pixelCount - skip;
        if (take > remaining) take = remaining;
        // Inline copies: a call into the C library per packet or pixel costs more than
        // these few bytes (copy_bytes.h).
        if (packet.repeat) {
            for (int32_t i = 0; i < take; ++i, out += bytesPerPixel) {
                CopyBytes(out, data, bytesPerPixel);
            }
        } else {
            const int32_t bytes = take * bytesPerPixel;
            CopyBytes(out, data + skip * bytesPerPixel, bytes);
            out += bytes;
        }
        remaining -= take;
        skip = 0;
    }
    return kVosResult_Ok;
}

}  // namespace

VosResult BuildRleRowIndex(IVosStream* stream,
                           int32_t pixelsPerRow,
                           int32_t rowCount,
                           int32_t bytesPerPixel,
                           RleRowStart* index) {
    if (pixelsPerRow < 1 || rowCount < 1 || bytesPerPixel < 1 || bytesPerPixel > 4) {
        return kVosErr_BadParam;
    }
    int32_t startPosition = 0;
    VOS_RETURN_IF_FAILED(stream->GetPosition(&startPosition));
    CStreamBuffer buffer(stream);
    const VosResult r =
        IndexPackets(buffer, startPosition, pixelsPerRow, rowCount, bytesPerPixel, index);
    const VosResult back = buffer.GiveBack();
    return VosFailed(r) ? r : back;
}

VosResult DecodeRleRowAt(IVosStream* stream,
                         const RleRowStart& start,
                         int32_t pixelsPerRow,
                         int32_t bytesPerPixel,
                         uint8_t* destination) {
    if (bytesPerPixel < 1 || bytesPerPixel > 4 || start.pixelsUsed < 0) return kVosErr_BadParam;
    VOS_RETURN_IF_FAILED(stream->SetPosition(start.packetOffset));
    CStreamBuffer buffer(stream);
    const VosResult r = DecodePacketsAt(buffer, start, pixelsPerRow, bytesPerPixel, destination);
    const VosResult back = buffer.GiveBack();
    return VosFailed(r) ? r : back;
}
void MirrorRow(uint8_t* pixels, int32_t pixelCount) {
    if (pixelCount < 2) return;
    uint8_t* left = pixels;
    uint8_t* right = pixels + pixelCount - 1;
    while (left < right) {
        const uint8_t t = *left;
        *left++ = *right;
        *right-- = t;
    }
}
