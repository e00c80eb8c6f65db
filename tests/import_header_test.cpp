// Header reading on a file object bound to a host memory stream: the fields it sets,
// where it leaves the stream, what it refuses and how stream failures come back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "refhost/allocator.h"
#include "refhost/stream.h"
#include "targa/targa_file.h"
#include "tests/support/targa_bytes.h"

namespace {

using refhost::StreamOp;

// Planted in the stream and compared by equality, so a test passes when ReadHeader hands this very
// value back and fails if it turns a stream failure into one of its own codes such as
// kVosErr_BadParam.
constexpr VosResult kHostCode = static_cast<VosResult>(0x80041234u);

class ReadHeaderTest : public ::testing::Test {
protected:
    VosResult Read(const std::vector<uint8_t>& bytes) {
        stream = std::make_unique<refhost::MemoryStream>(bytes);
        stream->RecordCalls(true);
        EXPECT_EQ(stream->Open(kVosStreamMode_Read, 2), kVosResult_Ok);
        return ReadOpened();
    }
    VosResult ReadOpened() {
        file.SetStream(stream.get());
        return file.ReadHeader();
    }
    void SetUp() override {
        std::memset(static_cast<void*>(&file), 0xCD, sizeof(file));  // as an uncleared instance
        file.InitForInstance(&allocator);
    }
    void TearDown() override {
        file.ReleaseColorMap();
        EXPECT_EQ(allocator.LiveBlocks(), 0);
    }

    // Members are destroyed in reverse order, so the file object goes before the stream and the
    // allocator whose addresses it was given.
    refhost::Allocator allocator;
    std::unique_ptr<refhost::MemoryStream> stream;
    CTargaFile file;
};

// An 18-byte header and 2 * 2 * 3 = 12 pixel bytes make 30, enough for the 26-byte footer read
// without padding. That read then starts at 30 - 26 = 4, inside the header.
std::vector<uint8_t> Rgb2x2() {
    return TargaBytes().Size(2, 2).Pixels(std::vector<uint8_t>(12, 0x11)).Build();
}

TEST_F(ReadHeaderTest, TwoByTwoTrueColour) {
    const std::vector<uint8_t> bytes = Rgb2x2();
    ASSERT_EQ(bytes.size(), 30u);
    // Set to non-zero so that the zeros expected below prove a reset by ReadHeader. A packet left
    // half used by one image would otherwise run on into the next.
    file.pendingRun = 1;
    file.pendingRaw = 1;
    ASSERT_EQ(Read(bytes), kVosResult_Ok);
    EXPECT_EQ(file.width, 2);
    EXPECT_EQ(file.height, 2);
    EXPECT_EQ(file.imageKind, kTargaKind_TrueColor);
    EXPECT_EQ(file.pixelBits, 24);
    EXPECT_EQ(file.attributeBits, 0);
    // Rows are taken bottom up, so the first one due is height - 1.
    EXPECT_EQ(file.nextRow, 1);
    EXPECT_EQ(file.pendingRun, 0);
    EXPECT_EQ(file.pendingRaw, 0);
    EXPECT_EQ(file.colorMapEntries, 0);
    EXPECT_EQ(file.colorMap, nullptr);
    EXPECT_EQ(stream->Position(), 18);
}

// Keeps the operation and its argument and drops flags and positions, so that a whole sequence can
// be compared in one step and reads clearly when it differs.
std::vector<std::string> CallNames(const refhost::MemoryStream& stream) {
    std::vector<std::string> calls;
    for (const refhost::StreamCall& c : stream.Log()) {
        calls.push_back(std::string(refhost::StreamOpName(c.op)) + " " +
                        std::to_string(c.argument));
    }
    return calls;
}

TEST_F(ReadHeaderTest, ReadsFieldByFieldThenFooterThenReturns) {
    ASSERT_EQ(Read(Rgb2x2()), kVosResult_Ok);
    // The six small reads add up to 1 + 1 + 1 + 5 + 8 + 2 = 18. The position is then noted, the
    // last 26 of 30 bytes are read from offset 4, and the final seek goes back to 18, where the
    // pixels begin.
    const std::vector<std::string> expected = {
        "Open 0",        "SetPosition 0", "Read 1",        "Read 1",        "Read 1",
        "Read 5",        "Read 8",        "Read 2",        "GetPosition 0", "GetEnd 0",
        "SetPosition 4", "Read 26",       "SetPosition 18"};
    EXPECT_EQ(CallNames(*stream), expected);
}

// Streams around 26 bytes: a shorter one holds no footer, so after asking the stream's
// length nothing is read at its end; from 26 bytes on, the last 26 are read as always.
// Whether the rows are all there is the row reading's business, not the header's.
struct ShortStreamCase {
    const char* name;
    std::vector<uint8_t> bytes;
    // What follows the eight calls common to these cases: the open, the seek to 0 and the six
    // header reads. An id or map read comes first here, if the header announces one.
    std::vector<std::string> callsAfterTheHeader;
    // 18 plus the id bytes plus the colour map bytes.
    int32_t dataAt;
};

const ShortStreamCase kShortStreams[] = {
    {"run_length_header_alone_18_bytes",
     TargaBytes().Type(10).Build(),
     {"GetPosition 0", "GetEnd 0", "SetPosition 18"},
     18},
    {"rgb_1x1_21_bytes",
     TargaBytes().Pixels({1, 2, 3}).Build(),
     {"GetPosition 0", "GetEnd 0", "SetPosition 18"},
     18},
    {"rgb_1x1_with_id_25_bytes",
     TargaBytes().Id("abcd").Pixels({1, 2, 3}).Build(),
     {"Read 4", "GetPosition 0", "GetEnd 0", "SetPosition 22"},
     22},
    {"mapped_1x1_22_bytes",
     TargaBytes().Type(1).Depth(8).ColorMap(0, 1, 24, {1, 2, 3}).Pixels({0}).Build(),
     {"Read 3", "GetPosition 0", "GetEnd 0", "SetPosition 21"},
     21},
    {"rgb_1x1_with_id_26_bytes",
     TargaBytes().Id("abcde").Pixels({1, 2, 3}).Build(),
     {"Read 5", "GetPosition 0", "GetEnd 0", "SetPosition 0", "Read 26", "SetPosition 23"},
     23},
};

class ReadHeaderShortStreamTest : public ReadHeaderTest,
                                  public ::testing::WithParamInterface<ShortStreamCase> {};

TEST_P(ReadHeaderShortStreamTest, ReadsNoFooterFromLessThan26Bytes) {
    const ShortStreamCase& c = GetParam();
    ASSERT_EQ(Read(c.bytes), kVosResult_Ok);
    std::vector<std::string> expected = {"Open 0", "SetPosition 0", "Read 1", "Read 1",
                                         "Read 1", "Read 5",        "Read 8", "Read 2"};
    expected.insert(expected.end(), c.callsAfterTheHeader.begin(), c.callsAfterTheHeader.end());
    EXPECT_EQ(CallNames(*stream), expected);
    EXPECT_EQ(stream->Position(), c.dataAt);
    EXPECT_EQ(file.width, 1);
    EXPECT_EQ(file.height, 1);
    EXPECT_EQ(file.nextRow, 0);
}

// The generator turns the case name into part of the test name, so names must be unique and use
// letters, digits and underscores alone.
INSTANTIATE_TEST_SUITE_P(Header,
                         ReadHeaderShortStreamTest,
                         ::testing::ValuesIn(kShortStreams),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ReadHeaderTest, IdFieldIsKeptAndSkipped) {
    ASSERT_EQ(Read(TargaBytes().Size(2, 2).Id("abcde").Pixels(std::vector<uint8_t>(12)).Build()),
              kVosResult_Ok);
    EXPECT_EQ(file.idLength, 5);
    EXPECT_EQ(std::memcmp(file.idField, "abcde", 5), 0);
    EXPECT_EQ(stream->Position(), 23);
}

TEST_F(ReadHeaderTest, TrueColourColourMapIsReadAndSkipped) {
    // Two 24-bit entries take 6 bytes, which moves the pixels to 18 + 6 = 24. True-colour pixels
    // hold no map indices, yet the map must be passed over to find them.
    const std::vector<uint8_t> map = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(Read(TargaBytes().Size(2, 2).ColorMap(0, 2, 24, map).Padding(26).Build()),
              kVosResult_Ok);
    EXPECT_EQ(stream->Position(), 24);
    ASSERT_NE(file.colorMap, nullptr);
    EXPECT_EQ(std::memcmp(file.colorMap, map.data(), 6), 0);
}

// The limit of 256 entries applies to mapped images, not to grey ones: 300 entries of 3 bytes give
// a 900-byte block.
TEST_F(ReadHeaderTest, GreyColourMapOfAnyLengthIsReadAndSkipped) {
    ASSERT_EQ(Read(TargaBytes()
                       .Type(3)
                       .Depth(8)
                       .Size(2, 2)
                       .ColorMap(0, 300, 24, std::vector<uint8_t>(900, 7))
                       .Padding(26)
                       .Build()),
              kVosResult_Ok);
    EXPECT_EQ(stream->Position(), 18 + 900);
    EXPECT_EQ(allocator.BlockSize(file.colorMap), 900u);
}

TEST_F(ReadHeaderTest, MappedColourMapSizes) {
    ASSERT_EQ(Read(TargaBytes()
                       .Type(1)
                       .Depth(8)
                       .ColorMap(0, 256, 24, std::vector<uint8_t>(768))
                       .Padding(26)
                       .Build()),
              kVosResult_Ok);
    EXPECT_EQ(allocator.BlockSize(file.colorMap), 768u);
    EXPECT_EQ(file.colorMapEntries, 256);
    // A second header gives the first map back before taking its own.
    ASSERT_EQ(Read(TargaBytes()
                       .Type(9)
                       .Depth(8)
                       .ColorMap(3, 256, 32, std::vector<uint8_t>(1024))
                       .Padding(26)
                       .Build()),
              kVosResult_Ok);
    // 256 entries of 4 bytes. The starting index 3 adds nothing to the block, which holds stored
    // entries only. One live block shows that the 768-byte map has gone back.
    EXPECT_EQ(allocator.BlockSize(file.colorMap), 1024u);
    EXPECT_EQ(allocator.LiveBlocks(), 1);
    EXPECT_EQ(file.colorMapFirst, 3);
}

TEST_F(ReadHeaderTest, FooterIsReadAndIgnored) {
    std::vector<uint8_t> footer(26, 0);
    const char signature[] = "TRUEVISION-XFILE.";
    // The copy includes the terminating zero: 17 characters and 1 zero from offset 8 end exactly
    // at byte 26.
    std::memcpy(footer.data() + 8, signature, sizeof(signature));
    const std::vector<uint8_t> pixels(12, 0x42);
    ASSERT_EQ(Read(TargaBytes().Size(2, 2).Pixels(pixels).Trailer(footer).Build()), kVosResult_Ok);
    EXPECT_EQ(stream->Position(), 18);
    ASSERT_EQ(Read(TargaBytes().Size(2, 2).Pixels(pixels).Padding(26).Build()), kVosResult_Ok);
    EXPECT_EQ(stream->Position(), 18);
}

TEST_F(ReadHeaderTest, EightBitRowOrderBitsAreKept) {
    ASSERT_EQ(Read(TargaBytes().Type(3).Depth(8).Size(2, 2).Descriptor(0x20).Padding(26).Build()),
              kVosResult_Ok);
    // The attribute count is the low four bits of the descriptor, zero in 0x20, while the row
    // order bit goes to imageOrigin. Header reading builds no row index here.
    EXPECT_EQ(file.attributeBits, 0);
    EXPECT_EQ(file.imageOrigin, 0x20);
    EXPECT_EQ(file.rleRowIndex, nullptr);
}

struct RefusedCase {
    const char* name;
    std::vector<uint8_t> bytes;
    VosResult expected;
    int32_t bytesRead;  // stream position afterwards; -1 when not checked
};

// The extra bytes make sure the refusal comes from the field under test and not from a stream that
// runs out.
std::vector<uint8_t> WithPadding(TargaBytes b) {
    return b.Padding(64).Build();
}
// Cuts after building, so the header still announces the full length. A 200-byte id cut at 118
// leaves 100 of its bytes.
std::vector<uint8_t> CutTo(std::vector<uint8_t> bytes, size_t n) {
    bytes.resize(n);
    return bytes;
}

// Where the stream stops shows when the header is refused. A bad type is caught after three
// one-byte reads, at 3; the other checked cases fail once all 18 bytes are in, before the
// announced map is read. Height 0x8001 is -32767 as a signed 16-bit number, and 32767 * 32767 * 4
// is 4294705156, more than a signed 32-bit size holds.
const RefusedCase kRefusedCases[] = {
    {"type_0", WithPadding(TargaBytes().Type(0)), kVosErr_BadParam, 3},
    {"descriptor_0x28_32bit", WithPadding(TargaBytes().Depth(32).Descriptor(0x28)),
     kVosErr_BadParam, 18},
    {"mapped_depth16", WithPadding(TargaBytes().Type(1).Depth(16).ColorMap(0, 1, 24, {1, 2, 3})),
     kVosErr_BadParam, 18},
    {"truecolor_depth8", WithPadding(TargaBytes().Depth(8)), kVosErr_BadParam, 18},
    {"id_past_end", CutTo(TargaBytes().Id(std::vector<uint8_t>(200)).Build(), 118),
     kVosErr_BadParam, -1},
    {"colormap_past_end",
     TargaBytes().Type(1).Depth(8).ColorMap(0, 256, 24, std::vector<uint8_t>(100)).Build(),
     kVosErr_BadParam, -1},
    // Under 26 bytes too: what the header announces must be there.
    {"id_cut_in_20_bytes", CutTo(TargaBytes().Id("abcd").Build(), 20), kVosErr_BadParam, -1},
    {"colormap_cut_in_20_bytes",
     CutTo(TargaBytes().Type(1).Depth(8).ColorMap(0, 1, 24, {1, 2, 3}).Pixels({0}).Build(), 20),
     kVosErr_BadParam, -1},
    {"short_header", std::vector<uint8_t>(10, 0x02), kVosErr_BadParam, -1},
    // Headers the probe refuses that a host may hand in without asking it.
    {"width_0", WithPadding(TargaBytes().Size(0, 1)), kVosErr_BadParam, 18},
    {"height_negative", WithPadding(TargaBytes().Size(1, 0x8001)), kVosErr_BadParam, 18},
    {"mapped_257_entries",
     WithPadding(TargaBytes().Type(1).Depth(8).ColorMap(0, 257, 24, std::vector<uint8_t>(771))),
     kVosErr_BadParam, 18},
    {"mapped_15bit_entries",
     WithPadding(TargaBytes().Type(9).Depth(8).ColorMap(0, 4, 15, std::vector<uint8_t>(8))),
     kVosErr_BadParam, 18},
    {"run_length_larger_than_the_probe_takes",
     WithPadding(TargaBytes().Type(10).Depth(32).Descriptor(8).Size(32767, 32767)),
     kVosErr_BadParam, 18},
};

class ReadHeaderRefusedTest : public ReadHeaderTest,
                              public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ReadHeaderRefusedTest, FailsWithCode) {
    EXPECT_EQ(Read(GetParam().bytes), GetParam().expected);
    if (GetParam().bytesRead >= 0) {
        EXPECT_EQ(stream->Position(), GetParam().bytesRead);
    }
}

INSTANTIATE_TEST_SUITE_P(Header,
                         ReadHeaderRefusedTest,
                         ::testing::ValuesIn(kRefusedCases),
                         [](const auto& p) { return std::string(p.param.name); });

struct StreamFaultCase {
    const char* name;
    StreamOp op;
    // Counts calls of that one operation, starting at 1.
    int nth;
};

// The numbers follow the call sequence of the 30-byte image: read 6 is the two-byte one that ends
// the header, read 7 the footer, and the three seeks go to 0, 4 and 18. A stream under 26 bytes
// would have no seventh read. A failed footer read counts although the footer's content is
// ignored.
const StreamFaultCase kStreamFaults[] = {
    {"first_set_position", StreamOp::SetPosition, 1},
    {"id_length_read", StreamOp::Read, 1},
    {"depth_read", StreamOp::Read, 6},
    {"footer_read", StreamOp::Read, 7},
    {"get_position", StreamOp::GetPosition, 1},
    {"get_end", StreamOp::GetEnd, 1},
    {"footer_seek", StreamOp::SetPosition, 2},
    {"final_seek", StreamOp::SetPosition, 3},
};

class ReadHeaderStreamFaultTest : public ReadHeaderTest,
                                  public ::testing::WithParamInterface<StreamFaultCase> {};

TEST_P(ReadHeaderStreamFaultTest, PassesTheCodeBack) {
    stream = std::make_unique<refhost::MemoryStream>(Rgb2x2());
    ASSERT_EQ(stream->Open(kVosStreamMode_Read, 2), kVosResult_Ok);
    stream->FailCall(GetParam().op, GetParam().nth, kHostCode);
    EXPECT_EQ(ReadOpened(), kHostCode);
}

INSTANTIATE_TEST_SUITE_P(Header,
                         ReadHeaderStreamFaultTest,
                         ::testing::ValuesIn(kStreamFaults),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ReadHeaderTest, ColourMapAllocationFailing) {
    // The map is the first block asked for, so failing call 1 hits it.
    allocator.FailAllocCall(1);
    EXPECT_EQ(
        Read(WithPadding(TargaBytes().Type(1).Depth(8).ColorMap(0, 2, 24, {1, 2, 3, 4, 5, 6}))),
        kVosErr_OutOfMem);
    // Pointer and count are cleared together, so the count never describes a map that is not there
    // and the release in TearDown has nothing to free.
    EXPECT_EQ(file.colorMap, nullptr);
    EXPECT_EQ(file.colorMapEntries, 0);
}

}  // namespace
