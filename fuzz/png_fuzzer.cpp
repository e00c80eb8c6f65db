// PNG reader fuzz target: the input is a PNG file, read by tgahost's own reader. Whatever it
// takes, libpng's path must read to the same image and description; it may decline
// anything, and libpng's path then decides. Each input is also read with every chunk's
// CRC made right, and then with the compressed data's Adler-32 made right too, so that
// mutations reach past the checksums into the chunk rules, the compressed data and the
// row filters.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tgahost/png_read.h"

namespace {

using tgahost::Image;
using tgahost::PngInfo;

void Require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "png_fuzzer: %s\n", what);
    std::abort();
}

uint32_t LoadBe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

// Rewrites the CRC of every whole chunk; true when one changed.
bool RepairCrcs(std::vector<uint8_t>* bytes) {
    bool changed = false;
    size_t at = 8;
    while (bytes->size() >= 12 && at <= bytes->size() - 12) {
        const size_t length = LoadBe32(bytes->data() + at);
        if (length > bytes->size() - at - 12) break;
        uint8_t* chunk = bytes->data() + at;
        const uint32_t crc =
            static_cast<uint32_t>(crc32(0, chunk + 4, static_cast<uInt>(length + 4)));
        if (LoadBe32(chunk + 8 + length) != crc) {
            changed = true;
            for (size_t i = 0; i < 4; ++i)
                chunk[8 + length + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
        }
        at += 12 + length;
    }
    return changed;
}

// The file offsets of the data of the first run of IDAT chunks.
std::vector<size_t> ImageDataOffsets(const std::vector<uint8_t>& bytes) {
    std::vector<size_t> offsets;
    size_t at = 8;
    bool seen = false;
    while (bytes.size() >= 12 && at <= bytes.size() - 12) {
        const size_t length = LoadBe32(bytes.data() + at);
        if (length > bytes.size() - at - 12) break;
        const bool idat = std::memcmp(bytes.data() + at + 4, "IDAT", 4) == 0;
        if (seen && !idat) break;
        seen = seen || idat;
        for (size_t i = 0; idat && i < length; ++i) offsets.push_back(at + 8 + i);
        at += 12 + length;
    }
    return offsets;
}

// Rewrites the zlib stream's Adler-32 (its last four bytes) to match what the stream
// inflates to; true when it changed.
bool RepairAdler(std::vector<uint8_t>* bytes) {
    const std::vector<size_t> offsets = ImageDataOffsets(*bytes);
    if (offsets.size() < 6) return false;
    std::vector<uint8_t> stream;
    for (size_t offset : offsets) stream.push_back((*bytes)[offset]);
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = stream.data() + 2;
    z.avail_in = static_cast<uInt>(stream.size() - 6);
    std::vector<uint8_t> out(1 << 16);
    uLong adler = adler32(0, Z_NULL, 0);
    int result = Z_OK;
    while (result == Z_OK && z.total_out < (1u << 24)) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        result = inflate(&z, Z_NO_FLUSH);
        adler = adler32(adler, out.data(), static_cast<uInt>(out.size() - z.avail_out));
        if (result == Z_BUF_ERROR || (result == Z_OK && z.avail_in == 0 && z.avail_out != 0)) break;
    }
    inflateEnd(&z);
    if (result != Z_STREAM_END || z.avail_in != 0) return false;
    bool changed = false;
    for (size_t i = 0; i < 4; ++i) {
        const uint8_t v = static_cast<uint8_t>(adler >> (24 - 8 * i));
        uint8_t& stored = (*bytes)[offsets[offsets.size() - 4 + i]];
        changed = changed || stored != v;
        stored = v;
    }
    return changed;
}

void Check(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return;  // fmemopen takes no empty buffer
    std::FILE* file = fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
    Require(file != nullptr, "fmemopen failed");
    Image fast;
    PngInfo fastInfo;
    if (!tgahost::ReadPngFast(file, &fast, &fastInfo)) {
        std::fclose(file);
        return;
    }
    std::rewind(file);
    Image libpng;
    PngInfo libpngInfo;
    std::string error;
    const bool ok = tgahost::ReadPngWithLibpng(file, &libpng, &libpngInfo, &error);
    std::fclose(file);
    if (!ok) std::fprintf(stderr, "png_fuzzer: libpng: %s\n", error.c_str());
    Require(ok, "the fast reader took a file libpng's path refuses");
    Require(fast.width == libpng.width && fast.height == libpng.height, "sizes differ");
    Require(fast.layout == libpng.layout && fast.grey == libpng.grey, "layouts differ");
    Require(fast.pixels == libpng.pixels, "pixels differ");
    Require(fast.palette.size() == libpng.palette.size(), "palette sizes differ");
    for (size_t i = 0; i < fast.palette.size(); ++i) {
        const tgahost::Rgb8 a = fast.palette[i];
        const tgahost::Rgb8 b = libpng.palette[i];
        Require(a.red == b.red && a.green == b.green && a.blue == b.blue, "palettes differ");
    }
    Require(fast.paletteAlpha == libpng.paletteAlpha, "palette alpha differs");
    Require(fastInfo.colourType == libpngInfo.colourType &&
                fastInfo.bitDepth == libpngInfo.bitDepth &&
                fastInfo.paletteTransparency == libpngInfo.paletteTransparency &&
                fastInfo.colourKey == libpngInfo.colourKey,
            "descriptions differ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    Check(bytes);
    if (RepairCrcs(&bytes)) Check(bytes);
    if (RepairAdler(&bytes)) {
        RepairCrcs(&bytes);
        Check(bytes);
    }
    return 0;
}
