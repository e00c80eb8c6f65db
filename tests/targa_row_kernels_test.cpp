// The vector row kernels against the portable ones: the same bytes at every row width
// from 1 to 64 pixels and on a few wide rows, nothing written outside the row, and the
// same again in place where a kernel allows it. Also the switch to the portable kernels.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "targa/row_kernels.h"
#include "targa/row_kernels_internal.h"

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

// The row converted into a buffer with guard bytes on both sides; the source, at an odd
// offset inside its own buffer, has guard bytes around it that the kernel must not read
// into its result.
Bytes Convert(Kernel kernel, const KernelCase& c, const Bytes& source, int32_t width) {
    Bytes in(source.size() + 2 * kGuardBytes + 1, kGuard);
    std::memcpy(in.data() + kGuardBytes + 1, source.data(), source.size());
    Bytes out(static_cast<size_t>(width * c.destinationBytesPerPixel) + 2 * kGuardBytes, kGuard);
    kernel(out.data() + kGuardBytes, in.data() + kGuardBytes + 1, width);
    return out;
}

// The same onto the source row itself.
Bytes ConvertInPlace(Kernel kernel, const Bytes& source, int32_t width) {
    Bytes row(source.size() + 2 * kGuardBytes, kGuard);
    std::memcpy(row.data() + kGuardBytes, source.data(), source.size());
    kernel(row.data() + kGuardBytes, row.data() + kGuardBytes, width);
    return row;
}

void ExpectGuardsKept(const Bytes& out, const std::string& what) {
    for (int32_t i = 0; i < kGuardBytes; ++i) {
        ASSERT_EQ(out[static_cast<size_t>(i)], kGuard) << what << ": byte before the row";
        ASSERT_EQ(out[out.size() - 1 - static_cast<size_t>(i)], kGuard)
            << what << ": byte after the row";
    }
}

class RowKernelTest : public ::testing::TestWithParam<KernelCase> {
protected:
    void SetUp() override {
        vector = Ssse3RowKernels();
        if (vector == nullptr) GTEST_SKIP() << "no SSSE3 on this processor or in this build";
    }
    const RowKernels* vector = nullptr;
};

TEST_P(RowKernelTest, VectorMatchesPortableAtEveryWidth) {
    const KernelCase& c = GetParam();
    const Kernel portable = PortableRowKernels().*c.kernel;
    const Kernel fast = vector->*c.kernel;
    for (int32_t width : Widths()) {
        const std::string what = std::string(c.name) + " at " + std::to_string(width);
        const Bytes source = RandomBytes(static_cast<size_t>(width * c.sourceBytesPerPixel),
                                         static_cast<uint32_t>(width));
        const Bytes expected = Convert(portable, c, source, width);
        ExpectGuardsKept(expected, what + " (portable)");
        const Bytes actual = Convert(fast, c, source, width);
        ExpectGuardsKept(actual, what);
        ASSERT_EQ(actual, expected) << what;
        if (c.inPlace) {
            const Bytes inPlace = ConvertInPlace(fast, source, width);
            ExpectGuardsKept(inPlace, what + " in place");
            ASSERT_EQ(inPlace, expected) << what << " in place";
            ASSERT_EQ(ConvertInPlace(portable, source, width), expected)
                << what << " in place (portable)";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels,
                         RowKernelTest,
                         ::testing::ValuesIn(kKernelCases),
                         [](const ::testing::TestParamInfo<KernelCase>& param) {
                             return std::string(param.param.name);
                         });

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
}

void SetPortableVariable(const char* value) {
#if defined(_WIN32)
    _putenv_s("TARGA_PORTABLE_PIXELS", value);
#else
    if (value[0] == '\0') {
        unsetenv("TARGA_PORTABLE_PIXELS");
    } else {
        setenv("TARGA_PORTABLE_PIXELS", value, 1);
    }
#endif
}

TEST(RowKernels, PortableKernelsCanBeForced) {
    UsePortableRowKernelsForTest(true);
    EXPECT_STREQ(RowKernelsInUse().name, "portable");

    SetPortableVariable("1");
    UsePortableRowKernelsForTest(false);
    EXPECT_STREQ(RowKernelsInUse().name, "portable");

    SetPortableVariable("0");
    UsePortableRowKernelsForTest(false);
    const RowKernels* vector = Ssse3RowKernels();
    EXPECT_STREQ(RowKernelsInUse().name, vector != nullptr ? vector->name : "portable");

    SetPortableVariable("");
    UsePortableRowKernelsForTest(false);
    EXPECT_STREQ(RowKernelsInUse().name, vector != nullptr ? vector->name : "portable");
}

}  // namespace
