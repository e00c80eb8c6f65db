// Whole rows through every conversion, at every width from 1 to 40 pixels and a few wide
// ones, against a per-byte model of each conversion: the row loops work on blocks of
// pixels, so the widths cover every way a block can end inside a row. The destination is
// followed by guard bytes that must stay as they were, and each source row ends exactly at
// the end of its buffer, so a read past it shows under AddressSanitizer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/vos_records.h"
#include "pixels/dither.h"
#include "pixels/noise.h"
#include "pixels/noise_internal.h"
#include "pixels/pixel_layout.h"
#include "pixels/pixels.h"
#include "targa/targa_file.h"
#include "targa/targa_format.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 16;

struct RowCase {
    const char* name;
    bool toFile;  // HostToFilePixels, else FileToHostPixels
    uint8_t pixelBits;
    int32_t imageKind;
    int32_t pixelKind;
};

const RowCase kRowCases[] = {
    {"import_grey_to_rgb", false, 8, kTargaKind_Gray, kPixelKind_RGB},
    {"import_mapped_to_rgb", false, 8, kTargaKind_Mapped, kPixelKind_RGB},
    {"import_16_to_rgb", false, 16, kTargaKind_TrueColor, kPixelKind_RGB},
    {"import_24_to_rgb", false, 24, kTargaKind_TrueColor, kPixelKind_RGB},
    {"import_32_to_rgb", false, 32, kTargaKind_TrueColor, kPixelKind_RGB},
    {"import_32_to_rgba", false, 32, kTargaKind_TrueColor, kPixelKind_RGBA},
    {"export_rgb_to_16", true, 16, kTargaKind_TrueColor, kPixelKind_RGB},
    {"export_rgb_to_24", true, 24, kTargaKind_TrueColor, kPixelKind_RGB},
    {"export_rgb_to_32", true, 32, kTargaKind_TrueColor, kPixelKind_RGB},
    {"export_rgba_to_32", true, 32, kTargaKind_TrueColor, kPixelKind_RGBA},
    // Combinations the export receptor does not choose.
    {"export_rgba_to_16", true, 16, kTargaKind_TrueColor, kPixelKind_RGBA},
    {"export_indexed_to_16", true, 16, kTargaKind_TrueColor, kPixelKind_Indexed},
    {"export_indexed_to_24", true, 24, kTargaKind_TrueColor, kPixelKind_Indexed},
    {"export_indexed_to_32", true, 32, kTargaKind_TrueColor, kPixelKind_Indexed},
    {"export_rgb_dithered", true, 8, kTargaKind_Mapped, kPixelKind_RGB},
};

PixelFormat FormatOf(int32_t pixelKind) {
    PixelFormat format;
    std::memset(&format, 0, sizeof(format));
    format.pixelKind = pixelKind;
    for (int32_t i = 0; i < kPixelFormatColorCount; ++i) {
        format.colors[i].red = static_cast<uint16_t>((i << 8) | 0x11);
        format.colors[i].green = static_cast<uint16_t>(((255 - i) << 8) | 0x22);
        format.colors[i].blue = static_cast<uint16_t>((((i * 7) & 255) << 8) | 0x33);
    }
    return format;
}

uint8_t Widen5(uint32_t c) {
    return static_cast<uint8_t>((c << 3) | (c >> 2));
}

uint8_t E3(int32_t c) {
    return static_cast<uint8_t>((c << 5) | (c << 2) | (c >> 1));
}

// The 3-3-2 dither of one row, step by step as described for DitherTo332, on a private
// copy of the noise generator seeded the same way. `endIndex`, when given, receives the
// generator's read position after the row, where the next row's seeding starts.
Bytes ModelDither(
    const Bytes& rgb, int32_t n, int32_t row, uint32_t startIndex, uint32_t* endIndex = nullptr) {
    uint32_t state[kNoiseWords];
    uint32_t index = startIndex;
    for (int32_t i = 0; i < kNoiseWords; ++i) state[i] = kNoiseSeedTable[i];
    auto next = [&]() {
        const uint32_t v = state[index];
        state[(index + 17) % 32] ^= v;
        state[(index + 23) % 32] ^= v;
        index = (index + 1) % 32;
        return v;
    };
    for (int32_t i = 0; i < row; ++i) next();
    uint32_t drawn[kNoiseWords];
    for (uint32_t& w : drawn) w = next();
    std::memcpy(state, drawn, sizeof(state));
    index = 0;
    Bytes out(static_cast<size_t>(n));
    int32_t period = 0, eR = 0, eG = 0, eB = 0;
    auto clamp = [](int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    for (int32_t i = 0; i < n; ++i) {
        if (period == 0) {
            eR = static_cast<int32_t>(next() % 63u) - 31;
            eG = static_cast<int32_t>(next() % 63u) - 31;
            eB = static_cast<int32_t>(next() % 127u) - 63;
            period = static_cast<int32_t>(next() & 15u) + 16;
        }
        --period;
        const int32_t r = rgb[3 * static_cast<size_t>(i)], g = rgb[3 * static_cast<size_t>(i) + 1],
                      b = rgb[3 * static_cast<size_t>(i) + 2];
        const int32_t r3 = clamp(r + eR) >> 5, g3 = clamp(g + eG) >> 5, b2 = clamp(b + eB) >> 6;
        eR += r - E3(r3);
        eG += g - E3(g3);
        eB += b - b2 * 85;
        out[static_cast<size_t>(i)] = static_cast<uint8_t>((r3 << 5) | (g3 << 2) | b2);
    }
    if (endIndex != nullptr) *endIndex = index;
    return out;
}

// What the conversion must produce, byte by byte.
Bytes Model(const RowCase& c, const Bytes& in, int32_t n, const PixelFormat& format) {
    Bytes out;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t* p =
            in.data() + static_cast<size_t>(i) * (in.size() / static_cast<size_t>(n));
        if (!c.toFile) {
            uint8_t r = 0, g = 0, b = 0, a = 0xFF;
            if (c.pixelBits == 8 && c.imageKind == kTargaKind_Gray) {
                r = g = b = p[0];
            } else if (c.pixelBits == 8) {
                r = static_cast<uint8_t>(format.colors[p[0]].red >> 8);
                g = static_cast<uint8_t>(format.colors[p[0]].green >> 8);
                b = static_cast<uint8_t>(format.colors[p[0]].blue >> 8);
            } else if (c.pixelBits == 16) {
                const uint32_t w = static_cast<uint32_t>(p[0] | p[1] << 8);
                r = Widen5((w >> 10) & 31);
                g = Widen5((w >> 5) & 31);
                b = Widen5(w & 31);
            } else {
                r = p[2];
                g = p[1];
                b = p[0];
                if (c.pixelBits == 32) a = p[3];
            }
            out.insert(out.end(), {r, g, b});
            if (c.pixelKind == kPixelKind_RGBA) out.push_back(a);
        } else {
            // Host red, green, blue, alpha; pixels without alpha of their own are opaque.
            uint8_t r, g, b;
            if (c.pixelKind == kPixelKind_Indexed) {
                r = static_cast<uint8_t>(format.colors[p[0]].red >> 8);
                g = static_cast<uint8_t>(format.colors[p[0]].green >> 8);
                b = static_cast<uint8_t>(format.colors[p[0]].blue >> 8);
            } else {
                r = p[0];
                g = p[1];
                b = p[2];
            }
            const uint8_t a = c.pixelKind == kPixelKind_RGBA ? p[3] : uint8_t{0xFF};
            if (c.pixelBits == 16) {
                const uint32_t w = static_cast<uint32_t>((r >> 3) << 10 | (g >> 3) << 5 | b >> 3 |
                                                         (a >= 0x80 ? 0x8000 : 0));
                out.insert(out.end(), {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)});
            } else if (c.pixelBits == 24) {
                out.insert(out.end(), {b, g, r});
            } else if (c.pixelBits == 32) {
                out.insert(out.end(), {b, g, r, a});
            }
        }
    }
    return out;
}

int32_t SourceBytesPerPixel(const RowCase& c) {
    return c.toFile ? HostBytesPerPixel(c.pixelKind) : TargaBytesPerPixel(c.pixelBits);
}

class PixelRowTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(PixelRowTest, MatchesByteModelAtEveryWidth) {
    const RowCase& c = GetParam();
    CTargaFile file;
    file.InitForInstance(nullptr);
    file.pixelBits = c.pixelBits;
    file.imageKind = c.imageKind;
    const PixelFormat format = FormatOf(c.pixelKind);
    std::mt19937 rng(11);
    std::vector<int32_t> widths;
    for (int32_t n = 1; n <= 40; ++n) widths.push_back(n);
    for (int32_t n : {127, 128, 129, 1031, 4096}) widths.push_back(n);
    for (int32_t n : widths) {
        const int32_t row = n % 37;  // the dither seeds by row
        Bytes in(static_cast<size_t>(n) * static_cast<size_t>(SourceBytesPerPixel(c)));
        for (uint8_t& b : in) b = static_cast<uint8_t>(rng());
        Bytes expected;
        if (c.toFile && c.pixelBits == 8) {
            ResetNoiseForTest();
            expected = ModelDither(in, n, row, 0);
        } else {
            expected = Model(c, in, n, format);
        }
        ResetNoiseForTest();
        Bytes out(expected.size() + kGuardBytes, kGuard);
        if (c.toFile) {
            int32_t byteCount = -1;
            EXPECT_EQ(file.HostToFilePixels(n, in.data(), format, row, out.data(), &byteCount),
                      out.data());
            EXPECT_EQ(byteCount, static_cast<int32_t>(expected.size())) << "width " << n;
        } else {
            file.FileToHostPixels(n, in.data(), format, out.data());
        }
        const Bytes converted(out.begin(),
                              out.begin() + static_cast<std::ptrdiff_t>(expected.size()));
        ASSERT_EQ(converted, expected) << "width " << n;
        for (size_t k = expected.size(); k < out.size(); ++k) {
            ASSERT_EQ(out[k], kGuard) << "width " << n << ": byte " << k << " past the row";
        }
    }
}

// Rows dithered one after another: each takes exactly the noise of its own pixels, so the
// next row's seeding starts where the model's does, whatever the row's width.
TEST(DitherSequence, RowsContinueTheGeneratorsSequence) {
    std::mt19937 rng(5);
    ResetNoiseForTest();
    uint32_t index = 0;
    int32_t row = 0;
    for (int32_t n : {1, 15, 16, 17, 31, 32, 33, 100, 1023, 1031, 2500, 4096, 4097, 7}) {
        Bytes in(static_cast<size_t>(n) * 3);
        for (uint8_t& b : in) b = static_cast<uint8_t>(rng());
        uint32_t next = 0;
        const Bytes expected = ModelDither(in, n, row, index, &next);
        Bytes out(expected.size());
        DitherTo332(out.data(), in.data(), n, row);
        ASSERT_EQ(out, expected) << "width " << n << ", row " << row;
        ASSERT_EQ(NoiseIndexForTest(), static_cast<int32_t>(next)) << "width " << n;
        index = next;
        row += 3;
    }
}

INSTANTIATE_TEST_SUITE_P(Conversions,
                         PixelRowTest,
                         ::testing::ValuesIn(kRowCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
