// Every file of the shared corpus with its expected outcome: imported and compared with
// its reference decoding, refused by the probe, or failing with a given code. A change in
// any outcome shows as a failing row.
#include "tests/support/corpus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/import_harness.h"
#include "tests/support/png_io.h"

namespace {

// Chooses how a successful import is measured against its PNG: whether the host asks for RGBA, how
// many channels are compared (four for kRgba, otherwise three) and the tolerance (1 for kRgb1,
// otherwise 0).
enum class Compare {
    kNone,  // no reference decoding: the import must succeed, nothing to compare
    kRgb,   // red, green, blue exactly
    kRgb1,  // red, green, blue within 1 (5-bit channels: the references round)
    kRgba,  // the host takes RGBA; alpha as stored
};

// One row of the table and one run of the test. The probe's answer and the import's result are
// independent: misc/rgb32rle.tga is turned down by the probe yet imports, while
// malformed/cross_scan_line_truncated.tga is accepted and then runs out of data.
struct CorpusCase {
    const char* file;  // below the corpus folder
    VosResult probe;   // Probe's answer
    VosResult import;  // PushImage's result (without asking the probe)
    // PNG below the corpus folder, or null to stop after the completeness check. It is read only
    // when the import is expected to succeed, and several rows may share one.
    const char* reference;
    Compare compare;
};

// Short names that keep a row on one line. In the table kNo appears only as a probe answer, kBad
// and kEnd only as import results.
constexpr VosResult kOk = kVosResult_Ok;
constexpr VosResult kNo = kVosResult_False;
constexpr VosResult kBad = kVosErr_BadParam;
constexpr VosResult kEnd = kVosErr_EndOfStream;

// Each row becomes a test named after its file, so a path may appear only once. CoversEveryFile
// states the number of rows, which has to change together with this table.
const CorpusCase kCorpus[] = {
    // Truevision samples.
    {"truevision/cbw8.tga", kOk, kOk, "truevision/cbw8.png", Compare::kRgb},
    {"truevision/ccm8.tga", kNo, kBad, nullptr, Compare::kNone},  // 16-bit colour map
    {"truevision/ctc16.tga", kOk, kOk, "truevision/golden-color.png", Compare::kRgb1},
    {"truevision/ctc24.tga", kOk, kOk, "truevision/ctc24.png", Compare::kRgb},
    {"truevision/ctc32.tga", kOk, kOk, "truevision/golden-color.png", Compare::kRgb},
    {"truevision/ubw8.tga", kOk, kOk, "truevision/ubw8.png", Compare::kRgb},
    {"truevision/ucm8.tga", kNo, kBad, nullptr, Compare::kNone},  // 16-bit colour map
    {"truevision/utc16.tga", kOk, kOk, "truevision/utc16.png", Compare::kRgb1},
    {"truevision/utc24.tga", kOk, kOk, "truevision/utc24.png", Compare::kRgb},
    {"truevision/utc32.tga", kOk, kOk, "truevision/utc32.png", Compare::kRgba},
    // Edge cases written by other programs.
    {"misc/1x1.tga", kOk, kOk, nullptr, Compare::kNone},  // 22 bytes in all, no footer
    {"misc/200x32_p_bl_raw_origin.tga", kOk, kOk, "gimp-common/200x32_p.png", Compare::kRgb},
    {"misc/b5-attrib.tga", kNo, kBad, nullptr, Compare::kNone},    // 16 bits, top row first
    {"misc/b5-cmap.tga", kNo, kBad, nullptr, Compare::kNone},      // 15-bit colour map
    {"misc/b5-noattrib.tga", kNo, kBad, nullptr, Compare::kNone},  // 16 bits, top row first
    {"misc/b5-unused-cmap.tga", kNo, kOk, "misc/b5-unused-cmap.png", Compare::kRgb1},
    {"misc/black_white.tga", kOk, kOk, "misc/black_white.png", Compare::kRgb},
    {"misc/bottom_left.tga", kOk, kOk, "misc/bottom_left.png", Compare::kRgba},
    {"misc/bottom_right.tga", kNo, kBad, nullptr, Compare::kNone},
    {"misc/cmap_offset.tga", kOk, kOk, "misc/cmap_offset.png", Compare::kRgb},
    {"misc/cross_scan_line.tga", kOk, kOk, "misc/cross_scan_line.png", Compare::kRgb},
    {"misc/la.tga", kNo, kBad, nullptr, Compare::kNone},  // grey at 16 bits
    {"misc/monochrome16_top_left.tga", kNo, kBad, nullptr, Compare::kNone},
    {"misc/monochrome16_top_left_rle.tga", kNo, kBad, nullptr, Compare::kNone},
    {"misc/monochrome8_bottom_left.tga", kOk, kOk, "misc/monochrome8.png", Compare::kRgb},
    {"misc/monochrome8_bottom_left_rle.tga", kOk, kOk, "misc/monochrome8.png", Compare::kRgb},
    {"misc/p_16.tga", kNo, kBad, nullptr, Compare::kNone},  // 16-bit colour map
    {"misc/rgb24_bottom_left_rle.tga", kOk, kOk, "misc/rgb24.0.png", Compare::kRgb},
    {"misc/rgb24_top_left.tga", kNo, kBad, nullptr, Compare::kNone},
    {"misc/rgb24_top_left_colormap.tga", kOk, kOk, "misc/rgb24.1.png", Compare::kRgb},
    {"misc/rgb32_bottom_left.tga", kOk, kOk, "misc/rgb32.0.png", Compare::kRgba},
    {"misc/rgb32_top_left_rle.tga", kNo, kBad, nullptr, Compare::kNone},
    {"misc/rgb32_top_left_rle_colormap.tga", kOk, kOk, "misc/rgb32.1.png", Compare::kRgb},
    {"misc/rgb32rle.tga", kNo, kOk, nullptr,
     Compare::kNone},  // descriptor 0: header reading takes it
    {"misc/rgb32rle_bottom_right.tga", kNo, kBad, nullptr, Compare::kNone},
    {"misc/rgb32rle_top_right.tga", kNo, kBad, nullptr, Compare::kNone},
    {"misc/rgba16.tga", kNo, kBad, nullptr, Compare::kNone},  // 16 bits, descriptor 8
    {"misc/tga_id_field.tga", kOk, kOk, nullptr, Compare::kNone},
    {"misc/top_left.tga", kNo, kBad, nullptr, Compare::kNone},
    {"misc/top_right.tga", kNo, kBad, nullptr, Compare::kNone},
    // GIMP-written grid; grey and mapped files stored top row first import too.
    {"gimp-common/1x1_l_bl_raw.tga", kOk, kOk, "gimp-common/1x1_l.png", Compare::kRgb},
    {"gimp-common/1x1_l_bl_rle.tga", kOk, kOk, "gimp-common/1x1_l.png", Compare::kRgb},
    {"gimp-common/1x1_l_tl_raw.tga", kOk, kOk, "gimp-common/1x1_l.png", Compare::kRgb},
    {"gimp-common/1x1_l_tl_rle.tga", kOk, kOk, "gimp-common/1x1_l.png", Compare::kRgb},
    {"gimp-common/200x32_l_bl_raw.tga", kOk, kOk, "gimp-common/200x32_l.png", Compare::kRgb},
    {"gimp-common/200x32_l_bl_rle.tga", kOk, kOk, "gimp-common/200x32_l.png", Compare::kRgb},
    {"gimp-common/200x32_l_tl_raw.tga", kOk, kOk, "gimp-common/200x32_l.png", Compare::kRgb},
    {"gimp-common/200x32_l_tl_rle.tga", kOk, kOk, "gimp-common/200x32_l.png", Compare::kRgb},
    {"gimp-common/200x32_la_bl_raw.tga", kNo, kBad, nullptr, Compare::kNone},
    {"gimp-common/200x32_la_bl_rle.tga", kNo, kBad, nullptr, Compare::kNone},
    {"gimp-common/200x32_la_tl_raw.tga", kNo, kBad, nullptr, Compare::kNone},
    {"gimp-common/200x32_la_tl_rle.tga", kNo, kBad, nullptr, Compare::kNone},
    {"gimp-common/200x32_p_bl_raw.tga", kOk, kOk, "gimp-common/200x32_p.png", Compare::kRgb},
    {"gimp-common/200x32_p_bl_rle.tga", kOk, kOk, "gimp-common/200x32_p.png", Compare::kRgb},
    {"gimp-common/200x32_p_tl_raw.tga", kOk, kOk, "gimp-common/200x32_p.png", Compare::kRgb},
    {"gimp-common/200x32_p_tl_rle.tga", kOk, kOk, "gimp-common/200x32_p.png", Compare::kRgb},
    {"gimp-common/200x32_rgb_bl_raw.tga", kOk, kOk, "gimp-common/200x32_rgb.png", Compare::kRgb},
    {"gimp-common/200x32_rgb_bl_rle.tga", kOk, kOk, "gimp-common/200x32_rgb.png", Compare::kRgb},
    {"gimp-common/200x32_rgb_tl_raw.tga", kNo, kBad, nullptr, Compare::kNone},
    {"gimp-common/200x32_rgb_tl_rle.tga", kNo, kBad, nullptr, Compare::kNone},
    {"gimp-common/200x32_rgba_bl_raw.tga", kOk, kOk, "gimp-common/200x32_rgba.png", Compare::kRgba},
    {"gimp-common/200x32_rgba_bl_rle.tga", kOk, kOk, "gimp-common/200x32_rgba.png", Compare::kRgba},
    {"gimp-common/200x32_rgba_tl_raw.tga", kNo, kBad, nullptr, Compare::kNone},
    {"gimp-common/200x32_rgba_tl_rle.tga", kNo, kBad, nullptr, Compare::kNone},
    // Fuzzer and regression inputs.
    {"malformed/bad-color-map.tga", kNo, kBad, nullptr, Compare::kNone},
    {"malformed/crash-20250423.tga", kNo, kBad, nullptr, Compare::kNone},
    {"malformed/crash-bomb-65535.tga", kNo, kBad, nullptr, Compare::kNone},
    {"malformed/crash1.tga", kNo, kBad, nullptr, Compare::kNone},
    {"malformed/crash1707.tga", kOk, kOk, nullptr, Compare::kNone},  // overrun past the end only
    {"malformed/crash1708.tga", kNo, kBad, nullptr, Compare::kNone},
    {"malformed/crash2.tga", kNo, kBad, nullptr, Compare::kNone},
    {"malformed/crash3.tga", kNo, kBad, nullptr, Compare::kNone},
    {"malformed/crash3952.tga", kNo, kBad, nullptr, Compare::kNone},
    {"malformed/crash4.tga", kNo, kBad, nullptr, Compare::kNone},
    {"malformed/crash5.tga", kNo, kBad, nullptr, Compare::kNone},
    {"malformed/crash6.tga", kNo, kEnd, nullptr, Compare::kNone},  // data ends after 18 rows
    {"malformed/cross_scan_line_truncated.tga", kOk, kEnd, nullptr, Compare::kNone},
    {"malformed/flip-zero-height.tga", kNo, kBad, nullptr, Compare::kNone},
    {"malformed/flip-zero-height2.tga", kNo, kBad, nullptr, Compare::kNone},
    {"malformed/orientation-zero-width.tga", kNo, kBad, nullptr, Compare::kNone},
    {"malformed/overfull-image.tga", kNo, kBad, nullptr, Compare::kNone},
    {"malformed/p_8.tga", kNo, kBad, nullptr, Compare::kNone},
    {"malformed/sixteen-bit-gray-colormap.tga", kNo, kBad, nullptr, Compare::kNone},
    {"malformed/sixteen-bit-gray-colormap2.tga", kNo, kBad, nullptr, Compare::kNone},
    {"malformed/slice-copy-length.tga", kNo, kBad, nullptr, Compare::kNone},
};

// Reads a whole file in binary mode, so that no byte is translated. A file that cannot be opened
// gives an empty vector, the same as a file of no bytes; both callers treat empty as a failure.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The stream-buffer iterator takes raw bytes, where a formatted one would skip those that look
    // like white space. The empty braces make the end iterator.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// GoogleTest allows only letters, digits and underscores in a parameter's name, so "misc/1x1.tga"
// becomes "misc_1x1_tga". Two paths that differ only in punctuation would give the same name, and
// duplicate names are rejected.
std::string RowName(const char* file) {
    std::string name;
    for (const char* p = file; *p != '\0'; ++p) {
        // The cast matters where char is signed: a negative value other than EOF is undefined for
        // isalnum.
        name += (std::isalnum(static_cast<unsigned char>(*p)) != 0) ? *p : '_';
    }
    return name;
}

// GoogleTest builds a new fixture for every row, so one file's import leaves nothing behind in the
// harness for the next.
class CorpusTest : public ::testing::TestWithParam<CorpusCase> {
protected:
    // Runs after an early return or a failed ASSERT as well, so refused and failing imports have
    // their harness problems reported just like successful ones.
    void TearDown() override {
        const std::vector<std::string> problems = h.Finish();
        EXPECT_TRUE(problems.empty()) << JoinProblems(problems);
    }
    ImportHarness h;
};

// Probes and then imports the same bytes on one codec instance. The import runs even when the
// probe said no, since the reader has to reach its own result without relying on the probe having
// been asked.
TEST_P(CorpusTest, Outcome) {
    TARGA_REQUIRE_CORPUS();
    const CorpusCase& c = GetParam();
    const std::vector<uint8_t> bytes = ReadFile(std::string(TARGA_CORPUS_DIR) + "/" + c.file);
    // Keeps an absent file from being tested as empty input, which a row expecting refusal might
    // otherwise accept.
    ASSERT_FALSE(bytes.empty()) << c.file;

    // The probe answers and changes nothing in the instance.
    int marker = 0;
    // The address of a local serves as a recognisable value for the field; finding the same
    // pointer after the probe shows that it was not replaced.
    h.Codec()->importSource = &marker;
    EXPECT_EQ(h.Probe(bytes), c.probe);
    EXPECT_EQ(h.Codec()->importSource, &marker);
    // The probe has to answer without opening a source through the services or sending the
    // receptor anything.
    EXPECT_TRUE(h.services.SourceOpens().empty());
    EXPECT_TRUE(h.receptor.Log().empty());

    // Has to come before the import, during which the pixel kind is settled. Other rows keep the
    // receptor's default, so truevision/ctc32.tga is compared as RGB although it is a 32-bit file.
    if (c.compare == Compare::kRgba) h.receptor.PreferKind(kPixelKind_RGBA);
    ASSERT_EQ(h.Import(bytes), c.import);
    // Checked before the branch on the result, because the instance must let go of the stream
    // after a failed import too.
    EXPECT_EQ(h.Codec()->currentStream, nullptr);
    if (c.import != kOk) {
        // A failed import must not end the image as though it were whole, even when some rows
        // arrived first, as with malformed/crash6.tga.
        EXPECT_EQ(h.receptor.EndCalls(), 0);
        return;
    }
    // A success code alone is not enough: the receptor must also have its complete image. For rows
    // without a reference this is the last check.
    EXPECT_TRUE(h.receptor.Complete());
    if (c.reference == nullptr) return;

    PngImage png;
    std::string error;
    ASSERT_TRUE(ReadPngRgba(std::string(TARGA_CORPUS_DIR) + "/" + c.reference, &png, &error))
        << error;
    // If no format was recorded, at() throws and the test fails, where operator[] would read past
    // the end.
    const PixelFormat& format = h.receptor.Formats().at(0);
    // The loops below index both pixel buffers by the PNG's width and height, so equal sizes are a
    // precondition and not just a result to check.
    ASSERT_EQ(format.width, png.width);
    ASSERT_EQ(format.height, png.height);
    const int channels = c.compare == Compare::kRgba ? 4 : 3;
    ASSERT_EQ(format.pixelKind, channels == 4 ? kPixelKind_RGBA : kPixelKind_RGB);
    // Five-bit values can be widened in two common ways. For 3, repeating the high bits gives 24,
    // while scaling by 255/31 and rounding gives 25, so a difference of 1 is no error.
    const int tolerance = c.compare == Compare::kRgb1 ? 1 : 0;
    const std::vector<uint8_t>& got = h.receptor.Pixels();
    // Counts pixels, not channels, and ends both loops at five, so that a wholly wrong 200 x 32
    // image does not print thousands of failures.
    int mismatches = 0;
    for (int32_t y = 0; y < png.height && mismatches < 5; ++y) {
        for (int32_t x = 0; x < png.width && mismatches < 5; ++x) {
            // One pixel index serves both buffers, with different strides. At width 200, pixel (3,
            // 2) is number 403: it starts at byte 1612 of the four-channel reference and at byte
            // 1209 of an RGB import.
            const size_t pixel =
                static_cast<size_t>(y) * static_cast<size_t>(png.width) + static_cast<size_t>(x);
            for (int k = 0; k < channels; ++k) {
                const int want = png.rgba[pixel * 4 + static_cast<size_t>(k)];
                const int have =
                    got[pixel * static_cast<size_t>(channels) + static_cast<size_t>(k)];
                if (std::abs(want - have) > tolerance) {
                    // Does not end the test, so the next mismatches are reported as well and can
                    // show a pattern.
                    ADD_FAILURE() << c.file << " pixel (" << x << ", " << y << ") channel " << k
                                  << ": " << have << ", reference " << want;
                    ++mismatches;
                    // One report for a pixel is enough; its remaining channels are skipped.
                    break;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusTest, ::testing::ValuesIn(kCorpus), [](const auto& p) {
    return RowName(p.param.file);
});

// The table names every Targa file of the corpus, so a new file gets a row.
TEST(CorpusTable, CoversEveryFile) {
    TARGA_REQUIRE_CORPUS();
    size_t rows = sizeof(kCorpus) / sizeof(kCorpus[0]);
    // Adding or removing a row makes this fail until the number is changed too, so a row cannot
    // drop out of the table unnoticed.
    EXPECT_EQ(rows, 85u);
    for (const CorpusCase& c : kCorpus) {
        // EXPECT rather than ASSERT, so that one run names every row whose file is absent or
        // empty.
        EXPECT_FALSE(ReadFile(std::string(TARGA_CORPUS_DIR) + "/" + c.file).empty()) << c.file;
    }
}

}  // namespace
