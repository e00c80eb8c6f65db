// Exported bytes: every export configuration at every depth, raw and run-length, as exact
// files, the large-image headers, the row offsets of raw rows sent top-down, and a peer
// decoder (Pillow) reading our files back to the host's pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/export_harness.h"

namespace {

using exporttest::DefaultColorMapBytes;
using exporttest::ExportHarness;
using exporttest::Hex;
using exporttest::Peer;
using exporttest::PeerDecode;
using exporttest::PeerImage;
using exporttest::PeerName;
using exporttest::PeerUnavailableReason;
using exporttest::TempPath;
using exporttest::ToHex;
using exporttest::WriteFileBytes;
using refhost::ExportImage;
using refhost::MemoryStream;
using refhost::StreamOp;

// Four colours in a 3 x 2 image, top row P0 P0 P1, bottom row P2 P3 P3: each row holds a
// repeat and a single pixel, in opposite order.
const std::vector<uint8_t> kQuadRgb = {0x10, 0x20, 0x30, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60,
                                       0x70, 0x80, 0x90, 0xa0, 0xb0, 0xc0, 0xa0, 0xb0, 0xc0};
// The colours of kQuadRgb with a different alpha for each, so an alpha that lands on the wrong
// pixel shows in the bytes.
const std::vector<uint8_t> kQuadRgba = {0x10, 0x20, 0x30, 0x11, 0x10, 0x20, 0x30, 0x11,
                                        0x40, 0x50, 0x60, 0x22, 0x70, 0x80, 0x90, 0x33,
                                        0xa0, 0xb0, 0xc0, 0x44, 0xa0, 0xb0, 0xc0, 0x44};
// Drawn with kQuadColors these indices give the same picture as kQuadRgb, which lets the indexed
// and the direct cases share their expected colours.
const std::vector<uint8_t> kQuadIndices = {0, 0, 1, 2, 3, 3};
const std::vector<uint8_t> kQuadColors = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60,
                                          0x70, 0x80, 0x90, 0xa0, 0xb0, 0xc0};
// White and black only: the dithered 3-3-2 indices are exact whatever the noise.
const std::vector<uint8_t> kWhiteBlack = {255, 255, 255, 255, 255, 255, 0,   0,   0,
                                          0,   0,   0,   255, 255, 255, 255, 255, 255};

// The black and white picture is handed over as RGB too. It is separate because an 8-bit export of
// RGB pixels is dithered, and only these two colours have indices that can be written down in
// advance.
enum class Picture { kRgb, kRgba, kIndexed, kBlackAndWhite };

ExportImage MakePicture(Picture p) {
    switch (p) {
        case Picture::kRgb:
            return ExportImage::Rgb(3, 2, kQuadRgb);
        case Picture::kRgba:
            return ExportImage::Rgba(3, 2, kQuadRgba);
        case Picture::kIndexed:
            return ExportImage::Indexed(3, 2, kQuadIndices, kQuadColors);
        case Picture::kBlackAndWhite:
            return ExportImage::Rgb(3, 2, kWhiteBlack);
    }
    // Reached only for a value outside the enumeration, as each enumerator returns above.
    return ExportImage();
}

// One export configuration and the file it must give. The file is put together as header, then the
// default map if asked for, then rest; the spaces in the hex text are only there for reading.
struct GoldenCase {
    const char* name;
    int32_t depth;
    int32_t compression;
    Picture picture;
    const char* header;
    bool defaultMap;   // the 1024-byte 3-3-2 map follows the header
    const char* rest;  // colour map (host colours) and rows
};

// In run-length rows a packet byte of 00 means one literal pixel and 81 a repeat of two, so 00 02
// 81 03 stands for the indices 2 3 3. For 16 bits, the colour 70 80 90 becomes 14, 16 and 18 at
// five bits each; with the top bit set that is 0xba12, stored as 12 ba.
const GoldenCase kGoldenCases[] = {
    {"depth8_indexed_raw", 8, 0, Picture::kIndexed,
     "00 01 01 00 00 04 00 20 00 00 00 00 03 00 02 00 08 00", false,
     "30 20 10 ff 60 50 40 ff 90 80 70 ff c0 b0 a0 ff  02 03 03 00 00 01"},
    {"depth8_indexed_rle", 8, 1, Picture::kIndexed,
     "00 01 09 00 00 04 00 20 00 00 00 00 03 00 02 00 08 00", false,
     "30 20 10 ff 60 50 40 ff 90 80 70 ff c0 b0 a0 ff  00 02 81 03  81 00 00 01"},
    {"depth8_rgb_raw", 8, 0, Picture::kBlackAndWhite,
     "00 01 01 00 00 00 01 20 00 00 00 00 03 00 02 00 08 00", true, "00 ff ff  ff ff 00"},
    {"depth8_rgb_rle", 8, 1, Picture::kBlackAndWhite,
     "00 01 09 00 00 00 01 20 00 00 00 00 03 00 02 00 08 00", true, "00 00 81 ff  81 ff 00 00"},
    {"depth16_raw", 16, 0, Picture::kRgb, "00 00 02 00 00 00 00 00 00 00 00 00 03 00 02 00 10 01",
     false, "12 ba d8 d2 d8 d2  86 88 86 88 4c a1"},
    {"depth16_rle", 16, 1, Picture::kRgb, "00 00 0a 00 00 00 00 00 00 00 00 00 03 00 02 00 10 01",
     false, "00 12 ba 81 d8 d2  81 86 88 00 4c a1"},
    {"depth24_raw", 24, 0, Picture::kRgb, "00 00 02 00 00 00 00 00 00 00 00 00 03 00 02 00 18 00",
     false, "90 80 70 c0 b0 a0 c0 b0 a0  30 20 10 30 20 10 60 50 40"},
    {"depth24_rle", 24, 1, Picture::kRgb, "00 00 0a 00 00 00 00 00 00 00 00 00 03 00 02 00 18 00",
     false, "00 90 80 70 81 c0 b0 a0  81 30 20 10 00 60 50 40"},
    {"depth32_rgba_raw", 32, 0, Picture::kRgba,
     "00 00 02 00 00 00 00 00 00 00 00 00 03 00 02 00 20 08", false,
     "90 80 70 33 c0 b0 a0 44 c0 b0 a0 44  30 20 10 11 30 20 10 11 60 50 40 22"},
    {"depth32_rgba_rle", 32, 1, Picture::kRgba,
     "00 00 0a 00 00 00 00 00 00 00 00 00 03 00 02 00 20 08", false,
     "00 90 80 70 33 81 c0 b0 a0 44  81 30 20 10 11 00 60 50 40 22"},
    {"depth32_rgb_raw", 32, 0, Picture::kRgb,
     "00 00 02 00 00 00 00 00 00 00 00 00 03 00 02 00 20 08", false,
     "90 80 70 ff c0 b0 a0 ff c0 b0 a0 ff  30 20 10 ff 30 20 10 ff 60 50 40 ff"},
    {"depth32_rgb_rle", 32, 1, Picture::kRgb,
     "00 00 0a 00 00 00 00 00 00 00 00 00 03 00 02 00 20 08", false,
     "00 90 80 70 ff 81 c0 b0 a0 ff  81 30 20 10 ff 00 60 50 40 ff"},
};

std::vector<uint8_t> ExpectedFile(const GoldenCase& c) {
    std::vector<uint8_t> bytes = Hex(c.header);
    // Spelled out in the table, the default map would add 1024 bytes to each 8-bit RGB case, so it
    // is put in here. Its place between header and rows is part of the format.
    if (c.defaultMap) {
        const std::vector<uint8_t> map = DefaultColorMapBytes();
        bytes.insert(bytes.end(), map.begin(), map.end());
    }
    const std::vector<uint8_t> rest = Hex(c.rest);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}

// The pixels a reader of the file must see, top-down: RGB, or RGBA for 32-bit files.
std::vector<uint8_t> ExpectedPeerPixels(const GoldenCase& c) {
    switch (c.picture) {
        case Picture::kRgba:
            return kQuadRgba;
        case Picture::kBlackAndWhite:
            return kWhiteBlack;
        case Picture::kIndexed: {
            std::vector<uint8_t> rgb;
            for (uint8_t i : kQuadIndices) {
                // Each colour takes three bytes, so index 3 copies bytes 9 to 11 of kQuadColors:
                // a0 b0 c0.
                rgb.insert(rgb.end(), kQuadColors.begin() + 3 * i, kQuadColors.begin() + 3 * i + 3);
            }
            return rgb;
        }
        case Picture::kRgb:
            // Only the plain RGB picture goes on to the code below, where the result depends on
            // the depth.
            break;
    }
    // This also serves 16-bit files, although they hold less than these full 8-bit values. The
    // caller allows for that by comparing the top five bits.
    if (c.depth != 32) return kQuadRgb;
    std::vector<uint8_t> rgba;  // no alpha in the host pixels: opaque
    for (size_t i = 0; i < kQuadRgb.size(); i += 3) {
        rgba.insert(rgba.end(), {kQuadRgb[i], kQuadRgb[i + 1], kQuadRgb[i + 2], 0xFF});
    }
    return rgba;
}

struct GoldenRun {
    GoldenCase golden;
    bool bottomUpOnly;  // offer bottom-up alone, else top-down first and bottom-up
};

// Runs each golden case with both offers of row order, so the 12 entries of the table become 24
// runs.
std::vector<GoldenRun> AllGoldenRuns() {
    std::vector<GoldenRun> runs;
    for (const GoldenCase& c : kGoldenCases) {
        runs.push_back({c, false});
        runs.push_back({c, true});
    }
    return runs;
}

// Runs one golden case with one offer of row order. Both tests set the options first and then
// export into the memory stream; one compares the bytes, the other has outside decoders read them.
class GoldenTest : public ::testing::TestWithParam<GoldenRun> {
protected:
    GoldenTest() { stream.RecordCalls(true); }
    void TearDown() override {
        // The stream still exists at this point, because the members are destroyed after TearDown
        // has returned.
        const std::vector<std::string> problems = h.Finish();
        EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    }

    ExportHarness h;
    MemoryStream stream;
};

TEST_P(GoldenTest, WritesTheExactFile) {
    const GoldenCase& c = GetParam().golden;
    ASSERT_EQ(h.SetOptions(c.depth, c.compression), kVosResult_Ok);
    if (GetParam().bottomUpOnly) h.source.OfferOrders({kRowOrder_BottomUp});
    ASSERT_EQ(h.ExportTo(stream, MakePicture(c.picture)), kVosResult_Ok);
    // Raw rows go by position, so the order the host chose does not show in the file.
    const int32_t expectedOrder =
        (c.compression == 1 || GetParam().bottomUpOnly) ? kRowOrder_BottomUp : kRowOrder_TopDown;
    // Raw rows have a fixed size, so each can be placed by a seek and the host's first offer,
    // top-down, is taken. Run-length rows vary in length, so their positions are unknown until the
    // rows below them are written, and bottom-up is needed.
    EXPECT_EQ(h.source.ChosenOrder(), expectedOrder);
    // Compared as hex text so that a failure prints bytes that can be held against the table.
    EXPECT_EQ(ToHex(stream.Bytes()), ToHex(ExpectedFile(c)));
}

TEST_P(GoldenTest, PeerDecodersReadTheHostPixels) {
    const GoldenCase& c = GetParam().golden;
    ASSERT_EQ(h.SetOptions(c.depth, c.compression), kVosResult_Ok);
    if (GetParam().bottomUpOnly) h.source.OfferOrders({kRowOrder_BottomUp});
    ASSERT_EQ(h.ExportTo(stream, MakePicture(c.picture)), kVosResult_Ok);
    // The suffix keeps the two runs of one case from writing to the same file.
    const std::string path =
        TempPath(std::string(c.name) + (GetParam().bottomUpOnly ? "_bu" : "") + ".tga");
    WriteFileBytes(path, stream.Bytes());
    const std::vector<uint8_t> expected = ExpectedPeerPixels(c);

    // Counts the decoders that really ran. Reasons for absent ones are gathered in missing and
    // shown only if none could run.
    int peersRun = 0;
    std::string missing;
    for (Peer peer : {Peer::kPillow, Peer::kImageMagick}) {
        // Pillow cannot load colour maps of 32-bit entries.
        if (peer == Peer::kPillow && c.depth == 8) continue;
        const std::string why = PeerUnavailableReason(peer);
        if (!why.empty()) {
            missing += std::string(PeerName(peer)) + ": " + why + "; ";
            continue;
        }
        ++peersRun;
        SCOPED_TRACE(PeerName(peer));
        // Alpha is requested for 32-bit files alone, to match ExpectedPeerPixels: 24 bytes for the
        // six pixels there, 18 bytes otherwise.
        const PeerImage decoded = PeerDecode(peer, path, c.depth == 32);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        // A fatal check, because the loop below indexes the decoded pixels up to the expected
        // size.
        ASSERT_EQ(decoded.pixels.size(), expected.size());
        if (c.depth == 16) {
            // 5 bits per channel: each peer widens them its own way; the top bits agree.
            for (size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(decoded.pixels[i] >> 3, expected[i] >> 3) << "byte " << i;
            }
        } else {
            EXPECT_EQ(ToHex(decoded.pixels), ToHex(expected));
        }
    }
    // One decoder is enough for the test to count as run. At depth 8 Pillow is passed over, so
    // there the result rests on ImageMagick alone.
    if (peersRun == 0) GTEST_SKIP() << "no peer decoder: " << missing;
}

INSTANTIATE_TEST_SUITE_P(Export,
                         GoldenTest,
                         ::testing::ValuesIn(AllGoldenRuns()),
                         [](const auto& p) {
                             // GoogleTest needs a unique name for each run, so the row order is
                             // added to the case name, which occurs twice.
                             return std::string(p.param.golden.name) +
                                    (p.param.bottomUpOnly ? "_bottom_up" : "_top_down_offered");
                         });

// --- the files of the examples ----------------------------------------------------------------

class ExampleTest : public ::testing::Test {
protected:
    ExampleTest() { stream.RecordCalls(true); }
    void TearDown() override {
        const std::vector<std::string> problems = h.Finish();
        EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    }
    // The stream must already hold at least n bytes; there is no check, and a shorter stream would
    // be read past its end.
    std::vector<uint8_t> Head(size_t n) const {
        return std::vector<uint8_t>(stream.Bytes().begin(),
                                    stream.Bytes().begin() + static_cast<long>(n));
    }

    ExportHarness h;
    MemoryStream stream;
};

// 18 header bytes and two rows of 6 make 30. The rows follow each other directly, with no padding
// between them.
TEST_F(ExampleTest, Raw24Bit2x2IsThirtyBytes) {
    ASSERT_EQ(h.SetOptions(24, 0), kVosResult_Ok);
    ASSERT_EQ(h.ExportTo(stream, ExportImage::Rgb(2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})),
              kVosResult_Ok);
    EXPECT_EQ(ToHex(stream.Bytes()),
              "00 00 02 00 00 00 00 00 00 00 00 00 02 00 02 00 18 00 "
              "09 08 07 0c 0b 0a 03 02 01 06 05 04");
}

TEST_F(ExampleTest, Raw8BitIndexed2x1IsTwentyEightBytes) {
    ExportImage image = ExportImage::Indexed(2, 1, {1, 0}, {});
    // The colours are set by hand to get 16-bit channels. The file keeps one byte of each: 0x80FF
    // becomes 80. The entries come out as blue, green, red and ff, so the first is 00 00 ff ff.
    image.colors = {{0, 0xFFFF, 0, 0}, {0, 0, 0x80FF, 0xFFFF}};
    ASSERT_EQ(h.ExportTo(stream, image), kVosResult_Ok);  // automatic depth: 8 for indexed
    EXPECT_EQ(ToHex(stream.Bytes()),
              "00 01 01 00 00 02 00 20 00 00 00 00 02 00 01 00 08 00 "
              "00 00 ff ff ff 80 00 ff 01 00");
    // The automatic choice is also stored in the codec: no option was set, and the depth of a new
    // codec is 24.
    EXPECT_EQ(h.Codec().bitsPerPixel, 8);
}

TEST_F(ExampleTest, RunLength32Bit640x480Header) {
    ASSERT_EQ(h.SetOptions(32, 1), kVosResult_Ok);
    // All pixels are equal, so each row shrinks to repeat packets of one count byte and four pixel
    // bytes. The whole file is 18 + 480 * 25 = 12018 bytes.
    ASSERT_EQ(
        h.ExportTo(stream, ExportImage::Rgba(640, 480, std::vector<uint8_t>(640 * 480 * 4, 7))),
        kVosResult_Ok);
    EXPECT_EQ(ToHex(Head(18)), "00 00 0a 00 00 00 00 00 00 00 00 00 80 02 e0 01 20 08");
    // 640 equal pixels: five repeat packets of 128 per row.
    EXPECT_EQ(stream.Bytes().size(), 18u + 480u * 5u * 5u);
}

TEST_F(ExampleTest, Raw16BitDescriptorFollowsTheDepth) {
    ASSERT_EQ(h.SetOptions(16, 0), kVosResult_Ok);
    ASSERT_EQ(h.ExportTo(stream, ExportImage::Rgb(2, 1, {255, 128, 7, 255, 128, 7})),
              kVosResult_Ok);
    // 255, 128 and 7 become 31, 16 and 0 at five bits, since the low bits are cut off and not
    // rounded. With the top bit set this gives 0xfe00, stored as 00 fe.
    EXPECT_EQ(ToHex(stream.Bytes()),
              "00 00 02 00 00 00 00 00 00 00 00 00 02 00 01 00 10 01 00 fe 00 fe");
}

TEST_F(ExampleTest, RunLength8Bit300x200FromRgbHasItsFirstRowAt1042) {
    ASSERT_EQ(h.SetOptions(8, 1), kVosResult_Ok);
    ASSERT_EQ(
        h.ExportTo(stream, ExportImage::Rgb(300, 200, std::vector<uint8_t>(300 * 200 * 3, 255))),
        kVosResult_Ok);
    EXPECT_EQ(ToHex(Head(18)), "00 01 09 00 00 00 01 20 00 00 00 00 2c 01 c8 00 08 00");
    // The map has 256 entries of 4 bytes, so it fills the bytes from 18 up to 1042, where the rows
    // begin.
    const std::vector<uint8_t> map(stream.Bytes().begin() + 18, stream.Bytes().begin() + 1042);
    EXPECT_EQ(map, DefaultColorMapBytes());
    // The first row written is host row 199, all white: index 0xFF, 128 + 128 + 44 pixels.
    int32_t firstRowAt = -1;
    // Looks for the first write at or after the end of the map. Checking the position in the log
    // shows that a row write really starts at 1042, which the bytes alone could not tell.
    for (const auto& call : stream.Log()) {
        if (call.op == StreamOp::Write && call.positionBefore >= 1042) {
            firstRowAt = call.positionBefore;
            break;
        }
    }
    EXPECT_EQ(firstRowAt, 1042);
    // A repeat packet holds its length less one, plus 128: ff is 128 pixels and ab, or 171, is 44.
    // The three packets cover the 300 pixels of a row.
    EXPECT_EQ(ToHex({stream.Bytes().begin() + 1042, stream.Bytes().begin() + 1048}),
              "ff ff ff ff ab ff");
    // Each row takes its own 6 bytes although the next row has the same colour, so packets stop at
    // the end of a row. The total is 2242 bytes.
    EXPECT_EQ(stream.Bytes().size(), 1042u + 200u * 6u);
}

TEST_F(ExampleTest, RawRowsSentTopDownLandAtTheirOffsets) {
    ASSERT_EQ(h.SetOptions(24, 0), kVosResult_Ok);
    std::vector<uint8_t> px;
    // The bytes count up from 0, so each output byte names its source: row 0 is 0 to 5, row 1 is 6
    // to 11 and row 2 is 12 to 17.
    for (uint8_t i = 0; i < 18; ++i) px.push_back(i);
    ASSERT_EQ(h.ExportTo(stream, ExportImage::Rgb(2, 3, px)), kVosResult_Ok);
    ASSERT_EQ(h.source.ChosenOrder(), kRowOrder_TopDown);
    std::vector<int32_t> rowSeeks;
    for (const auto& call : stream.Log()) {
        // Seeks to position 0 are left out, as no row can start there; the first 18 bytes are the
        // header.
        if (call.op == StreamOp::SetPosition && call.argument != 0)
            rowSeeks.push_back(call.argument);
    }
    // Host rows 0, 1, 2 in the order they came; row bytes 6.
    EXPECT_EQ(rowSeeks, (std::vector<int32_t>{18 + 2 * 6, 18 + 6, 18}));
    // The file starts with host row 2, whose first pixel 12, 13, 14 is stored as 0e 0d 0c, though
    // that row was the last to be sent.
    EXPECT_EQ(ToHex({stream.Bytes().begin() + 18, stream.Bytes().end()}),
              "0e 0d 0c 11 10 0f 08 07 06 0b 0a 09 02 01 00 05 04 03");
}

}  // namespace
