// The Targa file object: initialisation over uncleared memory, set-up for writing, the
// colour map operations (with allocator failures and the first-entry index), the offsets
// of uncompressed rows and the row kernels each image keeps.
#include "targa/targa_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "pixels/row_kernels.h"
#include "pixels/row_kernels_internal.h"
#include "refhost/allocator.h"
#include "refhost/stream.h"
#include "tests/support/targa_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;
using refhost::StreamOp;

// Injected as the result of a stream call and expected back unchanged, so a failure that the file
// object replaced with a code of its own would show.
constexpr VosResult kHostFailure = static_cast<VosResult>(0x80047777u);

// Gives each test a freshly initialised file object on a counting allocator, and ends each with a
// check that all blocks came back. GoogleTest runs TearDown after a failed ASSERT too, so the
// check covers tests that stop early.
class TargaFileTest : public ::testing::Test {
protected:
    void SetUp() override { file.InitForInstance(&allocator); }
    void TearDown() override {
        // Tests may end with a map still in place. It has to go before the count below, or that
        // map would be reported as a leak.
        file.ReleaseColorMap();
        EXPECT_EQ(allocator.LiveBlocks(), 0);
        EXPECT_EQ(allocator.BadFrees(), 0);
    }

    // Gives the file object a colour map as header reading leaves it.
    void LoadColorMap(const Bytes& mapBytes,
                      int32_t entryCount,
                      uint8_t entryBits,
                      uint16_t first) {
        // A test may load several maps in turn. Without this release the pointer to the earlier
        // block would be overwritten, and TearDown would find that block still live.
        file.ReleaseColorMap();
        // The buffer comes from the fixture's allocator because ReleaseColorMap gives it back
        // there; memory from elsewhere would upset the block counts.
        file.colorMap =
            static_cast<uint8_t*>(allocator.Alloc(static_cast<uint32_t>(mapBytes.size())));
        std::memcpy(file.colorMap, mapBytes.data(), mapBytes.size());
        file.colorMapEntries = entryCount;
        file.colorMapLength = static_cast<uint16_t>(entryCount);
        file.colorMapEntryBits = entryBits;
        file.colorMapFirst = first;
    }

    // Reads four bytes an entry whatever colorMapEntryBits says, so it suits maps made by
    // MakeDefaultColorMap or ColorMapFromHost. After LoadColorMap with three 24-bit entries it
    // would read 12 bytes from a 9-byte block.
    Bytes MapBytes() const {
        const size_t n = static_cast<size_t>(file.colorMapEntries) * 4;
        return Bytes(file.colorMap, file.colorMap + n);
    }

    // Declared before `file`, which keeps a pointer to it: members are destroyed in reverse order,
    // so the allocator outlives the file object.
    refhost::Allocator allocator;
    CTargaFile file;
};

TEST(TargaFileInit, AssignsEveryFieldOverUnclearedMemory) {
    refhost::Allocator allocator;
    alignas(CTargaFile) unsigned char storage[sizeof(CTargaFile)];
    // A nonzero fill makes a field that initialisation forgets read as 0xCD bytes, where memory
    // that happened to be zero would let the test pass.
    std::memset(storage, 0xCD, sizeof(storage));
    // Written without parentheses on purpose: `CTargaFile()` would zero the storage first if the
    // class has no constructor of its own, and the fill would be lost.
    CTargaFile* file = new (storage) CTargaFile;
    file->InitForInstance(&allocator);
    EXPECT_EQ(file->stream, nullptr);
    EXPECT_EQ(file->width, 0);
    EXPECT_EQ(file->height, 0);
    EXPECT_EQ(file->colorMapEntries, 0);
    EXPECT_EQ(file->idLength, 0);
    // ASSERT stops at the first wrong byte; EXPECT would report each byte of the array.
    for (const uint8_t b : file->idField) ASSERT_EQ(b, 0);
    EXPECT_EQ(file->colorMap, nullptr);
    EXPECT_EQ(file->imageKind, 0);
    EXPECT_EQ(file->colorMapFirst, 0);
    EXPECT_EQ(file->colorMapLength, 0);
    EXPECT_EQ(file->colorMapEntryBits, 0);
    EXPECT_EQ(file->pixelBits, 0);
    EXPECT_EQ(file->attributeBits, 0);
    EXPECT_EQ(file->nextRow, 0);
    EXPECT_EQ(file->pendingRaw, 0);
    EXPECT_EQ(file->pendingRun, 0);
    EXPECT_EQ(file->pendingCount, 0);
    for (const uint8_t b : file->packetBuffer) ASSERT_EQ(b, 0);
    EXPECT_EQ(file->allocator, &allocator);
    EXPECT_EQ(file->imageOrigin, 0);
    EXPECT_EQ(file->rleRowIndex, nullptr);
    // Addresses are compared: the object refers to the process's table and holds no copy of it.
    EXPECT_EQ(file->rowKernels, &RowKernelsInUse());
    // Releasing a colour map that was never built frees nothing.
    file->ReleaseColorMap();
    EXPECT_EQ(allocator.FreeCalls(), 0);
}

// --- set-up for writing ----------------------------------------------------------------

struct SetupCase {
    const char* name;
    int32_t kind;
    // What the caller passes to BeginWriting; `pixelBits` is what the object must store. They
    // differ for the two mapped kinds, where 24 goes in and 8 is kept.
    uint8_t depth;
    uint8_t pixelBits;
};

const SetupCase kSetupCases[] = {
    {"mapped_forces_8", kTargaKind_Mapped, 24, 8},
    {"rle_mapped_forces_8", kTargaKind_RleMapped, 24, 8},
    {"truecolor_16", kTargaKind_TrueColor, 16, 16},
    {"truecolor_24", kTargaKind_TrueColor, 24, 24},
    {"rle_truecolor_32", kTargaKind_RleTrueColor, 32, 32},
};

// Takes the parameter through WithParamInterface because the fixture already derives from
// ::testing::Test; TestWithParam would bring in a second Test base.
class SetupForWritingTest : public TargaFileTest,
                            public ::testing::WithParamInterface<SetupCase> {};

TEST_P(SetupForWritingTest, StoresImageAndDepth) {
    const SetupCase& c = GetParam();
    // Gives BeginWriting something to clear: 256 entries and one live block, both of which must be
    // gone afterwards.
    ASSERT_EQ(file.MakeDefaultColorMap(), kVosResult_Ok);
    file.idLength = 9;  // left from an import
    refhost::MemoryStream stream;
    file.BeginWriting(&stream, 640, 480, c.kind, c.depth);
    EXPECT_EQ(file.stream, &stream);
    EXPECT_EQ(file.width, 640);
    EXPECT_EQ(file.height, 480);
    EXPECT_EQ(file.imageKind, c.kind);
    EXPECT_EQ(file.pixelBits, c.pixelBits);
    EXPECT_EQ(file.idLength, 0);
    EXPECT_EQ(file.colorMapEntries, 0);
    // The earlier image's colour map went back to the allocator.
    EXPECT_EQ(file.colorMap, nullptr);
    EXPECT_EQ(allocator.LiveBlocks(), 0);
}

// GoogleTest puts the case's name into the test's name, so names within a table must be unique and
// use only letters, digits and underscores. The same holds for the other tables here.
INSTANTIATE_TEST_SUITE_P(Kinds,
                         SetupForWritingTest,
                         ::testing::ValuesIn(kSetupCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(TargaFileTest, SetStreamStoresStream) {
    refhost::MemoryStream stream;
    EXPECT_EQ(file.SetStream(&stream), kVosResult_Ok);
    EXPECT_EQ(file.stream, &stream);
    EXPECT_EQ(stream.RefCount(), 0u);  // borrowed
}

// --- colour maps from the host ---------------------------------------------------------

struct DefaultEntryCase {
    const char* name;
    int index;
    Bytes entry;
};

// The index is read as three bits of red, three of green and two of blue, and each channel is
// widened by repeating its bits. For 0x25 (001 001 01) red and green become 00100100 = 0x24 and
// blue becomes 01010101 = 0x55. Entries are stored blue, green, red, alpha, which gives 55 24 24
// FF.
const DefaultEntryCase kDefaultEntries[] = {
    {"black", 0x00, {0x00, 0x00, 0x00, 0xFF}}, {"blue", 0x03, {0xFF, 0x00, 0x00, 0xFF}},
    {"green", 0x1C, {0x00, 0xFF, 0x00, 0xFF}}, {"red", 0xE0, {0x00, 0x00, 0xFF, 0xFF}},
    {"dark", 0x25, {0x55, 0x24, 0x24, 0xFF}},  {"mid", 0x92, {0xAA, 0x92, 0x92, 0xFF}},
    {"white", 0xFF, {0xFF, 0xFF, 0xFF, 0xFF}},
};

class DefaultColorMapTest : public TargaFileTest,
                            public ::testing::WithParamInterface<DefaultEntryCase> {};

TEST_P(DefaultColorMapTest, EntryHoldsExpandedChannels) {
    const DefaultEntryCase& c = GetParam();
    ASSERT_EQ(file.MakeDefaultColorMap(), kVosResult_Ok);
    // Must hold before the copy below: the last case, index 255, uses bytes 1020 to 1023 of the
    // map.
    ASSERT_EQ(file.colorMapEntries, 256);
    const Bytes map = MapBytes();
    const size_t at = static_cast<size_t>(c.index) * 4;
    EXPECT_EQ(Bytes(map.begin() + static_cast<std::ptrdiff_t>(at),
                    map.begin() + static_cast<std::ptrdiff_t>(at + 4)),
              c.entry);
}

INSTANTIATE_TEST_SUITE_P(Entries,
                         DefaultColorMapTest,
                         ::testing::ValuesIn(kDefaultEntries),
                         [](const auto& p) { return std::string(p.param.name); });

// Two builds in a row must leave one block, so the second has to free the first. Its size is 256
// entries of 4 bytes.
TEST_F(TargaFileTest, DefaultColorMapTakesOneBlockOf1024) {
    ASSERT_EQ(file.MakeDefaultColorMap(), kVosResult_Ok);
    ASSERT_EQ(file.MakeDefaultColorMap(), kVosResult_Ok);  // replaces the first
    EXPECT_EQ(allocator.LiveBlocks(), 1);
    EXPECT_EQ(allocator.BlockSize(file.colorMap), 1024u);
}

TEST_F(TargaFileTest, DefaultColorMapWithoutMemory) {
    ASSERT_EQ(file.MakeDefaultColorMap(), kVosResult_Ok);
    // Call 1 was the map built above, so this refuses the request made by the rebuild. The refusal
    // is for that one call; the build at the end of the test succeeds again.
    allocator.FailAllocCall(2);
    EXPECT_EQ(file.MakeDefaultColorMap(), kVosErr_OutOfMem);
    // A failed rebuild does not fall back to the earlier map: that one is gone too, and count and
    // pointer are cleared together so that no count stands without a buffer.
    EXPECT_EQ(file.colorMapEntries, 0);
    EXPECT_EQ(file.colorMap, nullptr);
    EXPECT_EQ(allocator.LiveBlocks(), 0);
    EXPECT_EQ(file.MakeDefaultColorMap(), kVosResult_Ok);  // still usable
    EXPECT_EQ(file.colorMapEntries, 256);
}

// Builds an indexed host format whose colours reveal their origin. Entry 3 has red 0x035A, green
// 0xFCA5 and blue 0x7703: the high bytes differ from the low ones, so taking the wrong half shows.
// The whole table is filled whatever `colorCount` is, so the cases with -5 or 300 are odd in the
// count alone.
PixelFormat HostColors(int32_t colorCount) {
    PixelFormat format;
    std::memset(&format, 0, sizeof(format));
    format.pixelKind = kPixelKind_Indexed;
    format.colorCount = colorCount;
    for (int32_t i = 0; i < kPixelFormatColorCount; ++i) {
        format.colors[i].red = static_cast<uint16_t>((i << 8) | 0x5A);
        format.colors[i].green = static_cast<uint16_t>(((i ^ 0xFF) << 8) | 0xA5);
        format.colors[i].blue = static_cast<uint16_t>(0x7700 | i);
    }
    return format;
}

TEST_F(TargaFileTest, ColorMapFromHostTakesHighBytes) {
    PixelFormat format = HostColors(2);
    // The low bytes are chosen against rounding: 0x12FF must give 0x12, where rounding to the
    // nearest would give 0x13.
    format.colors[1].red = 0x12FF;
    format.colors[1].green = 0xAB01;
    format.colors[1].blue = 0x0099;
    file.colorMapEntryBits = 24;  // left from an import: entries are 4 bytes regardless
    ASSERT_EQ(file.ColorMapFromHost(format), kVosResult_Ok);
    EXPECT_EQ(file.colorMapEntries, 2);
    // Two entries of 4 bytes; 6 would mean that the stale 24-bit entry size had been used.
    EXPECT_EQ(allocator.BlockSize(file.colorMap), 8u);
    // Blue, green, red, then alpha: host colours are opaque.
    EXPECT_EQ(MapBytes(), (Bytes{0x77, 0xFF, 0x00, 0xFF, 0x00, 0xAB, 0x12, 0xFF}));
}

struct HostCountCase {
    const char* name;
    int32_t colorCount;
    int32_t entries;
};

const HostCountCase kHostCounts[] = {
    {"none", 0, 0}, {"negative", -5, 0}, {"one", 1, 1}, {"all", 256, 256}, {"too_many", 300, 256},
};

class ColorMapFromHostCountTest : public TargaFileTest,
                                  public ::testing::WithParamInterface<HostCountCase> {};

TEST_P(ColorMapFromHostCountTest, TakesAtMost256) {
    const HostCountCase& c = GetParam();
    // With a map already present, a count of 0 or -5 must release it and still return success, not
    // merely skip the copy.
    ASSERT_EQ(file.MakeDefaultColorMap(), kVosResult_Ok);
    ASSERT_EQ(file.ColorMapFromHost(HostColors(c.colorCount)), kVosResult_Ok);
    EXPECT_EQ(file.colorMapEntries, c.entries);
    if (c.entries == 0) {
        EXPECT_EQ(file.colorMap, nullptr);
        EXPECT_EQ(allocator.LiveBlocks(), 0);
    } else {
        EXPECT_EQ(allocator.LiveBlocks(), 1);
        EXPECT_EQ(allocator.BlockSize(file.colorMap), static_cast<uint32_t>(4 * c.entries));
        const Bytes map = MapBytes();
        const size_t last = static_cast<size_t>(c.entries - 1) * 4;
        // HostColors puts the index into red's high byte, and red is the third byte of an entry.
        // With 256 entries `last` is 1020 and byte 1022 must be 255, so the table was copied up to
        // its end and no further.
        EXPECT_EQ(map[last + 2], static_cast<uint8_t>(c.entries - 1));  // red high byte
    }
}

INSTANTIATE_TEST_SUITE_P(Counts,
                         ColorMapFromHostCountTest,
                         ::testing::ValuesIn(kHostCounts),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(TargaFileTest, ColorMapFromHostWithoutMemory) {
    ASSERT_EQ(file.MakeDefaultColorMap(), kVosResult_Ok);
    allocator.FailAllocCall(2);
    EXPECT_EQ(file.ColorMapFromHost(HostColors(3)), kVosErr_OutOfMem);
    EXPECT_EQ(file.colorMapEntries, 0);
    EXPECT_EQ(file.colorMap, nullptr);
    EXPECT_EQ(allocator.LiveBlocks(), 0);
    EXPECT_EQ(file.ColorMapFromHost(HostColors(3)), kVosResult_Ok);
    EXPECT_EQ(file.colorMapEntries, 3);
}

// --- colour maps to the host -----------------------------------------------------------

struct ToHostMapCase {
    const char* name;
    uint8_t entryBits;
    uint16_t first;
    int32_t entryCount;
    int32_t filledFrom;  // first host entry filled
    int32_t filledCount;
    // One past the last host entry filled, not the number converted: two entries from index 10
    // give 12. It is 0 when nothing is filled.
    int32_t colorCount;  // the value returned
};

// Entry sizes round up to whole bytes, so 25 bits step by 4 and 17 bits by 3. A map that starts at
// 250 with 10 entries has room for 250 to 255, six of them. Starting at 256 or later leaves no
// room, and entries of 16 or 8 bits are not converted at all.
const ToHostMapCase kToHostMapCases[] = {
    {"bits24", 24, 0, 3, 0, 3, 3},
    {"bits32", 32, 0, 3, 0, 3, 3},
    {"bits25_stride4", 25, 0, 3, 0, 3, 3},
    {"bits17_stride3", 17, 0, 3, 0, 3, 3},
    {"full_256", 24, 0, 256, 0, 256, 256},
    {"longer_than_table", 32, 0, 300, 0, 256, 256},
    {"first_10", 24, 10, 2, 10, 2, 12},
    {"first_250_drops_past_255", 24, 250, 10, 250, 6, 256},
    {"first_255", 32, 255, 1, 255, 1, 256},
    {"first_256_fills_nothing", 24, 256, 4, 0, 0, 0},
    {"first_9000_fills_nothing", 24, 9000, 4, 0, 0, 0},
    {"bits16_not_converted", 16, 0, 4, 0, 0, 0},
    {"bits8_not_converted", 8, 0, 4, 0, 0, 0},
};

class ColorMapToHostTest : public TargaFileTest,
                           public ::testing::WithParamInterface<ToHostMapCase> {};

TEST_P(ColorMapToHostTest, FillsShiftedEntriesWithinTable) {
    const ToHostMapCase& c = GetParam();
    const int32_t entryBytes = (c.entryBits + 7) / 8;
    Bytes map(static_cast<size_t>(c.entryCount * entryBytes));
    // Gives neighbouring bytes different values, so a wrong step or swapped channels show. The
    // first 24-bit entry is 1, 14, 27, and since 13 is odd the values repeat only after 256 bytes.
    for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<uint8_t>(i * 13 + 1);
    LoadColorMap(map, c.entryCount, c.entryBits, c.first);

    PixelFormat format;
    std::memset(&format, 0, sizeof(format));
    // Cannot be mistaken for a converted channel: those are a byte times 257 and so have two equal
    // halves, while 0xC0 and 0xDE differ.
    constexpr uint16_t kUntouched = 0xC0DE;
    for (VosColor& color : format.colors) color = {kUntouched, kUntouched, kUntouched, kUntouched};

    EXPECT_EQ(file.ColorMapToHost(&format), c.colorCount);
    for (int32_t h = 0; h < kPixelFormatColorCount; ++h) {
        const VosColor& color = format.colors[h];
        // Turns a host index into an index in the file's map. For the case starting at 250, host
        // entry 252 comes from map entry 2, and host entries below 250 give a negative number and
        // must be untouched.
        const int32_t i = h - c.filledFrom;
        if (i >= 0 && i < c.filledCount) {
            const uint8_t* entry = map.data() + i * entryBytes;
            EXPECT_EQ(color.reserved, 0) << h;
            // Multiplying by 257 repeats the byte in both halves, so 27 (0x1B) becomes 0x1B1B and
            // 255 becomes 0xFFFF, the full 16-bit range.
            EXPECT_EQ(color.red, entry[2] * 257) << h;
            EXPECT_EQ(color.green, entry[1] * 257) << h;
            EXPECT_EQ(color.blue, entry[0] * 257) << h;
        } else {
            EXPECT_EQ(color.red, kUntouched) << h;
            EXPECT_EQ(color.reserved, kUntouched) << h;
        }
    }
    EXPECT_EQ(format.colorCount, 0);  // the caller stores the count
}

INSTANTIATE_TEST_SUITE_P(Maps,
                         ColorMapToHostTest,
                         ::testing::ValuesIn(kToHostMapCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(TargaFileTest, ColorMapToHostConvertsEntryBytes) {
    for (const uint8_t bits : {uint8_t{24}, uint8_t{32}}) {
        // Fixed bytes with literal results check the channel order without the formula used above.
        // The 32-bit entry's fourth byte, 0x40, must not reach a colour.
        LoadColorMap(bits == 24 ? Bytes{0x10, 0x20, 0x30} : Bytes{0x10, 0x20, 0x30, 0x40}, 1, bits,
                     0);
        PixelFormat format;
        std::memset(&format, 0, sizeof(format));
        ASSERT_EQ(file.ColorMapToHost(&format), 1);
        EXPECT_EQ(format.colors[0].red, 0x3030);
        EXPECT_EQ(format.colors[0].green, 0x2020);
        EXPECT_EQ(format.colors[0].blue, 0x1010);
    }
}

TEST_F(TargaFileTest, ColorMapToHostWithoutMap) {
    PixelFormat format;
    std::memset(&format, 0, sizeof(format));
    // A first index left without a map must not count: the result is 0, not 20.
    file.colorMapFirst = 20;
    EXPECT_EQ(file.ColorMapToHost(&format), 0);
    // A null target is tried only while there is no map to convert.
    EXPECT_EQ(file.ColorMapToHost(nullptr), 0);
}

// --- row offsets -----------------------------------------------------------------------

struct SeekCase {
    const char* name;
    int16_t width;
    int16_t height;
    uint8_t pixelBits;
    uint8_t idLength;
    int32_t mapEntries;
    uint8_t mapEntryBits;
    // Counted from the top of the image, while the file stores the bottom row first: with height
    // 4, row 3 is the first one stored.
    int32_t row;
    VosResult result;
    int32_t position;  // -1: SetPosition must not be called
};

// The expected position is 18 header bytes, the ID field, the colour map and then the rows stored
// earlier. For "top_row_last" that is 18 + 3 * 30 = 108; for "after_24bit_map" it is 18 + 16 * 3 +
// 1 * 10 = 76.
const SeekCase kSeekCases[] = {
    {"bottom_row_first", 10, 4, 24, 0, 0, 0, 3, kVosResult_Ok, 18},
    {"top_row_last", 10, 4, 24, 0, 0, 0, 0, kVosResult_Ok, 108},
    {"after_id_field", 10, 4, 24, 7, 0, 0, 3, kVosResult_Ok, 25},
    {"after_export_map", 10, 4, 8, 0, 256, 32, 3, kVosResult_Ok, 18 + 1024},
    {"after_24bit_map", 10, 4, 8, 0, 16, 24, 2, kVosResult_Ok, 18 + 48 + 10},
    {"row_height", 10, 4, 24, 0, 0, 0, 4, kVosErr_BadParam, -1},
    {"row_minus_one", 10, 4, 24, 0, 0, 0, -1, kVosErr_BadParam, -1},
    {"largest_image_bottom_row", 32767, 32767, 32, 0, 0, 0, 32766, kVosResult_Ok, 18},
    {"largest_image_top_row_overflows", 32767, 32767, 32, 0, 0, 0, 0, kVosErr_BadParam, -1},
    // 16384 rows of 131068 bytes after the header still fit a 32-bit offset; 16385 do not.
    {"last_row_that_fits", 32767, 32767, 32, 0, 0, 0, 32766 - 16384, kVosResult_Ok,
     18 + 16384 * 131068},
    {"first_row_past_limit", 32767, 32767, 32, 0, 0, 0, 32766 - 16385, kVosErr_BadParam, -1},
    {"negative_width", -5, 4, 24, 0, 0, 0, 0, kVosErr_BadParam, -1},
    {"zero_height", 10, 0, 24, 0, 0, 0, 0, kVosErr_BadParam, -1},
};

class SeekToRowTest : public TargaFileTest, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(SeekToRowTest, PositionsAtRow) {
    const SeekCase& c = GetParam();
    refhost::MemoryStream stream;
    file.SetStream(&stream);
    file.width = c.width;
    file.height = c.height;
    file.pixelBits = c.pixelBits;
    file.idLength = c.idLength;
    file.colorMapEntries = c.mapEntries;
    file.colorMapEntryBits = c.mapEntryBits;
    file.colorMapFirst = 77;  // never part of an offset
    EXPECT_EQ(file.SeekToRow(c.row), c.result);
    if (c.position < 0) {
        // A refused row must leave the stream alone, so the checks have to come before the seek.
        // Counting calls catches even a seek that would not move the position.
        EXPECT_EQ(stream.Calls(StreamOp::SetPosition), 0);
    } else {
        EXPECT_EQ(stream.Position(), c.position);
    }
    file.colorMapEntries = 0;  // no buffer behind the count
}

INSTANTIATE_TEST_SUITE_P(Rows, SeekToRowTest, ::testing::ValuesIn(kSeekCases), [](const auto& p) {
    return std::string(p.param.name);
});

TEST_F(TargaFileTest, SeekToRowPassesStreamFailure) {
    refhost::MemoryStream stream;
    stream.FailCall(StreamOp::SetPosition, 1, kHostFailure);
    file.SetStream(&stream);
    file.width = 2;
    file.height = 2;
    file.pixelBits = 24;
    // Row 0 of this 2 x 2 image is valid and lies at 18 + 6 = 24, so the stream's refusal is the
    // one reason to fail.
    EXPECT_EQ(file.SeekToRow(0), kHostFailure);
}

TEST_F(TargaFileTest, SeekToRowWithoutStream) {
    file.width = 2;
    file.height = 2;
    file.pixelBits = 24;
    EXPECT_EQ(file.SeekToRow(0), kVosErr_BadParam);
}

// An 8-bit export's rows follow header and colour map whatever first entry index an
// earlier import left behind.
TEST_F(TargaFileTest, ExportOffsetsIgnoreImportedFirstIndex) {
    file.colorMapFirst = 40;
    refhost::MemoryStream stream;
    file.BeginWriting(&stream, 3, 2, kTargaKind_Mapped, 8);
    // Has to follow BeginWriting, which releases any map the object holds.
    ASSERT_EQ(file.MakeDefaultColorMap(), kVosResult_Ok);
    file.colorMapEntryBits = 32;  // what writing the header sets
    ASSERT_EQ(file.SeekToRow(1), kVosResult_Ok);
    // Row 1 is the bottom one of two and comes first, after 256 entries of 4 bytes. Counting the
    // stale first index of 40 would shift it by whole entries. Row 0 follows one row of 3 bytes
    // later.
    EXPECT_EQ(stream.Position(), 18 + 1024);
    ASSERT_EQ(file.SeekToRow(0), kVosResult_Ok);
    EXPECT_EQ(stream.Position(), 18 + 1024 + 3);
}

// --- the row kernels of an image --------------------------------------------------------

// A table whose three-byte reversal writes 0xEE, so that a row shows which table ran.
void MarkRow(uint8_t* destination, const uint8_t*, int32_t pixelCount) {
    std::memset(destination, 0xEE, static_cast<size_t>(pixelCount) * 3);
}
RowKernels MarkingKernels() {
    // A copy of the portable table with one kernel replaced, so the other kernels keep working as
    // usual.
    RowKernels k = PortableRowKernels();
    k.name = "marking";
    k.reverse3 = MarkRow;
    return k;
}

// The table is taken when an export begins or a header is read: a change of the process's
// table reaches the next image, not the rows of the image under way.
TEST_F(TargaFileTest, RowsKeepTheKernelsTheirImageBeganWith) {
    // Handed over by address below, so it has to live until the test has stopped using it.
    const RowKernels marking = MarkingKernels();
    const uint8_t rgb[6] = {1, 2, 3, 4, 5, 6};
    const Bytes reversed = {3, 2, 1, 6, 5, 4};
    const Bytes marked(6, 0xEE);
    PixelFormat format = {};
    format.pixelKind = kPixelKind_RGB;
    uint8_t out[6] = {};
    int32_t byteCount = 0;

    refhost::MemoryStream target;
    // Starts from a known table instead of the one the process had in use. The export takes it in
    // BeginWriting, so the switch to `marking` on the next line but one must not affect the first
    // conversion.
    UseRowKernelsForTest(&PortableRowKernels());
    file.BeginWriting(&target, 2, 1, kTargaKind_TrueColor, 24);
    UseRowKernelsForTest(&marking);
    file.HostToFilePixels(2, rgb, format, 0, out, &byteCount);
    EXPECT_EQ(Bytes(out, out + 6), reversed);
    // Beginning again is what picks up `marking`: the same call with the same pixels now gives
    // 0xEE bytes.
    file.BeginWriting(&target, 2, 1, kTargaKind_TrueColor, 24);
    file.HostToFilePixels(2, rgb, format, 0, out, &byteCount);
    EXPECT_EQ(Bytes(out, out + 6), marked);

    // The builder's defaults are uncompressed 24-bit true colour, so two pixels need just the six
    // bytes of `rgb`.
    refhost::MemoryStream source(TargaBytes().Size(2, 1).Pixels(Bytes(rgb, rgb + 6)).Build());
    ASSERT_EQ(source.Open(kVosStreamMode_Read, 2), kVosResult_Ok);
    file.SetStream(&source);
    ASSERT_EQ(file.ReadHeader(), kVosResult_Ok);
    // The header was read while `marking` was in use. Switching now must not reach that image's
    // rows; the second ReadHeader below takes the portable table.
    UseRowKernelsForTest(&PortableRowKernels());
    file.FileToHostPixels(2, rgb, format, out);
    EXPECT_EQ(Bytes(out, out + 6), marked);
    ASSERT_EQ(file.ReadHeader(), kVosResult_Ok);
    file.FileToHostPixels(2, rgb, format, out);
    EXPECT_EQ(Bytes(out, out + 6), reversed);
    // The table is chosen for the whole process and `marking` is local to this test, so the choice
    // is withdrawn before the test ends.
    UseRowKernelsForTest(nullptr);
    file.EndImage();
}

}  // namespace
