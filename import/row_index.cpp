// Locating and decoding run-length rows out of file order, through the 512-byte read
// buffer so single header bytes do not cost one stream call each.
#include "import/row_index.h"

#include <cstring>

#include "targa/stream_buffer.h"
#include "targa/targa_format.h"

namespace {

constexpr int64_t kMaxStreamPosition = 0x7FFFFFFF;

// Reads exactly `byteCount` bytes through the buffer: its code when nothing came, and
// kVosErr_BadParam when the stream delivered only part.
VosResult TakeExact(CStreamBuffer& buffer, uint8_t* destination, int32_t byteCount) {
    int32_t delivered = 0;
    const VosResult r = buffer.ReadBytes(destination, byteCount, &delivered);
    if (VosFailed(r)) return r;
    if (delivered != byteCount) return kVosErr_BadParam;
    return kVosResult_Ok;
}

struct Packet {
    bool repeat;
    int32_t pixelCount;  // 1..128
    int32_t dataBytes;   // bytes after the header byte
};

VosResult ReadPacket(CStreamBuffer& buffer, int32_t bytesPerPixel, uint8_t* data, Packet* packet) {
    uint8_t header = 0;
    VOS_RETURN_IF_FAILED(TakeExact(buffer, &header, 1));
    packet->repeat = (header & 0x80) != 0;
    packet->pixelCount = (header & 0x7F) + 1;
    packet->dataBytes = packet->repeat ? bytesPerPixel : packet->pixelCount * bytesPerPixel;
    return TakeExact(buffer, data, packet->dataBytes);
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
    int64_t packetOffset = startPosition;
    int64_t firstPixel = 0;  // image pixel, in stored order, that the packet starts at
    int32_t row = 0;         // next row whose start is to be recorded
    uint8_t data[kTargaPacketBufferBytes];
    CStreamBuffer buffer(stream);
    while (row < rowCount) {
        Packet packet = {};
        VOS_RETURN_IF_FAILED(ReadPacket(buffer, bytesPerPixel, data, &packet));
        const int64_t endPixel = firstPixel + packet.pixelCount;
        // A packet of up to 128 pixels can start several narrow rows.
        while (row < rowCount && static_cast<int64_t>(row) * pixelsPerRow < endPixel) {
            index[row].packetOffset = static_cast<int32_t>(packetOffset);
            index[row].pixelsUsed =
                static_cast<int32_t>(static_cast<int64_t>(row) * pixelsPerRow - firstPixel);
            ++row;
        }
        packetOffset += 1 + packet.dataBytes;
        if (packetOffset > kMaxStreamPosition) return kVosErr_BadParam;
        firstPixel = endPixel;
    }
    return kVosResult_Ok;
}

VosResult DecodeRleRowAt(IVosStream* stream,
                         const RleRowStart& start,
                         int32_t pixelsPerRow,
                         int32_t bytesPerPixel,
                         uint8_t* destination) {
    if (bytesPerPixel < 1 || bytesPerPixel > 4 || start.pixelsUsed < 0) return kVosErr_BadParam;
    VOS_RETURN_IF_FAILED(stream->SetPosition(start.packetOffset));
    uint8_t data[kTargaPacketBufferBytes];
    CStreamBuffer buffer(stream);
    int32_t skip = start.pixelsUsed;  // pixels of the first packet that belong to earlier rows
    int32_t remaining = pixelsPerRow;
    uint8_t* out = destination;
    while (remaining > 0) {
        Packet packet = {};
        VOS_RETURN_IF_FAILED(ReadPacket(buffer, bytesPerPixel, data, &packet));
        if (skip >= packet.pixelCount) return kVosErr_BadParam;  // not the index's packet
        int32_t take = packet.pixelCount - skip;
        if (take > remaining) take = remaining;
        const size_t pixelBytes = static_cast<size_t>(bytesPerPixel);
        if (packet.repeat) {
            for (int32_t i = 0; i < take; ++i, out += pixelBytes) {
                std::memcpy(out, data, pixelBytes);
            }
        } else {
            const size_t bytes = static_cast<size_t>(take) * pixelBytes;
            std::memcpy(out, data + static_cast<size_t>(skip) * pixelBytes, bytes);
            out += bytes;
        }
        remaining -= take;
        skip = 0;
    }
    return kVosResult_Ok;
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
