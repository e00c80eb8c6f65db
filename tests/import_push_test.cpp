// Image delivery into the host's receptor: the calls and records the host sees, the rows
// it receives, the clean-up after each failing host call, and 8-bit images stored top
// row first or right to left.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/import_harness.h"
#include "tests/support/targa_bytes.h"

namespace {

using refhost::StreamOp;

// Planted as the failing result of host calls and expected back unchanged from Import, so a reader
// that mapped it to one of its own codes would fail the comparison.
constexpr VosResult kHostCode = static_cast<VosResult>(0x80041234u);

// Twelve different byte values make a swapped channel, pixel or row visible. The reader must turn
// the stored triple 3,2,1 into 1,2,3, and the first stored row reaches the host as row 1, the
// second as row 0.
std::vector<uint8_t> Rgb2x2() {
    // Stored bottom row first: (1,2,3) (4,5,6), then the top row (7,8,9) (10,11,12), as
    // blue, green, red.
    return TargaBytes().Size(2, 2).Pixels({3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}).Build();
}

// Fixture for the import tests here. The framework builds a new one for each test, so planted
// failures and recorded calls do not carry over. Every test also ends in TearDown, where the
// harness reports problems that the body did not look for itself.
class PushImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so the bodies may use the reader
        // without checking it again.
        ASSERT_TRUE(h.Ready());
        h.trace.Clear();  // the reader object's own block came first
        // Taken once the reader exists, so that a later comparison with LiveBlocks counts only
        // blocks an import left behind.
        liveBefore = h.allocator.LiveBlocks();
    }
    void TearDown() override {
        const std::vector<std::string> problems = h.Finish();
        EXPECT_TRUE(problems.empty()) << JoinProblems(problems);
    }
    // Checks the pointer and the ownership flag together, since an import acts on both when it
    // starts: a leftover pointer would be dropped or released by the next import, depending on the
    // flag.
    void ExpectStreamGone() {
        EXPECT_EQ(h.Codec()->currentStream, nullptr);
        EXPECT_EQ(h.Codec()->ownsStream, 0);
    }
    ImportHarness h;
    int liveBefore = 0;
};

// Fails the n-th allocation from now on (the reader object's own block is already made).
void FailAlloc(ImportHarness& h, int n) {
    // FailAllocCall counts from the allocator's first call, so the calls already made are added.
    // With one call behind it, n = 2 picks call 3. Plant it directly before the import, because
    // any allocation in between shifts the target.
    h.allocator.FailAllocCall(h.allocator.AllocCalls() + n);
}

// Pins the complete exchange for one small image: receptor calls, offered choices, format record,
// row bytes, service requests, stream use and allocations. A deliberate change to the order of any
// of these has to be matched here.
TEST_F(PushImageTest, TwoByTwoTrueColourSequence) {
    ASSERT_EQ(h.Import(Rgb2x2()), kVosResult_Ok);
    // Row numbers are the host's, counted from the top, so a bottom-up delivery of two rows starts
    // with 1.
    const std::vector<std::string> expectedLog = {"ChooseFormat", "BeginImage", "PutRow 1",
                                                  "PutRow 0", "EndImage"};
    EXPECT_EQ(h.receptor.Log(), expectedLog);

    ASSERT_EQ(h.receptor.Choices().size(), 1u);
    const refhost::Receptor::Choice& c = h.receptor.Choices()[0];
    EXPECT_EQ(c.kindCount, 1);
    EXPECT_EQ(c.kindsOffered, std::vector<int32_t>{kPixelKind_RGB});
    EXPECT_EQ(c.unusedA, 1);
    EXPECT_EQ(c.height, 2);
    EXPECT_EQ(c.width, 2);
    EXPECT_EQ(c.unusedB, 0);
    EXPECT_EQ(c.orderCount, 1);
    EXPECT_EQ(c.ordersOffered, std::vector<int32_t>{kRowOrder_BottomUp});

    PixelFormat expected;
    // The records are compared as raw bytes below, so the expected one must start from zero. That
    // makes the comparison cover padding and the whole colour table as well as the fields set
    // here.
    std::memset(&expected, 0, sizeof(expected));
    expected.height = 2;
    expected.width = 2;
    expected.xResolution = 72;
    expected.yResolution = 72;
    expected.pixelKind = kPixelKind_RGB;
    expected.colorComponents = 3;
    expected.componentBits = 8;
    ASSERT_EQ(h.receptor.Formats().size(), 1u);
    EXPECT_EQ(std::memcmp(&h.receptor.Formats()[0], &expected, sizeof(expected)), 0);

    ASSERT_EQ(h.receptor.Rows().size(), 2u);
    // Two pixels of three bytes, with no padding at the end of the row.
    EXPECT_EQ(h.receptor.Rows()[0].bytes, 6);
    EXPECT_EQ(h.receptor.Rows()[0].pixels, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(h.receptor.Rows()[1].pixels, (std::vector<uint8_t>{7, 8, 9, 10, 11, 12}));
    ExpectStreamGone();

    // The host services: format services first, then stream services.
    ASSERT_EQ(h.callback.CreateCalls().size(), 2u);
    EXPECT_TRUE(SameID(h.callback.CreateCalls()[0].iid, IID_IVosFormatServices));
    EXPECT_TRUE(SameID(h.callback.CreateCalls()[1].iid, IID_IVosStreamServices));
    ASSERT_EQ(h.services.FormatCalls().size(), 1u);
    EXPECT_EQ(h.services.FormatCalls()[0].name, "kVosCfFormat_TGA");
    ASSERT_EQ(h.services.SourceOpens().size(), 1u);
    const StreamAccess& access = h.services.SourceOpens()[0].access;
    EXPECT_EQ(h.services.SourceOpens()[0].importSource, &h.source);
    EXPECT_EQ(access.format, refhost::kRefhostTargaFormat);
    EXPECT_EQ(access.spare, 0);
    EXPECT_EQ(access.values[0], 0);
    EXPECT_EQ(access.values[1], 1);
    EXPECT_EQ(access.values[2], -1);
    EXPECT_EQ(access.values[3], 2);
    const auto& log = h.ImportStream()->Log();
    EXPECT_EQ(log.front().op, StreamOp::Open);
    EXPECT_EQ(log.front().argument, 0);
    EXPECT_EQ(log.back().op, StreamOp::Close);
    // The recorded stream can still be inspected after the reader has let go of it; a count of
    // zero shows that the reader gave back every reference it held.
    EXPECT_EQ(h.ImportStream()->RefCount(), 0u);

    // The row buffer goes back before the image ends; each row has a scratch buffer.
    const std::vector<std::string> allocations = {"Alloc 6", "Alloc 8", "Free 8",
                                                  "Alloc 8", "Free 8",  "Free 6"};
    // The 6-byte block is the host row, 2 pixels of 3 bytes, held across both rows, while the
    // 8-byte block comes and goes within each one. SetUp cleared the trace, so the list holds
    // nothing from before the import.
    EXPECT_EQ(h.trace.Events(), allocations);
}

// The offsets follow from the file layout: an 18-byte header and a 3-byte identifier put the first
// row at 21, and rows of 2 x 3 = 6 bytes follow without padding at 27 and 33.
TEST_F(PushImageTest, RawRowsAreOneReadEachAtTheirOffset) {
    std::vector<uint8_t> pixels(2 * 3 * 3, 0x10);
    ASSERT_EQ(h.Import(TargaBytes().Size(2, 3).Id("xyz").Pixels(pixels).Padding(26).Build()),
              kVosResult_Ok);
    std::vector<int32_t> rowReads;
    const auto& log = h.ImportStream()->Log();
    for (size_t i = 0; i < log.size(); ++i) {
        // Row reads are recognised by their size alone. If the image width changes, this 6 has to
        // change with it, and it must stay different from the sizes read for the header.
        if (log[i].op == StreamOp::Read && log[i].argument == 6) {
            rowReads.push_back(log[i].positionBefore);
        }
    }
    EXPECT_EQ(rowReads, (std::vector<int32_t>{21, 27, 33}));
}

// Run-length rows have no fixed offsets, so the reader has to walk the packets in order. The test
// checks that read positions never go back once the header is done, then samples one pixel from
// each row.
TEST_F(PushImageTest, RunLengthRowsAreDecodedInOneForwardPass) {
    // 8 x 3 grey, one packet per row, the middle one a repeat.
    const std::vector<uint8_t> packets = {0x07, 1,    2, 3, 4, 5, 6, 7, 8, 0x87,
                                          9,    0x07, 8, 7, 6, 5, 4, 3, 2, 1};
    ASSERT_EQ(
        h.Import(TargaBytes().Type(11).Depth(8).Size(8, 3).Pixels(packets).Padding(26).Build()),
        kVosResult_Ok);
    int32_t last = 0;
    bool afterHeader = false;
    for (const refhost::StreamCall& call : h.ImportStream()->Log()) {
        // The 26-byte read is taken as the end of header reading. Earlier reads may jump about the
        // file and are left out of the order check.
        if (call.op == StreamOp::Read && call.argument == 26) afterHeader = true;
        if (!afterHeader || call.op != StreamOp::Read || call.argument == 26) continue;
        // Equal positions are allowed; only a step backwards fails.
        EXPECT_GE(call.positionBefore, last);
        last = call.positionBefore;
    }
    // Host row 0 is the last stored packet, 8 down to 1, so its first pixel is 8.
    const uint8_t* top = h.receptor.RowPixels(0);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top[0], 8);
    // Byte 21 is the first byte of the eighth pixel, 7 x 3, so this looks at the far end of the
    // repeat packet: 0x87 stands for 0x07 + 1 = 8 pixels of the value 9.
    EXPECT_EQ(h.receptor.RowPixels(1)[21], 9);
    EXPECT_EQ(h.receptor.RowPixels(2)[21], 8);
}

// One host preference and the row it should produce from the same 32-bit pixels. rowBytes is 2
// pixels times 3 or 4 bytes.
struct KindChoiceCase {
    const char* name;
    int32_t preferred;
    int32_t rowBytes;
    std::vector<uint8_t> firstRow;
};

// The stored pixels are blue, green, red, alpha: 1,2,3,4 becomes 3,2,1 for RGB, with alpha
// dropped, and 3,2,1,4 for RGBA, with alpha kept in last place.
const KindChoiceCase kKindChoices[] = {
    {"rgb", kPixelKind_RGB, 6, {3, 2, 1, 7, 6, 5}},
    {"rgba", kPixelKind_RGBA, 8, {3, 2, 1, 4, 7, 6, 5, 8}},
};

class PushImageKindTest : public PushImageTest,
                          public ::testing::WithParamInterface<KindChoiceCase> {};

TEST_P(PushImageKindTest, ThirtyTwoBitOffersBothKinds) {
    // The preference must be set before the import, because the receptor makes its choice during
    // it.
    h.receptor.PreferKind(GetParam().preferred);
    ASSERT_EQ(h.Import(TargaBytes()
                           .Depth(32)
                           .Descriptor(8)
                           .Size(2, 1)
                           .Pixels({1, 2, 3, 4, 5, 6, 7, 8})
                           .Padding(26)
                           .Build()),
              kVosResult_Ok);
    EXPECT_EQ(h.receptor.Choices()[0].kindsOffered,
              (std::vector<int32_t>{kPixelKind_RGB, kPixelKind_RGBA}));
    EXPECT_EQ(h.receptor.Formats()[0].pixelKind, GetParam().preferred);
    // Stays 3 for RGBA too: alpha is not counted as a colour component.
    EXPECT_EQ(h.receptor.Formats()[0].colorComponents, 3);
    ASSERT_EQ(h.receptor.Rows().size(), 1u);
    EXPECT_EQ(h.receptor.Rows()[0].bytes, GetParam().rowBytes);
    EXPECT_EQ(h.receptor.Rows()[0].pixels, GetParam().firstRow);
}

// The last argument turns each case's name into part of the test name, so the names in the table
// must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Delivery,
                         PushImageKindTest,
                         ::testing::ValuesIn(kKindChoices),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(PushImageTest, SixteenBitOffersRgbOnly) {
    ASSERT_EQ(h.Import(TargaBytes()
                           .Depth(16)
                           .Descriptor(1)
                           .Size(1, 1)
                           .Pixels({0x00, 0x7E})
                           .Padding(26)
                           .Build()),
              kVosResult_Ok);
    EXPECT_EQ(h.receptor.Choices()[0].kindsOffered, std::vector<int32_t>{kPixelKind_RGB});
    // The bytes 00 7E form the little-endian word 0x7E00, five bits per channel: red 31, green 16,
    // blue 0. Scaled to eight bits, 31 becomes 255 and 16 becomes 132. The one attribute bit in
    // the descriptor does not bring an RGBA offer.
    EXPECT_EQ(h.receptor.Rows()[0].pixels, (std::vector<uint8_t>{255, 132, 0}));
}

// A mapped image reaches the host in two forms at once: the pixels are expanded to RGB rows, and
// the map is also copied into the format record's colour table.
TEST_F(PushImageTest, MappedImageWithSixteenEntries) {
    std::vector<uint8_t> map;
    // Each channel follows its own formula, so entries or channels that were mixed up would give
    // wrong numbers.
    for (uint8_t i = 0; i < 16; ++i) {
        map.push_back(static_cast<uint8_t>(i));        // blue
        map.push_back(static_cast<uint8_t>(i * 2));    // green
        map.push_back(static_cast<uint8_t>(100 + i));  // red
    }
    ASSERT_EQ(h.Import(TargaBytes()
                           .Type(1)
                           .Depth(8)
                           .Size(2, 1)
                           .ColorMap(0, 16, 24, map)
                           .Pixels({5, 15})
                           .Padding(26)
                           .Build()),
              kVosResult_Ok);
    EXPECT_EQ(h.receptor.Choices()[0].kindsOffered, std::vector<int32_t>{kPixelKind_RGB});
    const PixelFormat& f = h.receptor.Formats()[0];
    EXPECT_EQ(f.colorCount, 16);
    for (int i = 0; i < 16; ++i) {
        // Host colours are 16 bits per channel. Multiplying by 257 repeats the byte in both
        // halves, so 0 stays 0 and 255 would become 65535.
        EXPECT_EQ(f.colors[i].red, (100 + i) * 257) << i;
        EXPECT_EQ(f.colors[i].green, i * 2 * 257) << i;
        EXPECT_EQ(f.colors[i].blue, i * 257) << i;
        EXPECT_EQ(f.colors[i].reserved, 0) << i;
    }
    // Slots beyond colorCount must be zero, so that the host does not find leftover data in them.
    for (int i = 16; i < 256; ++i) {
        const VosColor& c = f.colors[i];
        EXPECT_EQ(c.reserved | c.red | c.green | c.blue, 0) << i;
    }
    // Pixel 5 looks up red 100 + 5, green 5 x 2, blue 5; pixel 15 is the last valid entry and
    // gives 115,30,15.
    EXPECT_EQ(h.receptor.Rows()[0].pixels, (std::vector<uint8_t>{105, 10, 5, 115, 30, 15}));
}

TEST_F(PushImageTest, FirstColourMapIndexIsApplied) {
    // Pixel values are absolute: value 41 is the third stored entry when the map starts
    // at index 39.
    const std::vector<uint8_t> map = {1, 1, 1, 2, 2, 2, 30, 20, 10};
    ASSERT_EQ(h.Import(TargaBytes()
                           .Type(1)
                           .Depth(8)
                           .Size(1, 1)
                           .ColorMap(39, 3, 24, map)
                           .Pixels({41})
                           .Padding(26)
                           .Build()),
              kVosResult_Ok);
    // The count includes the unused indices below the first one, 39 + 3 = 42, so that absolute
    // pixel values stay valid indices into the host's table.
    EXPECT_EQ(h.receptor.Formats()[0].colorCount, 42);
    // Entry 41 - 39 = 2 is stored as blue 30, green 20, red 10.
    EXPECT_EQ(h.receptor.Rows()[0].pixels, (std::vector<uint8_t>{10, 20, 30}));
}

// Grey is delivered as RGB with the level repeated in each channel, and no colour table is
// reported.
TEST_F(PushImageTest, GreyImageWithoutColourMap) {
    ASSERT_EQ(
        h.Import(TargaBytes().Type(3).Depth(8).Size(2, 1).Pixels({0x40, 0x90}).Padding(26).Build()),
        kVosResult_Ok);
    EXPECT_EQ(h.receptor.Formats()[0].colorCount, 0);
    EXPECT_EQ(h.receptor.Rows()[0].pixels,
              (std::vector<uint8_t>{0x40, 0x40, 0x40, 0x90, 0x90, 0x90}));
}

TEST_F(PushImageTest, GreyColourMapNeverReachesTheHostTable) {
    // 300 entries: more than the host table holds; the grey pixels never use them.
    ASSERT_EQ(h.Import(TargaBytes()
                           .Type(3)
                           .Depth(8)
                           .Size(1, 1)
                           .ColorMap(0, 300, 24, std::vector<uint8_t>(900, 0x77))
                           .Pixels({0x12})
                           .Padding(26)
                           .Build()),
              kVosResult_Ok);
    EXPECT_EQ(h.receptor.Formats()[0].colorCount, 0);
    // The last slot of the table would hold a value made from 0x77 if the map had been copied up
    // to the table's size.
    EXPECT_EQ(h.receptor.Formats()[0].colors[255].red, 0);
    EXPECT_EQ(h.receptor.Rows()[0].pixels, (std::vector<uint8_t>{0x12, 0x12, 0x12}));
}

TEST_F(PushImageTest, RunLengthDataEndingInsideARow) {
    // 16 x 3 grey: the first stored row (host row 2) is whole, the second stops inside
    // its raw packet.
    std::vector<uint8_t> packets = {0x0F};
    for (uint8_t i = 0; i < 16; ++i) packets.push_back(i);
    // The packet header promises 16 pixels, but only five follow.
    packets.insert(packets.end(), {0x0F, 1, 2, 3, 4, 5});
    // 18 + 17 + 6 = 41 bytes. The check keeps this case apart from the files under 26 bytes, which
    // have tests of their own.
    ASSERT_GE(18 + packets.size(), 26u);
    EXPECT_EQ(h.Import(TargaBytes().Type(11).Depth(8).Size(16, 3).Pixels(packets).Build()),
              kVosErr_BadParam);
    // A row goes to the host only once it is whole, so row 1 does not appear, and a failed import
    // does not call EndImage.
    const std::vector<std::string> expectedLog = {"ChooseFormat", "BeginImage", "PutRow 2"};
    EXPECT_EQ(h.receptor.Log(), expectedLog);
    EXPECT_EQ(h.ImportStream()->Calls(StreamOp::Close), 1);
    ExpectStreamGone();
}

// Files shorter than 26 bytes: whole ones import. An uncompressed one that ends early is
// refused before the host hears of the image; a run-length one fails where its rows run
// out, after the host has begun the image.
struct ShortFileCase {
    const char* name;
    std::vector<uint8_t> bytes;
    VosResult expected;
    std::vector<uint8_t> rgb;  // the host pixels of a successful import
};

// The builder's plain file is 1 x 1 with 24-bit colour, and sizes are the 18-byte header plus the
// data; the mapped case is 18 + 3 + 1 = 22. In the 16-bit case the top bit of 0xFE is set and the
// colour still equals that of 0x7E. The two run-length failures differ in code: no packet at all
// gives kVosErr_EndOfStream, a packet cut in its colour gives kVosErr_BadParam.
const ShortFileCase kShortFiles[] = {
    {"rgb24_1x1_21_bytes", TargaBytes().Pixels({3, 2, 1}).Build(), kVosResult_Ok, {1, 2, 3}},
    {"rgb16_1x1_20_bytes",
     TargaBytes().Depth(16).Descriptor(1).Pixels({0x00, 0xFE}).Build(),
     kVosResult_Ok,
     {255, 132, 0}},
    {"rgb32_1x1_22_bytes",
     TargaBytes().Depth(32).Descriptor(8).Pixels({3, 2, 1, 0}).Build(),
     kVosResult_Ok,
     {1, 2, 3}},
    {"mapped_1x1_22_bytes",
     TargaBytes().Type(1).Depth(8).ColorMap(0, 1, 24, {3, 2, 1}).Pixels({0}).Build(),
     kVosResult_Ok,
     {1, 2, 3}},
    {"rle24_2x1_one_repeat_22_bytes",
     TargaBytes().Type(10).Size(2, 1).Pixels({0x81, 3, 2, 1}).Build(),
     kVosResult_Ok,
     {1, 2, 3, 1, 2, 3}},
    {"rgb24_1x1_cut_to_20_bytes", TargaBytes().Pixels({3, 2}).Build(), kVosErr_BadParam, {}},
    {"rgb24_1x1_header_alone", TargaBytes().Build(), kVosErr_BadParam, {}},
    {"rle24_1x1_header_alone", TargaBytes().Type(10).Build(), kVosErr_EndOfStream, {}},
    {"rle24_1x1_cut_in_its_repeat",
     TargaBytes().Type(10).Pixels({0x80, 3}).Build(),
     kVosErr_BadParam,
     {}},
};

class PushImageShortFileTest : public PushImageTest,
                               public ::testing::WithParamInterface<ShortFileCase> {};

TEST_P(PushImageShortFileTest, ImportsWhatIsThere) {
    const ShortFileCase& c = GetParam();
    // Guards the table: a case that grew to 26 bytes would no longer test what this suite is for.
    ASSERT_LT(c.bytes.size(), 26u);
    // Probe accepts the cut files too, so a missing pixel shows up only in the import.
    EXPECT_EQ(h.Probe(c.bytes), kVosResult_Ok);
    EXPECT_EQ(h.Import(c.bytes), c.expected);
    if (c.expected == kVosResult_Ok) {
        EXPECT_TRUE(h.receptor.Complete());
        EXPECT_EQ(h.receptor.Pixels(), c.rgb);
    } else if ((c.bytes[2] & 8) != 0) {  // run-length
        // Byte 2 of the header is the image type, and its bit 8 marks the run-length types, such
        // as 10 = 8 + 2. The length of packed rows is not known in advance, so the failure comes
        // after BeginImage.
        const std::vector<std::string> begun = {"ChooseFormat", "BeginImage"};
        EXPECT_EQ(h.receptor.Log(), begun);
    } else {
        EXPECT_TRUE(h.receptor.Log().empty()) << ::testing::PrintToString(h.receptor.Log());
    }
    ExpectStreamGone();
}

INSTANTIATE_TEST_SUITE_P(Delivery,
                         PushImageShortFileTest,
                         ::testing::ValuesIn(kShortFiles),
                         [](const auto& p) { return std::string(p.param.name); });

// An uncompressed image whose stream ends before its last row is refused from the
// stream's length, with the code a short row read gives, before ChooseFormat: a host that
// sizes its buffers at BeginImage never allocates for rows that are not there.
struct MissingRowsCase {
    const char* name;
    std::vector<uint8_t> bytes;
};

// The large images claim up to 8192 x 8192 x 4 = 268435456 bytes in a 64-byte file; the mapped one
// reaches 64 as 18 + 6 + 40. The small ones sit near the limit: 3 x 2 x 3 needs 18 bytes and has
// 17, and 4 x 4 x 2 needs 32 and has 24.
const MissingRowsCase kMissingRows[] = {
    {"rgb24_8192x8192_in_64_bytes", TargaBytes().Size(8192, 8192).Padding(46).Build()},
    {"rgb32_8192x8192_in_64_bytes",
     TargaBytes().Depth(32).Descriptor(8).Size(8192, 8192).Padding(46).Build()},
    {"grey8_8192x8192_in_64_bytes",
     TargaBytes().Type(3).Depth(8).Size(8192, 8192).Padding(46).Build()},
    {"mapped8_8192x8192_in_64_bytes", TargaBytes()
                                          .Type(1)
                                          .Depth(8)
                                          .ColorMap(0, 2, 24, std::vector<uint8_t>(6))
                                          .Size(8192, 8192)
                                          .Padding(40)
                                          .Build()},
    {"rgb24_3x2_one_byte_short", TargaBytes().Size(3, 2).Padding(17).Trailer({}).Build()},
    {"rgb16_4x4_last_row_missing",
     TargaBytes().Depth(16).Descriptor(1).Size(4, 4).Padding(24).Build()},
};

class PushImageMissingRowsTest : public PushImageTest,
                                 public ::testing::WithParamInterface<MissingRowsCase> {};

TEST_P(PushImageMissingRowsTest, IsRefusedBeforeTheHostHearsOfTheImage) {
    const MissingRowsCase& c = GetParam();
    EXPECT_EQ(h.Import(c.bytes), kVosErr_BadParam);
    // Not even ChooseFormat may appear, so the length check has to come before the first receptor
    // call.
    EXPECT_TRUE(h.receptor.Log().empty()) << ::testing::PrintToString(h.receptor.Log());
    ExpectStreamGone();
}

INSTANTIATE_TEST_SUITE_P(Delivery,
                         PushImageMissingRowsTest,
                         ::testing::ValuesIn(kMissingRows),
                         [](const auto& p) { return std::string(p.param.name); });

// The same file with every row present imports; one byte of rows less is refused.
TEST_F(PushImageTest, RawRowsEndingExactlyAtTheStreamEndImport) {
    // 3 x 2 pixels of three bytes need exactly these 18 bytes, which pins the boundary of the
    // length check: a comparison that demanded one byte more would refuse this file.
    const std::vector<uint8_t> whole = TargaBytes().Size(3, 2).Padding(18).Build();
    EXPECT_EQ(h.Import(whole), kVosResult_Ok);
    EXPECT_TRUE(h.receptor.Complete());
}

TEST_F(PushImageTest, PutRowFailingFirstTime) {
    // The number counts PutRow calls from 1 and is not a row number: the first call happens to
    // carry row 1, and call 2 carries row 0.
    h.receptor.FailPutRow(1, kHostCode);
    EXPECT_EQ(h.Import(Rgb2x2()), kHostCode);
    const std::vector<std::string> expectedLog = {"ChooseFormat", "BeginImage", "PutRow 1"};
    // The failing call is still logged, and neither another row nor EndImage follows it.
    EXPECT_EQ(h.receptor.Log(), expectedLog);
    // One row buffer and one scratch buffer: no second row was read.
    EXPECT_EQ(h.trace.Events(),
              (std::vector<std::string>{"Alloc 6", "Alloc 8", "Free 8", "Free 6"}));
    EXPECT_EQ(h.allocator.LiveBlocks(), liveBefore);
    ExpectStreamGone();
}

TEST_F(PushImageTest, WrongReceptorIdentifier) {
    // Source and PushImage are set up by hand because the test needs to pass its own receptor and
    // identifier. The source is a harness member, so it outlives the pointer given to the reader.
    h.source = refhost::ImportSource::FromBytes(Rgb2x2());
    h.reader->SetImportSource(&h.source);
    EXPECT_EQ(h.reader->PushImage(&h.receptor, &IID_IVosReader), kVosErr_BadParam);
    EXPECT_EQ(h.reader->PushImage(nullptr, &IID_IVosReceptorPixels), kVosErr_BadParam);
    EXPECT_EQ(h.reader->PushImage(&h.receptor, nullptr), kVosErr_BadParam);
    // The arguments are checked before any host service is requested, so a refused call leaves no
    // trace in the host.
    EXPECT_TRUE(h.callback.CreateCalls().empty());
    EXPECT_TRUE(h.receptor.Log().empty());
}

TEST_F(PushImageTest, BorrowedStreamIsForgottenNotReleased) {
    refhost::MemoryStream borrowed;
    // This reference belongs to the test. With ownsStream at 0 the codec must drop the pointer
    // without calling Release, which leaves the count at 1 for the test to give back at the end.
    borrowed.AddRef();
    h.Codec()->currentStream = &borrowed;
    h.Codec()->ownsStream = 0;
    ASSERT_EQ(h.Import(Rgb2x2()), kVosResult_Ok);
    EXPECT_EQ(borrowed.RefCount(), 1u);
    ExpectStreamGone();
    borrowed.Release();
}

TEST_F(PushImageTest, OwnedStreamIsReleasedBeforeTheNewOne) {
    refhost::MemoryStream owned;
    // This reference is handed to the codec by setting ownsStream to 1. The import must release
    // it, so the test does not call Release itself.
    owned.AddRef();
    h.Codec()->currentStream = &owned;
    h.Codec()->ownsStream = 1;
    ASSERT_EQ(h.Import(Rgb2x2()), kVosResult_Ok);
    EXPECT_EQ(owned.RefCount(), 0u);
    ExpectStreamGone();
}

TEST_F(PushImageTest, RepeatedImportsAreEachComplete) {
    ASSERT_EQ(h.Import(Rgb2x2()), kVosResult_Ok);
    // Clears the receptor's records, so that Complete below speaks for the second import alone.
    h.receptor.Reset();
    ASSERT_EQ(h.Import(Rgb2x2()), kVosResult_Ok);
    EXPECT_TRUE(h.receptor.Complete());
    // Each import opens a stream of its own instead of reusing the earlier one.
    EXPECT_EQ(h.services.Streams().size(), 2u);
}

// --- clean-up after each failing host call -------------------------------------------

struct FailureCase {
    const char* name;
    // Runs after SetUp and before the import, so allocation numbers count from the import's first
    // allocation.
    std::function<void(ImportHarness&)> plant;
    VosResult expected;
    // Includes the failing receptor call itself, since the receptor logs a call even when it fails
    // it.
    std::vector<std::string> receptorLog;
    int closes;  // Close calls on the import stream; -1: no stream was made
    std::vector<uint8_t> bytes;
};

// The colour map makes the reader allocate while it reads the header, so the first allocation
// fails before the host is asked for a format.
std::vector<uint8_t> Mapped1x1() {
    return TargaBytes()
        .Type(1)
        .Depth(8)
        .ColorMap(0, 1, 24, {1, 2, 3})
        .Pixels({0})
        .Padding(26)
        .Build();
}
// One repeat packet, 0x83 for four pixels, covers both rows. The rows are stored top first but
// delivered bottom first, so the reader needs a further allocation after the row buffer and before
// the first row.
std::vector<uint8_t> TopRowFirstRle() {
    return TargaBytes()
        .Type(11)
        .Depth(8)
        .Size(2, 2)
        .Descriptor(0x20)
        .Pixels({0x83, 7})
        .Padding(26)
        .Build();
}

void FailStreamOp(ImportHarness& h, StreamOp op, int nth) {
    // The stream does not exist until the import opens it, so the failure is planted through a
    // creation hook. The hook runs after this function has returned, which is why op and nth are
    // captured by value.
    h.services.OnStreamCreated(
        [op, nth](refhost::RecordingStream& s) { s.FailCall(op, nth, kHostCode); });
}

// These logs must stay above kFailures: the table copies them while it is initialised, and objects
// in one source file are initialised in the order they are defined.
const std::vector<std::string> kNone = {};
const std::vector<std::string> kChose = {"ChooseFormat"};
const std::vector<std::string> kBegun = {"ChooseFormat", "BeginImage"};
const std::vector<std::string> kFirstRow = {"ChooseFormat", "BeginImage", "PutRow 1"};
const std::vector<std::string> kAllRows = {"ChooseFormat", "BeginImage", "PutRow 1", "PutRow 0"};

// The numbers depend on the reader's exact order of calls. For Rgb2x2, allocation 1 is the row
// buffer, 2 the first row's scratch and 3 the second row's, so failing 3 leaves one delivered row.
// An extra header read, seek or allocation shifts them, and a case would then fail a different
// step. A stream whose Open failed expects 0 closes, while later failures expect exactly one.
const FailureCase kFailures[] = {
    {"format_services",
     [](ImportHarness& h) { h.callback.FailCreateFor(IID_IVosFormatServices, kHostCode); },
     kHostCode, kNone, -1, Rgb2x2()},
    {"stream_services",
     [](ImportHarness& h) { h.callback.FailCreateFor(IID_IVosStreamServices, kHostCode); },
     kHostCode, kNone, -1, Rgb2x2()},
    {"format_from_name", [](ImportHarness& h) { h.services.FailFormatFromName(1, kHostCode); },
     kHostCode, kNone, -1, Rgb2x2()},
    {"open_source_stream", [](ImportHarness& h) { h.services.FailOpenSourceStream(1, kHostCode); },
     kHostCode, kNone, -1, Rgb2x2()},
    {"open", [](ImportHarness& h) { FailStreamOp(h, StreamOp::Open, 1); }, kHostCode, kNone, 0,
     Rgb2x2()},
    {"read_header", [](ImportHarness& h) { FailStreamOp(h, StreamOp::Read, 1); }, kHostCode, kNone,
     1, Rgb2x2()},
    {"header_refused", [](ImportHarness&) {}, kVosErr_BadParam, kNone, 1,
     TargaBytes().Type(0).Padding(26).Build()},
    {"choose_format", [](ImportHarness& h) { h.receptor.FailChooseFormat(kHostCode); }, kHostCode,
     kChose, 1, Rgb2x2()},
    {"kind_not_offered", [](ImportHarness& h) { h.receptor.ForceKind(kPixelKind_Indexed); },
     kVosErr_BadParam, kChose, 1, Rgb2x2()},
    {"rgba_for_24_bits", [](ImportHarness& h) { h.receptor.ForceKind(kPixelKind_RGBA); },
     kVosErr_BadParam, kChose, 1, Rgb2x2()},
    {"begin_image", [](ImportHarness& h) { h.receptor.FailBeginImage(kHostCode); }, kHostCode,
     kBegun, 1, Rgb2x2()},
    {"colour_map_alloc", [](ImportHarness& h) { FailAlloc(h, 1); }, kVosErr_OutOfMem, kNone, 1,
     Mapped1x1()},
    {"row_buffer_alloc", [](ImportHarness& h) { FailAlloc(h, 1); }, kVosErr_OutOfMem, kBegun, 1,
     Rgb2x2()},
    {"row_index_alloc", [](ImportHarness& h) { FailAlloc(h, 2); }, kVosErr_OutOfMem, kBegun, 1,
     TopRowFirstRle()},
    {"scratch_alloc", [](ImportHarness& h) { FailAlloc(h, 2); }, kVosErr_OutOfMem, kBegun, 1,
     Rgb2x2()},
    {"second_scratch_alloc", [](ImportHarness& h) { FailAlloc(h, 3); }, kVosErr_OutOfMem, kFirstRow,
     1, Rgb2x2()},
    // Header reading makes 7 reads; the 8th is the first row.
    {"read_row", [](ImportHarness& h) { FailStreamOp(h, StreamOp::Read, 8); }, kHostCode, kBegun, 1,
     Rgb2x2()},
    {"seek_row", [](ImportHarness& h) { FailStreamOp(h, StreamOp::SetPosition, 5); }, kHostCode,
     kFirstRow, 1, Rgb2x2()},
    {"put_row", [](ImportHarness& h) { h.receptor.FailPutRow(2, kHostCode); }, kHostCode, kAllRows,
     1, Rgb2x2()},
    {"end_image",
     [](ImportHarness& h) { h.receptor.FailEndImage(kHostCode); },
     kHostCode,
     {"ChooseFormat", "BeginImage", "PutRow 1", "PutRow 0", "EndImage"},
     1,
     Rgb2x2()},
};

class PushImageFailureTest : public PushImageTest,
                             public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PushImageFailureTest, CleansUp) {
    const FailureCase& c = GetParam();
    // Must come before the import; the planted failure takes effect during it.
    c.plant(h);
    EXPECT_EQ(h.Import(c.bytes), c.expected);
    EXPECT_EQ(h.receptor.Log(), c.receptorLog);
    ExpectStreamGone();
    if (c.closes < 0) {
        EXPECT_EQ(h.ImportStream(), nullptr);
    } else {
        ASSERT_NE(h.ImportStream(), nullptr);
        EXPECT_EQ(h.ImportStream()->Calls(StreamOp::Close), c.closes);
        // Holds for a failed Open as well: the stream is not closed then, but its reference still
        // has to be given back.
        EXPECT_EQ(h.ImportStream()->RefCount(), 0u);
    }
    EXPECT_EQ(h.services.FormatServicesRefs(), 0u);
    EXPECT_EQ(h.services.StreamServicesRefs(), 0u);
    // Compares with the count from SetUp, so a block leaked on this failure path shows up even
    // where the result code is right.
    EXPECT_EQ(h.allocator.LiveBlocks(), liveBefore);
}

INSTANTIATE_TEST_SUITE_P(Delivery,
                         PushImageFailureTest,
                         ::testing::ValuesIn(kFailures),
                         [](const auto& p) { return std::string(p.param.name); });

// Calls the file object directly, because an import asks only for rows the image has. Row numbers
// just outside 0 to 1 must fail before anything is written.
TEST_F(PushImageTest, ReadRowOutOfRangeFailsAndLeavesDestinationUntouched) {
    ASSERT_EQ(h.Import(Rgb2x2()), kVosResult_Ok);
    CTargaFile& targa = h.Codec()->targa;
    refhost::MemoryStream stream(Rgb2x2());
    ASSERT_EQ(stream.Open(kVosStreamMode_Read, 2), kVosResult_Ok);
    // The order matters: the stream is set first, then the header is read, since ReadRow takes the
    // image's size and layout from it.
    targa.SetStream(&stream);
    ASSERT_EQ(targa.ReadHeader(), kVosResult_Ok);
    PixelFormat format;
    std::memset(&format, 0, sizeof(format));
    // A fill value that does not occur in the image, so any byte written by a refused call would
    // show.
    uint8_t row[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(targa.ReadRow(-1, row, format), kVosErr_BadParam);
    EXPECT_EQ(targa.ReadRow(2, row, format), kVosErr_BadParam);
    for (uint8_t b : row) EXPECT_EQ(b, 0xAA);
    EXPECT_EQ(targa.ReadRow(0, row, format), kVosResult_Ok);
    // Host row 0 is stored last, and its first pixel has red 7.
    EXPECT_EQ(row[0], 7);
    stream.Close();
    // The stream is local to this test, while the file object belongs to the harness and lives on
    // into TearDown, so the pointer must be cleared here.
    targa.SetStream(nullptr);
}

// One repeat packet, 0x81 for two pixels, covers both one-pixel rows. Storage is bottom-up, so row
// 1 has to be read first. The refused request for row 0 must not use up any data, as row 1 is
// still read correctly afterwards.
TEST_F(PushImageTest, RunLengthRowOutOfOrderIsRefused) {
    CTargaFile& targa = h.Codec()->targa;
    refhost::MemoryStream stream(
        TargaBytes().Type(11).Depth(8).Size(1, 2).Pixels({0x81, 5}).Padding(26).Build());
    ASSERT_EQ(stream.Open(kVosStreamMode_Read, 2), kVosResult_Ok);
    targa.SetStream(&stream);
    ASSERT_EQ(targa.ReadHeader(), kVosResult_Ok);
    PixelFormat format;
    std::memset(&format, 0, sizeof(format));
    uint8_t row[3] = {};
    EXPECT_EQ(targa.ReadRow(0, row, format), kVosErr_BadParam);
    EXPECT_EQ(targa.ReadRow(1, row, format), kVosResult_Ok);
    EXPECT_EQ(row[0], 5);
    stream.Close();
    targa.SetStream(nullptr);
}

// --- 8-bit images stored top row first or right to left -------------------------------

// Logical grey image, host rows top-down: rows 1 and 2 are one level, so packets that
// repeat across the row boundary occur.
std::vector<uint8_t> LogicalImage(int width, int height) {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Outside the level rows each pixel has its own value, so a misplaced one is noticed.
            // This needs a width of at most 16, and the result has to fit in a byte: the tallest
            // case, 1 x 16, reaches 15 x 16 + 0 + 1 = 241.
            pixels.push_back(static_cast<uint8_t>((y == 1 || y == 2) ? 200 : y * 16 + x + 1));
        }
    }
    return pixels;
}

// The pixels in the order the file stores them for the descriptor's bits 4 and 5.
std::vector<uint8_t> StoredOrder(const std::vector<uint8_t>& logical,
                                 int width,
                                 int height,
                                 uint8_t descriptor) {
    const bool topFirst = (descriptor & 0x20) != 0;
    const bool rightToLeft = (descriptor & 0x10) != 0;
    std::vector<uint8_t> stored;
    for (int i = 0; i < height; ++i) {
        // Maps the i-th stored row to its logical row: with height 4 and bottom-up order, i = 0
        // takes row 3.
        const int y = topFirst ? i : height - 1 - i;
        for (int j = 0; j < width; ++j) {
            // Mirrors columns inside the row: with width 5 stored right to left, j = 0 takes
            // column 4.
            const int x = rightToLeft ? width - 1 - j : j;
            stored.push_back(logical[static_cast<size_t>(y * width + x)]);
        }
    }
    return stored;
}

// Packets of 7 pixels over the whole stored sequence, ignoring row ends: a repeat packet
// where all 7 are equal, else a raw packet.
std::vector<uint8_t> EncodeAcrossRows(const std::vector<uint8_t>& stored,
                                      int* crossing,
                                      int width) {
    std::vector<uint8_t> out;
    *crossing = 0;
    for (size_t at = 0; at < stored.size(); at += 7) {
        // The last packet takes what is left: 20 pixels give packets of 7, 7 and 6.
        const size_t n = std::min<size_t>(7, stored.size() - at);
        // A single leftover pixel is written as a raw packet.
        bool same = n > 1;
        for (size_t k = 1; k < n; ++k) same = same && stored[at + k] == stored[at];
        // Counts packets that run past the end of the row they start in. With width 5, the packet
        // at 7 starts in column 2, and 2 + 7 is more than 5.
        if ((at % static_cast<size_t>(width)) + n > static_cast<size_t>(width)) ++*crossing;
        if (same) {
            // The high bit marks a repeat and the low seven bits hold the count less one, so seven
            // equal pixels become 0x86 and one value byte.
            out.push_back(static_cast<uint8_t>(0x80 | (n - 1)));
            out.push_back(stored[at]);
        } else {
            out.push_back(static_cast<uint8_t>(n - 1));
            out.insert(out.end(), stored.begin() + static_cast<long>(at),
                       stored.begin() + static_cast<long>(at + n));
        }
    }
    return out;
}

struct OriginCase {
    const char* name;
    uint8_t descriptor;
    bool rle;
    int width;
    int height;
};

// In the 5 x 4 images the pixels 7 to 13 all lie in the two level rows, which gives a repeat
// packet across a row end. The narrow images make one packet span several rows: seven rows at
// width 1, and four at width 2.
const OriginCase kOrigins[] = {
    {"raw_bottom_left", 0x00, false, 5, 4},       {"raw_bottom_right", 0x10, false, 5, 4},
    {"raw_top_left", 0x20, false, 5, 4},          {"raw_top_right", 0x30, false, 5, 4},
    {"rle_bottom_left", 0x00, true, 5, 4},        {"rle_bottom_right", 0x10, true, 5, 4},
    {"rle_top_left", 0x20, true, 5, 4},           {"rle_top_right", 0x30, true, 5, 4},
    {"rle_top_left_narrow", 0x20, true, 2, 9},    {"rle_top_right_narrow", 0x30, true, 2, 9},
    {"rle_top_left_one_wide", 0x20, true, 1, 16},
};

class EightBitOriginTest : public PushImageTest,
                           public ::testing::WithParamInterface<OriginCase> {};

// Whatever the stored order, the host must get the same picture by the same calls; only the
// reader's way through the file differs.
TEST_P(EightBitOriginTest, HostSeesTheImageBottomUpTheRightWayRound) {
    const OriginCase& c = GetParam();
    const std::vector<uint8_t> logical = LogicalImage(c.width, c.height);
    const std::vector<uint8_t> stored = StoredOrder(logical, c.width, c.height, c.descriptor);
    int crossing = 0;
    const std::vector<uint8_t> data = c.rle ? EncodeAcrossRows(stored, &crossing, c.width) : stored;
    if (c.rle) {
        // Guards the test data: without a packet that crosses a row end, the run-length cases
        // would not test what they are for.
        EXPECT_GT(crossing, 0);
    }
    ASSERT_EQ(h.Import(TargaBytes()
                           .Type(c.rle ? 11 : 3)
                           .Depth(8)
                           .Size(c.width, c.height)
                           .Descriptor(c.descriptor)
                           .Pixels(data)
                           .Padding(26)
                           .Build()),
              kVosResult_Ok);
    EXPECT_EQ(h.receptor.Choices()[0].ordersOffered, std::vector<int32_t>{kRowOrder_BottomUp});
    std::vector<std::string> expectedLog = {"ChooseFormat", "BeginImage"};
    // Delivery counts down from the bottom row for top-first files too, so the reader reorders
    // rows instead of offering the host another order.
    for (int r = c.height - 1; r >= 0; --r) expectedLog.push_back("PutRow " + std::to_string(r));
    expectedLog.push_back("EndImage");
    EXPECT_EQ(h.receptor.Log(), expectedLog);
    std::vector<uint8_t> expected;
    // Each grey level becomes three equal bytes, in the logical top-down order in which the
    // receptor returns its pixels.
    for (uint8_t g : logical) expected.insert(expected.end(), {g, g, g});
    EXPECT_EQ(h.receptor.Pixels(), expected);
}

INSTANTIATE_TEST_SUITE_P(Delivery,
                         EightBitOriginTest,
                         ::testing::ValuesIn(kOrigins),
                         [](const auto& p) { return std::string(p.param.name); });

// Compare RunLengthDataEndingInsideARow, where the whole first row is delivered before the error.
// Here the third packet promises five pixels and holds two, and it belongs to host row 2, the
// first one due.
TEST_F(PushImageTest, TopRowFirstRunLengthDataEndingEarly) {
    // The last stored row, which the host takes first, is missing: nothing is delivered.
    const std::vector<uint8_t> packets = {0x84, 1, 0x04, 2, 3, 4, 5, 6, 0x04, 7, 8};
    EXPECT_EQ(h.Import(TargaBytes()
                           .Type(11)
                           .Depth(8)
                           .Size(5, 3)
                           .Descriptor(0x20)
                           .Pixels(packets)

                           .Build()),
              kVosErr_BadParam);
    EXPECT_EQ(h.receptor.Log(), kBegun);
    ExpectStreamGone();
}

TEST_F(PushImageTest, TrueColourTopRowFirstStaysRefused) {
    // Header reading takes only bottom-up true colour; the descriptor's order bits make
    // the header one it refuses.
    EXPECT_EQ(
        h.Import(TargaBytes().Size(1, 1).Descriptor(0x20).Pixels({1, 2, 3}).Padding(26).Build()),
        kVosErr_BadParam);
    // The refusal comes before ChooseFormat, unlike the 8-bit images above, which import with this
    // same descriptor bit set.
    EXPECT_TRUE(h.receptor.Log().empty());
}

}  // namespace
