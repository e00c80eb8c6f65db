// Run-length rows: the encoder's packet choices, the decoder with packets carried across
// rows, the row writer's buffer and stream handling, and a round trip over random rows at
// every depth. The read-ahead buffer: targa_stream_buffer_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "pixels/byte_order.h"
#include "pixels/row_kernels.h"
#include "refhost/allocator.h"
#include "refhost/stream.h"
#include "targa/rle.h"
#include "targa/stream_buffer.h"
#include "targa/targa_file.h"
#include "tests/support/corpus.h"

namespace {

using Bytes = std::vector<uint8_t>;
using refhost::StreamOp;

// The tests plant this code in a stream or writer call. Getting it back unchanged shows that the
// stream's own result was passed on and not replaced by one of the kVosErr codes.
constexpr VosResult kHostFailure = static_cast<VosResult>(0x80047777u);

Bytes Repeat(size_t count, uint8_t value) {
    return Bytes(count, value);
}

// The cast wraps at 256, so byte i is (start + i) mod 256. Expected rows depend on this: byte 400
// of Counting(512) is 144, which is why the rest of that packet can be written as Counting(112,
// 144).
Bytes Counting(size_t count, uint8_t start = 0) {
    Bytes b(count);
    for (size_t i = 0; i < count; ++i) b[i] = static_cast<uint8_t>(start + i);
    return b;
}

// A braced part such as {0x7F} becomes a vector holding that one byte, not 127 zeros, because
// std::vector prefers its initializer-list constructor.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

uint8_t PixelBitsFor(int32_t bytesPerPixel) {
    return static_cast<uint8_t>(bytesPerPixel == 1 ? 8 : bytesPerPixel * 8);
}

// The packet choices written out plainly, with uncapped counts taken by PixelValue: the
// oracle for the encoder's faster whole-pixel comparisons.
Bytes ReferenceEncode(const Bytes& row, int32_t bpp) {
    // The row length has to be a whole number of pixels; the division would silently drop a
    // partial one.
    const int32_t n = static_cast<int32_t>(row.size()) / bpp;
    auto value = [&](int32_t i) { return PixelValue(row.data() + i * bpp, bpp); };
    Bytes out;
    int32_t p = 0;
    while (p < n) {
        // Both counts are taken from the same pixel p before anything is written. With two or more
        // pixels left, either p differs from its neighbour (raw > 0, rep == 1) or it equals it
        // (raw == 0, rep > 1), so one pass writes exactly one packet.
        const int32_t left = n - p;
        int32_t raw = 0;
        // The last pixel has no neighbour to compare with. Without this case raw would be 0 and
        // rep 1, neither branch would write, and p would stay where it is for good.
        if (left == 1) {
            raw = 1;
        } else {
            while (raw < left - 1 && value(p + raw) != value(p + raw + 1)) ++raw;
        }
        // Starts at 1 because the pixel at p matches itself; a result of 1 therefore means there
        // is no repeat.
        int32_t rep = 1;
        while (rep < left && value(p + rep) == value(p)) ++rep;
        // A packet header has seven bits for the count less one, so 128 pixels is the limit. The
        // remainder is counted afresh on the next pass: 300 equal pixels become packets of 128,
        // 128 and 44.
        raw = raw < 128 ? raw : 128;
        rep = rep < 128 ? rep : 128;
        if (raw > 0) {
            // Raw header: count less one with the high bit clear, so 2 pixels give 0x01, followed
            // by the pixels themselves.
            out.push_back(static_cast<uint8_t>(raw - 1));
            out.insert(out.end(), row.begin() + p * bpp, row.begin() + (p + raw) * bpp);
            p += raw;
        }
        if (rep > 1) {
            // Repeat header: count less one with the high bit set, so 3 pixels give 2 | 0x80 =
            // 0x82, followed by the one pixel they share.
            out.push_back(static_cast<uint8_t>((rep - 1) | 0x80));
            out.insert(out.end(), row.begin() + p * bpp, row.begin() + (p + 1) * bpp);
            p += rep;
        }
    }
    return out;
}

Bytes Encode(const Bytes& row, int32_t bpp) {
    Bytes out(2 * row.size() + 1, 0xEE);
    const int32_t n = EncodeRleRow(row.data(), out.data(), static_cast<int32_t>(row.size()) / bpp,
                                   bpp, RowKernelsInUse());
    EXPECT_LE(static_cast<size_t>(n), 2 * row.size());
    EXPECT_EQ(out[2 * row.size()], 0xEE) << "encoder wrote past twice the row";
    out.resize(static_cast<size_t>(n));
    return out;
}

// --- encoder vectors -------------------------------------------------------------------

struct EncodeCase {
    // Becomes the suffix of the gtest name, so it must be unique within its table and made of
    // letters, digits and underscores.
    const char* name;
    int32_t bytesPerPixel;
    Bytes row;
    // The exact packet bytes, which pins the choice of packets and not merely that the row can be
    // decoded again.
    Bytes encoded;
};

// The raw count leaves out the last pixel even when it differs from the one before, so {1, 2, 3}
// ends in a packet of its own. For 200 different pixels the counts are 199 capped to 128, then 71
// of the 72 left, then 1, giving headers 0x7F, 0x46 and 0x00. For 129 equal pixels the one left
// after the first 128 is written as raw.
const EncodeCase kEncodeCases[] = {
    {"pairs_start_repeats", 1, {1, 2, 2, 3, 4, 4}, {0x00, 1, 0x81, 2, 0x00, 3, 0x81, 4}},
    {"raw_stops_before_last", 1, {1, 2, 3}, {0x01, 1, 2, 0x00, 3}},
    {"one_pixel", 1, {7}, {0x00, 7}},
    {"raw_then_repeat", 1, {1, 2, 3, 3}, {0x01, 1, 2, 0x81, 3}},
    {"equal_300", 1, Repeat(300, 9), {0xFF, 9, 0xFF, 9, 0xAB, 9}},
    {"equal_129", 1, Repeat(129, 9), {0xFF, 9, 0x00, 9}},
    {"different_200", 1, Counting(200),
     Concat({{0x7F}, Counting(128), {0x46}, Counting(71, 128), {0x00, 199}})},
    {"different_130", 1, Counting(130), Concat({{0x7F}, Counting(128), {0x00, 128, 0x00, 129}})},
    {"depth16_pair", 2, {0x34, 0x12, 0x34, 0x12}, {0x81, 0x34, 0x12}},
    {"depth16_low_byte_differs", 2, {0x34, 0x12, 0x35, 0x12}, {0x00, 0x34, 0x12, 0x00, 0x35, 0x12}},
    {"depth24", 3, {1, 2, 3, 1, 2, 3, 1, 2, 4}, {0x81, 1, 2, 3, 0x00, 1, 2, 4}},
    {"depth32_alpha_differs", 4, {1, 2, 3, 4, 1, 2, 3, 5}, {0x00, 1, 2, 3, 4, 0x00, 1, 2, 3, 5}},
    {"depth32_equal", 4, {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}, {0x82, 1, 2, 3, 4}},
};

class EncodeRleRowTest : public ::testing::TestWithParam<EncodeCase> {};

// The oracle is held to the same hand-written bytes as the encoder, so that the later comparison
// on random rows rests on a checked reference.
TEST_P(EncodeRleRowTest, WritesTheExpectedPackets) {
    const EncodeCase& c = GetParam();
    EXPECT_EQ(Encode(c.row, c.bytesPerPixel), c.encoded);
    EXPECT_EQ(ReferenceEncode(c.row, c.bytesPerPixel), c.encoded);
}

INSTANTIATE_TEST_SUITE_P(Vectors,
                         EncodeRleRowTest,
                         ::testing::ValuesIn(kEncodeCases),
                         [](const auto& p) { return std::string(p.param.name); });

// One-byte pixels are encoded from a string of equal-neighbour bits, scanned a word at a
// time. Rows of every length up to 150 with the single equal pair, or the start of a
// repeat that runs to the end, at every offset; neighbours differ only in bit 0, bit 7 or
// in every bit, which a word-wise comparison can confuse. Rows are exactly their pixels
// long, so a scan that reads past them is caught.
TEST(RleOneBytePixels, MatchTheReferenceWithARunAtEveryOffset) {
    const uint8_t kFlips[] = {0x01, 0x80, 0xFF};
    for (int32_t n = 1; n <= 150; ++n) {
        for (int32_t at = 0; at < n; ++at) {
            Bytes pair(static_cast<size_t>(n));
            Bytes repeat(static_cast<size_t>(n));
            for (int32_t i = 1; i < n; ++i) {
                const uint8_t flip = kFlips[i % 3];
                const size_t k = static_cast<size_t>(i);
                pair[k] = i - 1 == at ? pair[k - 1] : static_cast<uint8_t>(pair[k - 1] ^ flip);
                repeat[k] = i > at ? repeat[k - 1] : static_cast<uint8_t>(repeat[k - 1] ^ flip);
            }
            ASSERT_EQ(Encode(pair, 1), ReferenceEncode(pair, 1)) << "n " << n << " pair at " << at;
            ASSERT_EQ(Encode(repeat, 1), ReferenceEncode(repeat, 1))
                << "n " << n << " repeat from " << at;
        }
    }
}

// Raw and repeat runs around the lengths where a word of bits, the part of it still
// unused, or a packet ends, from starting offsets across a byte of bits.
TEST(RleOneBytePixels, MatchTheReferenceForLongRuns) {
    const int32_t kLengths[] = {0,  1,  2,  15, 16,  17,  47,  48,  49,  55, 56,
                                57, 63, 64, 65, 127, 128, 129, 130, 200, 257};
    for (int32_t offset = 0; offset < 9; ++offset) {
        for (const int32_t rawLength : kLengths) {
            for (const int32_t repeatLength : kLengths) {
                // `offset` then `rawLength` pixels that differ from their neighbours, then
                // `repeatLength` equal ones, then five that differ again.
                Bytes row;
                uint8_t v = 0x10;
                for (int32_t i = 0; i < offset + rawLength; ++i) row.push_back(v++);
                row.insert(row.end(), static_cast<size_t>(repeatLength), 0xF0);
                for (int32_t i = 0; i < 5; ++i) row.push_back(static_cast<uint8_t>(0x01 + i));
                ASSERT_EQ(Encode(row, 1), ReferenceEncode(row, 1))
                    << "offset " << offset << " raw " << rawLength << " repeat " << repeatLength;
            }
        }
    }
}

// A row wider than a Targa header describes is encoded by comparing pixels instead, with
// the same packets.
TEST(RleOneBytePixels, MatchTheReferenceBeyondTheWidestHeaderRow) {
    std::mt19937 rng(3);
    Bytes row(70000);
    for (uint8_t& b : row) b = static_cast<uint8_t>(rng() % 3);
    std::fill(row.begin() + 65530, row.begin() + 65600, 0x40);
    EXPECT_EQ(Encode(row, 1), ReferenceEncode(row, 1));
}

// Compares the two counting functions with plain pixel-by-pixel loops at the four pixel sizes. The
// counts are compared without the 128 limit. The seed is fixed, so a failing row comes up again on
// the next run.
TEST(RleCounting, CountsMatchPixelValueComparison) {
    std::mt19937 rng(7);
    for (int32_t bpp = 1; bpp <= 4; ++bpp) {
        for (int trial = 0; trial < 200; ++trial) {
            // Gives 1 to 300 pixels, so the one-pixel row with its special raw count can occur as
            // well as rows longer than a packet.
            const int32_t n = 1 + static_cast<int32_t>(rng() % 300);
            Bytes row(static_cast<size_t>(n * bpp));
            // Few distinct values, differing in one byte only, so runs and near-runs occur.
            for (int32_t i = 0; i < n; ++i) {
                const uint8_t v = static_cast<uint8_t>(rng() % 3);
                for (int32_t b = 0; b < bpp; ++b) row[static_cast<size_t>(i * bpp + b)] = 0x40;
                // Picks which byte of the pixel gets the value. With 3 bytes per pixel, pixel 2
                // occupies bytes 6 to 8, so a comparison that skips one byte position would count
                // a run too long.
                const size_t at = static_cast<size_t>(i * bpp) + rng() % static_cast<uint32_t>(bpp);
                row[at] = v;
            }
            const uint8_t* p = row.data();
            int32_t raw = 0;
            // A lone pixel counts as a raw run of 1. In longer rows the raw count stops at n - 1
            // at the latest, since the last pixel has no successor.
            if (n == 1) {
                raw = 1;
            } else {
                while (raw < n - 1 &&
                       PixelValue(p + raw * bpp, bpp) != PixelValue(p + (raw + 1) * bpp, bpp)) {
                    ++raw;
                }
            }
            int32_t rep = 1;
            while (rep < n && PixelValue(p + rep * bpp, bpp) == PixelValue(p, bpp)) ++rep;
            ASSERT_EQ(CountRawRun(p, bpp, n), raw) << "bpp " << bpp << " n " << n;
            ASSERT_EQ(CountRepeatRun(p, bpp, n), rep) << "bpp " << bpp << " n " << n;
        }
    }
}

// The run counts need no more than different pixels giving different values; this test is what
// fixes the byte order as well. At 3 bytes, 01 02 03 gives 0x010203, with nothing taken from the
// fourth byte.
TEST(RleCounting, PixelValueTakesFirstByteAsMostSignificant) {
    const uint8_t pixel[4] = {0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(PixelValue(pixel, 1), 0x01u);
    EXPECT_EQ(PixelValue(pixel, 3), 0x010203u);
    EXPECT_EQ(PixelValue(pixel, 4), 0x01020304u);
}

// --- decoder ---------------------------------------------------------------------------

class RleDecodeTest : public ::testing::Test {
protected:
    void SetUp() override { file.InitForInstance(&allocator); }

    // Puts a file object into the state in which rows can be read, without parsing a header. The
    // height is a fixed 4 and does not limit the tests: the random packet test decodes 6 rows
    // after the same call.
    void Prepare(CTargaFile& f, refhost::MemoryStream& s, int16_t width, int32_t bpp) {
        f.SetStream(&s);
        f.width = width;
        f.height = 4;
        f.pixelBits = PixelBitsFor(bpp);
        f.imageKind = bpp == 1 ? kTargaKind_RleMapped : kTargaKind_RleTrueColor;
        // Clearing both flags is what drops a packet carried over from an earlier image.
        // pendingCount is left as it was, so a decoder must not look at it while both flags are 0.
        f.pendingRun = 0;  // what reading a header does
        f.pendingRaw = 0;
    }

    // Decodes one row into a buffer with guard bytes after it, which must stay untouched.
    VosResult DecodeRow(CTargaFile& f, Bytes* row) {
        // The row size follows from the width and depth, so Prepare has to run before this.
        const size_t rowBytes = static_cast<size_t>(f.RowBytes());
        Bytes buffer(rowBytes + 16, 0xEE);
        const VosResult r = f.ReadRleRow(buffer.data());
        for (size_t i = rowBytes; i < buffer.size(); ++i) {
            EXPECT_EQ(buffer[i], 0xEE) << "decoder wrote past the row at " << i;
        }
        // The guard is cut off before the row is handed out. This happens on failure too, when the
        // row holds whatever was written before the decoder gave up, with 0xEE where nothing was.
        buffer.resize(rowBytes);
        *row = buffer;
        return r;
    }

    // Declared before the file because members are destroyed in reverse order: the allocator
    // outlives the object that was given a pointer to it.
    refhost::Allocator allocator;
    CTargaFile file;
};

struct CarryCase {
    const char* name;
    int16_t width;
    int32_t bytesPerPixel;
    Bytes data;
    std::vector<Bytes> rows;         // the rows decoded in file order
    // Where the stream must stand after the row. A raw packet is taken from the stream as a whole
    // even when the row needs just part of it, so a later row served from the carried pixels
    // leaves the position unchanged.
    std::vector<int32_t> positions;  // stream position after each row
};

// In raw_10_with_4_left, 0x85 gives 6 repeats and 0x09 a raw packet of 10. The first row uses 4 of
// those 10, yet the position is 2 + 1 + 10 = 13 since the rest waits in the file object. The
// second row takes the other 6 and then 0x83, 4 repeats, ending at 15.
const CarryCase kCarryCases[] = {
    // 128 repeats in a 100-pixel image: the whole first row and 28 pixels of the second.
    {"repeat_128_in_width_100",
     100,
     1,
     {0xFF, 0x55, 0xC7, 0x66},
     {Repeat(100, 0x55), Concat({Repeat(28, 0x55), Repeat(72, 0x66)})},
     {2, 4}},
    // A 10-pixel raw packet with 4 pixels of the row left: the next row starts with 6.
    {"raw_10_with_4_left",
     10,
     1,
     Concat({{0x85, 0xAA, 0x09}, Counting(10), {0x83, 0xBB}}),
     {Concat({Repeat(6, 0xAA), Counting(4)}), Concat({Counting(6, 4), Repeat(4, 0xBB)})},
     {13, 15}},
    // A repeat carried over two whole rows and into a third.
    {"repeat_spans_three_rows",
     3,
     1,
     {0x87, 0x11, 0x00, 0x22},
     {Repeat(3, 0x11), Repeat(3, 0x11), {0x11, 0x11, 0x22}},
     {2, 2, 4}},
    // A raw packet of 3-byte pixels carried over a whole row.
    {"raw_24bit_spans_rows",
     1,
     3,
     Concat({{0x02}, Counting(9)}),
     {Counting(3), Counting(3, 3), Counting(3, 6)},
     {10, 10, 10}},
    // A carried packet that ends exactly at the end of the next row.
    {"repeat_ends_with_row",
     4,
     2,
     {0x85, 0x01, 0x02, 0x81, 0x03, 0x04},
     {{1, 2, 1, 2, 1, 2, 1, 2}, {1, 2, 1, 2, 3, 4, 3, 4}},
     {3, 6}},
    // 32-bit raw packet of 128 pixels (512 bytes, one request) split over two rows.
    {"raw_512_bytes",
     100,
     4,
     Concat({{0x7F}, Counting(512), {0xC7, 9, 9, 9, 9}}),
     {Counting(400), Concat({Counting(112, 144), Repeat(288, 9)})},
     {513, 518}},
};

// Takes the parameter through WithParamInterface because RleDecodeTest already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class RleCarryTest : public RleDecodeTest, public ::testing::WithParamInterface<CarryCase> {};

// One file object decodes the rows in order, because the unfinished packet is kept in it between
// calls. The position is checked after each row, as a wrong hand-back would make the next row
// start at a wrong header.
TEST_P(RleCarryTest, DecodesRowsInFileOrder) {
    const CarryCase& c = GetParam();
    refhost::MemoryStream stream(c.data);
    Prepare(file, stream, c.width, c.bytesPerPixel);
    for (size_t i = 0; i < c.rows.size(); ++i) {
        Bytes row;
        ASSERT_EQ(DecodeRow(file, &row), kVosResult_Ok) << "row " << i;
        EXPECT_EQ(row, c.rows[i]) << "row " << i;
        // The read-ahead is handed back: the stream stands after the last byte used.
        EXPECT_EQ(stream.Position(), c.positions[i]) << "row " << i;
    }
    // The file object still exists here, so neither SetStream nor ReadRleRow leaves a reference
    // behind. The stream is a local that goes away before the fixture's file does.
    EXPECT_EQ(stream.RefCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Packets,
                         RleCarryTest,
                         ::testing::ValuesIn(kCarryCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Random packet streams, short and long packets of both kinds running across row ends,
// decoded row by row and compared with the packets expanded pixel by pixel. The rows'
// ends fall everywhere inside packets and the read-ahead buffer is refilled many times.
TEST_F(RleDecodeTest, RandomPacketsDecodeAsExpandedPixelByPixel) {
    std::mt19937 rng(77);
    constexpr int16_t kRows = 6;
    for (const int32_t bpp : {1, 2, 3, 4}) {
        for (const int w : {1, 2, 3, 7, 8, 9, 25, 127, 300}) {
            const int16_t width = static_cast<int16_t>(w);
            const size_t pixelBytes = static_cast<size_t>(bpp);
            Bytes data;
            Bytes expanded;
            // Packets are drawn for the image as a whole, not per row, which is what lets them run
            // across row ends.
            int32_t left = width * kRows;
            while (left > 0) {
                // About one packet in four may have up to 128 pixels and the others have up to 12,
                // so both long carries and many packets within a row turn up. The last one is cut
                // to what is left, so the packets end exactly with the image.
                const int32_t wanted =
                    static_cast<int32_t>(rng() % 4 == 0 ? 1 + rng() % 128 : 1 + rng() % 12);
                const int32_t n = wanted < left ? wanted : left;
                const bool repeat = rng() % 2 == 0;
                data.push_back(static_cast<uint8_t>((n - 1) | (repeat ? 0x80 : 0)));
                // A repeat packet stores one pixel and a raw packet stores n of them.
                Bytes values(repeat ? pixelBytes : pixelBytes * static_cast<size_t>(n));
                for (uint8_t& b : values) b = static_cast<uint8_t>(rng());
                data.insert(data.end(), values.begin(), values.end());
                for (int32_t i = 0; i < n; ++i) {
                    // For a repeat the same stored pixel is copied n times; for raw, pixel i
                    // starts at i * pixelBytes.
                    const size_t at = repeat ? 0 : static_cast<size_t>(i) * pixelBytes;
                    expanded.insert(expanded.end(), values.begin() + static_cast<long>(at),
                                    values.begin() + static_cast<long>(at + pixelBytes));
                }
                left -= n;
            }

            // A fresh object for each depth and width, so that a carried packet from one
            // combination cannot reach the next.
            CTargaFile f;
            f.InitForInstance(&allocator);
            refhost::MemoryStream stream(data);
            Prepare(f, stream, width, bpp);
            const size_t rowBytes = static_cast<size_t>(width) * pixelBytes;
            for (size_t r = 0; r < kRows; ++r) {
                Bytes row;
                ASSERT_EQ(DecodeRow(f, &row), kVosResult_Ok) << "bpp " << bpp << " row " << r;
                const auto from = expanded.begin() + static_cast<long>(r * rowBytes);
                ASSERT_EQ(row, Bytes(from, from + static_cast<long>(rowBytes)))
                    << "bpp " << bpp << " width " << width << " row " << r;
            }
            // The data was built to fill six rows exactly, so the last row must use up the stream
            // and leave no packet pending.
            EXPECT_EQ(stream.Position(), static_cast<int32_t>(data.size()));
            EXPECT_EQ(f.pendingRun | f.pendingRaw, 0);
        }
    }
}

// 0xFF announces 128 repeats and the row takes 100, which leaves 128 - 100 = 28 to carry. One flag
// tells which kind of packet is pending; the count alone would not.
TEST_F(RleDecodeTest, CarriedRepeatKeepsStateBetweenRows) {
    refhost::MemoryStream stream(Bytes{0xFF, 0x55});
    Prepare(file, stream, 100, 1);
    Bytes row;
    ASSERT_EQ(DecodeRow(file, &row), kVosResult_Ok);
    EXPECT_EQ(file.pendingRun, 1);
    EXPECT_EQ(file.pendingRaw, 0);
    EXPECT_EQ(file.pendingCount, 28);
}

TEST_F(RleDecodeTest, ReadsAheadWithOneRequestPerRow) {
    Bytes data;
    for (int i = 0; i < 50; ++i) data.insert(data.end(), {0x00, static_cast<uint8_t>(i)});
    refhost::MemoryStream stream(data);
    stream.RecordCalls(true);
    Prepare(file, stream, 50, 1);
    Bytes row;
    ASSERT_EQ(DecodeRow(file, &row), kVosResult_Ok);
    EXPECT_EQ(row, Counting(50));
    EXPECT_EQ(stream.Calls(StreamOp::Read), 1);
    ASSERT_FALSE(stream.Log().empty());
    EXPECT_EQ(stream.Log().front().argument, kStreamBufferBytes);
    EXPECT_EQ(stream.Position(), 100);
}

struct FailureCase {
    const char* name;
    int16_t width;
    int32_t bytesPerPixel;
    Bytes data;
    // These rows must succeed first, which places the failure at a chosen point between two rows.
    int rowsBefore;  // rows that decode before the failing one
    VosResult expected;
};

// The code depends on how much the failing read delivered. Nothing at all gives
// kVosErr_EndOfStream, whether a header or a pixel was due and even with the row half filled. A
// part gives kVosErr_BadParam: header 0x05 asks for 6 bytes and finds 2, or 0x81 needs a 3-byte
// pixel and finds 2.
const FailureCase kFailureCases[] = {
    {"empty_stream", 4, 1, {}, 0, kVosErr_EndOfStream},
    {"ends_before_next_header", 2, 1, {0x81, 7}, 1, kVosErr_EndOfStream},
    {"ends_before_header_in_row", 4, 1, {0x81, 7}, 0, kVosErr_EndOfStream},
    {"ends_inside_raw_data", 6, 1, {0x05, 1, 2}, 0, kVosErr_BadParam},
    {"ends_inside_repeat_value", 2, 3, {0x81, 1, 2}, 0, kVosErr_BadParam},
    {"ends_inside_512_byte_raw", 128, 4, Concat({{0x7F}, Counting(300)}), 0, kVosErr_BadParam},
    {"ends_after_repeat_header", 2, 1, {0x81}, 0, kVosErr_EndOfStream},
};

class RleFailureTest : public RleDecodeTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RleFailureTest, EndsTheRowWithCode) {
    const FailureCase& c = GetParam();
    refhost::MemoryStream stream(c.data);
    Prepare(file, stream, c.width, c.bytesPerPixel);
    Bytes row;
    for (int i = 0; i < c.rowsBefore; ++i) ASSERT_EQ(DecodeRow(file, &row), kVosResult_Ok);
    EXPECT_EQ(DecodeRow(file, &row), c.expected);
    // The reference taken while reading has to be dropped on the failure path as well.
    EXPECT_EQ(stream.RefCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Truncated,
                         RleFailureTest,
                         ::testing::ValuesIn(kFailureCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(RleDecodeTest, PassesStreamFailureThrough) {
    refhost::MemoryStream stream(Bytes{0x81, 7});
    stream.FailCall(StreamOp::Read, 1, kHostFailure);
    Prepare(file, stream, 2, 1);
    Bytes row;
    EXPECT_EQ(DecodeRow(file, &row), kHostFailure);
}

// The row is decoded, but the stream cannot be put back to the row's end: the next row
// would start at the wrong byte, so the row fails.
TEST_F(RleDecodeTest, ReportsAStreamThatCannotBePutBack) {
    refhost::MemoryStream stream(Bytes{0x81, 7, 0x81, 8});
    stream.FailCall(StreamOp::SetPosition, 1, kHostFailure);
    Prepare(file, stream, 2, 1);
    Bytes row;
    EXPECT_EQ(DecodeRow(file, &row), kHostFailure);
}

// Width and depth are valid, so the missing stream is the one thing that can cause the refusal.
// Prepare is not used because it would set a stream.
TEST_F(RleDecodeTest, NoStreamIsRefused) {
    file.width = 2;
    file.pixelBits = 8;
    uint8_t row[2] = {};
    EXPECT_EQ(file.ReadRleRow(row), kVosErr_BadParam);
}

// A new image read into the same file object after one that ended with a carried packet
// decodes from its own first packet.
TEST_F(RleDecodeTest, NewImageStartsAfterCarriedPacket) {
    // 0x09 is a raw packet of 10 pixels; the row takes 4, so 6 stay pending when the next image
    // begins.
    refhost::MemoryStream first(Concat({{0x09}, Counting(10)}));
    Prepare(file, first, 4, 1);
    Bytes row;
    ASSERT_EQ(DecodeRow(file, &row), kVosResult_Ok);
    ASSERT_EQ(file.pendingRaw, 1);

    refhost::MemoryStream second(Bytes{0x83, 0x44});
    // If the pending flag survived this call, the row would start with the old pixels 4, 5, 6, 7
    // instead of 0x44.
    Prepare(file, second, 4, 1);
    ASSERT_EQ(DecodeRow(file, &row), kVosResult_Ok);
    EXPECT_EQ(row, Repeat(4, 0x44));
}

// Each file object carries its own raw packet: another object decoding a raw packet in
// between (another instance, on this or another thread) changes nothing of it.
TEST_F(RleDecodeTest, CarriedRawBelongsToItsOwnObject) {
    // The two streams hold the same packet shape with different values, 0 to 9 and 100 to 109. If
    // the objects shared one packet buffer, the second row of the first object would show values
    // from 104 on instead of 4 to 7.
    refhost::MemoryStream streamA(Concat({{0x09}, Counting(10)}));
    Prepare(file, streamA, 4, 1);
    Bytes row;
    ASSERT_EQ(DecodeRow(file, &row), kVosResult_Ok);
    ASSERT_EQ(file.pendingRaw, 1);

    CTargaFile other;
    other.InitForInstance(&allocator);
    refhost::MemoryStream streamB(Concat({{0x09}, Counting(10, 100)}));
    Prepare(other, streamB, 4, 1);
    ASSERT_EQ(DecodeRow(other, &row), kVosResult_Ok);
    EXPECT_EQ(row, Counting(4, 100));

    ASSERT_EQ(DecodeRow(file, &row), kVosResult_Ok);
    EXPECT_EQ(row, Counting(4, 4));
    ASSERT_EQ(DecodeRow(other, &row), kVosResult_Ok);
    EXPECT_EQ(row, Counting(4, 104));
}

// A carried count larger than the packet buffer still holds (state a decoder never
// leaves, set here by hand) must not read past the buffer.
TEST_F(RleDecodeTest, CarriedRawNeverReadsPastPacketBuffer) {
    refhost::MemoryStream stream(Concat({{0x7F}, Counting(128)}));
    Prepare(file, stream, 100, 1);
    Bytes row;
    ASSERT_EQ(DecodeRow(file, &row), kVosResult_Ok);
    ASSERT_EQ(file.pendingRaw, 1);
    // 100 of the 128 raw bytes were used, so 28 remain from offset 100 on.
    ASSERT_EQ(file.pendingRawOffset, 100);
    // Offset 100 plus 500 reaches 600, beyond even the largest raw packet of 128 four-byte pixels,
    // 512 bytes. The decoder must check the carried count against the buffer before copying and
    // fail with kVosErr_BadParam.
    file.pendingCount = 500;
    EXPECT_EQ(DecodeRow(file, &row), kVosErr_BadParam);
}

// --- row writer ------------------------------------------------------------------------

class RleWriteTest : public ::testing::Test {
protected:
    void SetUp() override {
        allocator.RecordCalls(true);
        file.InitForInstance(&allocator);
        file.BeginWriting(&stream, 6, 1, kTargaKind_RleMapped, 8);
    }
    void TearDown() override { EXPECT_EQ(allocator.LiveBlocks(), 0); }

    refhost::Allocator allocator;
    refhost::MemoryStream stream;
    CTargaFile file;
    // Encodes to 8 bytes in four packets, the number the size checks below are based on.
    const Bytes row = {1, 2, 2, 3, 4, 4};
};

// The packets are gathered in one allocated buffer and written together. The buffer has the
// worst-case size of twice the row, 2 * 6 = 12 bytes, though 8 are used.
TEST_F(RleWriteTest, WritesEncodedRowWithOneWrite) {
    ASSERT_EQ(file.WriteRleRow(row.data()), kVosResult_Ok);
    EXPECT_EQ(stream.Bytes(), (Bytes{0x00, 1, 0x81, 2, 0x00, 3, 0x81, 4}));
    EXPECT_EQ(stream.Calls(StreamOp::Write), 1);
    EXPECT_EQ(stream.Calls(StreamOp::SetPosition), 0);
    ASSERT_EQ(allocator.AllocSizes().size(), 1u);
    EXPECT_EQ(allocator.AllocSizes()[0], 12u);
}

// The second row must follow the first, 8 + 8 = 16 bytes. Had the writer moved back to the start,
// 8 bytes would be left.
TEST_F(RleWriteTest, AppendsAtCurrentPosition) {
    ASSERT_EQ(file.WriteRleRow(row.data()), kVosResult_Ok);
    ASSERT_EQ(file.WriteRleRow(row.data()), kVosResult_Ok);
    EXPECT_EQ(stream.Bytes().size(), 16u);
}

// The buffer is obtained before anything is written, so a failed allocation leaves the stream
// untouched. The planted failure covers the first allocation, and the second attempt succeeds.
TEST_F(RleWriteTest, NoOutputBufferGivesOutOfMem) {
    allocator.FailAllocCall(1);
    EXPECT_EQ(file.WriteRleRow(row.data()), kVosErr_OutOfMem);
    EXPECT_EQ(stream.Calls(StreamOp::Write), 0);
    // The object stays usable.
    EXPECT_EQ(file.WriteRleRow(row.data()), kVosResult_Ok);
    EXPECT_EQ(stream.Bytes().size(), 8u);
}

// The second half of the name is checked in TearDown, which expects no live blocks after the
// failed write.
TEST_F(RleWriteTest, FailingWritePassesCodeAndFreesBuffer) {
    stream.FailCall(StreamOp::Write, 1, kHostFailure);
    EXPECT_EQ(file.WriteRleRow(row.data()), kHostFailure);
}

// The stream takes 5 of the 8 bytes. The writer has to compare the count with what it asked for,
// since a row cut off inside a packet cannot be decoded.
TEST_F(RleWriteTest, ShortWriteGivesBadParam) {
    stream.ShortCount(StreamOp::Write, 1, 5);
    EXPECT_EQ(file.WriteRleRow(row.data()), kVosErr_BadParam);
}

// --- round trip ------------------------------------------------------------------------

struct RoundTripCase {
    const char* name;
    int32_t bytesPerPixel;
};

const RoundTripCase kRoundTripCases[] = {
    {"depth8", 1}, {"depth16", 2}, {"depth24", 3}, {"depth32", 4}};

class RleRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

// Rows of random pixels, of equal pixels and of few distinct values (many short runs),
// encoded by WriteRleRow one after another and decoded again by ReadRleRow.
TEST_P(RleRoundTripTest, DecodesWhatWasEncoded) {
    const int32_t bpp = GetParam().bytesPerPixel;
    std::mt19937 rng(static_cast<uint32_t>(1234 + bpp));
    // These widths lie around one and two full packets. In an equal row, 128 pixels fit one repeat
    // packet, while 129 need a second packet for the single pixel left over.
    std::vector<int16_t> widths = {1, 127, 128, 129, 255, 256, 257};
    for (int i = 0; i < 12; ++i) widths.push_back(static_cast<int16_t>(1 + rng() % 700));
    refhost::Allocator allocator;
    for (const int16_t width : widths) {
        for (int pattern = 0; pattern < 3; ++pattern) {
            const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(bpp);
            std::vector<Bytes> rows(3, Bytes(rowBytes));
            for (Bytes& r : rows) {
                for (size_t b = 0; b < rowBytes; ++b) {
                    // Pattern 0 gives mostly raw packets, pattern 1 nothing but repeats apart from
                    // a single left-over pixel, and pattern 2, with bytes of 0 or 1, many short
                    // runs of both kinds.
                    r[b] = pattern == 0   ? static_cast<uint8_t>(rng())
                           : pattern == 1 ? static_cast<uint8_t>(0x5A)
                                          : static_cast<uint8_t>(rng() % 2);
                }
            }
            CTargaFile file;
            file.InitForInstance(&allocator);
            refhost::MemoryStream stream;
            file.BeginWriting(&stream, width, 3, kTargaKind_RleTrueColor, PixelBitsFor(bpp));
            for (const Bytes& r : rows) ASSERT_EQ(file.WriteRleRow(r.data()), kVosResult_Ok);

            refhost::MemoryStream readBack(stream.Bytes());
            // The object that wrote the rows now reads them, keeping the width and depth from
            // BeginWriting. No header is read here, so the two pending flags are cleared by hand.
            file.SetStream(&readBack);
            file.pendingRun = 0;
            file.pendingRaw = 0;
            for (size_t i = 0; i < rows.size(); ++i) {
                Bytes decoded(rowBytes, 0);
                ASSERT_EQ(file.ReadRleRow(decoded.data()), kVosResult_Ok);
                ASSERT_EQ(decoded, rows[i]) << "width " << width << " pattern " << pattern;
            }
            // Rows are encoded one at a time, so a packet ends with its row: the last row must use
            // up the stream exactly and leave nothing pending.
            EXPECT_EQ(readBack.Position(), static_cast<int32_t>(stream.Bytes().size()));
            EXPECT_EQ(file.pendingRun | file.pendingRaw, 0);
        }
    }
    // The file objects are gone by now, so a block still live was lost by the write or the read
    // path.
    EXPECT_EQ(allocator.LiveBlocks(), 0);
}

// Rows encoded by the oracle and decoded again, compared with the encoder's own output.
TEST_P(RleRoundTripTest, EncoderMatchesReferenceOnRandomRows) {
    const int32_t bpp = GetParam().bytesPerPixel;
    std::mt19937 rng(static_cast<uint32_t>(99 + bpp));
    for (int trial = 0; trial < 100; ++trial) {
        const size_t n = 1 + rng() % 400;
        Bytes row(n * static_cast<size_t>(bpp));
        // Gives 1 to 4 distinct byte values. With 1 the whole row is zeros and becomes one long
        // repeat, with up to 400 pixels exceeding the packet limit several times; with 4 the runs
        // are short and mixed.
        const uint32_t alphabet = 1 + rng() % 4;
        for (uint8_t& b : row) b = static_cast<uint8_t>(rng() % alphabet);
        ASSERT_EQ(Encode(row, bpp), ReferenceEncode(row, bpp)) << "trial " << trial;
    }
}

INSTANTIATE_TEST_SUITE_P(Depths,
                         RleRoundTripTest,
                         ::testing::ValuesIn(kRoundTripCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- files written by other programs ---------------------------------------------------

struct CorpusImage {
    Bytes bytes;
    int16_t width = 0;
    int16_t height = 0;
    uint8_t pixelBits = 0;
    int32_t dataOffset = 0;  // first byte of the image data
};

// Reads a whole file and takes from its header just what the row tests need. A file that cannot be
// opened gives empty bytes and zero sizes instead of an error, so callers have to check the
// result.
CorpusImage LoadCorpus(const std::string& relativePath) {
    CorpusImage image;
    std::ifstream in(std::string(TARGA_CORPUS_DIR) + "/" + relativePath, std::ios::binary);
    image.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The header takes 18 bytes, and the fields read below lie within it.
    if (image.bytes.size() < 18) return image;
    const uint8_t* h = image.bytes.data();
    image.width = static_cast<int16_t>(LoadLe16(h + 12));
    image.height = static_cast<int16_t>(LoadLe16(h + 14));
    image.pixelBits = h[16];
    // The image data follows the header, an id field of h[0] bytes and the colour map. A map entry
    // is rounded up to whole bytes: 15 bits take (15 + 7) / 8 = 2. With no id and 256 entries of
    // 24 bits the offset is 18 + 0 + 256 * 3 = 786.
    image.dataOffset = 18 + h[0] + LoadLe16(h + 5) * ((h[7] + 7) / 8);
    return image;
}

struct CorpusCase {
    const char* name;
    const char* rleFile;
    const char* rawFile;  // the same pixels uncompressed, or null
    int32_t dataEnd;      // where the image data ends, or -1 when not known
};

const CorpusCase kCorpusCases[] = {
    {"truevision_grey8", "truevision/cbw8.tga", "truevision/ubw8.tga", -1},
    {"truevision_mapped8", "truevision/ccm8.tga", "truevision/ucm8.tga", -1},
    {"truevision_16", "truevision/ctc16.tga", "truevision/utc16.tga", -1},
    {"truevision_24", "truevision/ctc24.tga", "truevision/utc24.tga", -1},
    {"truevision_32", "truevision/ctc32.tga", "truevision/utc32.tga", -1},
    // Packets that cross rows: 3 repeat and 65 raw in one, one raw in the other.
    {"packets_cross_rows_32", "misc/bottom_left.tga", nullptr, 10746},
    // Its last pixel byte is also the first byte of the footer that follows.
    {"raw_packet_crosses_row", "misc/cross_scan_line.tga", nullptr, 24},
};

class RleCorpusTest : public ::testing::TestWithParam<CorpusCase> {};

// Decodes image data from real files row by row. Where an uncompressed twin exists, the pixels are
// compared with it; otherwise the checks are that each row decodes, that no packet is left over
// and, where known, that the data ends at the right byte.
TEST_P(RleCorpusTest, DecodesEveryRow) {
    TARGA_REQUIRE_CORPUS();
    const CorpusCase& c = GetParam();
    const CorpusImage rle = LoadCorpus(c.rleFile);
    ASSERT_GT(rle.bytes.size(), 18u) << c.rleFile;
    refhost::Allocator allocator;
    CTargaFile file;
    file.InitForInstance(&allocator);
    refhost::MemoryStream stream(rle.bytes);
    // The header is not read through CTargaFile, so the stream is placed at the image data and the
    // size fields are filled by hand. The pending flags are not touched, so this relies on a newly
    // initialised object having no carried packet.
    ASSERT_EQ(stream.SetPosition(rle.dataOffset), kVosResult_Ok);
    file.SetStream(&stream);
    file.width = rle.width;
    file.height = rle.height;
    file.pixelBits = rle.pixelBits;
    const size_t rowBytes = static_cast<size_t>(file.RowBytes());

    CorpusImage raw;
    if (c.rawFile != nullptr) {
        raw = LoadCorpus(c.rawFile);
        // Makes sure that the row ranges taken from the raw file below stay inside its bytes. A
        // file that could not be opened has zero sizes and gets past this line, but then fails the
        // width comparison.
        ASSERT_GE(raw.bytes.size(),
                  static_cast<size_t>(raw.dataOffset) + rowBytes * static_cast<size_t>(raw.height));
        ASSERT_EQ(raw.width, rle.width);
        ASSERT_EQ(raw.height, rle.height);
    }
    // Rows are compared in the order they are stored, without regard to top or bottom origin, so
    // the two files of a pair must store their rows in the same order.
    for (int32_t row = 0; row < rle.height; ++row) {
        Bytes decoded(rowBytes);
        ASSERT_EQ(file.ReadRleRow(decoded.data()), kVosResult_Ok) << "stored row " << row;
        if (c.rawFile != nullptr) {
            const auto start =
                raw.bytes.begin() + raw.dataOffset + static_cast<std::ptrdiff_t>(rowBytes) * row;
            ASSERT_EQ(decoded, Bytes(start, start + static_cast<std::ptrdiff_t>(rowBytes)))
                << "stored row " << row;
        }
    }
    EXPECT_EQ(file.pendingRun | file.pendingRaw, 0);
    if (c.dataEnd >= 0) {
        // Further data may follow the image, so this shows that the bytes read ahead after the
        // last packet were handed back to the stream.
        EXPECT_EQ(stream.Position(), c.dataEnd);
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus,
                         RleCorpusTest,
                         ::testing::ValuesIn(kCorpusCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
