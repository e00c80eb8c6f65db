// Every vector table this processor supports against the portable kernels: the same bytes
// at every row width from 1 to 64 pixels and on a few wide rows, with the destination at
// several offsets from a cache line boundary, nothing written outside the row, and the same
// again in place where a kernel allows it; the colour map lookup with random palettes. Also the
// choice of table from a processor's instruction sets and from the environment.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "pixels/row_kernels.h"
#include "pixels/row_kernels_internal.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Kernel = RowKernels::Kernel;

constexpr int32_t kGuardBytes = 32;
constexpr uint8_t kGuard = 0xA5;

struct KernelCase {
    const char* name;
    Kernel RowKernels::*kernel;
    int32_t sourceBytesPerPixel;
    int32_t destinationBytesPerPixel;
    bool inPlace;  // the kernel also converts a row onto itself
};

const KernelCase kKernelCases[] = {
    {"reverse3", &RowKernels::reverse3, 3, 3, true},
    {"swapRedBlue4", &RowKernels::swapRedBlue4, 4, 4, true},
    {"reverse3AddAlpha", &RowKernels::reverse3AddAlpha, 3, 4, false},
    {"reverse4DropAlpha", &RowKernels::reverse4DropAlpha, 4, 3, false},
    {"grayTo3", &RowKernels::grayTo3, 1, 3, false},
    {"grayTo4", &RowKernels::grayTo4, 1, 4, false},
    {"word555To3", &RowKernels::word555To3, 2, 3, false},
    {"word555To4", &RowKernels::word555To4, 2, 4, false},
    {"rgbTo555", &RowKernels::rgbTo555, 3, 2, false},
    {"copyBytes", &RowKernels::copyBytes, 1, 1, false},
};

void PrintTo(const KernelCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<int32_t> Widths() {
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 64; ++w) widths.push_back(w);
    for (int32_t w : {127, 1000, 4099}) widths.push_back(w);
    return widths;
}

Bytes RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// The source row at an odd offset inside its own buffer, after guard bytes that a kernel
// must not read into its result, and ending where the buffer ends, so that the address
// sanitizer reports any load past the row's last byte.
Bytes SourceBuffer(const Bytes& source) {
    Bytes in(kGuardBytes + 1 + source.size(), kGuard);
    std::memcpy(in.data() + kGuardBytes + 1, source.data(), source.size());
    return in;
}

// Where a destination row starts from a cache line boundary: kernels that align their
// stores to the destination take a head before their whole blocks, of any length.
constexpr int32_t kDestinationOffsets[] = {0, 1, 3, 16, 33, 63};
constexpr int32_t kLineBytes = 64;

// A destination row of `rowBytes` at `offset` from a line boundary inside `buffer`, with
// at least kGuardBytes of guard on both sides.
uint8_t* PlaceRow(Bytes& buffer, size_t rowBytes, int32_t offset) {
    buffer.assign(rowBytes + 2 * kGuardBytes + kLineBytes, kGuard);
    uint8_t* start = buffer.data() + kGuardBytes;
    const auto misplacement = static_cast<int32_t>(reinterpret_cast<uintptr_t>(start) % kLineBytes);
    return start + (offset - misplacement + kLineBytes) % kLineBytes;
}

// The placed row with kGuardBytes of guard on each side.
Bytes RowWithGuards(const uint8_t* row, size_t rowBytes) {
    return Bytes(row - kGuardBytes, row + rowBytes + kGuardBytes);
}

// The row converted into a destination at `offset` from a line boundary.
Bytes Convert(
    Kernel kernel, const KernelCase& c, const Bytes& source, int32_t width, int32_t offset) {
    const Bytes in = SourceBuffer(source);
    const auto rowBytes = static_cast<size_t>(width * c.destinationBytesPerPixel);
    Bytes out;
    uint8_t* row = PlaceRow(out, rowBytes, offset);
    kernel(row, in.data() + kGuardBytes + 1, width);
    return RowWithGuards(row, rowBytes);
}

// The same onto the source row itself.
Bytes ConvertInPlace(Kernel kernel, const Bytes& source, int32_t width, int32_t offset) {
    Bytes buffer;
    uint8_t* row = PlaceRow(buffer, source.size(), offset);
    std::memcpy(row, source.data(), source.size());
    kernel(row, row, width);
    return RowWithGuards(row, source.size());
}

void ExpectGuardsKept(const Bytes& out, const std::string& what) {
    for (int32_t i = 0; i < kGuardBytes; ++i) {
        ASSERT_EQ(out[static_cast<size_t>(i)], kGuard) << what << ": byte before the row";
        ASSERT_EQ(out[out.size() - 1 - static_cast<size_t>(i)], kGuard)
            << what << ": byte after the row";
    }
}

// A vector table by name; RowKernelsNamed gives null when this processor or build lacks it.
struct TableCase {
    const char* name;
};

const TableCase kTableCases[] = {{"ssse3"}, {"avx2"}, {"avx512"}};

void PrintTo(const TableCase& t, std::ostream* os) {
    *os << t.name;
}

const RowKernels* TableOrSkipMessage(const TableCase& table, std::string* message) {
    const RowKernels* kernels = RowKernelsNamed(table.name, DetectProcessorFeatures());
    if (kernels == nullptr)
        *message = std::string("no ") + table.name + " on this processor or in this build";
    return kernels;
}

// A case of `Case` run on each vector table; skipped where the table is missing.
template <typename Case>
class TableTest : public ::testing::TestWithParam<std::tuple<TableCase, Case>> {
protected:
    void SetUp() override {
        std::string message;
        vector = TableOrSkipMessage(std::get<0>(this->GetParam()), &message);
        if (vector == nullptr) GTEST_SKIP() << message;
    }
    const RowKernels* vector = nullptr;
};

// "avx2_reverse3": the table's name, then the case's.
template <typename Case>
std::string TableAndCaseName(const ::testing::TestParamInfo<std::tuple<TableCase, Case>>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

using RowKernelTest = TableTest<KernelCase>;

TEST_P(RowKernelTest, VectorMatchesPortableAtEveryWidth) {
    const KernelCase& c = std::get<1>(GetParam());
    const Kernel portable = PortableRowKernels().*c.kernel;
    const Kernel fast = vector->*c.kernel;
    for (int32_t width : Widths()) {
        const Bytes source = RandomBytes(static_cast<size_t>(width * c.sourceBytesPerPixel),
                                         static_cast<uint32_t>(width));
        const Bytes expected = Convert(portable, c, source, width, 0);
        ExpectGuardsKept(expected, std::string(c.name) + " (portable)");
        for (int32_t offset : kDestinationOffsets) {
            const std::string what = std::string(c.name) + " at " + std::to_string(width) +
                                     ", destination " + std::to_string(offset) + " past a line";
            const Bytes actual = Convert(fast, c, source, width, offset);
            ExpectGuardsKept(actual, what);
            ASSERT_EQ(actual, expected) << what;
            if (!c.inPlace) continue;
            const Bytes inPlace = ConvertInPlace(fast, source, width, offset);
            ExpectGuardsKept(inPlace, what + " in place");
            ASSERT_EQ(inPlace, expected) << what << " in place";
            ASSERT_EQ(ConvertInPlace(portable, source, width, offset), expected)
                << what << " in place (portable)";
        }
    }
}

// The reference the vector copies are held to: the portable copy gives the source's bytes
// and touches nothing beside the row.
TEST(PortableCopyTest, CopiesTheSourceAtEveryWidth) {
    const KernelCase copy = {"copyBytes", &RowKernels::copyBytes, 1, 1, false};
    for (int32_t width : Widths()) {
        const Bytes source = RandomBytes(static_cast<size_t>(width), static_cast<uint32_t>(width));
        for (int32_t offset : kDestinationOffsets) {
            const Bytes out = Convert(PortableRowKernels().copyBytes, copy, source, width, offset);
            ExpectGuardsKept(out, "copy at " + std::to_string(width));
            ASSERT_EQ(Bytes(out.begin() + kGuardBytes, out.end() - kGuardBytes), source)
                << "copy at " << width << ", destination " << offset << " past a line";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels,
                         RowKernelTest,
                         ::testing::Combine(::testing::ValuesIn(kTableCases),
                                            ::testing::ValuesIn(kKernelCases)),
                         TableAndCaseName<KernelCase>);

// The colour map lookup: random indices at an odd offset through a random palette (its
// ignored fourth bytes random too) into a row with guard bytes.
using IndexedKernel = RowKernels::IndexedKernel;

struct IndexedCase {
    const char* name;
    IndexedKernel RowKernels::*kernel;
    int32_t destinationBytesPerPixel;
};

const IndexedCase kIndexedCases[] = {
    {"indexedTo3", &RowKernels::indexedTo3, 3},
    {"indexedTo4", &RowKernels::indexedTo4, 4},
};

void PrintTo(const IndexedCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<uint32_t> RandomPalette(uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint32_t> palette(kPixelFormatColorCount);
    for (uint32_t& colour : palette) colour = static_cast<uint32_t>(random());
    return palette;
}

Bytes LookUp(IndexedKernel kernel,
             const IndexedCase& c,
             const Bytes& indices,
             int32_t width,
             const std::vector<uint32_t>& palette,
             int32_t offset) {
    const Bytes in = SourceBuffer(indices);
    const auto rowBytes = static_cast<size_t>(width * c.destinationBytesPerPixel);
    Bytes out;
    uint8_t* row = PlaceRow(out, rowBytes, offset);
    kernel(row, in.data() + kGuardBytes + 1, width, palette.data());
    return RowWithGuards(row, rowBytes);
}

using IndexedKernelTest = TableTest<IndexedCase>;

TEST_P(IndexedKernelTest, VectorMatchesPortableAtEveryWidth) {
    const IndexedCase& c = std::get<1>(GetParam());
    const IndexedKernel portable = PortableRowKernels().*c.kernel;
    const IndexedKernel fast = vector->*c.kernel;
    for (int32_t width : Widths()) {
        const Bytes indices = RandomBytes(static_cast<size_t>(width), static_cast<uint32_t>(width));
        const std::vector<uint32_t> palette = RandomPalette(static_cast<uint32_t>(width) + 7u);
        const Bytes expected = LookUp(portable, c, indices, width, palette, 0);
        ExpectGuardsKept(expected, std::string(c.name) + " (portable)");
        for (int32_t offset : kDestinationOffsets) {
            const std::string what = std::string(c.name) + " at " + std::to_string(width) +
                                     ", destination " + std::to_string(offset) + " past a line";
            const Bytes actual = LookUp(fast, c, indices, width, palette, offset);
            ExpectGuardsKept(actual, what);
            ASSERT_EQ(actual, expected) << what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels,
                         IndexedKernelTest,
                         ::testing::Combine(::testing::ValuesIn(kTableCases),
                                            ::testing::ValuesIn(kIndexedCases)),
                         TableAndCaseName<IndexedCase>);

// The palette packing: random colour words (their low bytes and the reserved word must be
// ignored) into a palette with guard entries around it.
class PaletteKernelTest : public ::testing::TestWithParam<TableCase> {};

TEST_P(PaletteKernelTest, VectorMatchesPortable) {
    std::string message;
    const RowKernels* vector = TableOrSkipMessage(GetParam(), &message);
    if (vector == nullptr) GTEST_SKIP() << message;
    for (uint32_t seed : {1u, 2u, 3u}) {
        const Bytes random = RandomBytes(sizeof(VosColor) * kPixelFormatColorCount, seed);
        std::vector<VosColor> colors(kPixelFormatColorCount);
        std::memcpy(colors.data(), random.data(), random.size());
        constexpr uint32_t kGuardEntry = 0xA5A5A5A5u;
        std::vector<uint32_t> expected(kPixelFormatColorCount + 2, kGuardEntry);
        std::vector<uint32_t> actual(kPixelFormatColorCount + 2, kGuardEntry);
        PortableRowKernels().packPalette(expected.data() + 1, colors.data());
        vector->packPalette(actual.data() + 1, colors.data());
        ASSERT_EQ(actual, expected) << "seed " << seed;
        ASSERT_EQ(actual.front(), kGuardEntry);
        ASSERT_EQ(actual.back(), kGuardEntry);
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels,
                         PaletteKernelTest,
                         ::testing::ValuesIn(kTableCases),
                         [](const auto& param) { return std::string(param.param.name); });

// The run kernels on rows of runs of random length (1 to 40 pixels, so that a run ends
// anywhere in a vector block and beyond it) whose values differ from the next run's in
// one byte only: from every pixel of the row, a scan of every length to the row's end,
// which is the end of its buffer.
class RunKernelTest : public ::testing::TestWithParam<TableCase> {};

Bytes RowOfRuns(int32_t pixelCount, int32_t bpp, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes row(static_cast<size_t>(pixelCount * bpp), 0x40);
    Bytes value(static_cast<size_t>(bpp), 0x40);
    int32_t runLeft = 0;
    for (int32_t i = 0; i < pixelCount; ++i, --runLeft) {
        if (runLeft == 0) {
            value[random() % static_cast<uint32_t>(bpp)] ^= static_cast<uint8_t>(1 + random() % 2);
            runLeft = 1 + static_cast<int32_t>(random() % 40);
        }
        std::memcpy(row.data() + i * bpp, value.data(), value.size());
    }
    return row;
}

TEST_P(RunKernelTest, VectorMatchesPortableFromEveryPixel) {
    std::string message;
    const RowKernels* vector = TableOrSkipMessage(GetParam(), &message);
    if (vector == nullptr) GTEST_SKIP() << message;
    for (int32_t bpp = 1; bpp <= 4; ++bpp) {
        const Bytes row = RowOfRuns(300, bpp, static_cast<uint32_t>(bpp));
        const Bytes buffer(row);  // the row ends where its buffer ends
        for (int32_t from = 0; from < 300; ++from) {
            const uint8_t* p = buffer.data() + from * bpp;
            for (int32_t n = 1; from + n <= 300; ++n) {
                const std::string what = std::to_string(bpp) + "-byte pixels from " +
                                         std::to_string(from) + ", " + std::to_string(n);
                ASSERT_EQ(vector->rawRun[bpp - 1](p, n), PortableRowKernels().rawRun[bpp - 1](p, n))
                    << "rawRun, " << what;
                ASSERT_EQ(vector->repeatRun[bpp - 1](p, n),
                          PortableRowKernels().repeatRun[bpp - 1](p, n))
                    << "repeatRun, " << what;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels,
                         RunKernelTest,
                         ::testing::ValuesIn(kTableCases),
                         [](const auto& param) { return std::string(param.param.name); });

// The equal-neighbour bits of 2-byte pixels on the same rows, from every pixel with
// every length to the row's end: the portable kernel against a pixel-by-pixel comparison,
// the vector one against the portable one, and no byte written past the string.
Bytes EqualBitsOf(RowKernels::BitsKernel kernel, const uint8_t* pixels, int32_t n) {
    Bytes bits(static_cast<size_t>((n + 6) / 8 + kGuardBytes), kGuard);
    kernel(bits.data(), pixels, n);
    return bits;
}

Bytes ExpectedEqualBits(const uint8_t* pixels, int32_t n, int32_t bpp) {
    Bytes bits(static_cast<size_t>((n + 6) / 8 + kGuardBytes), kGuard);
    for (int32_t j = 0; j < (n + 6) / 8 * 8; ++j) {
        const bool equal = j >= n - 1 || std::memcmp(pixels + j * bpp, pixels + (j + 1) * bpp,
                                                     static_cast<size_t>(bpp)) == 0;
        uint8_t& byte = bits[static_cast<size_t>(j / 8)];
        if (j % 8 == 0) byte = 0;
        byte = static_cast<uint8_t>(byte | (equal ? 1 : 0) << (j % 8));
    }
    return bits;
}

TEST_P(RunKernelTest, EqualBitsMatchFromEveryPixel) {
    std::string message;
    const RowKernels* vector = TableOrSkipMessage(GetParam(), &message);
    if (vector == nullptr) GTEST_SKIP() << message;
    constexpr int32_t kBpp = 2;
    const Bytes buffer = RowOfRuns(300, kBpp, 12);
    for (int32_t from = 0; from < 300; ++from) {
        const uint8_t* p = buffer.data() + from * kBpp;
        for (int32_t n = 1; from + n <= 300; ++n) {
            const Bytes portable = EqualBitsOf(PortableRowKernels().equalBits2, p, n);
            ASSERT_EQ(portable, ExpectedEqualBits(p, n, kBpp))
                << "portable, from " << from << ", " << n;
            ASSERT_EQ(EqualBitsOf(vector->equalBits2, p, n), portable)
                << "from " << from << ", " << n;
        }
    }
}

// A few pixels whose results are known, so both tables are checked against the file
// layout and not only against each other.
TEST(RowKernels, PortableKernelsConvertKnownPixels) {
    const RowKernels& k = PortableRowKernels();
    uint8_t out[8] = {};
    const uint8_t bgr[3] = {1, 2, 3};
    k.reverse3AddAlpha(out, bgr, 1);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{3, 2, 1, 255}));
    const uint8_t bgra[4] = {1, 2, 3, 4};
    k.reverse4DropAlpha(out, bgra, 1);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{3, 2, 1}));
    const uint8_t word[2] = {0x1F, 0xFC};  // red 31, green 0, blue 31, bit 15 set
    k.word555To4(out, word, 1);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{255, 0, 255, 255}));
    const uint8_t rgb[3] = {255, 128, 7};
    k.rgbTo555(out, rgb, 1);
    EXPECT_EQ(Bytes(out, out + 2), (Bytes{0x00, 0xFE}));
    const uint8_t grey[1] = {9};
    k.grayTo4(out, grey, 1);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{9, 9, 9, 255}));
    VosColor colors[kPixelFormatColorCount] = {};
    colors[200] = {0xFFFF, 0x01FF, 0x0280, 0x0301};  // only the high bytes count
    std::vector<uint32_t> palette(kPixelFormatColorCount);
    k.packPalette(palette.data(), colors);
    EXPECT_EQ(palette[200], 0x030201u);
    EXPECT_EQ(palette[0], 0u);
    palette[200] |= 0x7F000000u;  // the fourth byte is ignored
    const uint8_t index[2] = {200, 0};
    k.indexedTo4(out, index, 2, palette.data());
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{1, 2, 3, 255, 0, 0, 0, 255}));
    k.indexedTo3(out, index, 2, palette.data());
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{1, 2, 3, 0, 0, 0}));
}

// A processor's instruction sets, and the tables that may be chosen for it in order of
// preference: the first one this build has is the choice.
struct ChoiceCase {
    const char* name;
    ProcessorFeatures features;
    std::vector<const char*> preferred;
};

ProcessorFeatures Features(bool ssse3, bool avx2, bool f, bool bw, bool vl, bool vbmi) {
    ProcessorFeatures features;
    features.ssse3 = ssse3;
    features.avx2 = avx2;
    features.avx512f = f;
    features.avx512bw = bw;
    features.avx512vl = vl;
    features.avx512vbmi = vbmi;
    return features;
}

const ChoiceCase kChoiceCases[] = {
    {"nothing", Features(false, false, false, false, false, false), {"portable"}},
    {"ssse3", Features(true, false, false, false, false, false), {"ssse3", "portable"}},
    {"avx2", Features(true, true, false, false, false, false), {"avx2", "ssse3", "portable"}},
    // The AVX2 table keeps SSSE3 kernels, so it needs both.
    {"avx2_without_ssse3", Features(false, true, false, false, false, false), {"portable"}},
    {"avx512_without_vbmi",
     Features(true, true, true, true, true, false),
     {"avx2", "ssse3", "portable"}},
    {"avx512_without_bw",
     Features(true, true, true, false, true, true),
     {"avx2", "ssse3", "portable"}},
    {"avx512_without_vl",
     Features(true, true, true, true, false, true),
     {"avx2", "ssse3", "portable"}},
    {"avx512",
     Features(true, true, true, true, true, true),
     {"avx512", "avx2", "ssse3", "portable"}},
    {"avx512_without_avx2", Features(true, false, true, true, true, true), {"ssse3", "portable"}},
};

// The first of `preferred` that this build has (with every instruction set offered).
std::string FirstBuilt(const std::vector<const char*>& preferred) {
    const ProcessorFeatures everything = Features(true, true, true, true, true, true);
    for (const char* name : preferred) {
        if (RowKernelsNamed(name, everything) != nullptr) return name;
    }
    return "none";
}

class RowKernelChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(RowKernelChoiceTest, WidestTableTheFeaturesRun) {
    const ChoiceCase& c = GetParam();
    EXPECT_EQ(WidestRowKernels(c.features).name, FirstBuilt(c.preferred));
    EXPECT_EQ(ChooseRowKernels(nullptr, nullptr, c.features).name, FirstBuilt(c.preferred));
    // A table is named only where it runs.
    for (const char* name : kRowKernelTableNames) {
        const RowKernels* named = RowKernelsNamed(name, c.features);
        if (named != nullptr) {
            EXPECT_STREQ(named->name, name);
        } else {
            EXPECT_STRNE(name, "portable");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Features,
                         RowKernelChoiceTest,
                         ::testing::ValuesIn(kChoiceCases),
                         [](const auto& param) { return std::string(param.param.name); });

// The values of TARGA_ROW_KERNELS and TARGA_PORTABLE_PIXELS (null: unset) on a processor
// with every instruction set, or with none, and the table chosen ("widest": the widest
// this build has).
struct EnvironmentCase {
    const char* name;
    const char* forced;
    const char* portable;
    bool everything;
    const char* expected;
};

const EnvironmentCase kEnvironmentCases[] = {
    {"unset", nullptr, nullptr, true, "widest"},
    {"empty", "", "", true, "widest"},
    {"portable", "portable", nullptr, true, "portable"},
    {"ssse3", "ssse3", nullptr, true, "ssse3"},
    {"avx2", "avx2", nullptr, true, "avx2"},
    {"unknown_name", "avx1024", nullptr, true, "widest"},
    {"name_in_another_case", "AVX2", nullptr, true, "widest"},
    {"table_the_processor_lacks", "avx2", nullptr, false, "portable"},
    {"alias", nullptr, "1", true, "portable"},
    {"alias_zero", nullptr, "0", true, "widest"},
    {"alias_any_value", nullptr, "yes", true, "portable"},
    {"name_before_alias", "ssse3", "1", true, "ssse3"},
    {"unknown_name_then_alias", "avx1024", "1", true, "portable"},
};

class RowKernelEnvironmentTest : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(RowKernelEnvironmentTest, ChoosesTheNamedTable) {
    const EnvironmentCase& c = GetParam();
    const ProcessorFeatures features =
        c.everything ? Features(true, true, true, true, true, true) : ProcessorFeatures{};
    const std::string expected =
        std::string(c.expected) == "widest" ? WidestRowKernels(features).name : c.expected;
    if (RowKernelsNamed(expected.c_str(), features) == nullptr) {
        GTEST_SKIP() << "this build has no " << expected << " table";
    }
    EXPECT_EQ(ChooseRowKernels(c.forced, c.portable, features).name, expected);
}

INSTANTIATE_TEST_SUITE_P(Variables,
                         RowKernelEnvironmentTest,
                         ::testing::ValuesIn(kEnvironmentCases),
                         [](const auto& param) { return std::string(param.param.name); });

// The table in use is the one the environment and this processor choose. When a run
// forces a table by name (scripts/test.sh runs the suite once per table), this is where a
// name the plug-in passed over shows.
TEST(RowKernels, TableInUseIsTheEnvironmentsChoice) {
    UseRowKernelsForTest(nullptr);
    const char* forced = std::getenv("TARGA_ROW_KERNELS");
    EXPECT_STREQ(
        RowKernelsInUse().name,
        ChooseRowKernels(forced, std::getenv("TARGA_PORTABLE_PIXELS"), DetectProcessorFeatures())
            .name);
    if (forced != nullptr && forced[0] != '\0') {
        EXPECT_STREQ(RowKernelsInUse().name, forced)
            << "TARGA_ROW_KERNELS=" << forced
            << " names no table that this build has and this processor runs";
    }
}

TEST(RowKernels, TablesCanBeSwitchedForTests) {
    UseRowKernelsForTest(&PortableRowKernels());
    EXPECT_STREQ(RowKernelsInUse().name, "portable");
    UseRowKernelsForTest(nullptr);
    EXPECT_EQ(&RowKernelsInUse(),
              &ChooseRowKernels(std::getenv("TARGA_ROW_KERNELS"),
                                std::getenv("TARGA_PORTABLE_PIXELS"), DetectProcessorFeatures()));
}

}  // namespace
