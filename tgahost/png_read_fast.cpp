// tgahost's own reader of the common PNG files. It walks the chunks checking what libpng
// checks (their order, lengths and CRCs, the header's values, the image data's exact size),
// inflates the image data with zlib's inflate, the one libpng calls, set up the same way
// (the window the stream's header names, its Adler-32 checked), so that a stream one
// refuses the other refuses too, and undoes the row filters with vector code. It declines
// whatever it is not sure of, and libpng reads that.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "tgahost/png_read.h"
#include "tgahost/png_unfilter.h"

namespace tgahost {

namespace {

constexpr uint8_t kSignature[8] = {137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};
// libpng's limits: any chunk's length (2^31 - 1), and that of a chunk other than IDAT (its
// default chunk allocation limit). tgahost's own limit on the width and the height.
constexpr uint64_t kMaxChunkLength = 0x7fffffff;
constexpr uint64_t kMaxOtherChunkLength = 8000000;
constexpr uint32_t kMaxSide = 65535;
// The inflated rows are taken about this many bytes at a time: few calls into zlib, and
// most of them on its fast path, which needs room for a whole match. The stored data is
// read in pieces of the same size.
constexpr size_t kBatchBytes = 64 * 1024;
constexpr size_t kWindowBytes = 64 * 1024;

enum ColourType { kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6 };

constexpr uint32_t Tag(const char (&name)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(name[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(name[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(name[2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(name[3]));
}
constexpr uint32_t kIhdr = Tag("IHDR");
constexpr uint32_t kPlte = Tag("PLTE");
constexpr uint32_t kIdat = Tag("IDAT");
constexpr uint32_t kIend = Tag("IEND");
constexpr uint32_t kTrns = Tag("tRNS");

uint32_t LoadBe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

struct Chunk {
    uint32_t type = 0;
    uint32_t length = 0;
};

bool IsLetter(uint8_t c) {
    const uint8_t lower = static_cast<uint8_t>(c | 0x20);
    return lower >= 'a' && lower <= 'z';
}

// The file read chunk by chunk, in one pass: a chunk's header, then its data (whole, in
// pieces, or skipped), then its CRC, checked against the bytes read.
class ChunkReader {
public:
    explicit ChunkReader(std::FILE* file) : file_(file), window_(kWindowBytes) {}

    bool ReadRaw(uint8_t* out, size_t bytes) { return std::fread(out, 1, bytes, file_) == bytes; }
    // The next chunk's length and type: false at the file's end, for a length above
    // 2^31 - 1, or for a type that is not four letters.
    bool NextHeader(Chunk* chunk) {
        uint8_t head[8];
        if (!ReadRaw(head, sizeof head)) return false;
        const uint32_t length = LoadBe32(head);
        if (length > kMaxChunkLength) return false;
        if (!IsLetter(head[4]) || !IsLetter(head[5]) || !IsLetter(head[6]) || !IsLetter(head[7])) {
            return false;
        }
        chunk->type = LoadBe32(head + 4);
        chunk->length = length;
        crc_ = crc32(crc32(0L, Z_NULL, 0), head + 4, 4);
        remaining_ = length;
        return true;
    }
    // Up to `bytes` more of the chunk's data; 0 at its end or the file's.
    size_t ReadData(uint8_t* out, size_t bytes) {
        const size_t got = std::fread(out, 1, std::min<size_t>(bytes, remaining_), file_);
        crc_ = crc32(crc_, out, static_cast<uInt>(got));
        remaining_ -= static_cast<uint32_t>(got);
        return got;
    }
    // Up to a window's worth of the chunk's data, in the reader's own buffer.
    size_t ReadPiece(const uint8_t** piece) {
        *piece = window_.data();
        return ReadData(window_.data(), window_.size());
    }
    // Reads what is left of the chunk's data and its CRC: true when the CRC matches.
    bool FinishChunk() {
        const uint8_t* piece = nullptr;
        while (remaining_ > 0) {
            if (ReadPiece(&piece) == 0) return false;
        }
        uint8_t stored[4];
        return ReadRaw(stored, sizeof stored) && LoadBe32(stored) == crc_;
    }
    // The chunk's whole data (`bytes` of it) and a matching CRC.
    bool ReadWhole(uint8_t* out, size_t bytes) {
        return remaining_ == bytes && ReadData(out, bytes) == bytes && FinishChunk();
    }
    uint32_t Remaining() const { return remaining_; }

private:
    std::FILE* file_;
    std::vector<uint8_t> window_;
    uLong crc_ = 0;
    uint32_t remaining_ = 0;
};

struct Header {
    uint32_t width = 0;
    uint32_t height = 0;
    int colourType = 0;
    uint32_t channels = 0;  // samples a pixel, as stored
};

uint32_t ChannelCount(int colourType) {
    switch (colourType) {
        case kGrey:
        case kPalette:
            return 1;
        case kGreyAlpha:
            return 2;
        case kRgb:
            return 3;
        case kRgba:
            return 4;
        default:
            return 0;
    }
}

// An IHDR chunk this reader takes: 8 bits a sample, one of the five colour types, the one
// compression and filter method, not interlaced, 1 to 65535 pixels each way.
bool ReadHeader(ChunkReader* reader, Header* header) {
    Chunk chunk;
    uint8_t d[13];
    if (!reader->NextHeader(&chunk) || chunk.type != kIhdr || !reader->ReadWhole(d, sizeof d)) {
        return false;
    }
    header->width = LoadBe32(d);
    header->height = LoadBe32(d + 4);
    header->colourType = d[9];
    header->channels = ChannelCount(d[9]);
    return header->width >= 1 && header->width <= kMaxSide && header->height >= 1 &&
           header->height <= kMaxSide && d[8] == 8 && header->channels != 0 && d[10] == 0 &&
           d[11] == 0 && d[12] == 0;
}

// An ancillary chunk that changes nothing ReadPng gives: libpng reads or skips it, warning
// at worst. tRNS changes the pixels or the palette's alpha, so it is left to libpng, and so
// is a chunk type with its reserved bit set.
bool IsHarmless(const Chunk& chunk) {
    const bool ancillary = (chunk.type & 0x20000000u) != 0;
    const bool reserved = (chunk.type & 0x2000u) != 0;
    return ancillary && !reserved && chunk.type != kTrns && chunk.length <= kMaxOtherChunkLength;
}

bool TakePalette(ChunkReader* reader, const Chunk& chunk, Image* image) {
    if (chunk.length == 0 || chunk.length % 3 != 0 || chunk.length > 3 * 256) return false;
    uint8_t colours[3 * 256];
    if (!reader->ReadWhole(colours, chunk.length)) return false;
    image->palette.resize(chunk.length / 3);
    for (size_t i = 0; i < image->palette.size(); ++i) {
        image->palette[i] = {colours[3 * i], colours[3 * i + 1], colours[3 * i + 2]};
    }
    return true;
}

// The longest IDAT chunk libpng takes for this header.
uint64_t IdatLengthLimit(const Header& header) {
    const uint64_t rowFactor = static_cast<uint64_t>(header.width) * header.channels + 1;
    uint64_t limit =
        header.height > 0xffffffffu / rowFactor ? kMaxChunkLength : header.height * rowFactor;
    limit += 6 + 5 * (limit / std::min<uint64_t>(rowFactor, 32566) + 1);
    return std::max(std::min(limit, kMaxChunkLength), kMaxOtherChunkLength);
}

// The image data's size once inflated: the rows with their filter type bytes.
uint64_t FilteredBytes(const Header& header) {
    return static_cast<uint64_t>(header.height) *
           (static_cast<uint64_t>(header.width) * static_cast<uint64_t>(header.channels) + 1);
}

// The chunks between IHDR and the image data: the palette (a palette image's only, once)
// and harmless ancillary chunks. Leaves `chunk` the first IDAT chunk's header.
bool ReadUpToImageData(ChunkReader* reader, const Header& header, Image* image, Chunk* chunk) {
    for (;;) {
        if (!reader->NextHeader(chunk)) return false;
        if (chunk->type == kIdat) break;
        if (chunk->type == kPlte) {
            if (header.colourType != kPalette || !image->palette.empty()) return false;
            if (!TakePalette(reader, *chunk, image)) return false;
        } else if (!IsHarmless(*chunk) || !reader->FinishChunk()) {
            return false;
        }
    }
    return header.colourType != kPalette || !image->palette.empty();
}

// From `chunk`, the first after the image data: harmless chunks up to an empty IEND. What
// follows IEND libpng never reads, nor does this.
bool ReadToEnd(ChunkReader* reader, Chunk chunk) {
    while (chunk.type != kIend) {
        if (!IsHarmless(chunk) || !reader->FinishChunk() || !reader->NextHeader(&chunk)) {
            return false;
        }
    }
    return chunk.length == 0 && reader->FinishChunk();
}

// Whether zlib's verdict on the stream cannot depend on how its output is cut up. A stream
// whose header names a window under 32 KiB may still reach further back; zlib lets it
// where the output buffer of the call reaches back that far, so libpng, which inflates a
// row at a time, may refuse what this reader, taking many rows a call, would not. Such a
// stream is declined unless the whole data fits in the window it names.
bool WindowHoldsEveryDistance(uint8_t compressionInfo, uint64_t filteredBytes) {
    const unsigned windowBits = (compressionInfo >> 4) + 8u;
    return windowBits >= 15 || filteredBytes <= (uint64_t{1} << windowBits);
}

// zlib's inflate over one unbroken run of IDAT chunks, read as it goes.
class ImageData {
public:
    ImageData(ChunkReader* reader, const Header& header)
        : reader_(reader),
          idatLimit_(IdatLengthLimit(header)),
          filteredBytes_(FilteredBytes(header)) {}
    ImageData(const ImageData&) = delete;
    ImageData& operator=(const ImageData&) = delete;
    ~ImageData() {
        if (open_) inflateEnd(&stream_);
    }
    // libpng's set-up: a window of the size the stream's header names. `first` is the
    // first IDAT chunk's header, its data next in the file.
    bool Open(const Chunk& first) {
        open_ = inflateInit2(&stream_, 0) == Z_OK;
        return open_ && first.length <= idatLimit_;
    }
    // Fills `out` with the next `bytes` inflated bytes; false when the data ends first or
    // is damaged.
    bool Read(uint8_t* out, size_t bytes);
    // True when the data ends exactly here: the stream's end with its Adler-32 right, no
    // byte after it in the IDAT chunks, each of their CRCs right. `after` is then the
    // header of the chunk after them.
    bool EndsHere(Chunk* after);

private:
    bool Feed();
    bool Inflate();

    ChunkReader* reader_;
    uint64_t idatLimit_;
    uint64_t filteredBytes_;
    Chunk next_;  // the chunk after the IDAT run, once runOver_
    z_stream stream_{};
    bool open_ = false;
    bool ended_ = false;
    bool runOver_ = false;
};

// Gives inflate the next piece of stored data, moving on through the IDAT chunks; false
// when none is left or a chunk is damaged.
bool ImageData::Feed() {
    while (!runOver_) {
        if (reader_->Remaining() > 0) {
            const uint8_t* piece = nullptr;
            const size_t got = reader_->ReadPiece(&piece);
            if (got == 0) return false;
            stream_.next_in = const_cast<Bytef*>(piece);  // zlib only reads it
            stream_.avail_in = static_cast<uInt>(got);
            return stream_.total_in > 0 || WindowHoldsEveryDistance(piece[0], filteredBytes_);
        }
        if (!reader_->FinishChunk() || !reader_->NextHeader(&next_)) return false;
        if (next_.type != kIdat) runOver_ = true;
        if (next_.type == kIdat && next_.length > idatLimit_) return false;
    }
    return false;
}

// One call of inflate: false on damaged data.
bool ImageData::Inflate() {
    const int result = inflate(&stream_, Z_NO_FLUSH);
    if (result == Z_STREAM_END) ended_ = true;
    return result == Z_OK || result == Z_STREAM_END;
}

bool ImageData::Read(uint8_t* out, size_t bytes) {
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(bytes);
    while (stream_.avail_out > 0) {
        if (ended_) return false;
        if (stream_.avail_in == 0 && !Feed()) return false;
        if (!Inflate()) return false;
    }
    return true;
}

bool ImageData::EndsHere(Chunk* after) {
    uint8_t spare = 0;
    while (!ended_) {
        if (stream_.avail_in == 0 && !Feed()) return false;
        stream_.next_out = &spare;
        stream_.avail_out = 1;
        if (!Inflate() || stream_.avail_out == 0) return false;  // more data than the image holds
    }
    if (stream_.avail_in != 0) return false;
    while (!runOver_) {
        if (reader_->Remaining() != 0) return false;
        if (!reader_->FinishChunk() || !reader_->NextHeader(&next_)) return false;
        if (next_.type != kIdat) runOver_ = true;
        if (next_.type == kIdat && next_.length != 0) return false;
    }
    *after = next_;
    return true;
}

void GreyAlphaToRgba(const uint8_t* greyAlpha, uint32_t pixelCount, uint8_t* rgba) {
    for (uint32_t i = 0; i < pixelCount; ++i) {
        const uint8_t level = greyAlpha[2 * i];
        rgba[4 * i] = level;
        rgba[4 * i + 1] = level;
        rgba[4 * i + 2] = level;
        rgba[4 * i + 3] = greyAlpha[2 * i + 1];
    }
}

// Inflates and rebuilds every row, two at a time. Rows are rebuilt straight into the
// image, but for grey + alpha, which is rebuilt in the batch buffer and widened from there.
bool DecodeRows(ImageData* data, const Header& header, Image* image) {
    const size_t rowBytes = static_cast<size_t>(header.width) * header.channels;
    const int bpp = static_cast<int>(header.channels);
    const size_t stride = rowBytes + 1;
    const size_t rowsPerBatch = std::max<size_t>(1, kBatchBytes / stride);
    const bool greyAlpha = header.colourType == kGreyAlpha;
    std::vector<uint8_t> batch(rowsPerBatch * stride);
    std::vector<uint8_t> above(rowBytes,
                               0);  // the row above a batch's first, when not in the image
    const uint8_t* prior = above.data();
    auto target = [&](uint8_t* filtered, uint32_t y) {
        return greyAlpha ? filtered + 1 : image->Row(static_cast<int>(y));
    };
    for (uint32_t y = 0; y < header.height;) {
        const size_t rowCount = std::min<size_t>(rowsPerBatch, header.height - y);
        if (!data->Read(batch.data(), rowCount * stride)) return false;
        for (size_t r = 0; r < rowCount;) {
            const uint32_t pair = rowCount - r >= 2 ? 2 : 1;
            uint8_t* f0 = &batch[r * stride];
            uint8_t* f1 = f0 + stride;
            const bool ok = pair == 2
                                ? UnfilterRowPair(f0[0], f1[0], f0 + 1, f1 + 1, prior,
                                                  target(f0, y), target(f1, y + 1), rowBytes, bpp)
                                : UnfilterRow(f0[0], f0 + 1, prior, target(f0, y), rowBytes, bpp);
            if (!ok) return false;
            for (uint32_t k = 0; k < pair; ++k) {
                uint8_t* out = target(f0 + k * stride, y + k);
                if (greyAlpha)
                    GreyAlphaToRgba(out, header.width, image->Row(static_cast<int>(y + k)));
                prior = out;
            }
            r += pair;
            y += pair;
        }
        if (greyAlpha) {
            std::memcpy(above.data(), prior, rowBytes);
            prior = above.data();
        }
    }
    return true;
}

// The image's layout as libpng's path gives it: grey as levels indexing the 256 greys, grey +
// alpha widened to RGBA.
void SetLayout(const Header& header, Image* image) {
    image->width = static_cast<int>(header.width);
    image->height = static_cast<int>(header.height);
    switch (header.colourType) {
        case kGrey:
            UseGreyPalette(image);
            break;
        case kPalette:
            image->layout = PixelLayout::Indexed;
            break;
        case kRgb:
            image->layout = PixelLayout::Rgb;
            break;
        default:
            image->layout = PixelLayout::Rgba;
            break;
    }
    image->pixels.resize(image->RowBytes() * header.height);
}

}  // namespace

bool PngFileCouldHold(std::FILE* file, uint64_t filteredBytes, bool whenUnknown) {
    // A 258-byte match in two bits at best.
    constexpr uint64_t kMaxInflateRatio = 1032;
    const long start = std::ftell(file);
    if (start < 0 || std::fseek(file, 0, SEEK_END) != 0) return whenUnknown;
    const long end = std::ftell(file);
    if (end < start || std::fseek(file, start, SEEK_SET) != 0) return whenUnknown;
    return static_cast<uint64_t>(end - start) * kMaxInflateRatio >= filteredBytes;
}

const char* PngColourTypeName(int colourType) {
    switch (colourType) {
        case kGrey:
            return "grey";
        case kGreyAlpha:
            return "grey + alpha";
        case kPalette:
            return "palette";
        case kRgb:
            return "RGB";
        case kRgba:
            return "RGBA";
        default:
            return "unknown";
    }
}

bool ReadPngFast(std::FILE* file, Image* image, PngInfo* info) {
    ChunkReader reader(file);
    uint8_t signature[sizeof kSignature];
    if (!reader.ReadRaw(signature, sizeof signature) ||
        std::memcmp(signature, kSignature, sizeof kSignature) != 0) {
        return false;
    }
    Header header;
    Image read;
    Chunk chunk;
    if (!ReadHeader(&reader, &header) || !ReadUpToImageData(&reader, header, &read, &chunk) ||
        !PngFileCouldHold(file, FilteredBytes(header), false)) {
        return false;
    }
    try {
        SetLayout(header, &read);
        ImageData imageData(&reader, header);
        if (!imageData.Open(chunk) || !DecodeRows(&imageData, header, &read) ||
            !imageData.EndsHere(&chunk)) {
            return false;
        }
    } catch (const std::bad_alloc&) {
        return false;  // libpng's path tries it again
    }
    if (!ReadToEnd(&reader, chunk)) return false;
    *image = std::move(read);
    info->colourType = PngColourTypeName(header.colourType);
    info->bitDepth = 8;
    return true;
}

}  // namespace tgahost
