// Run-length fuzz target on the codec core alone: byte 0 gives the row width (1..256 pixels),
// byte 1 the depth (bits 0-1: 8, 16, 24, 32) and how many rows to decode (bits 2-7, 1..64);
// the rest is packet data. Each decoded row must stay inside its buffer, and re-encoding it
// must decode back to the same row with the stream standing right after the last packet.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "refhost/allocator.h"
#include "refhost/stream.h"
#include "targa/targa_file.h"

namespace {

const uint8_t kDepths[4] = {8, 16, 24, 32};

void PrepareForReading(
    CTargaFile* file, IVosAllocator* allocator, IVosStream* stream, int16_t width, uint8_t depth) {
    file->InitForInstance(allocator);
    file->SetStream(stream);
    file->width = width;
    file->height = 1;
    file->pixelBits = depth;
    file->imageKind = depth == 8 ? kTargaKind_RleGray : kTargaKind_RleTrueColor;
}

// Encodes `row`, decodes the packets again and requires the same bytes back.
void RequireRoundTrip(const std::vector<uint8_t>& row, int16_t width, uint8_t depth) {
    refhost::Allocator allocator;
    refhost::MemoryStream encoded;
    CTargaFile writer;
    writer.InitForInstance(&allocator);
    writer.BeginWriting(&encoded, width, 1,
                        depth == 8 ? kTargaKind_RleMapped : kTargaKind_RleTrueColor, depth);
    fuzz::Require(writer.WriteRleRow(row.data()) == kVosResult_Ok, "WriteRleRow failed");
    fuzz::Require(encoded.Bytes().size() <= 2 * row.size(), "encoded row above 2 x row bytes");

    refhost::MemoryStream packets(encoded.Bytes());
    CTargaFile reader;
    PrepareForReading(&reader, &allocator, &packets, width, depth);
    std::vector<uint8_t> again(row.size());
    fuzz::Require(reader.ReadRleRow(again.data()) == kVosResult_Ok, "re-encoded row unreadable");
    fuzz::Require(again == row, "re-encoded row decodes differently");
    fuzz::Require(packets.Position() == static_cast<int32_t>(encoded.Bytes().size()),
                  "an encoded packet crosses the end of the row");
    fuzz::Require(reader.pendingRun == 0 && reader.pendingRaw == 0,
                  "an encoded packet carries into the next row");
    fuzz::Require(allocator.LiveBlocks() == 0, "WriteRleRow kept a block");
    writer.ReleaseColorMap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::ByteReader in(data, size);
    const int16_t width = static_cast<int16_t>(in.Byte() + 1);
    const uint8_t config = in.Byte();
    const uint8_t depth = kDepths[config & 3];
    const int rows = (config >> 2) + 1;

    refhost::Allocator allocator;
    refhost::MemoryStream stream(std::vector<uint8_t>(in.Rest(), in.Rest() + in.Left()));
    CTargaFile file;
    PrepareForReading(&file, &allocator, &stream, width, depth);
    const size_t rowBytes =
        static_cast<size_t>(width) * static_cast<size_t>(TargaBytesPerPixel(depth));
    for (int i = 0; i < rows; ++i) {
        std::vector<uint8_t> row(rowBytes);  // exactly one row: the sanitizer guards its end
        const VosResult r = file.ReadRleRow(row.data());
        fuzz::Require(stream.Position() >= 0 &&
                          static_cast<size_t>(stream.Position()) <= stream.Bytes().size(),
                      "decoder left the stream outside its bytes");
        fuzz::Require(file.pendingCount >= 0 && file.pendingCount <= kTargaMaxPacketPixels,
                      "carried packet count out of range");
        fuzz::Require(!(file.pendingRun && file.pendingRaw), "two packets carried at once");
        if (r != kVosResult_Ok) {
            fuzz::Require(r == kVosErr_BadParam || r == kVosErr_EndOfStream,
                          "ReadRleRow failed with an unexpected code");
            break;
        }
        RequireRoundTrip(row, width, depth);
    }
    fuzz::Require(stream.RefCount() == 0, "decoder kept a reference on the stream");
    fuzz::Require(allocator.LiveBlocks() == 0, "decoder kept a block");
    return 0;
}
