// tgahost's own reader of the common PNG files. It walks the chunks checking what libpng
// checks (their order, lengths and CRCs, the header's values, the image data's exact size),
// inflates the image data with zlib's inflate, the one libpng calls, set up the same way
// (the window the stream's header names, its Adler-32 checked), so that a stream one
// refuses the other refuses too, and undoes the row filters with vector code. It declines
// whatever it is not sure of, and libpng reads that.
#include <zlib.h>

#include <algorithm>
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
// No deflate stream expands a byte into more than 1032 (a 258-byte match per two bits).
constexpr uint64_t kMaxInflateRatio = 1032;
// The inflated rows are taken about this many bytes at a time: few calls into zlib, and
// most of them on its fast path, which needs room for a whole match.
constexpr size_t kBatchBytes = 64 * 1024;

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
    const uint8_t* data = nullptr;
};

bool IsLetter(uint8_t c) {
    const uint8_t lower = static_cast<uint8_t>(c | 0x20);
    return lower >= 'a' && lower <= 'z';
}

// The chunk at `*at`, when it lies wholly in the file, its type is four letters and its CRC
// matches; `*at` then moves past it.
bool NextChunk(const uint8_t* data, size_t size, size_t* at, Chunk* chunk) {
    if (size - *at < 12) return false;
    const uint8_t* p = data + *at;
    const uint32_t length = LoadBe32(p);
    if (length > kMaxChunkLength || length > size - *at - 12) return false;
    if (!IsLetter(p[4]) || !IsLetter(p[5]) || !IsLetter(p[6]) || !IsLetter(p[7])) return false;
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), p + 4, static_cast<uInt>(length) + 4);
    if (crc != LoadBe32(p + 8 + length)) return false;
    chunk->type = LoadBe32(p + 4);
    chunk->length = length;
    chunk->data = p + 8;
    *at += 12 + static_cast<size_t>(length);
    return true;
}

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
bool ParseHeader(const Chunk& chunk, Header* header) {
    if (chunk.type != kIhdr || chunk.length != 13) return false;
    const uint8_t* d = chunk.data;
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

bool TakePalette(const Chunk& chunk, Image* image) {
    if (chunk.length == 0 || chunk.length % 3 != 0 || chunk.length > 3 * 256) return false;
    image->palette.resize(chunk.length / 3);
    for (size_t i = 0; i < image->palette.size(); ++i) {
        const uint8_t* c = chunk.data + 3 * i;
        image->palette[i] = {c[0], c[1], c[2]};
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

// The chunks after IHDR: before the image data, the palette (a palette image's only, once)
// and harmless ancillary chunks; then one unbroken run of IDAT chunks; then harmless chunks
// up to an empty IEND. What follows IEND libpng never reads, nor does this.
bool ReadChunks(const uint8_t* data,
                size_t size,
                size_t* at,
                const Header& header,
                Image* image,
                std::vector<Chunk>* idats) {
    Chunk chunk;
    for (;;) {
        if (!NextChunk(data, size, at, &chunk)) return false;
        if (chunk.type == kIdat) break;
        if (chunk.type == kPlte) {
            if (header.colourType != kPalette || !image->palette.empty()) return false;
            if (!TakePalette(chunk, image)) return false;
        } else if (!IsHarmless(chunk)) {
            return false;
        }
    }
    if (header.colourType == kPalette && image->palette.empty()) return false;
    const uint64_t idatLimit = IdatLengthLimit(header);
    do {
        if (chunk.length > idatLimit) return false;
        idats->push_back(chunk);
        if (!NextChunk(data, size, at, &chunk)) return false;
    } while (chunk.type == kIdat);
    while (chunk.type != kIend) {
        if (!IsHarmless(chunk) || !NextChunk(data, size, at, &chunk)) return false;
    }
    return chunk.length == 0;
}

// False when the stored data is too short to inflate to the filtered rows the header
// claims: a small file never makes this reader ask for a large image.
bool CouldHoldImage(const Header& header, const std::vector<Chunk>& idats) {
    uint64_t storedBytes = 0;
    for (const Chunk& chunk : idats) storedBytes += chunk.length;
    const uint64_t filteredBytes =
        static_cast<uint64_t>(header.height) *
        (static_cast<uint64_t>(header.width) * static_cast<uint64_t>(header.channels) + 1);
    return storedBytes * kMaxInflateRatio >= filteredBytes;
}

// zlib's inflate over the IDAT chunks in turn.
class ImageData {
public:
    explicit ImageData(const std::vector<Chunk>& chunks) : chunks_(chunks) {}
    ImageData(const ImageData&) = delete;
    ImageData& operator=(const ImageData&) = delete;
    ~ImageData() {
        if (open_) inflateEnd(&stream_);
    }
    // libpng's set-up: a window of the size the stream's header names.
    bool Open() {
        open_ = inflateInit2(&stream_, 0) == Z_OK;
        return open_;
    }
    // Fills `out` with the next `bytes` inflated bytes; false when the data ends first or
    // is damaged.
    bool Read(uint8_t* out, size_t bytes);
    // True when the data ends exactly here: the stream's end with its Adler-32 right, and
    // no byte after it.
    bool EndsHere();

private:
    bool Feed();

    const std::vector<Chunk>& chunks_;
    size_t next_ = 0;
    z_stream stream_{};
    bool open_ = false;
    bool ended_ = false;
};

// Gives inflate the next chunk that holds data; false when none is left.
bool ImageData::Feed() {
    while (next_ < chunks_.size()) {
        const Chunk& chunk = chunks_[next_++];
        if (chunk.length == 0) continue;
        stream_.next_in = const_cast<Bytef*>(chunk.data);  // zlib only reads it
        stream_.avail_in = chunk.length;
        return true;
    }
    return false;
}

bool ImageData::Read(uint8_t* out, size_t bytes) {
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(bytes);
    while (stream_.avail_out > 0) {
        if (ended_) return false;
        if (stream_.avail_in == 0 && !Feed()) return false;
        const int result = inflate(&stream_, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            ended_ = true;
        } else if (result != Z_OK) {
            return false;
        }
    }
    return true;
}

bool ImageData::EndsHere() {
    uint8_t spare = 0;
    while (!ended_) {
        if (stream_.avail_in == 0 && !Feed()) return false;
        stream_.next_out = &spare;
        stream_.avail_out = 1;
        const int result = inflate(&stream_, Z_NO_FLUSH);
        if (stream_.avail_out == 0) return false;  // more data than the image holds
        if (result == Z_STREAM_END) {
            ended_ = true;
        } else if (result != Z_OK) {
            return false;
        }
    }
    if (stream_.avail_in != 0) return false;
    for (; next_ < chunks_.size(); ++next_) {
        if (chunks_[next_].length != 0) return false;
    }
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

bool ReadPngFast(const uint8_t* data, size_t size, Image* image, PngInfo* info) {
    if (size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0) {
        return false;
    }
    size_t at = sizeof kSignature;
    Chunk chunk;
    Header header;
    if (!NextChunk(data, size, &at, &chunk) || !ParseHeader(chunk, &header)) return false;
    Image read;
    std::vector<Chunk> idats;
    if (!ReadChunks(data, size, &at, header, &read, &idats)) return false;
    if (!CouldHoldImage(header, idats)) return false;
    try {
        SetLayout(header, &read);
        ImageData imageData(idats);
        if (!imageData.Open() || !DecodeRows(&imageData, header, &read) || !imageData.EndsHere()) {
            return false;
        }
    } catch (const std::bad_alloc&) {
        return false;  // libpng's path tries it again
    }
    *image = std::move(read);
    info->colourType = PngColourTypeName(header.colourType);
    info->bitDepth = 8;
    return true;
}

}  // namespace tgahost
