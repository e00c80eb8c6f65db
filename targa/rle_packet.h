// Run-length packets as stored: a header byte whose bit 7 marks a repeat packet (one pixel
// value stored, repeated) and whose low seven bits hold the pixel count less one, followed
// by the packet's data (one pixel for a repeat packet, every pixel for a raw packet). The
// row decoder and the row index both parse packets through these functions.
#pragma once

#include <cstdint>

#include "targa/stream_buffer.h"

inline constexpr uint8_t kRlePacketRepeatFlag = 0x80;

struct RlePacket {
    bool repeat;
    int32_t pixelCount;  // 1..128
    int32_t dataBytes;   // bytes after the header byte
};

// The header byte's two fields, and the data bytes that follow it.
inline int32_t RlePacketPixels(uint8_t header) {
    return (header & 0x7F) + 1;
}
inline bool RlePacketRepeats(uint8_t header) {
    return (header & kRlePacketRepeatFlag) != 0;
}
inline int32_t RlePacketDataBytes(bool repeat, int32_t pixelCount, int32_t bytesPerPixel) {
    return repeat ? bytesPerPixel : pixelCount * bytesPerPixel;
}

inline RlePacket ParseRlePacket(uint8_t header, int32_t bytesPerPixel) {
    RlePacket packet;
    packet.repeat = RlePacketRepeats(header);
    packet.pixelCount = RlePacketPixels(header);
    packet.dataBytes = RlePacketDataBytes(packet.repeat, packet.pixelCount, bytesPerPixel);
    return packet;
}

// Reads a packet's header byte through the read-ahead buffer. Results as for
// CStreamBuffer::ReadExact.
inline VosResult ReadRlePacketHeader(CStreamBuffer& buffer,
                                     int32_t bytesPerPixel,
                                     RlePacket* packet) {
    uint8_t header = 0;
    if (buffer.BufferedCount() > 0) {  // what ReadExact would deliver, without a call
        header = *buffer.Buffered();
        buffer.Skip(1);
    } else {
        VOS_RETURN_IF_FAILED(buffer.ReadExact(&header, 1));
    }
    *packet = ParseRlePacket(header, bytesPerPixel);
    return kVosResult_Ok;
}

// Reads a whole packet: its header, then its data into `data`, which holds at least
// kTargaPacketBufferBytes bytes.
VosResult ReadRlePacket(CStreamBuffer& buffer,
                        int32_t bytesPerPixel,
                        uint8_t* data,
                        RlePacket* packet);
