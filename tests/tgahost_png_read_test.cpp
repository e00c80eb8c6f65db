// tgahost's own PNG reader held to libpng's path: the row filters against their portable
// forms, generated files of every colour kind it takes (odd widths, every filter type)
// and every PNG file the tests and the corpus hold, read both ways to the same image; and
// damaged files, which it must decline so that ReadPng gives libpng's outcome.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tgahost/png_read.h"
#include "tgahost/png_unfilter.h"

namespace {

using tgahost::Image;
using tgahost::PngInfo;
using Bytes = std::vector<uint8_t>;

// ---- Writing test files chunk by chunk.

void PutBe32(Bytes* out, uint32_t v) {
    // The shift counts down through 24, 16, 8 and 0, so the highest byte goes first, the byte
    // order PNG uses for lengths, dimensions and checksums. The counter must be signed, or `shift
    // >= 0` could not end the loop.
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

uint32_t LoadBe32(const uint8_t* p) {
    // Each byte is widened to uint32_t before its shift: as a plain int, a first byte of 0x80 or
    // more shifted by 24 would run into the sign bit.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

// One PNG chunk without its length and CRC. Assemble works both out from these fields, so a test
// can change the type or data and still get a chunk that is intact as a container.
struct Chunk {
    std::string type;
    Bytes data;
};

// Writes the signature, then each chunk as length, type, data and CRC. The CRC covers type and
// data but not the length, which is why `body` is built apart and checksummed whole. Nothing
// checks the chunks' order or content, so rule-breaking files can be built with sound checksums.
Bytes Assemble(const std::vector<Chunk>& chunks) {
    Bytes out = {137, 'P', 'N', 'G', '\r', '\n', 26, '\n'};
    for (const Chunk& chunk : chunks) {
        PutBe32(&out, static_cast<uint32_t>(chunk.data.size()));
        Bytes body(chunk.type.begin(), chunk.type.end());
        body.insert(body.end(), chunk.data.begin(), chunk.data.end());
        out.insert(out.end(), body.begin(), body.end());
        PutBe32(&out, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
    }
    return out;
}

// The 13 bytes of an IHDR chunk's data. The two zeros are the compression and filter methods, for
// which PNG defines just the value 0. The arguments go in unchecked, since the damage cases pass a
// width of 0 and a bit depth of 7.
Bytes Ihdr(uint32_t width, uint32_t height, int colourType, int bitDepth = 8, int interlace = 0) {
    Bytes data;
    PutBe32(&data, width);
    PutBe32(&data, height);
    data.insert(data.end(), {static_cast<uint8_t>(bitDepth), static_cast<uint8_t>(colourType), 0, 0,
                             static_cast<uint8_t>(interlace)});
    return data;
}

// Samples per pixel, which at 8 bits a sample is also the bytes per pixel the filters step back
// by. The default covers grey (0) and palette indices (3).
int Channels(int colourType) {
    switch (colourType) {
        case 2:
            return 3;
        case 4:
            return 2;
        case 6:
            return 4;
        default:
            return 1;
    }
}

// PNG's Paeth predictor from left (a), above (b) and above left (c): whichever is nearest to a + b
// - c, with ties going to a, then b. The distances are simplified, as (a + b - c) - a is b - c.
// For a = 10, b = 20, c = 15 the estimate is 15, the distances are 5, 5 and 0, and c wins.
uint8_t Paeth(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// The rows as stored: each row's filter type byte, then its bytes filtered with it.
Bytes FilterRows(const Bytes& samples,
                 size_t rowBytes,
                 size_t bpp,
                 const std::vector<int>& filters) {
    // The neighbours are read from the unfiltered samples, not from `out`, because a decoder
    // predicts from bytes it has already restored. `samples` must hold whole rows, and the filter
    // list is reused from its start when there are more rows than entries.
    Bytes out;
    const Bytes zeros(rowBytes, 0);
    for (size_t y = 0; y * rowBytes < samples.size(); ++y) {
        const uint8_t* row = &samples[y * rowBytes];
        // The first row has no row above it, and PNG has the filters see zeros there.
        const uint8_t* up = y ? row - rowBytes : zeros.data();
        const int filter = filters[y % filters.size()];
        out.push_back(static_cast<uint8_t>(filter));
        for (size_t i = 0; i < rowBytes; ++i) {
            // `a` is the same channel of the pixel to the left, hence the step of bpp rather than
            // 1. In the first pixel both left neighbours count as 0.
            const int a = i >= bpp ? row[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
            // The index is the filter type: None, Sub, Up, Average, Paeth, so `filter` must be 0
            // to 4. The average is taken in int and keeps its carry: 200 and 100 give 150, where a
            // sum cut to a byte would give 22.
            const int predictor[] = {0, a, b, (a + b) / 2, Paeth(a, b, c)};
            // The difference wraps modulo 256, and the decoder's addition wraps back: a sample of
            // 3 predicted as 250 is stored as 9, and 9 + 250 = 259 is 3 again.
            out.push_back(static_cast<uint8_t>(row[i] - predictor[filter]));
        }
    }
    return out;
}

// Makes a whole zlib stream, with its two-byte header and closing Adler-32. compressBound gives
// the worst-case size, compress2 replaces `size` with the length really written, and the buffer is
// cut to that.
Bytes Deflate(const Bytes& in) {
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), 6), Z_OK);
    out.resize(size);
    return out;
}

// ---- Reading both ways.

struct Read {
    // What one reader returned. `ok` starts out false, so a read that never got going counts as a
    // failure.
    bool ok = false;
    Image image;
    PngInfo info;
    std::string error;
};

// One of the two readers, on the bytes as a file in memory.
Read ReadFromMemory(const Bytes& bytes, bool fast) {
    Read read;
    // fmemopen takes a non-const pointer, but the "rb" stream does not write through it. The
    // stream reads straight from `bytes`, which therefore has to outlive it.
    std::FILE* file = fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
    if (!file) {
        read.error = "fmemopen failed";
        return read;
    }
    // ReadPngFast has no error parameter, so `error` stays empty after a fast read, whether it
    // took the file or declined. ExpectSame compares the error texts too, so it fits a fast read
    // that succeeded.
    read.ok = fast ? tgahost::ReadPngFast(file, &read.image, &read.info)
                   : tgahost::ReadPngWithLibpng(file, &read.image, &read.info, &read.error);
    std::fclose(file);
    return read;
}

Read ReadWithLibpng(const Bytes& bytes) {
    return ReadFromMemory(bytes, false);
}

Read ReadFast(const Bytes& bytes) {
    return ReadFromMemory(bytes, true);
}

// ReadPng itself, from a file.
Read ReadThroughFile(const Bytes& bytes) {
    // The process id keeps test processes running side by side from writing over each other's
    // file.
    const std::string path =
        testing::TempDir() + "png_read_test_" + std::to_string(getpid()) + ".png";
    // The unnamed ofstream is destroyed at the end of this statement, which flushes and closes the
    // file before ReadPng opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    Read read;
    read.ok = tgahost::ReadPng(path, &read.image, &read.info, &read.error);
    std::remove(path.c_str());
    return read;
}

// Holds two reads to the same result, message included. Image and info are compared after a
// failure as well, so two failed reads must also leave the same contents behind.
void ExpectSame(const Read& fast, const Read& libpng, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(fast.ok, libpng.ok) << libpng.error;
    EXPECT_EQ(fast.error, libpng.error);
    EXPECT_EQ(fast.info.format, libpng.info.format);
    EXPECT_EQ(fast.info.colourType, libpng.info.colourType);
    EXPECT_EQ(fast.info.bitDepth, libpng.info.bitDepth);
    EXPECT_EQ(fast.info.colourCount, libpng.info.colourCount);
    EXPECT_EQ(fast.info.paletteTransparency, libpng.info.paletteTransparency);
    EXPECT_EQ(fast.info.colourKey, libpng.info.colourKey);
    const Image& a = fast.image;
    const Image& b = libpng.image;
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.layout, b.layout);
    EXPECT_EQ(a.grey, b.grey);
    // Compared inside EXPECT_TRUE so that a mismatch does not print both pixel buffers.
    EXPECT_TRUE(a.pixels == b.pixels);
    // This has to be an ASSERT: the loop below indexes both palettes by the first one's size.
    ASSERT_EQ(a.palette.size(), b.palette.size());
    for (size_t i = 0; i < a.palette.size(); ++i) {
        EXPECT_EQ(a.palette[i].red, b.palette[i].red);
        EXPECT_EQ(a.palette[i].green, b.palette[i].green);
        EXPECT_EQ(a.palette[i].blue, b.palette[i].blue);
    }
    EXPECT_EQ(a.paletteAlpha, b.paletteAlpha);
}

// ---- The row filters.

TEST(PngUnfilter, EveryFilterMatchesThePortableFormAtEveryWidth) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (int bpp = 1; bpp <= 4; ++bpp) {
        // The counts fall on, just below and just above 16 pixels, and around 32, so that code
        // working in blocks is also run with leftovers of different lengths.
        for (size_t pixels : {1u, 2u, 3u, 5u, 7u, 15u, 16u, 17u, 31u, 33u, 64u, 1000u}) {
            const size_t rowBytes = pixels * static_cast<size_t>(bpp);
            Bytes raw(rowBytes), prior(rowBytes);
            for (uint8_t& v : raw) v = static_cast<uint8_t>(random());
            for (uint8_t& v : prior) v = static_cast<uint8_t>(random());
            for (int filter = 0; filter <= 4; ++filter) {
                SCOPED_TRACE("bpp " + std::to_string(bpp) + ", " + std::to_string(pixels) +
                             " pixels, filter " + std::to_string(filter));
                // The source row ends where its buffer ends: asan sees any read past it.
                Bytes expected(rowBytes + 1, 0xA5), out(rowBytes + 1, 0xA5), inPlace = raw;
                ASSERT_TRUE(tgahost::UnfilterRowPortable(filter, raw.data(), prior.data(),
                                                         expected.data(), rowBytes, bpp));
                ASSERT_TRUE(tgahost::UnfilterRow(filter, raw.data(), prior.data(), out.data(),
                                                 rowBytes, bpp));
                // Both buffers are one byte longer than the row and filled with 0xA5, so comparing
                // them whole also shows a write just past the row's end.
                EXPECT_EQ(out, expected);
                // The same row once more with source and destination in one buffer: the filter
                // must have read each raw byte before it writes over it.
                ASSERT_TRUE(tgahost::UnfilterRow(filter, inPlace.data(), prior.data(),
                                                 inPlace.data(), rowBytes, bpp));
                // `expected` carries the extra 0xA5 byte and `inPlace` does not, so the comparison
                // runs over the length of `inPlace`; comparing the vectors with == would fail on
                // size.
                EXPECT_TRUE(std::equal(inPlace.begin(), inPlace.end(), expected.begin()));
            }
        }
    }
}

// UnfilterRowPair must give what two single calls give, for all 25 combinations of two filter
// types, since a file may change the type from row to row.
TEST(PngUnfilter, RowPairsMatchTwoRowsOneAfterTheOther) {
    std::mt19937 random(11);
    for (int bpp = 1; bpp <= 4; ++bpp) {
        for (size_t pixels : {1u, 2u, 17u, 33u, 1000u}) {
            const size_t rowBytes = pixels * static_cast<size_t>(bpp);
            Bytes raw0(rowBytes), raw1(rowBytes), prior(rowBytes);
            for (Bytes* b : {&raw0, &raw1, &prior}) {
                for (uint8_t& v : *b) v = static_cast<uint8_t>(random());
            }
            for (int filter0 = 0; filter0 <= 4; ++filter0) {
                for (int filter1 = 0; filter1 <= 4; ++filter1) {
                    SCOPED_TRACE("bpp " + std::to_string(bpp) + ", " + std::to_string(pixels) +
                                 " pixels, filters " + std::to_string(filter0) + " " +
                                 std::to_string(filter1));
                    Bytes expected0(rowBytes), expected1(rowBytes), out0(rowBytes), out1(rowBytes);
                    ASSERT_TRUE(tgahost::UnfilterRowPortable(filter0, raw0.data(), prior.data(),
                                                             expected0.data(), rowBytes, bpp));
                    // The second row's prior row is the first row as restored, not as stored, so
                    // the order of these two calls matters.
                    ASSERT_TRUE(tgahost::UnfilterRowPortable(filter1, raw1.data(), expected0.data(),
                                                             expected1.data(), rowBytes, bpp));
                    ASSERT_TRUE(tgahost::UnfilterRowPair(filter0, filter1, raw0.data(), raw1.data(),
                                                         prior.data(), out0.data(), out1.data(),
                                                         rowBytes, bpp));
                    EXPECT_EQ(out0, expected0);
                    EXPECT_EQ(out1, expected1);
                }
            }
        }
    }
}

// 5 is the first undefined type and 255 the largest a filter byte can hold. Both forms must refuse
// alike.
TEST(PngUnfilter, FilterTypesAboveFourAreRefused) {
    Bytes raw(8), prior(8), out(8);
    for (int filter : {5, 6, 255}) {
        EXPECT_FALSE(tgahost::UnfilterRow(filter, raw.data(), prior.data(), out.data(), 8, 4));
        EXPECT_FALSE(
            tgahost::UnfilterRowPortable(filter, raw.data(), prior.data(), out.data(), 8, 4));
    }
}

// ---- Generated files: every colour kind, widths 1 to 33, every filter type.

struct Generated {
    // The stored samples are kept beside the file so that a test can check the pixels without
    // relying on either reader.
    Bytes file;
    Bytes samples;  // as stored, unfiltered
};

// A file of random samples whose rows take the filter types in turn from `firstFilter`.
Generated MakeFile(
    int colourType, uint32_t width, uint32_t height, int firstFilter, uint32_t seed) {
    std::mt19937 random(seed);
    const size_t bpp = static_cast<size_t>(Channels(colourType));
    Generated g;
    g.samples.resize(width * height * bpp);
    // The seed also sets the palette size, from 1 to 256: seed 40 gives 41 colours.
    const int paletteSize = 1 + static_cast<int>(seed % 256);
    for (uint8_t& v : g.samples) {
        // Palette images take the random value modulo the palette size, so that no sample points
        // past the last entry.
        v = static_cast<uint8_t>(colourType == 3 ? static_cast<int>(random() % 256) % paletteSize
                                                 : static_cast<int>(random()));
    }
    std::vector<int> filters;
    // All five types in turn, wrapping round: from 4 the order is 4, 0, 1, 2, 3.
    for (int i = 0; i < 5; ++i) filters.push_back((firstFilter + i) % 5);
    std::vector<Chunk> chunks = {{"IHDR", Ihdr(width, height, colourType)}};
    // The palette has to be added here, ahead of IDAT, because PNG requires it before the image
    // data.
    if (colourType == 3) {
        Bytes palette(static_cast<size_t>(paletteSize) * 3);
        for (uint8_t& v : palette) v = static_cast<uint8_t>(random());
        chunks.push_back({"PLTE", palette});
    }
    chunks.push_back({"IDAT", Deflate(FilterRows(g.samples, width * bpp, bpp, filters))});
    chunks.push_back({"IEND", {}});
    g.file = Assemble(chunks);
    return g;
}

TEST(PngFastRead, GeneratedFilesOfEveryKindReadAsLibpngReadsThem) {
    for (int colourType : {0, 2, 3, 4, 6}) {
        for (uint32_t width = 1; width <= 33; ++width) {
            // Seven rows are enough for each file to use all five types. What the start changes is
            // which type meets the first row, where nothing lies above: None, Up or Paeth.
            for (int firstFilter = 0; firstFilter < 5; firstFilter += 2) {
                const std::string what = "colour type " + std::to_string(colourType) + ", width " +
                                         std::to_string(width) + ", filters from " +
                                         std::to_string(firstFilter);
                // The seed moves with the width, so palette sizes vary as well: width 1 gives seed
                // 36 and 37 colours, width 9 gives seed 284 and 29 colours.
                const Generated g = MakeFile(colourType, width, 7, firstFilter, width * 31 + 5);
                const Read fast = ReadFast(g.file);
                // Asserted separately, because ExpectSame would also accept two readers that both
                // fail.
                ASSERT_TRUE(fast.ok) << what;
                ExpectSame(fast, ReadWithLibpng(g.file), what);
                // For the other colour types the image must hold the samples exactly as stored.
                // Grey with alpha is left out here and held to libpng's result alone.
                if (colourType != 4) {
                    EXPECT_TRUE(fast.image.pixels == g.samples) << what;
                }
            }
        }
    }
}

TEST(PngFastRead, WideImagesSpanningSeveralBatchesOfRows) {
    for (int colourType : {4, 6}) {
        // Counting filter bytes, the RGBA image inflates to 129 x 4125 = 532125 bytes. The odd
        // number of rows leaves one over wherever rows are handled in pairs.
        const Generated g = MakeFile(colourType, 1031, 129, 4, 99);
        const Read fast = ReadFast(g.file);
        ASSERT_TRUE(fast.ok);
        ExpectSame(fast, ReadWithLibpng(g.file), "1031 x 129");
    }
}

// Every PNG file of the tests and of the shared corpus: what the fast reader takes, it
// reads as libpng does.
TEST(PngFastRead, EveryPngFixtureReadsAsLibpngReadsIt) {
    std::vector<std::filesystem::path> paths;
    for (const char* root :
         {TARGA_SOURCE_DIR "/tests", TARGA_SOURCE_DIR "/tgahost", TARGA_CORPUS_DIR}) {
        // With an error code, a folder that cannot be opened yields no entries instead of
        // throwing, so the test still runs on the other roots.
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
            if (entry.path().extension() == ".png") paths.push_back(entry.path());
        }
    }
    // Guards against a pass with next to nothing compared, as when the roots are missing.
    ASSERT_GE(paths.size(), 20u);
    size_t taken = 0;
    for (const auto& path : paths) {
        std::ifstream in(path, std::ios::binary);
        const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const Read fast = ReadFast(bytes);
        const Read libpng = ReadWithLibpng(bytes);
        if (fast.ok) {
            ++taken;
            ExpectSame(fast, libpng, path.string());
        }
        // Runs whether or not the fast reader took the file, so ReadPng's result after a decline
        // is checked too.
        ExpectSame(ReadThroughFile(bytes), libpng, path.string() + " through ReadPng");
    }
    // Declining is allowed file by file, so without this floor a reader that declined everything
    // would pass.
    EXPECT_GE(taken, paths.size() / 2) << "of " << paths.size();
}

// ---- Damaged and unusual files: the fast reader takes them with libpng's pixels, or
// declines; either way ReadPng gives libpng's outcome, message and all.

// A 9 x 6 RGBA image whose data is split over three IDAT chunks, with a tEXt chunk.
std::vector<Chunk> BaseChunks(const std::function<void(Bytes*)>& changeFiltered = nullptr,
                              const std::function<void(Bytes*)>& changeStored = nullptr) {
    // Just the samples are used. They are filtered again below so that a case can get at the bytes
    // between filtering and compression.
    const Generated g = MakeFile(6, 9, 6, 0, 3);
    Bytes filtered = FilterRows(g.samples, 36, 4, {0, 1, 2, 3, 4});
    // `changeFiltered` acts before compression, so the zlib stream stays valid and its content is
    // wrong; `changeStored` damages the stream itself. The filtered data is 6 rows of 37 bytes, a
    // filter byte and 9 x 4 samples, which is where the 37s in the cases come from.
    if (changeFiltered) changeFiltered(&filtered);
    Bytes stored = Deflate(filtered);
    if (changeStored) changeStored(&stored);
    // Rounded down, with the last chunk taking the rest: 100 bytes split into 33, 33 and 34.
    const size_t third = stored.size() / 3;
    // The cases below address chunks by position: 0 is IHDR, 1 tEXt, 2 to 4 the IDAT chunks and 5
    // IEND. A change to this order has to be carried into them.
    return {{"IHDR", Ihdr(9, 6, 6)},
            {"tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'}},
            {"IDAT", Bytes(stored.begin(), stored.begin() + static_cast<long>(third))},
            {"IDAT", Bytes(stored.begin() + static_cast<long>(third),
                           stored.begin() + static_cast<long>(2 * third))},
            {"IDAT", Bytes(stored.begin() + static_cast<long>(2 * third), stored.end())},
            {"IEND", {}}};
}

// One file and what each reader must make of it. `fastTakes` can be false while `libpngError` is
// empty: the file is readable, but the fast reader leaves it to libpng.
struct DamageCase {
    const char* name;
    std::function<Bytes()> make;
    bool fastTakes;
    const char* libpngError;  // a part of ReadPng's message, or "" when it reads the file
};

// GoogleTest finds this by the argument's namespace and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

// Lengths and CRCs are worked out after the change, so such a file breaks the rule under test and
// not a checksum as well.
Bytes WithChunks(const std::function<void(std::vector<Chunk>*)>& change) {
    std::vector<Chunk> chunks = BaseChunks();
    change(&chunks);
    return Assemble(chunks);
}

// The file with one byte of chunk `index`'s CRC flipped (counted from the signature's end).
Bytes WithBadCrc(size_t index) {
    // Walks the chunks by their length fields. The CRC lies behind 4 bytes of length, 4 of type
    // and the data, and a whole chunk is 12 bytes plus its data: IHDR starts at 8 with 13 bytes,
    // so its CRC is at 29 and the next chunk at 33. `index` must name an existing chunk, as the
    // loop has no other end.
    Bytes file = Assemble(BaseChunks());
    size_t at = 8;
    for (size_t i = 0;; ++i) {
        const size_t length = LoadBe32(&file[at]);
        if (i == index) {
            file[at + 8 + length] ^= 0x40;
            return file;
        }
        at += 12 + length;
    }
}

// Rows of 101 random RGBA pixels, all alike, so that the matches reach a whole row (405
// bytes) back, past the 256-byte window the stream's header names. zlib allows such a
// match only where its output buffer of the call reaches back that far.
Bytes SmallWindowFile() {
    std::mt19937 random(5);
    Bytes row(405);
    for (uint8_t& v : row) v = static_cast<uint8_t>(random());
    row[0] = 0;  // filter type None
    Bytes filtered;
    for (int y = 0; y < 4; ++y) filtered.insert(filtered.end(), row.begin(), row.end());
    Bytes stored = Deflate(filtered);
    stored[0] = 0x08;  // deflate, a 256-byte window
    // Clears the low five bits, the header's check value, and keeps the level bits above them.
    stored[1] = static_cast<uint8_t>(stored[1] & 0xE0);
    // zlib requires the two header bytes, read as one big-endian number, to be a multiple of 31.
    // With 0x80 left in the second byte, 0x0880 is 2176, which leaves 6, so 25 is added: 0x0899 is
    // 2201 = 71 x 31. The outer % 31 turns an addition of 31 into 0 when the number already
    // divides.
    stored[1] = static_cast<uint8_t>(stored[1] + (31 - (0x0800 | stored[1]) % 31) % 31);
    return Assemble({{"IHDR", Ihdr(101, 4, 6)}, {"IDAT", stored}, {"IEND", {}}});
}

const DamageCase kDamageCases[] = {
    {"sound", [] { return Assemble(BaseChunks()); }, true, ""},
    {"bad_crc_in_image_data", [] { return WithBadCrc(3); }, false, "checksum does not match"},
    {"bad_crc_in_header", [] { return WithBadCrc(0); }, false, "checksum does not match"},
    {"bad_crc_in_text_chunk", [] { return WithBadCrc(1); }, false, ""},
    {"bad_adler32", [] { return Assemble(BaseChunks(nullptr, [](Bytes* s) { s->back() ^= 1; })); },
     false, "compressed data is damaged"},
    {"image_data_cut_short",
     [] {
         Bytes file = Assemble(BaseChunks());
         // IEND takes 12 of the 40 bytes, so the cut also removes the last IDAT chunk's CRC and
         // the final 24 bytes of its data.
         file.resize(file.size() - 40);
         return file;
     },
     false, "ends early"},
    {"bytes_after_the_stream",
     [] { return Assemble(BaseChunks(nullptr, [](Bytes* s) { s->push_back(0); })); }, false, ""},
    {"a_row_too_few",
     [] { return Assemble(BaseChunks([](Bytes* f) { f->resize(f->size() - 37); })); }, false,
     "image data ends early"},
    {"a_byte_too_few", [] { return Assemble(BaseChunks([](Bytes* f) { f->pop_back(); })); }, false,
     "image data ends early"},
    {"a_row_too_many",
     [] { return Assemble(BaseChunks([](Bytes* f) { f->resize(f->size() + 37, 0); })); }, false,
     ""},
    {"bad_filter_type", [] { return Assemble(BaseChunks([](Bytes* f) { (*f)[37] = 5; })); }, false,
     "filter"},
    {"too_wide_for_tgahost",
     [] { return WithChunks([](std::vector<Chunk>* c) { (*c)[0].data = Ihdr(70000, 6, 6); }); },
     false, "larger than 65535"},
    {"too_wide_for_libpng",
     [] {
         // The largest width the PNG format allows, but far above libpng's default limit of
         // 1000000. The 70000 of the case before is within that limit and so meets the 65535 one.
         return WithChunks([](std::vector<Chunk>* c) { (*c)[0].data = Ihdr(0x7fffffff, 1, 6); });
     },
     false, "image header is damaged"},
    {"zero_width",
     [] { return WithChunks([](std::vector<Chunk>* c) { (*c)[0].data = Ihdr(0, 6, 6); }); }, false,
     "image header is damaged"},
    {"bit_depth_7",
     [] { return WithChunks([](std::vector<Chunk>* c) { (*c)[0].data = Ihdr(9, 6, 6, 7); }); },
     false, "damaged PNG"},
    {"header_one_byte_long",
     [] { return WithChunks([](std::vector<Chunk>* c) { (*c)[0].data.push_back(0); }); }, false,
     "damaged PNG"},
    {"empty_image_data_chunk_between",
     [] {
         return WithChunks([](std::vector<Chunk>* c) {
             // Lands between the first and second IDAT chunk. An empty IDAT adds nothing to the
             // stream and does not end the run of image data, so both readers must carry on past
             // it.
             c->insert(c->begin() + 3, Chunk{"IDAT", {}});
         });
     },
     true, ""},
    {"empty_ancillary_chunk",
     [] { return WithChunks([](std::vector<Chunk>* c) { (*c)[1].data.clear(); }); }, true, ""},
    {"text_chunk_between_image_data",
     [] { return WithChunks([](std::vector<Chunk>* c) { c->insert(c->begin() + 3, (*c)[1]); }); },
     false, "image data ends early"},
    {"text_chunk_after_image_data",
     [] { return WithChunks([](std::vector<Chunk>* c) { c->insert(c->end() - 1, (*c)[1]); }); },
     true, ""},
    {"no_end_chunk", [] { return WithChunks([](std::vector<Chunk>* c) { c->pop_back(); }); }, false,
     "ends early"},
    {"end_chunk_with_data",
     [] { return WithChunks([](std::vector<Chunk>* c) { c->back().data = {1}; }); }, false, ""},
    {"chunk_after_the_end",
     [] { return WithChunks([](std::vector<Chunk>* c) { c->push_back((*c)[1]); }); }, true, ""},
    {"garbage_after_the_end",
     [] {
         Bytes file = Assemble(BaseChunks());
         file.insert(file.end(), {1, 2, 3});
         return file;
     },
     true, ""},
    {"window_smaller_than_its_distances", SmallWindowFile, false, "too far back"},
    {"unknown_critical_chunk",
     [] {
         return WithChunks([](std::vector<Chunk>* c) {
             // The capital first letter marks a chunk as critical, meaning that a reader which
             // does not know it may not skip it.
             c->insert(c->begin() + 1, Chunk{"ABCD", {}});
         });
     },
     false, "critical chunk"},
    {"chunk_type_not_letters",
     [] { return WithChunks([](std::vector<Chunk>* c) { (*c)[1].type = "tE1t"; }); }, false,
     "damaged PNG"},
    {"text_before_the_header",
     [] { return WithChunks([](std::vector<Chunk>* c) { std::swap((*c)[0], (*c)[1]); }); }, false,
     "damaged PNG"},
    {"palette_in_an_rgba_image",
     [] {
         return WithChunks([](std::vector<Chunk>* c) {
             // PNG permits a palette in an RGBA image as a mere suggestion, so libpng reads the
             // file; the fast reader is expected to decline.
             c->insert(c->begin() + 1, Chunk{"PLTE", {1, 2, 3}});
         });
     },
     false, ""},
    {"transparency_chunk",
     [] {
         return WithChunks([](std::vector<Chunk>* c) {
             (*c)[0].data = Ihdr(9, 6, 6);
             // PNG does not allow tRNS in an image that has an alpha channel. The libpng path is
             // still expected to read this file, so a decline by the fast reader must not turn
             // into an error from ReadPng.
             c->insert(c->begin() + 1, Chunk{"tRNS", {0, 1, 0, 2, 0, 3}});
         });
     },
     false, ""},
    {"interlaced_flag",
     [] { return WithChunks([](std::vector<Chunk>* c) { (*c)[0].data = Ihdr(9, 6, 6, 8, 1); }); },
     false, "bad adaptive filter"},
};

class PngDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(PngDamage, FastReaderTakesItAsLibpngDoesOrDeclines) {
    const DamageCase& c = GetParam();
    const Bytes file = c.make();
    const Read fast = ReadFast(file);
    const Read libpng = ReadWithLibpng(file);
    // Checked for equality both ways: a file the fast reader newly accepts fails the case just as
    // one it newly declines.
    EXPECT_EQ(fast.ok, c.fastTakes);
    // An empty text is found in any message, so for readable files this line proves nothing and
    // the next one does the checking.
    EXPECT_NE(libpng.error.find(c.libpngError), std::string::npos) << "[" << libpng.error << "]";
    EXPECT_EQ(libpng.ok, *c.libpngError == '\0') << libpng.error;
    if (fast.ok) ExpectSame(fast, libpng, "fast");
    ExpectSame(ReadThroughFile(file), libpng, "ReadPng");
}

INSTANTIATE_TEST_SUITE_P(Files,
                         PngDamage,
                         testing::ValuesIn(kDamageCases),
                         [](const testing::TestParamInfo<DamageCase>& param) {
                             // GoogleTest accepts letters, digits and underscores in these names
                             // and needs them unique, which binds the names in the table.
                             return std::string(param.param.name);
                         });

// A small file claiming a large image is refused before any image is allocated, by both
// readers: no deflate stream inflates a byte to more than 1032. (4096 x 4096, so that a
// reader that did allocate would take only 64 MiB.)
TEST(PngFastRead, HugeClaimInASmallFileIsRefusedUnallocated) {
    // The claimed image inflates to 4096 x 16385 = 67112960 bytes, which at 1032 to 1 needs at
    // least 65032 compressed bytes; this file has a few hundred. IHDR's CRC is valid, so the claim
    // itself has to be what stops the readers.
    const Bytes file =
        WithChunks([](std::vector<Chunk>* c) { (*c)[0].data = Ihdr(4096, 4096, 6); });
    EXPECT_FALSE(ReadFast(file).ok);
    const Read read = ReadThroughFile(file);
    EXPECT_FALSE(read.ok);
    // The whole message is compared, because data running out during decoding would also be
    // reported as ending early.
    EXPECT_EQ(read.error,
              "damaged PNG: the image data ends early (libpng: file too short to hold the image)");
}

// A palette image's palette: taken once, before the data, of 1 to 256 entries.
TEST(PngFastRead, PaletteRules) {
    const Generated g = MakeFile(3, 5, 3, 1, 40);  // 41 colours
    struct Case {
        const char* name;
        std::function<void(std::vector<Chunk>*)> change;
    };
    // Positions here are 0 for IHDR, 1 for PLTE, 2 for IDAT and 3 for IEND. The 257 entries take
    // 771 bytes, a multiple of 3, so that the count alone is wrong.
    const Case cases[] = {
        {"no palette", [](std::vector<Chunk>* c) { c->erase(c->begin() + 1); }},
        {"two palettes", [](std::vector<Chunk>* c) { c->insert(c->begin() + 1, (*c)[1]); }},
        {"palette after the data", [](std::vector<Chunk>* c) { std::swap((*c)[1], (*c)[2]); }},
        {"length not a multiple of 3", [](std::vector<Chunk>* c) { (*c)[1].data.pop_back(); }},
        {"257 entries", [](std::vector<Chunk>* c) { (*c)[1].data.resize(771); }},
        {"empty", [](std::vector<Chunk>* c) { (*c)[1].data.clear(); }},
    };
    for (const Case& c : cases) {
        // The types must stand in the order MakeFile writes them, since the loop below fills in
        // the data by position without reading the types in the file.
        std::vector<Chunk> chunks = {{"IHDR", {}}, {"PLTE", {}}, {"IDAT", {}}, {"IEND", {}}};
        // Take the generated file's chunks back out of its bytes.
        size_t at = 8;
        for (Chunk& chunk : chunks) {
            const size_t length = LoadBe32(&g.file[at]);
            chunk.data.assign(g.file.begin() + static_cast<long>(at + 8),
                              g.file.begin() + static_cast<long>(at + 8 + length));
            at += 12 + length;
        }
        // The chunks must read well before the change, so that the refusal below comes from the
        // change and not from taking the file apart.
        ASSERT_TRUE(ReadFast(Assemble(chunks)).ok);
        c.change(&chunks);
        const Bytes file = Assemble(chunks);
        EXPECT_FALSE(ReadFast(file).ok) << c.name;
        // Whether libpng reads or refuses the changed file is left open; ReadPng has to match it
        // either way.
        ExpectSame(ReadThroughFile(file), ReadWithLibpng(file), c.name);
    }
}

}  // namespace
