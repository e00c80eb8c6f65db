// Pixel conversion at every depth in both directions, the noise generator, and the 3-3-2
// reduction with error diffusion.
#include "pixels/pixels.h"

#include <gtest/gtest.h>

#include <cstddef>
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
#include "targa/targa_file.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Output buffers are filled with this before a conversion, so a byte that still holds it
// afterwards was not written. The expected rows in the tables below do not contain 0xEE, so a
// stray write of converted data shows up.
constexpr uint8_t kGuard = 0xEE;

// Color i has the high bytes i, 255 - i and (i * 7) & 255, so a wrong index or swapped channels
// change the result. Index 5 gives 5, 250, 35. At index 255 the blue product is 1785, which the
// mask cuts to 249. The expected bytes of the indexed and mapped cases are worked out from these
// formulas and must change with them.
PixelFormat FormatOf(int32_t pixelKind) {
    PixelFormat format;
    // Gives the fields that are not set below a defined value of zero.
    std::memset(&format, 0, sizeof(format));
    format.pixelKind = pixelKind;
    for (int32_t i = 0; i < kPixelFormatColorCount; ++i) {
        // Distinct high bytes per channel, with low bytes that must be ignored.
        format.colors[i].red = static_cast<uint16_t>((i << 8) | 0x11);
        format.colors[i].green = static_cast<uint16_t>(((255 - i) << 8) | 0x22);
        format.colors[i].blue = static_cast<uint16_t>((((i * 7) & 255) << 8) | 0x33);
    }
    return format;
}

CTargaFile FileOf(uint8_t pixelBits, int32_t imageKind) {
    CTargaFile file;
    file.InitForInstance(nullptr);
    // The two fields are set after InitForInstance so that nothing it stores can replace them.
    file.pixelBits = pixelBits;
    file.imageKind = imageKind;
    return file;
}

// --- host to file ----------------------------------------------------------------------

struct ToFileCase {
    // Becomes the suffix of the generated test name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char* name;
    uint8_t pixelBits;
    int32_t pixelKind;
    // Holds whole pixels of pixelKind: the pixel count is this size divided by the bytes per host
    // pixel, and a remainder would be dropped unnoticed.
    Bytes host;
    // The size doubles as the expected byteCount, so it has to cover the whole converted row.
    Bytes file;
};

// 16-bit file pixels are stored low byte first, with five bits each of red, green and blue below
// bit 15. For rgb_16, 255, 128, 7 shift down to 31, 16, 0, which pack to 0x7E00; the opaque bit
// makes 0xFE00, stored as 0x00, 0xFE. For indexed_16_through_colors, index 2 stands for 2, 253,
// 14, which become 0, 31, 1 and pack to 0x83E1.
const ToFileCase kToFileCases[] = {
    {"indexed_8_copied", 8, kPixelKind_Indexed, {5, 0, 255}, {5, 0, 255}},
    // Pixels without alpha of their own are opaque: bit 15 set, alpha 255.
    {"rgb_16", 16, kPixelKind_RGB, {255, 128, 7}, {0x00, 0xFE}},
    {"rgb_16_two_pixels", 16, kPixelKind_RGB, {0, 0, 255, 8, 16, 24}, {0x1F, 0x80, 0x43, 0x84}},
    {"rgb_24", 24, kPixelKind_RGB, {1, 2, 3}, {3, 2, 1}},
    {"rgb_32_opaque", 32, kPixelKind_RGB, {1, 2, 3}, {3, 2, 1, 255}},
    {"rgba_32", 32, kPixelKind_RGBA, {1, 2, 3, 4}, {3, 2, 1, 4}},
    {"rgba_32_two_pixels", 32, kPixelKind_RGBA, {1, 2, 3, 4, 5, 6, 7, 8}, {3, 2, 1, 4, 7, 6, 5, 8}},
    // Combinations the export receptor does not offer still read only their own pixels.
    {"rgba_24", 24, kPixelKind_RGBA, {1, 2, 3, 4, 5, 6, 7, 8}, {3, 2, 1, 7, 6, 5}},
    {"indexed_24_through_colors", 24, kPixelKind_Indexed, {2}, {14, 253, 2}},
    {"indexed_32_through_colors", 32, kPixelKind_Indexed, {3}, {21, 252, 3, 255}},
    {"indexed_16_through_colors", 16, kPixelKind_Indexed, {2}, {0xE1, 0x83}},
    // RGBA into 16 bits: the attribute bit says whether a pixel is at least half opaque.
    {"rgba_16_alpha_128_and_127",
     16,
     kPixelKind_RGBA,
     {255, 128, 7, 128, 255, 128, 7, 127},
     {0x00, 0xFE, 0x00, 0x7E}},
};

class HostToFileTest : public ::testing::TestWithParam<ToFileCase> {};

TEST_P(HostToFileTest, ConvertsRow) {
    const ToFileCase& c = GetParam();
    const CTargaFile file = FileOf(c.pixelBits, kTargaKind_TrueColor);
    const PixelFormat format = FormatOf(c.pixelKind);
    const int32_t pixelCount = static_cast<int32_t>(c.host.size()) / HostBytesPerPixel(c.pixelKind);
    // The eight extra bytes are there only to catch writes past the row.
    Bytes out(c.file.size() + 8, kGuard);
    // Starts at a value that no conversion can report, so a call that leaves it unset fails the
    // check.
    int32_t byteCount = -1;
    const uint8_t* filePixels =
        file.HostToFilePixels(pixelCount, c.host.data(), format, 0, out.data(), &byteCount);
    EXPECT_EQ(byteCount, static_cast<int32_t>(c.file.size()));
    // Reads through the returned pointer and not from out, because the result may be the host row
    // itself.
    EXPECT_EQ(Bytes(filePixels, filePixels + c.file.size()), c.file);
    // Indices for an 8-bit file are the host row itself and the destination stays as it
    // was; every other row is converted into the destination and nothing past it.
    const bool asTheyStand = c.pixelBits == 8 && c.pixelKind == kPixelKind_Indexed;
    EXPECT_EQ(filePixels, asTheyStand ? c.host.data() : out.data());
    for (size_t i = asTheyStand ? 0 : c.file.size(); i < out.size(); ++i) {
        EXPECT_EQ(out[i], kGuard);
    }
}

INSTANTIATE_TEST_SUITE_P(Depths,
                         HostToFileTest,
                         ::testing::ValuesIn(kToFileCases),
                         [](const auto& p) { return std::string(p.param.name); });

// White alone fills the lower 15 bits and gives 0x7FFF, so the high byte reaches 0xFF only if bit
// 15 is set as well.
TEST(HostToFile, Depth16SetsAttributeBitOfRgbPixels) {
    const CTargaFile file = FileOf(16, kTargaKind_TrueColor);
    const PixelFormat format = FormatOf(kPixelKind_RGB);
    const uint8_t white[3] = {255, 255, 255};
    uint8_t out[2] = {};
    int32_t byteCount = 0;
    file.HostToFilePixels(1, white, format, 0, out, &byteCount);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0xFF);
}

// A negative count must behave as zero: the byte count is still written, as 0, and neither the
// null source nor the destination is touched.
TEST(HostToFile, NoPixelsGiveNoBytes) {
    const CTargaFile file = FileOf(24, kTargaKind_TrueColor);
    const PixelFormat format = FormatOf(kPixelKind_RGB);
    uint8_t out[1] = {kGuard};
    int32_t byteCount = -1;
    file.HostToFilePixels(-3, nullptr, format, 0, out, &byteCount);
    EXPECT_EQ(byteCount, 0);
    EXPECT_EQ(out[0], kGuard);
}

// --- file to host ----------------------------------------------------------------------

struct ToHostCase {
    const char* name;
    uint8_t pixelBits;
    // At 8 bits this decides whether a byte is a grey level or an index into the format's colors,
    // unless the host takes the indices themselves.
    int32_t imageKind;
    int32_t pixelKind;
    // Must hold whole file pixels, since the pixel count is its size divided by the bytes per file
    // pixel.
    Bytes file;
    Bytes host;
};

// In word_16 the bytes 0x00, 0x7E form the word 0x7E00, whose channels are 31, 16, 0. They widen
// to 255, 132, 0, because 16 becomes 128 | 4. Setting bit 15 in the next case must leave the
// colors as they are. In word_16_widening, 0x0443 holds 1, 2, 3, which are too small for the
// repeated bits to add anything and give 8, 16, 24.
const ToHostCase kToHostCases[] = {
    {"indexed_8_copied", 8, kTargaKind_Mapped, kPixelKind_Indexed, {5, 9}, {5, 9}},
    {"gray_8", 8, kTargaKind_Gray, kPixelKind_RGB, {0x40}, {0x40, 0x40, 0x40}},
    {"rle_gray_8", 8, kTargaKind_RleGray, kPixelKind_RGB, {0x40, 1}, {0x40, 0x40, 0x40, 1, 1, 1}},
    {"mapped_8_high_bytes", 8, kTargaKind_Mapped, kPixelKind_RGB, {5}, {5, 250, 35}},
    {"rle_mapped_8", 8, kTargaKind_RleMapped, kPixelKind_RGB, {255}, {255, 0, 249}},
    {"word_16", 16, kTargaKind_TrueColor, kPixelKind_RGB, {0x00, 0x7E}, {255, 132, 0}},
    {"word_16_attribute_set",
     16,
     kTargaKind_TrueColor,
     kPixelKind_RGB,
     {0x00, 0xFE},
     {255, 132, 0}},
    {"word_16_widening", 16, kTargaKind_RleTrueColor, kPixelKind_RGB, {0x43, 0x04}, {8, 16, 24}},
    {"bgr_24", 24, kTargaKind_TrueColor, kPixelKind_RGB, {3, 2, 1}, {1, 2, 3}},
    {"bgra_32_to_rgb", 32, kTargaKind_TrueColor, kPixelKind_RGB, {3, 2, 1, 4}, {1, 2, 3}},
    {"bgra_32_to_rgba",
     32,
     kTargaKind_TrueColor,
     kPixelKind_RGBA,
     {3, 2, 1, 4, 7, 6, 5, 8},
     {1, 2, 3, 4, 5, 6, 7, 8}},
    // A host that takes RGBA for a file without alpha gets whole RGBA pixels, opaque.
    {"bgr_24_to_rgba", 24, kTargaKind_TrueColor, kPixelKind_RGBA, {3, 2, 1}, {1, 2, 3, 255}},
    {"word_16_to_rgba",
     16,
     kTargaKind_TrueColor,
     kPixelKind_RGBA,
     {0x00, 0x7E},
     {255, 132, 0, 255}},
    {"gray_8_to_rgba", 8, kTargaKind_Gray, kPixelKind_RGBA, {0x40}, {0x40, 0x40, 0x40, 255}},
    {"mapped_8_to_rgba", 8, kTargaKind_Mapped, kPixelKind_RGBA, {5}, {5, 250, 35, 255}},
};

class FileToHostTest : public ::testing::TestWithParam<ToHostCase> {};

TEST_P(FileToHostTest, ConvertsRow) {
    const ToHostCase& c = GetParam();
    const CTargaFile file = FileOf(c.pixelBits, c.imageKind);
    const PixelFormat format = FormatOf(c.pixelKind);
    const int32_t pixelCount =
        static_cast<int32_t>(c.file.size()) / TargaBytesPerPixel(c.pixelBits);
    Bytes out(c.host.size() + 8, kGuard);
    file.FileToHostPixels(pixelCount, c.file.data(), format, out.data());
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(c.host.size())), c.host);
    // The bytes after the converted pixels must be untouched, which catches a conversion that
    // writes four bytes for a three-byte host pixel.
    for (size_t i = c.host.size(); i < out.size(); ++i) EXPECT_EQ(out[i], kGuard);
}

INSTANTIATE_TEST_SUITE_P(Depths,
                         FileToHostTest,
                         ::testing::ValuesIn(kToHostCases),
                         [](const auto& p) { return std::string(p.param.name); });

// All 32 five-bit values widen by repeating their top bits.
TEST(FileToHost, Widens5BitChannelsByBitRepetition) {
    const CTargaFile file = FileOf(16, kTargaKind_TrueColor);
    const PixelFormat format = FormatOf(kPixelKind_RGB);
    for (uint32_t c5 = 0; c5 < 32; ++c5) {
        // The same value goes into all three channels and bit 15 stays clear. For example, 17 must
        // come back as 136 | 4 = 140 in each channel, while 0 and 31 reach exactly 0 and 255.
        const uint32_t word = (c5 << 10) | (c5 << 5) | c5;
        const uint8_t bytes[2] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
        uint8_t rgb[3] = {};
        file.FileToHostPixels(1, bytes, format, rgb);
        const uint8_t expected = static_cast<uint8_t>((c5 << 3) | (c5 >> 2));
        EXPECT_EQ(rgb[0], expected) << c5;
        EXPECT_EQ(rgb[1], expected) << c5;
        EXPECT_EQ(rgb[2], expected) << c5;
    }
}

// Lossless depths come back unchanged through file pixels; 16 bits keeps the top 5 bits.
TEST(FileToHost, RoundTripsRandomRows) {
    // The fixed seed makes the rows the same on each run, so a failure can be repeated.
    std::mt19937 rng(5);
    struct Depth {
        uint8_t pixelBits;
        int32_t pixelKind;
    };
    const Depth depths[] = {
        {8, kPixelKind_Indexed}, {16, kPixelKind_RGB}, {24, kPixelKind_RGB}, {32, kPixelKind_RGBA}};
    for (const Depth& d : depths) {
        const CTargaFile file = FileOf(d.pixelBits, kTargaKind_TrueColor);
        const PixelFormat format = FormatOf(d.pixelKind);
        const int32_t hostBpp = HostBytesPerPixel(d.pixelKind);
        for (const int32_t n : {1, 7, 64, 333}) {
            Bytes host(static_cast<size_t>(n * hostBpp));
            for (uint8_t& b : host) b = static_cast<uint8_t>(rng());
            // Four bytes per pixel is the widest file pixel tested here, so one size fits each
            // depth.
            Bytes fileRow(static_cast<size_t>(n * 4));
            int32_t byteCount = 0;
            // The way back must start from the returned pointer: for 8-bit indices it is the host
            // row, and fileRow stays all zeros.
            const uint8_t* filePixels =
                file.HostToFilePixels(n, host.data(), format, 0, fileRow.data(), &byteCount);
            ASSERT_EQ(byteCount, n * TargaBytesPerPixel(d.pixelBits));
            Bytes back(host.size());
            file.FileToHostPixels(n, filePixels, format, back.data());
            if (d.pixelBits == 16) {
                // Turns the original into what 16 bits can give back: the top five bits, with the
                // top three of them repeated below. A byte of 203 becomes 200 | 6 = 206. This must
                // wait until both conversions have run, since it overwrites their source.
                for (uint8_t& b : host) b = static_cast<uint8_t>((b & 0xF8) | (b >> 5));
            }
            // The depth is converted to int because a uint8_t would be printed as a character.
            EXPECT_EQ(back, host) << "depth " << int{d.pixelBits} << " n " << n;
        }
    }
}

TEST(PixelHelpers, MaskToShift) {
    EXPECT_EQ(MaskToShift(0xFF), 0);
    EXPECT_EQ(MaskToShift(0xFF00), 8);
    EXPECT_EQ(MaskToShift(0xFF0000), 16);
    EXPECT_EQ(MaskToShift(0xFF000000), 24);
    // A mask that is not one whole byte gives the same 24 as the top-byte mask, not an error
    // value.
    EXPECT_EQ(MaskToShift(0x0F), 24);
}

TEST(PixelHelpers, GrayAndIndexedToRgb) {
    const uint8_t levels[2] = {0x40, 0xC0};
    uint8_t rgb[7] = {0, 0, 0, 0, 0, 0, kGuard};
    const PixelFormat format = FormatOf(kPixelKind_RGB);
    // The flag after the bytes per pixel makes each source byte a grey level; with false, as in
    // the second call, it is looked up in the format's colors. The last byte of rgb guards the end
    // of the two pixels.
    FileToHostRow(RowKernelsInUse(), levels, 1, true, format, 2, rgb);
    EXPECT_EQ(Bytes(rgb, rgb + 7), (Bytes{0x40, 0x40, 0x40, 0xC0, 0xC0, 0xC0, kGuard}));
    const uint8_t index[1] = {5};
    FileToHostRow(RowKernelsInUse(), index, 1, false, format, 1, rgb);
    EXPECT_EQ(Bytes(rgb, rgb + 3), (Bytes{5, 250, 35}));
}

// --- noise and dithering ---------------------------------------------------------------

class NoiseTest : public ::testing::Test {
protected:
    // The generator is shared state that outlives a test, and seeding starts from its current read
    // position. Without the reset, the expected words would depend on which tests ran before.
    void SetUp() override { ResetNoiseForTest(); }
};

TEST_F(NoiseTest, SeedZeroRepeatsTableStart) {
    EXPECT_EQ(NoiseIndexForTest(), 0);
    // With no warm-up, the 32 words drawn become the new state. A draw only changes words 17 and
    // 23 places ahead, so the first 17 words drawn from index 0 are still the table's own, and the
    // four checked here are among them.
    NoiseSeed(0);
    EXPECT_EQ(NoiseNext(), 0x4c849220u);
    EXPECT_EQ(NoiseNext(), 0x87144b93u);
    EXPECT_EQ(NoiseNext(), 0x4120128fu);
    EXPECT_EQ(NoiseNext(), 0x0f143130u);
    EXPECT_EQ(NoiseIndexForTest(), 4);
}

TEST_F(NoiseTest, SeedOneSkipsOneWord) {
    NoiseSeed(1);
    EXPECT_EQ(NoiseNext(), 0x87144b93u);
}

TEST_F(NoiseTest, SeedLeavesIndexZero) {
    // The 37 discarded and 32 kept draws would leave the read position at 69 % 32 = 5, so a result
    // of 0 shows that seeding sets it back.
    NoiseSeed(37);
    EXPECT_EQ(NoiseIndexForTest(), 0);
}

// The warm-up continues from wherever the generator was left: seeding with 0 after one
// draw gives what seeding with 1 gives from word 0.
TEST_F(NoiseTest, WarmUpStartsAtCurrentIndex) {
    NoiseSeed(0);
    NoiseNext();
    // The draw before this moved the read position to 1. Seeding keeps that position, so the first
    // word it takes is the table's second.
    NoiseSeed(0);
    EXPECT_EQ(NoiseNext(), 0x87144b93u);
}

// The generator written out on its own and stepped draw by draw: the table as state, read
// from `startIndex`, `warmUp` draws discarded, the next 32 taken as the state from word 0.
class SteppedNoise {
public:
    // startIndex must be below 32, because the first draw reads state[index] before any wrapping.
    SteppedNoise(uint32_t startIndex, int32_t warmUp) : index(startIndex) {
        for (int i = 0; i < 32; ++i) state[i] = kNoiseSeedTable[i];
        for (int32_t i = 0; i < warmUp; ++i) Next();
        uint32_t seeded[32];
        // The words are collected in a separate array because Next still reads and changes the
        // state while they are drawn; storing them in place would corrupt later draws.
        for (uint32_t& w : seeded) w = Next();
        std::memcpy(state, seeded, sizeof(state));
        index = 0;
    }
    uint32_t Next() {
        const uint32_t v = state[index];
        // Fifteen and nine places back around the ring are the same as 17 and 23 ahead: a draw at
        // word 0 changes words 17 and 23. Neither offset is a multiple of 32, so a draw does not
        // change the word it has just read.
        state[(index + 32 - 15) % 32] ^= v;
        state[(index + 32 - 9) % 32] ^= v;
        index = (index + 1) % 32;
        return v;
    }

private:
    uint32_t state[32];
    uint32_t index;
};

// A long sequence against the recurrence written out on its own.
TEST_F(NoiseTest, FollowsLaggedXorRecurrence) {
    // Start index 0 matches the position that SetUp leaves.
    SteppedNoise model(0, 5);
    NoiseSeed(5);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(NoiseNext(), model.Next()) << "draw " << i;
}

// Warm-ups of every length, from read positions other than 0 too, give the words that
// stepping the generator draw by draw gives.
TEST_F(NoiseTest, WarmUpOfAnyLengthMatchesDrawByDraw) {
    for (const uint32_t startIndex : {0u, 5u, 31u}) {
        for (const int32_t warmUp : {0, 1, 16, 17, 23, 31, 32, 33, 224, 225, 1000, 4095, 32767}) {
            SteppedNoise model(startIndex, warmUp);
            ResetNoiseForTest();
            // These draws only move the read position to startIndex. The words they change do not
            // matter, because seeding begins again from the table.
            for (uint32_t i = 0; i < startIndex; ++i) NoiseNext();
            NoiseSeed(warmUp);
            // Going past 32 draws also checks words that were changed after seeding.
            for (int i = 0; i < 40; ++i) {
                ASSERT_EQ(NoiseNext(), model.Next())
                    << "start " << startIndex << " warm-up " << warmUp << " draw " << i;
            }
        }
    }
}

// The first three draws give starting offsets of 1, -11 and 2. Pixel one becomes 101, 139, 202,
// which reduces to 3, 4, 3 and packs to 96 + 16 + 3 = 115. Those levels stand for 109, 146, 255,
// so the carried errors are now -8, -7, -53; pixel two becomes 92, 143, 147, or 2, 4, 2, which
// packs to 82. The fourth draw sets how long the offsets last, at least 16 pixels, so six pixels
// use four words.
TEST_F(NoiseTest, DitherSixPixels) {
    const uint8_t rgb[18] = {100, 150, 200, 100, 150, 200, 100, 150, 200,
                             100, 150, 200, 100, 150, 200, 100, 150, 200};
    uint8_t out[7];
    std::memset(out, kGuard, sizeof(out));
    DitherTo332(out, rgb, 6, 0);
    EXPECT_EQ(Bytes(out, out + 7), (Bytes{115, 82, 114, 115, 114, 82, kGuard}));
    EXPECT_EQ(NoiseIndexForTest(), 4);
}

TEST_F(NoiseTest, DitherTwentyGreyPixels) {
    const Bytes grey(60, 128);
    uint8_t out[20] = {};
    DitherTo332(out, grey.data(), 20, 0);
    Bytes expected;
    // The first noise period is 16 pixels long, and within it the carried error swings between two
    // values. At pixel 17 fresh noise replaces the error and breaks the pattern, which takes four
    // more words and brings the index to 8.
    for (int i = 0; i < 8; ++i) expected.insert(expected.end(), {142, 113});
    expected.insert(expected.end(), {141, 109, 146, 109});
    EXPECT_EQ(Bytes(out, out + 20), expected);
    EXPECT_EQ(NoiseIndexForTest(), 8);
}

// The noise spans -31 to 31 for red and green and -63 to 63 for blue, just short of moving an
// extreme to another level: 255 - 31 = 224 is still level 7, 255 - 63 = 192 still level 3, and 31
// and 63 still level 0. Both extremes are represented exactly, so no error builds up. The
// generator is not reset between rows, as the result must hold from any state.
TEST_F(NoiseTest, WhiteAndBlackIgnoreNoise) {
    for (const uint8_t level : {uint8_t{0}, uint8_t{255}}) {
        const Bytes row(3 * 100, level);
        Bytes out(100);
        for (const int32_t rowNumber : {0, 1, 17, 480}) {
            DitherTo332(out.data(), row.data(), 100, rowNumber);
            EXPECT_EQ(out, Bytes(100, level == 0 ? 0x00 : 0xFF)) << "row " << rowNumber;
        }
    }
}

// Export of RGB pixels at 8 bits dithers with the host row number as the seed.
TEST_F(NoiseTest, HostToFileDithersRgbAtDepth8) {
    const CTargaFile file = FileOf(8, kTargaKind_Mapped);
    const PixelFormat format = FormatOf(kPixelKind_RGB);
    const uint8_t rgb[18] = {100, 150, 200, 100, 150, 200, 100, 150, 200,
                             100, 150, 200, 100, 150, 200, 100, 150, 200};
    uint8_t viaFile[6] = {};
    int32_t byteCount = 0;
    file.HostToFilePixels(6, rgb, format, 3, viaFile, &byteCount);
    EXPECT_EQ(byteCount, 6);
    // The conversion above moved the generator on, so the direct call would otherwise seed from
    // another read position and draw different noise.
    ResetNoiseForTest();
    uint8_t direct[6] = {};
    DitherTo332(direct, rgb, 6, 3);
    EXPECT_EQ(Bytes(viaFile, viaFile + 6), Bytes(direct, direct + 6));
}

}  // namespace
