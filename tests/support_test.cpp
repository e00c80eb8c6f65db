// The shared test helpers: the Targa byte builder lays out header fields where the file
// format puts them, and PNM images survive a round trip and compare with a tolerance.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/image_compare.h"
#include "tests/support/targa_bytes.h"

namespace {

// Checks the helpers other tests build on, so that a failure elsewhere points at the code under
// test. The builder tests compare whole byte vectors, which catches a field that is misplaced as
// well as one that is wrong. The image test writes a file, reads it back and then alters one
// channel to try both sides of the tolerance.
TEST(TargaBytesBuilder, HeaderFieldsAtTheirOffsets) {
    const std::vector<uint8_t> bytes = TargaBytes()
                                           .Type(9)
                                           .Depth(8)
                                           .Size(0x0102, 3)
                                           .Descriptor(0x20)
                                           .Origin(5, 6)
                                           .Id("ab")
                                           .ColorMap(1, 2, 24, {1, 2, 3, 4, 5, 6})
                                           .Pixels({7, 8})
                                           .Trailer({9})
                                           .Padding(2)
                                           .Build();
    // The 16-bit width 0x0102 appears as 0x02, 0x01. The second byte is 1 without a ColorMapType
    // call, because the map length is 2.
    const std::vector<uint8_t> expected = {2, 1,    9,    1, 0, 2, 0,    24,  5,   0, 6,
                                           0, 0x02, 0x01, 3, 0, 8, 0x20, 'a', 'b', 1, 2,
                                           3, 4,    5,    6, 7, 8, 9,    0,   0};
    EXPECT_EQ(bytes, expected);
}

TEST(TargaBytesBuilder, DefaultsAndExplicitColorMapType) {
    const std::vector<uint8_t> header = TargaBytes().Size(2, 2).Header();
    EXPECT_EQ(header,
              (std::vector<uint8_t>{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0}));
    // A map length of 4 alone would give type 1; the explicit 0 has to override it.
    EXPECT_EQ(TargaBytes().ColorMap(0, 4, 32, {}).ColorMapType(0).Header()[1], 0);
}

TEST(TestImages, PnmRoundTripAndComparison) {
    TestImage rgba;
    rgba.width = 2;
    rgba.height = 1;
    rgba.channels = 4;
    rgba.pixels = {1, 2, 3, 4, 250, 251, 252, 253};
    const std::string path = testing::TempDir() + "support_test.pam";
    ASSERT_TRUE(WritePnm(path, rgba));
    TestImage back;
    std::string error;
    ASSERT_TRUE(ReadPnm(path, &back, &error)) << error;
    // The pixels are in memory by now, so a failed comparison below leaves no file behind.
    std::remove(path.c_str());
    EXPECT_TRUE(SameImage(back, rgba));

    TestImage off = rgba;
    // Byte 5 is the green channel of pixel 1 (5 = 1 * 4 + 1). Going from 251 to 249 is a
    // difference of 2, which passes tolerance 2 and fails tolerance 1.
    off.pixels[5] = 249;
    EXPECT_TRUE(SameImage(off, rgba, 2));
    const testing::AssertionResult r = SameImage(off, rgba, 1);
    EXPECT_FALSE(r);
    EXPECT_STREQ(r.message(),
                 "1 pixel(s) differ by more than 1; first at (1, 0): got 250 249 252 253, "
                 "expected 250 251 252 253");
    // Differing channel counts fail the comparison even though the colours are the same.
    EXPECT_FALSE(SameImage(WithChannels(rgba, 3), rgba));
    EXPECT_EQ(WithChannels(rgba, 3).pixels, (std::vector<uint8_t>{1, 2, 3, 250, 251, 252}));
}

}  // namespace
