// Run-length rows: the decoder, which carries a packet that runs past the end of a row
// into the next row, and the encoder, which cuts every row into packets of its own.
#include "targa/rle.h"

#include <cstring>

#include "host/holders.h"
#include "host/stream_io.h"
#include "pixels/byte_order.h"
#include "pixels/copy_bytes.h"
#include "pixels/row_kernels.h"
#include "targa/rle_bytes.h"
#include "targa/rle_packet.h"
#include "targa/stream_buffer.h"
#include "targa/targa_file.h"

namespace {

constexpr uint8_t kRepeatFlag = kRlePacketRepeatFlag;
constexpr int32_t kRawScanPixels = kTargaMaxPacketPixels + 1;  // enough to see 128 differ

template <int32_t Bpp>
inline bool SamePixel(const uint8_t* a, const uint8_t* b) {
    return std::memcmp(a, b, Bpp) == 0;
}

template <int32_t Bpp>
int32_t EncodeRow(const uint8_t* source,
                  uint8_t* output,
                  int32_t pixelCount,
                  const RowKernels& kernels) {
    const RowKernels::RunKernel rawRun = kernels.rawRun[Bpp - 1];
    const RowKernels::RunKernel repeatRun = kernels.repeatRun[Bpp - 1];
    const RawCopy copy = kernels.copyBytes;
    const uint8_t* pixel = source;
    uint8_t* out = output;
    int32_t pixelsLeft = pixelCount;
    while (pixelsLeft > 0) {
        // The raw count is capped at one packet; scanning at most 129 pixels gives the
        // same capped value as scanning all. A raw count of 0 means the pixel equals its
        // successor, so the repeat count from there is at least 2. The first comparisons
        // are made here, the kernels called only for longer runs: most packets of a flat
        // image are a raw pixel between repeats, or a repeat of two.
        const int32_t scan = pixelsLeft < kRawScanPixels ? pixelsLeft : kRawScanPixels;
        int32_t rawPixels = 1;
        if (scan > 1 && SamePixel<Bpp>(pixel, pixel + Bpp)) {
            rawPixels = 0;
        } else if (scan > 2 && !SamePixel<Bpp>(pixel + Bpp, pixel + 2 * Bpp)) {
            rawPixels = rawRun(pixel, scan);
        }
        if (rawPixels > 0) {
            const int32_t rawBytes = rawPixels * Bpp;
            *out++ = static_cast<uint8_t>(rawPixels - 1);
            CopyRawBytes(out, pixel, rawBytes, pixelsLeft * Bpp, copy);
            out += rawBytes;
            pixel += rawBytes;
            pixelsLeft -= rawPixels;
            continue;
        }
        const int32_t cap = pixelsLeft < kTargaMaxPacketPixels ? pixelsLeft : kTargaMaxPacketPixels;
        const int32_t repeatPixels =
            cap > 2 && SamePixel<Bpp>(pixel, pixel + 2 * Bpp) ? repeatRun(pixel, cap) : 2;
        *out++ = static_cast<uint8_t>((repeatPixels - 1) | kRepeatFlag);
        std::memcpy(out, pixel, Bpp);
        out += Bpp;
        pixel += repeatPixels * Bpp;
        pixelsLeft -= repeatPixels;
    }
    return static_cast<int32_t>(out - output);
}

// Writes `pixelCount` copies of the pixel at `value` and returns the byte after the last.
// `roomBytes` (at least pixelCount x Bpp) is how much of the row is still to be written
// from `out` on: the copies go in blocks of whole pixels (8 bytes, or 24 for 3-byte
// pixels) while a block fits in that room, even past the run's end, since the packets
// that follow overwrite those bytes; the rest pixel by pixel, so nothing past the row is
// touched.
template <int32_t Bpp>
uint8_t* FillPixels(uint8_t* out, const uint8_t* value, int32_t pixelCount, int32_t roomBytes) {
    constexpr int32_t kBlockBytes = Bpp == 3 ? 24 : 8;
    constexpr size_t kPixelBytes = static_cast<size_t>(Bpp);
    uint8_t block[static_cast<size_t>(kBlockBytes)];
    for (int32_t p = 0; p < kBlockBytes; p += Bpp) std::memcpy(block + p, value, kPixelBytes);
    const int32_t runBytes = pixelCount * Bpp;
    if (runBytes <= 2 * kBlockBytes && 2 * kBlockBytes <= roomBytes) {
        // Most runs are short: two blocks whatever their length, without a loop.
        std::memcpy(out, block, sizeof(block));
        std::memcpy(out + kBlockBytes, block, sizeof(block));
        return out + runBytes;
    }
    int32_t done = 0;
    for (; done < runBytes && done + kBlockBytes <= roomBytes; done += kBlockBytes) {
        std::memcpy(out + done, block, sizeof(block));
    }
    for (; done < runBytes; done += Bpp) std::memcpy(out + done, value, kPixelBytes);
    return out + runBytes;
}

// A carried raw packet is only delivered from the file object's own packet buffer, and only
// as many pixels as that buffer still holds after the read position (a count and offset
// set by hand, or left by a damaged state, must not read past it).
bool CarriedRawFits(int32_t offset, int32_t pixelCount, int32_t bpp) {
    if (offset < 0 || offset > kTargaPacketBufferBytes || pixelCount < 0) return false;
    return pixelCount <= (kTargaPacketBufferBytes - offset) / bpp;
}

}  // namespace

int32_t EncodeRleRow(const uint8_t* source,
                     uint8_t* output,
                     int32_t pixelCount,
                     int32_t bytesPerPixel,
                     const RowKernels& kernels) {
    // Rows of 3- and 4-byte pixels keep the run kernels: building their bits cost more than
    // the runs' scans (photo-like rows), or was no clear gain.
    if (pixelCount <= kRleBitsMaxPixels && bytesPerPixel <= 2) {
        return EncodeRowFromBits(source, output, pixelCount, bytesPerPixel, kernels);
    }
    switch (bytesPerPixel) {
        case 1:
            return EncodeRow<1>(source, output, pixelCount, kernels);
        case 2:
            return EncodeRow<2>(source, output, pixelCount, kernels);
        case 3:
            return EncodeRow<3>(source, output, pixelCount, kernels);
        default:
            return EncodeRow<4>(source, output, pixelCount, kernels);
    }
}

int32_t CountRawRun(const uint8_t* pixel, int32_t bytesPerPixel, int32_t pixelsLeft) {
    return PortableRowKernels().rawRun[bytesPerPixel - 1](pixel, pixelsLeft);
}

int32_t CountRepeatRun(const uint8_t* pixel, int32_t bytesPerPixel, int32_t pixelsLeft) {
    return PortableRowKernels().repeatRun[bytesPerPixel - 1](pixel, pixelsLeft);
}

uint32_t PixelValue(const uint8_t* pixel, int32_t bytesPerPixel) {
    uint32_t value = 0;
    for (int32_t i = 0; i < bytesPerPixel; ++i) value = (value << 8) | pixel[i];
    return value;
}

VosResult ReadRlePacket(CStreamBuffer& buffer,
                        int32_t bytesPerPixel,
                        uint8_t* data,
                        RlePacket* packet) {
    VOS_RETURN_IF_FAILED(ReadRlePacketHeader(buffer, bytesPerPixel, packet));
    return buffer.ReadExact(data, packet->dataBytes);
}

namespace {

// Packets of up to kShortBytes pixel bytes, decoded as one copy of that many bytes.
constexpr int32_t kShortBytes = 16;

// Writes kShortBytes bytes of copies of the `Bpp`-byte pixel value at `value` as four
// 32-bit words, so that 32-bit builds keep them in registers.
template <int32_t Bpp>
inline void WriteRepeatedValue(uint8_t* pattern, const uint8_t* value) {
    uint32_t words[4];
    if constexpr (Bpp == 3) {
        const uint32_t p = value[0] | uint32_t{value[1]} << 8 | uint32_t{value[2]} << 16;
        words[0] = p | p << 24;
        words[1] = p >> 8 | p << 16;
        words[2] = p >> 16 | p << 8;
        words[3] = words[0];
    } else {
        const uint32_t p = Bpp == 1   ? value[0] * 0x01010101u
                           : Bpp == 2 ? LoadLe16(value) * 0x00010001u
                                      : LoadLe32(value);
        words[0] = words[1] = words[2] = words[3] = p;
    }
    for (int32_t k = 0; k < 4; ++k) StoreLe32(pattern + 4 * k, words[k]);
}

// Copies kShortBytes bytes as four 32-bit words: each load reads what one store of
// WriteRepeatedValue wrote, which the processor forwards from its store buffer.
inline void CopyShortRun(uint8_t* out, const uint8_t* from) {
    for (int32_t k = 0; k < 4; ++k) StoreLe32(out + 4 * k, LoadLe32(from + 4 * k));
}

// What a packet carried over from the previous row still holds, at the start of a row of
// `remaining` pixels: writes it at `out` and returns the byte after it.
template <int32_t Bpp>
uint8_t* TakeCarriedPixels(CTargaFile& file, uint8_t* out, int32_t* remaining, VosResult* r) {
    constexpr size_t kPixelBytes = static_cast<size_t>(Bpp);
    if (*remaining > 0 && file.pendingRun) {
        const int32_t pixelsLeft = file.pendingCount;
        int32_t n = 0;
        if (pixelsLeft > *remaining) {
            n = *remaining;
            file.pendingCount = pixelsLeft - n;
        } else {
            n = pixelsLeft > 0 ? pixelsLeft : 0;
            file.pendingCount = 0;
            file.pendingRun = 0;
        }
        out = FillPixels<Bpp>(out, file.packetBuffer, n, *remaining * Bpp);
        *remaining -= n;
    }
    if (*remaining > 0 && file.pendingRaw) {
        const int32_t pixelsLeft = file.pendingCount;
        if (!CarriedRawFits(file.pendingRawOffset, pixelsLeft, Bpp)) {
            *r = kVosErr_BadParam;
            return out;
        }
        const int32_t n = pixelsLeft > *remaining ? *remaining : pixelsLeft;
        const size_t bytes = static_cast<size_t>(n) * kPixelBytes;
        CopyBytes(out, file.packetBuffer + file.pendingRawOffset, static_cast<int32_t>(bytes));
        file.pendingRawOffset += static_cast<int32_t>(bytes);
        out += bytes;
        *remaining -= n;
        file.pendingCount = pixelsLeft - n;
        if (file.pendingCount == 0) file.pendingRaw = 0;
    }
    return out;
}

// Decodes in place the packets that lie whole in the read-ahead buffer and end within the
// row, the read position kept in registers; stops at the first packet that does not.
template <int32_t Bpp>
uint8_t* DecodeBufferedPackets(CStreamBuffer& reader, uint8_t* out, int32_t* remainingPixels) {
    int32_t remaining = *remainingPixels;
    uint8_t pattern[kShortBytes];
    const uint8_t* at = reader.Buffered();
    const uint8_t* const end = at + reader.BufferedCount();
    while (remaining > 0 && at < end) {
        // The header's fields one at a time, each only once it is needed.
        const int32_t packetPixels = RlePacketPixels(*at);
        if (packetPixels > remaining) break;
        const bool repeat = RlePacketRepeats(*at);
        const int32_t runBytes = packetPixels * Bpp;
        const int32_t packetBytes = 1 + RlePacketDataBytes(repeat, packetPixels, Bpp);
        if (end - at < packetBytes) break;
        if (runBytes <= kShortBytes && end - at > kShortBytes && kShortBytes <= remaining * Bpp) {
            // A short packet of either kind is one 16-byte copy from a source chosen
            // without a branch, since raw and repeat packets alternate without a pattern
            // the processor could predict: the 16 bytes after the header (all buffered), or
            // copies of the pixel value written beside them. The bytes stored past the
            // packet's own are overwritten by the packets that follow.
            WriteRepeatedValue<Bpp>(pattern, at + 1);
            CopyShortRun(out, repeat ? pattern : at + 1);
        } else if (repeat) {
            FillPixels<Bpp>(out, at + 1, packetPixels, remaining * Bpp);
        } else {
            reader.Copy(out, at + 1, runBytes);
        }
        out += runBytes;
        at += packetBytes;
        remaining -= packetPixels;
    }
    reader.Skip(static_cast<uint32_t>(at - reader.Buffered()));
    *remainingPixels = remaining;
    return out;
}

// One packet that crosses the end of the read-ahead buffer (ReadExact refills it) or runs
// past the end of the row; the packet buffer keeps what the next row takes of it.
template <int32_t Bpp>
VosResult DecodeOnePacket(CTargaFile& file,
                          CStreamBuffer& reader,
                          uint8_t** rowOut,
                          int32_t* remainingPixels) {
    constexpr size_t kPixelBytes = static_cast<size_t>(Bpp);
    uint8_t* out = *rowOut;
    const int32_t remaining = *remainingPixels;
    RlePacket packet = {};
    VOS_RETURN_IF_FAILED(ReadRlePacketHeader(reader, Bpp, &packet));
    if (packet.repeat) {
        int32_t n = packet.pixelCount;
        if (packet.pixelCount > remaining) {
            file.pendingRun = 1;
            n = remaining;
            file.pendingCount = packet.pixelCount - n;
        }
        VOS_RETURN_IF_FAILED(reader.ReadExact(file.packetBuffer, Bpp));
        *rowOut = FillPixels<Bpp>(out, file.packetBuffer, n, remaining * Bpp);
        *remainingPixels = remaining - n;
        return kVosResult_Ok;
    }
    if (packet.pixelCount <= remaining) {  // all of it goes into this row
        VOS_RETURN_IF_FAILED(reader.ReadExact(out, packet.dataBytes));
        *rowOut = out + packet.dataBytes;
        *remainingPixels = remaining - packet.pixelCount;
        return kVosResult_Ok;
    }
    VOS_RETURN_IF_FAILED(reader.ReadExact(file.packetBuffer, packet.dataBytes));
    // The row takes the first `remaining` pixels; the rest waits for the next row.
    const size_t bytes = static_cast<size_t>(remaining) * kPixelBytes;
    CopyBytes(out, file.packetBuffer, static_cast<int32_t>(bytes));
    *rowOut = out + bytes;
    file.pendingRaw = 1;
    file.pendingRawOffset = static_cast<int32_t>(bytes);
    file.pendingCount = packet.pixelCount - remaining;
    *remainingPixels = 0;
    return kVosResult_Ok;
}

// One row of `Bpp`-byte pixels, decoded into `destination`: first what a packet carried
// over from the previous row still holds, then packets read on until the row is full. A
// packet that runs past the row's end leaves its rest pending in the file object. The
// stream is then put back to just after the last byte the row took.
template <int32_t Bpp>
VosResult DecodeRow(CTargaFile& file, uint8_t* destination) {
    int32_t remaining = file.width;  // pixels still to write
    VosResult r = kVosResult_Ok;
    uint8_t* out = TakeCarriedPixels<Bpp>(file, destination, &remaining, &r);
    if (VosFailed(r)) return r;
    CStreamBuffer reader(file.stream, file.rowKernels->copyBytes);
    while (remaining > 0 && !VosFailed(r)) {
        out = DecodeBufferedPackets<Bpp>(reader, out, &remaining);
        if (remaining > 0) r = DecodeOnePacket<Bpp>(file, reader, &out, &remaining);
    }
    const VosResult back = reader.GiveBack();
    return VosFailed(r) ? r : back;
}

}  // namespace

VosResult CTargaFile::ReadRleRow(uint8_t* destination) {
    if (stream == nullptr) return kVosErr_BadParam;
    switch (BytesPerPixel()) {
        case 1:
            return DecodeRow<1>(*this, destination);
        case 2:
            return DecodeRow<2>(*this, destination);
        case 3:
            return DecodeRow<3>(*this, destination);
        default:
            return DecodeRow<4>(*this, destination);
    }
}

VosResult CTargaFile::WriteRleRow(const uint8_t* source) {
    if (stream == nullptr) return kVosErr_BadParam;
    const int32_t rowBytes = RowBytes();
    if (rowBytes <= 0) return kVosResult_Ok;  // a row without pixels encodes to nothing
    // One header byte per pixel at worst, so twice the row always suffices.
    HostBlock output(allocator, 2 * static_cast<uint32_t>(rowBytes));
    if (output.Empty()) return kVosErr_OutOfMem;
    const int32_t byteCount =
        EncodeRleRow(source, output.Bytes(), width, BytesPerPixel(), *rowKernels);
    return WriteAll(stream, output.Bytes(), byteCount);
}
