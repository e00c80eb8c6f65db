// The acceptance rules of import as tables: the probe's rules on header bytes, and header
// reading's rules on depth, descriptor and layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "targa/acceptance.h"
#include "targa/targa_format.h"
#include "tests/support/targa_bytes.h"

namespace {

// Runs literal tables through ProbeAccepts, AcceptsDepth and AcceptsLayout, then checks OriginBits
// and ColorMapGoesToHost directly. A probe row holds a header builder that becomes raw bytes
// inside the test, while depth and layout rows hold fields already taken apart. The probe and
// header reading give different verdicts on some input: true colour at 16 bits with descriptor 0
// fails the probe but passes AcceptsDepth, and at 8 bits it is the other way round. A rule changed
// on one side therefore needs both tables read before it is carried to the other.
struct ProbeCase {
    const char* name;
    TargaBytes header;
    bool accepted;
};

// An accepted header that rows spoil one field at a time. The rows rely on a later setter
// replacing the earlier value, so Tc24().Size(8193, 1) has width 8193 and nothing left of 640.
TargaBytes Tc24() {
    return TargaBytes().Type(2).Depth(24).Size(640, 480).Descriptor(0);
}
// The map is only declared: the entry data is empty, which is enough because the probe test passes
// on nothing but the header bytes.
TargaBytes Mapped(uint16_t entries, uint8_t entryBits) {
    return TargaBytes().Type(1).Depth(8).Size(4, 4).ColorMap(0, entries, entryBits, {});
}

// Limits are pinned from both sides: width 8192 passes and 8193 fails, 256 map entries pass and
// 257 fail. Values with the top bit set, such as 0x8000 and 0xFFFF, catch a comparison made on
// signed 16-bit numbers, where they would be negative and slip under the upper limit. For true
// colour, first index and entry size are also set alone, because a nonzero value in either is
// enough to refuse the header.
const ProbeCase kProbeCases[] = {
    {"truecolor24_640x480", Tc24(), true},
    {"truecolor24_top_row_first", Tc24().Descriptor(0x20), false},
    {"truecolor24_right_to_left", Tc24().Descriptor(0x10), false},
    {"truecolor32_descriptor8", Tc24().Depth(32).Descriptor(8), true},
    {"truecolor32_descriptor0", Tc24().Depth(32).Descriptor(0), false},
    {"truecolor16_descriptor1", Tc24().Depth(16).Descriptor(1), true},
    {"truecolor16_descriptor0", Tc24().Depth(16).Descriptor(0), false},
    {"truecolor_depth15", Tc24().Depth(15), false},
    {"truecolor_depth8_taken", Tc24().Depth(8), true},
    {"truecolor_with_colormap", Tc24().ColorMap(0, 2, 24, {}), false},
    {"truecolor_first_index_set", Tc24().ColorMap(1, 0, 0, {}), false},
    {"truecolor_entry_bits_set", Tc24().ColorMap(0, 0, 24, {}), false},
    {"rle_truecolor_with_colormap", Tc24().Type(10).ColorMap(0, 1, 24, {}), false},
    {"mapped_256x24", Mapped(256, 24), true},
    {"mapped_256x32", Mapped(256, 32), true},
    {"mapped_257", Mapped(257, 24), false},
    {"mapped_length_0x8000", Mapped(0x8000, 24), false},
    {"mapped_entry16", Mapped(16, 16), false},
    {"mapped_entry15", Mapped(16, 15), false},
    {"mapped_0_entries", Mapped(0, 24), true},
    {"mapped_first_index_not_examined", Mapped(16, 24).ColorMap(200, 16, 24, {}), true},
    {"rle_mapped_256", Mapped(256, 24).Type(9), true},
    {"mapped_depth16_descriptor1_taken", Mapped(16, 24).Depth(16).Descriptor(1), true},
    {"gray_map_300x15_not_examined",
     TargaBytes().Type(11).Depth(8).Size(4, 4).ColorMap(0, 300, 15, {}), true},
    {"gray_any_descriptor", TargaBytes().Type(3).Depth(8).Size(4, 4).Descriptor(0xFF), true},
    {"width_8192_height_1", Tc24().Size(8192, 1), true},
    {"width_8193", Tc24().Size(8193, 1), false},
    {"width_0", Tc24().Size(0, 1), false},
    {"width_0x8000", Tc24().Size(0x8000, 1), false},
    {"width_0xFFFF", Tc24().Size(0xFFFF, 1), false},
    {"height_8193", Tc24().Size(1, 8193), false},
    {"height_0", Tc24().Size(1, 0), false},
    {"type_0", Tc24().Type(0), false},
    {"type_32", Tc24().Type(32), false},
    {"type_4", Tc24().Type(4), false},
    {"id_length_and_map_type_not_examined", Tc24().Id("abc").ColorMapType(7), true},
};

class ProbeAcceptsTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeAcceptsTest, MatchesTable) {
    const std::vector<uint8_t> header = GetParam().header.Header();
    // ProbeAccepts gets a bare pointer with no length, so a short header has to stop the test
    // here, before the call reads past its end.
    ASSERT_EQ(header.size(), 18u);
    EXPECT_EQ(ProbeAccepts(header.data()), GetParam().accepted);
}

// The row name becomes part of the test name, so it has to be unique in its table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Probe,
                         ProbeAcceptsTest,
                         ::testing::ValuesIn(kProbeCases),
                         [](const auto& p) { return std::string(p.param.name); });

struct DepthCase {
    const char* name;
    // Plain int32_t rather than an enum, so a row can also pass 0, a kind that is refused even at
    // depth 8.
    int32_t kind;
    uint8_t depth;
    uint8_t descriptor;
    bool accepted;
};

// The descriptor matters for true colour but not for the accepted 8-bit kinds. At 32 bits, 0x08
// passes and 0x28 fails, the difference being the row order bit 0x20; the same bit is accepted for
// 8-bit grey. At 16 bits, 0 and 1 pass while 8 fails.
const DepthCase kDepthCases[] = {
    {"truecolor_16_descriptor0", kTargaKind_TrueColor, 16, 0x00, true},
    {"truecolor_16_descriptor1", kTargaKind_TrueColor, 16, 0x01, true},
    {"truecolor_16_descriptor8", kTargaKind_TrueColor, 16, 0x08, false},
    {"truecolor_24", kTargaKind_TrueColor, 24, 0x00, true},
    {"truecolor_24_top_row_first", kTargaKind_TrueColor, 24, 0x20, false},
    {"truecolor_32_descriptor0", kTargaKind_RleTrueColor, 32, 0x00, true},
    {"truecolor_32_descriptor8", kTargaKind_RleTrueColor, 32, 0x08, true},
    {"truecolor_32_descriptor0x28", kTargaKind_TrueColor, 32, 0x28, false},
    {"truecolor_8", kTargaKind_TrueColor, 8, 0x00, false},
    {"mapped_8_any_descriptor", kTargaKind_Mapped, 8, 0x30, true},
    {"mapped_16", kTargaKind_Mapped, 16, 0x01, false},
    {"gray_8_top_row_first", kTargaKind_Gray, 8, 0x20, true},
    {"rle_gray_16", kTargaKind_RleGray, 16, 0x08, false},
    {"unknown_kind", 0, 8, 0x00, false},
};

class AcceptsDepthTest : public ::testing::TestWithParam<DepthCase> {};

TEST_P(AcceptsDepthTest, MatchesTable) {
    const DepthCase& c = GetParam();
    EXPECT_EQ(AcceptsDepth(c.kind, c.depth, c.descriptor), c.accepted);
}

INSTANTIATE_TEST_SUITE_P(Header,
                         AcceptsDepthTest,
                         ::testing::ValuesIn(kDepthCases),
                         [](const auto& p) { return std::string(p.param.name); });

struct LayoutCase {
    const char* name;
    int32_t kind;
    // Signed, unlike the sizes given to the probe's builder: a stored width of 0xFFFF arrives here
    // as -1 and has to be refused as not positive.
    int16_t width;
    int16_t height;
    // Zero in every row, so no verdict in this table depends on the length of the id field.
    uint8_t idLength;
    uint16_t mapLength;
    uint8_t mapBits;
    uint8_t pixelBits;
    bool accepted;
};

// Map limits bind the mapped kinds only: 257 entries fail there, while a grey image may declare
// 65535 entries of 32 bits, 262140 bytes. An empty map still needs a valid entry size, so 0
// entries of 24 bits pass and 0 entries of 0 bits fail. At 32 bits a square of 8192 needs 256 MiB,
// and one of 32767 nearly 4 GiB.
const LayoutCase kLayoutCases[] = {
    {"truecolor_1x1", kTargaKind_TrueColor, 1, 1, 0, 0, 0, 24, true},
    {"width_0", kTargaKind_TrueColor, 0, 1, 0, 0, 0, 24, false},
    {"height_0", kTargaKind_TrueColor, 1, 0, 0, 0, 0, 24, false},
    {"width_negative", kTargaKind_RleTrueColor, -1, 1, 0, 0, 0, 24, false},
    {"height_negative", kTargaKind_Gray, 4, -4, 0, 0, 0, 8, false},
    {"mapped_256x24", kTargaKind_Mapped, 4, 4, 0, 256, 24, 8, true},
    {"mapped_256x32", kTargaKind_RleMapped, 4, 4, 0, 256, 32, 8, true},
    {"mapped_257", kTargaKind_Mapped, 4, 4, 0, 257, 24, 8, false},
    {"mapped_entry16", kTargaKind_RleMapped, 4, 4, 0, 16, 16, 8, false},
    {"mapped_empty_map_24", kTargaKind_Mapped, 4, 4, 0, 0, 24, 8, true},
    {"mapped_empty_map_0_bits", kTargaKind_Mapped, 4, 4, 0, 0, 0, 8, false},
    {"gray_map_65535x32_skipped", kTargaKind_Gray, 4, 4, 0, 65535, 32, 8, true},
    {"truecolor_map_15_bits", kTargaKind_TrueColor, 4, 4, 0, 16, 15, 16, true},
    // The probe's sides, whatever the kind: a few bytes of run-length data must not make
    // an image of gigabytes.
    {"truecolor_8192_square", kTargaKind_TrueColor, 8192, 8192, 0, 0, 0, 32, true},
    {"width_8193", kTargaKind_TrueColor, 8193, 1, 0, 0, 0, 24, false},
    {"height_8193", kTargaKind_RleTrueColor, 1, 8193, 0, 0, 0, 24, false},
    {"rle_32767_square", kTargaKind_RleTrueColor, 32767, 32767, 0, 0, 0, 32, false},
};

class AcceptsLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(AcceptsLayoutTest, MatchesTable) {
    const LayoutCase& c = GetParam();
    EXPECT_EQ(
        AcceptsLayout(c.kind, c.width, c.height, c.idLength, c.mapLength, c.mapBits, c.pixelBits),
        c.accepted);
}

INSTANTIATE_TEST_SUITE_P(Header,
                         AcceptsLayoutTest,
                         ::testing::ValuesIn(kLayoutCases),
                         [](const auto& p) { return std::string(p.param.name); });

// At depth 8 the result is the descriptor masked with 0x30, so 0x3F gives 0x30 and 0x0F gives 0.
// At 24 and 32 bits it is 0 whatever the descriptor holds.
TEST(OriginBits, OnlyEightBitImagesKeepTheirRowOrder) {
    EXPECT_EQ(OriginBits(8, 0x3F), 0x30);
    EXPECT_EQ(OriginBits(8, 0x20), 0x20);
    EXPECT_EQ(OriginBits(8, 0x0F), 0x00);
    EXPECT_EQ(OriginBits(24, 0x30), 0x00);
    EXPECT_EQ(OriginBits(32, 0x28), 0x00);
}

TEST(ColorMapGoesToHost, NeverForGreyOnlyForFullEntries) {
    EXPECT_TRUE(ColorMapGoesToHost(kTargaKind_Mapped, 24));
    EXPECT_TRUE(ColorMapGoesToHost(kTargaKind_RleMapped, 32));
    // A true colour image may carry a map it does not need for its pixels. The map is still passed
    // on at 24 bits per entry, but not at 15.
    EXPECT_TRUE(ColorMapGoesToHost(kTargaKind_TrueColor, 24));
    EXPECT_FALSE(ColorMapGoesToHost(kTargaKind_TrueColor, 15));
    EXPECT_FALSE(ColorMapGoesToHost(kTargaKind_Gray, 24));
    EXPECT_FALSE(ColorMapGoesToHost(kTargaKind_RleGray, 32));
}

}  // namespace
