// PNG reader fuzz target: the input is a PNG file, read by tgahost's own reader. Whatever it
// takes, libpng's path must read to the same image and description; it may decline
// anything, and libpng's path then decides. Each input is also read with every chunk's
// CRC made right, so that mutations reach past the checksums into the chunk rules, the
// compressed data and the row filters.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
    return 0;
}
