// Every export configuration at small and awkward sizes: exported through the plug-in's
// entry points, imported back through them, and read by other programs (Pillow and
// ImageMagick). The host's pixels come back, and an image whose host pixels carry no alpha
// is opaque wherever it is read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/export_harness.h"
#include "tests/support/import_harness.h"

namespace {

using exporttest::ExportHarness;
using exporttest::MagickIdentify;
using exporttest::Peer;
using exporttest::PeerDecode;
using exporttest::PeerImage;
using exporttest::PeerName;
using exporttest::PeerUnavailableReason;
using exporttest::TempPath;
using exporttest::WriteFileBytes;
using refhost::ExportImage;
using refhost::MemoryStream;

// The depth and the kind of host pixels the receptor takes for it (the host offers only
// the image's own kind).
struct Configuration {
    const char* name;
    int32_t depth;
    int32_t hostKind;
};

const Configuration kConfigurations[] = {
    {"8_palette", 8, kPixelKind_Indexed}, {"8_dithered", 8, kPixelKind_RGB},
    {"16", 16, kPixelKind_RGB},           {"24", 24, kPixelKind_RGB},
    {"32_rgb", 32, kPixelKind_RGB},       {"32_rgba", 32, kPixelKind_RGBA},
};

struct Size {
    int32_t width;
    int32_t height;
};

// One pixel; one row of two (a repeat packet); one column; odd rows of distinct pixels
// between uniform ones; rows longer than a packet.
const Size kSizes[] = {{1, 1}, {2, 1}, {1, 2}, {3, 3}, {129, 2}};

struct RoundTripCase {
    Configuration configuration;
    int32_t compression;
    Size size;
};

std::vector<RoundTripCase> AllCases() {
    std::vector<RoundTripCase> cases;
    for (const Configuration& c : kConfigurations) {
        for (int32_t compression : {0, 1}) {
            for (const Size& s : kSizes) cases.push_back({c, compression, s});
        }
    }
    return cases;
}

std::string CaseName(const RoundTripCase& c) {
    return std::string(c.configuration.name) + (c.compression != 0 ? "_rle_" : "_raw_") +
           std::to_string(c.size.width) + "x" + std::to_string(c.size.height);
}

void PrintTo(const RoundTripCase& c, std::ostream* out) {
    *out << CaseName(c);
}

struct Rgba {
    uint8_t red, green, blue, alpha;
};

// The host image, top-down: even rows one colour throughout (runs), odd rows a colour per
// pixel (raw stretches). Keys stay below 256, so the colours are distinct and an indexed
// image can hold them all. Alpha varies, both sides of 128; only RGBA images keep it.
Rgba HostPixel(int32_t x, int32_t y, int32_t hostKind) {
    const uint32_t key = y % 2 == 0 ? static_cast<uint32_t>(y) : 10u + static_cast<uint32_t>(x);
    const uint8_t alpha = hostKind == kPixelKind_RGBA
                              ? static_cast<uint8_t>((x * 59 + y * 113 + 40) & 0xFF)
                              : uint8_t{0xFF};
    return {static_cast<uint8_t>(key * 37 + 11), static_cast<uint8_t>(key * 73 + 101),
            static_cast<uint8_t>(255 - key * 19), alpha};
}

ExportImage MakeHostImage(const RoundTripCase& c) {
    const int32_t kind = c.configuration.hostKind;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> palette;  // red, green, blue per colour, in order of first use
    for (int32_t y = 0; y < c.size.height; ++y) {
        for (int32_t x = 0; x < c.size.width; ++x) {
            const Rgba p = HostPixel(x, y, kind);
            if (kind == kPixelKind_Indexed) {
                size_t index = 0;
                while (index * 3 < palette.size() &&
                       !(palette[index * 3] == p.red && palette[index * 3 + 1] == p.green &&
                         palette[index * 3 + 2] == p.blue)) {
                    ++index;
                }
                if (index * 3 == palette.size())
                    palette.insert(palette.end(), {p.red, p.green, p.blue});
                pixels.push_back(static_cast<uint8_t>(index));
            } else {
                pixels.insert(pixels.end(), {p.red, p.green, p.blue});
                if (kind == kPixelKind_RGBA) pixels.push_back(p.alpha);
            }
        }
    }
    if (kind == kPixelKind_Indexed) {
        return ExportImage::Indexed(c.size.width, c.size.height, pixels, palette);
    }
    if (kind == kPixelKind_RGBA) return ExportImage::Rgba(c.size.width, c.size.height, pixels);
    return ExportImage::Rgb(c.size.width, c.size.height, pixels);
}

uint8_t Widen5(uint8_t c) {
    const uint8_t c5 = static_cast<uint8_t>(c >> 3);
    return static_cast<uint8_t>((c5 << 3) | (c5 >> 2));
}

bool Is332Level(uint8_t v, bool twoBits) {
    for (int32_t level = 0; level < (twoBits ? 4 : 8); ++level) {
        const int32_t widened = twoBits ? level * 85 : (level << 5) | (level << 2) | (level >> 1);
        if (v == widened) return true;
    }
    return false;
}

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {
protected:
    // The importer goes first: the exporter's host also checks that the module has no
    // live objects left, the importer's included.
    void TearDown() override {
        const std::vector<std::string> importProblems = importer.Finish();
        EXPECT_TRUE(importProblems.empty()) << JoinProblems(importProblems);
        const std::vector<std::string> exportProblems = exporter.Finish();
        EXPECT_TRUE(exportProblems.empty()) << ::testing::PrintToString(exportProblems);
    }

    // Exports the case's host image; the file's bytes stay in `file`.
    void Export() {
        const RoundTripCase& c = GetParam();
        ASSERT_EQ(exporter.SetOptions(c.configuration.depth, c.compression), kVosResult_Ok);
        ASSERT_EQ(exporter.ExportTo(file, MakeHostImage(c)), kVosResult_Ok);
        ASSERT_EQ(exporter.source.ChosenKind(), c.configuration.hostKind);
        ASSERT_GE(file.Bytes().size(), 18u);
        ASSERT_EQ(file.Bytes()[16], c.configuration.depth);
    }

    // Imports the file back, as RGBA when the file has alpha, else RGB.
    void Import() {
        importer.receptor.PreferKind(kPixelKind_RGBA);
        ASSERT_EQ(importer.Probe(file.Bytes()), kVosResult_Ok);
        ASSERT_EQ(importer.Import(file.Bytes()), kVosResult_Ok);
        ASSERT_TRUE(importer.receptor.Complete());
        const PixelFormat& format = importer.receptor.Formats().at(0);
        ASSERT_EQ(format.width, GetParam().size.width);
        ASSERT_EQ(format.height, GetParam().size.height);
    }

    // Pixel i of the import as RGBA (opaque when imported as RGB).
    Rgba Imported(size_t i) const {
        const std::vector<uint8_t>& got = importer.receptor.Pixels();
        const bool rgba = importer.receptor.Formats().at(0).pixelKind == kPixelKind_RGBA;
        const uint8_t* p = &got[i * (rgba ? 4 : 3)];
        return {p[0], p[1], p[2], rgba ? p[3] : uint8_t{0xFF}};
    }

    ExportHarness exporter;
    MemoryStream file;
    ImportHarness importer;
};

TEST_P(RoundTripTest, HostPixelsComeBackThroughThePlugIn) {
    const RoundTripCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Export());
    ASSERT_NO_FATAL_FAILURE(Import());
    const int32_t depth = c.configuration.depth;
    const bool dithered = depth == 8 && c.configuration.hostKind == kPixelKind_RGB;
    EXPECT_EQ(importer.receptor.Formats().at(0).pixelKind,
              depth == 32 ? kPixelKind_RGBA : kPixelKind_RGB);
    for (int32_t y = 0; y < c.size.height; ++y) {
        for (int32_t x = 0; x < c.size.width; ++x) {
            SCOPED_TRACE("pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")");
            const Rgba want = HostPixel(x, y, c.configuration.hostKind);
            const Rgba got = Imported(static_cast<size_t>(y * c.size.width + x));
            if (dithered) {
                // 3-3-2 colours, each at most the dither's noise and carried error away
                // (31 each for red and green, 63 for blue).
                EXPECT_TRUE(Is332Level(got.red, false) && Is332Level(got.green, false) &&
                            Is332Level(got.blue, true))
                    << int{got.red} << " " << int{got.green} << " " << int{got.blue};
                EXPECT_LE(std::abs(got.red - want.red), 62);
                EXPECT_LE(std::abs(got.green - want.green), 62);
                EXPECT_LE(std::abs(got.blue - want.blue), 126);
            } else if (depth == 16) {
                EXPECT_EQ(got.red, Widen5(want.red));
                EXPECT_EQ(got.green, Widen5(want.green));
                EXPECT_EQ(got.blue, Widen5(want.blue));
            } else {
                EXPECT_EQ(got.red, want.red);
                EXPECT_EQ(got.green, want.green);
                EXPECT_EQ(got.blue, want.blue);
            }
            // 32-bit files hold the host's alpha, 255 when its pixels carry none.
            EXPECT_EQ(got.alpha, depth == 32 ? want.alpha : 0xFF);
        }
    }
}

TEST_P(RoundTripTest, OtherProgramsReadTheSameImage) {
    const RoundTripCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Export());
    ASSERT_NO_FATAL_FAILURE(Import());
    const std::string path = TempPath(CaseName(c) + ".tga");
    WriteFileBytes(path, file.Bytes());
    const bool opaqueHost = c.configuration.hostKind != kPixelKind_RGBA;
    const size_t pixelCount =
        static_cast<size_t>(c.size.width) * static_cast<size_t>(c.size.height);

    int peersRun = 0;
    std::string missing;
    for (Peer peer : {Peer::kPillow, Peer::kImageMagick}) {
        // Pillow 9 cannot load colour maps of 32-bit entries.
        if (peer == Peer::kPillow && c.configuration.depth == 8) continue;
        const std::string why = PeerUnavailableReason(peer);
        if (!why.empty()) {
            missing += std::string(PeerName(peer)) + ": " + why + "; ";
            continue;
        }
        ++peersRun;
        SCOPED_TRACE(PeerName(peer));
        const PeerImage decoded = PeerDecode(peer, path, true);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        ASSERT_EQ(decoded.pixels.size(), pixelCount * 4);
        for (size_t i = 0; i < pixelCount; ++i) {
            SCOPED_TRACE("pixel " + std::to_string(i));
            const uint8_t* p = &decoded.pixels[i * 4];
            const Rgba ours = Imported(i);
            // Both read the colours the plug-in reads; 5-bit channels are widened each
            // program its own way, so only their top five bits must agree.
            const int shift = c.configuration.depth == 16 ? 3 : 0;
            EXPECT_EQ(p[0] >> shift, ours.red >> shift);
            EXPECT_EQ(p[1] >> shift, ours.green >> shift);
            EXPECT_EQ(p[2] >> shift, ours.blue >> shift);
            const int32_t x = static_cast<int32_t>(i % static_cast<size_t>(c.size.width));
            const int32_t y = static_cast<int32_t>(i / static_cast<size_t>(c.size.width));
            EXPECT_EQ(p[3], HostPixel(x, y, c.configuration.hostKind).alpha);
        }
        if (peer == Peer::kImageMagick && opaqueHost) {
            std::string opaque;
            ASSERT_TRUE(MagickIdentify(path, "%[opaque]", &opaque)) << opaque;
            EXPECT_EQ(opaque, "true");
        }
    }
    if (peersRun == 0) GTEST_SKIP() << "no peer decoder: " << missing;
}

INSTANTIATE_TEST_SUITE_P(Export, RoundTripTest, ::testing::ValuesIn(AllCases()), [](const auto& p) {
    return CaseName(p.param);
});

}  // namespace
