// End-to-end tests of tgahost, the command-line host: the built program runs as a child
// process on corpus files, on PNG files written here and on files it exported itself, and
// its exit statuses, messages and output files are checked. The same cases run natively
// and, in the win32 build, on tgahost.exe under Wine, where PNG files go through the
// Windows Imaging Component and `export --dialog` opens the plug-in's real dialog, played
// from outside as a user would. A case that means something on one system only says so
// in its table (On::Posix, On::Windows) or skips with the reason.
#include <gtest/gtest.h>

#if defined(TGAHOST_PATH)

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/corpus.h"
#include "tests/support/dialog_player.h"
#include "tests/support/export_harness.h"
#include "tests/support/files.h"
#include "tests/support/png_io.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;

namespace {

const std::string kCorpus = TARGA_CORPUS_DIR;
const std::string kSample = std::string(TARGA_SOURCE_DIR) + "/tgahost/sample.png";
const std::string kPluginName = fs::path(TARGA_PLUGIN_PATH).filename().string();

// The systems a case runs on.
enum class On { Both, Posix, Windows };

bool RunsHere(On on) {
    return on == On::Both || (on == On::Windows) == kWindows;
}

const char* SystemName(On on) {
    return on == On::Windows ? "Windows" : "POSIX systems";
}

// A command line for sh: each word in single quotes.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// Pixels of two RGBA images compared on their first `channels` channels; with
// `skipTransparent`, pixels whose alpha is 0 in both keep their colour out of it.
::testing::AssertionResult SamePixels(const PngImage& actual,
                                      const PngImage& expected,
                                      int channels,
                                      int tolerance,
                                      bool skipTransparent = true) {
    // The sizes must agree before the loop starts: it counts pixels by the actual image alone and
    // indexes both buffers with that count, so a smaller expected image would be read past its
    // end.
    if (actual.width != expected.width || actual.height != expected.height) {
        return ::testing::AssertionFailure()
               << "size " << actual.width << "x" << actual.height << ", expected " << expected.width
               << "x" << expected.height;
    }
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < actual.rgba.size() / 4; ++i) {
        const uint8_t* a = &actual.rgba[i * 4];
        const uint8_t* e = &expected.rgba[i * 4];
        // With the skip on, (10,20,30,0) equals (0,0,0,0), since neither pixel is visible. The
        // skip needs four channels: with three, alpha takes no part, so it cannot excuse a colour
        // difference either.
        if (skipTransparent && channels == 4 && a[3] == 0 && e[3] == 0) continue;
        for (int c = 0; c < channels; ++c) {
            if (std::abs(int{a[c]} - int{e[c]}) > tolerance) {
                // The old count is 0 only at the first mismatch, so `first` keeps that index for
                // the message. The break leaves the channel loop, so a pixel counts once however
                // many of its channels are off.
                if (differing++ == 0) first = i;
                break;
            }
        }
    }
    if (differing == 0) return ::testing::AssertionSuccess();
    const uint8_t* a = &actual.rgba[first * 4];
    const uint8_t* e = &expected.rgba[first * 4];
    return ::testing::AssertionFailure()
           << differing << " pixels differ; first at index " << first << ": (" << int{a[0]} << ","
           << int{a[1]} << "," << int{a[2]} << "," << int{a[3]} << ") expected (" << int{e[0]}
           << "," << int{e[1]} << "," << int{e[2]} << "," << int{e[3]} << ")";
}

// Text as the program wrote it with its lines ended by "\n": Windows' C runtime writes text
// streams with "\r\n".
std::string TextLines(std::string text) {
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    return text;
}

// Uses EXPECT because GoogleTest's ASSERT macros return without a value and so do not fit a
// function that returns an image. A failed read still fails the test, whatever the pixel
// comparison that follows makes of the image handed back.
PngImage LoadPng(const std::string& path) {
    PngImage image;
    std::string error;
    EXPECT_TRUE(ReadPngRgba(path, &image, &error)) << path << ": " << error;
    return image;
}

class TgahostTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        dir = fs::temp_directory_path() /
              ("tgahost_test_" + std::to_string(CurrentProcessId()) + "_" + name);
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // tgahost with `args`, run in the test's folder; TGAHOST_PLUGIN is removed from the
    // environment, so the plug-in is found the default way.
    ProcessRequest Request(const std::vector<std::string>& args,
                           const std::string& executable = TGAHOST_PATH) const {
        ProcessRequest request;
        request.program = executable;
        request.args = args;
        request.environment = {{"TGAHOST_PLUGIN", std::nullopt}};
        request.folder = dir;
        return request;
    }
    // The same, with standard error's lines ended by "\n" on every system (it carries only
    // text; standard output may carry an image).
    ProcessResult Run(const std::vector<std::string>& args,
                      const std::string& executable = TGAHOST_PATH) const {
        ProcessResult result = RunProcess(Request(args, executable));
        EXPECT_TRUE(result.started) << "cannot start " << executable;
        result.err = TextLines(result.err);
        return result;
    }

    std::string Path(const std::string& name) const { return (dir / name).string(); }

    fs::path dir;
};

// --- import: corpus files against their reference decodings ---------------------------

struct ImportCase {
    const char* name;
    const char* tga;                // under the corpus folder
    const char* reference;          // PNG under the corpus folder
    int channels;                   // 4 for files imported as RGBA
    int tolerance;                  // 1 for 5-bit channels, whose widening differs between decoders
    const char* written = nullptr;  // the PNG's kind in the result line, when not RGB(A)
    bool keepAlpha = false;         // imported with --keep-alpha
};

const ImportCase kImportCases[] = {
    {"utc24", "truevision/utc24.tga", "truevision/utc24.png", 3, 0},
    {"ctc24", "truevision/ctc24.tga", "truevision/ctc24.png", 3, 0},
    {"utc16", "truevision/utc16.tga", "truevision/utc16.png", 3, 1},
    {"ctc16", "truevision/ctc16.tga", "truevision/golden-color.png", 3, 1},
    // Their extension areas say the attribute bits hold no alpha (type 2): RGB PNGs.
    {"utc32", "truevision/utc32.tga", "truevision/utc32.png", 3, 0},
    {"ctc32", "truevision/ctc32.tga", "truevision/utc32.png", 3, 0},
    {"ctc32_alpha_kept", "truevision/ctc32.tga", "truevision/utc32.png", 4, 0, "PNG RGBA", true},
    {"cbw8_grey_rle", "truevision/cbw8.tga", "truevision/cbw8.png", 3, 0, "PNG grey"},
    {"ubw8_grey_raw", "truevision/ubw8.tga", "truevision/ubw8.png", 3, 0, "PNG grey"},
    {"gimp_rgb_raw", "gimp-common/200x32_rgb_bl_raw.tga", "gimp-common/200x32_rgb.png", 3, 0},
    {"gimp_rgba_rle", "gimp-common/200x32_rgba_bl_rle.tga", "gimp-common/200x32_rgba.png", 4, 0},
    {"gimp_mapped_raw", "gimp-common/200x32_p_bl_raw.tga", "gimp-common/200x32_p.png", 3, 0,
     "PNG palette of "},
    {"gimp_mapped_rle", "gimp-common/200x32_p_bl_rle.tga", "gimp-common/200x32_p.png", 3, 0,
     "PNG palette of "},
    {"packets_cross_rows", "misc/cross_scan_line.tga", "misc/cross_scan_line.png", 3, 0,
     "PNG grey"},
    {"rgb32_bottom_left", "misc/rgb32_bottom_left.tga", "misc/rgb32.0.png", 4, 0},
};

class TgahostImportTest : public TgahostTest, public ::testing::WithParamInterface<ImportCase> {};

TEST_P(TgahostImportTest, MatchesReference) {
    TARGA_REQUIRE_CORPUS();
    const ImportCase& c = GetParam();
    const std::string out = Path("out.png");
    std::vector<std::string> args = {"import", kCorpus + "/" + c.tga, "-o", out};
    if (c.keepAlpha) args.push_back("--keep-alpha");
    const ProcessResult r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" -> " + out), std::string::npos) << r.out;
    const std::string written = c.written ? c.written : c.channels == 4 ? "PNG RGBA" : "PNG RGB";
    EXPECT_NE(r.out.find(written), std::string::npos) << r.out;
    EXPECT_TRUE(
        SamePixels(LoadPng(out), LoadPng(kCorpus + "/" + c.reference), c.channels, c.tolerance));
}

// GoogleTest accepts only letters, digits and underscores in these generated names and requires
// them to be unique within the suite. New rows in the table must keep to that; the same holds for
// the other tables whose `name` is used this way.
INSTANTIATE_TEST_SUITE_P(Corpus,
                         TgahostImportTest,
                         ::testing::ValuesIn(kImportCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The extension area's word on the attribute bits decides the PNG's alpha; --keep-alpha
// keeps them whatever it says.
// --png-level trades the PNG's size for speed; the pixels stay the same. The Windows
// Imaging Component has no deflate level, so there the files are the same too.
TEST_F(TgahostTest, PngLevelChangesTheSizeNotThePixels) {
    TARGA_REQUIRE_CORPUS();
    const std::string tga = kCorpus + "/truevision/utc24.tga";
    std::vector<uintmax_t> sizes;
    for (const char* level : {"0", "1", "9"}) {
        const std::string png = Path(std::string("level") + level + ".png");
        const ProcessResult r = Run({"import", "--png-level", level, tga, "-o", png});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(SamePixels(LoadPng(png), LoadPng(kCorpus + "/truevision/utc24.png"), 3, 0));
        sizes.push_back(fs::file_size(png));
    }
    if (kWindows) {
        EXPECT_EQ(sizes[0], sizes[2]);
    } else {
        // Level 0 stores the rows: at least 128 x 128 x 3 bytes and their filter bytes.
        EXPECT_GE(sizes[0], 128u * (1u + 128u * 3u));
        EXPECT_GT(sizes[0], sizes[1]);
        EXPECT_GE(sizes[1], sizes[2]);
    }
}

TEST_F(TgahostTest, ExtensionAreaSaysWhetherAlphaIsKept) {
    TARGA_REQUIRE_CORPUS();
    const std::string utc32 = kCorpus + "/truevision/utc32.tga";
    const ProcessResult opaque = Run({"import", utc32, "-o", Path("opaque.png")});
    ASSERT_EQ(opaque.status, 0) << opaque.err;
    EXPECT_NE(opaque.out.find("; PNG RGB (alpha left out: the extension area says the attribute "
                              "bits hold no alpha, attribute type 2, undefined, to be kept; "
                              "--keep-alpha keeps them)"),
              std::string::npos)
        << opaque.out;
    const ProcessResult kept = Run({"import", "--keep-alpha", utc32, "-o", Path("kept.png")});
    ASSERT_EQ(kept.status, 0) << kept.err;
    EXPECT_NE(kept.out.find("; PNG RGBA (alpha kept as --keep-alpha asks"), std::string::npos)
        << kept.out;
    const PngImage withAlpha = LoadPng(Path("kept.png"));
    const PngImage without = LoadPng(Path("opaque.png"));
    ASSERT_EQ(withAlpha.rgba.size(), without.rgba.size());
    for (size_t i = 0; i < without.rgba.size(); i += 4) {
        ASSERT_EQ(without.rgba[i + 3], 255) << "pixel " << i / 4;
        ASSERT_EQ(withAlpha.rgba[i + 3], 0) << "pixel " << i / 4;  // the file's bytes: all 0
    }
    EXPECT_TRUE(SamePixels(without, withAlpha, 3, 0, false));
    // A 32-bit file whose extension area says its alpha is alpha keeps it.
    const ProcessResult alpha =
        Run({"import", kCorpus + "/gimp-common/200x32_rgba_bl_raw.tga", "-o", Path("a.png")});
    EXPECT_NE(TextLines(alpha.out).find("; PNG RGBA\n"), std::string::npos) << alpha.out;
}

// --- export, then import: lossless where the depth holds the image -----------------------

struct RoundTripCase {
    const char* name;
    const char* png;  // relative to the corpus, or "" for the shipped sample (RGBA)
    const char* depth;
    bool runLength;
    uint8_t fileType;  // image type byte of the exported file
    uint8_t fileBits;  // pixel depth byte of the exported file
    int channels;      // channels compared after the round trip
    int tolerance;     // largest difference allowed: 0 lossless, 7 for 5-bit, 255 dithered
};

const RoundTripCase kRoundTripCases[] = {
    {"rgba_8_dithered", "", "8", false, 1, 8, 3, 255},
    {"rgba_16_rle", "", "16", true, 10, 16, 3, 7},
    {"rgba_24_raw", "", "24", false, 2, 24, 3, 0},
    {"rgba_24_rle", "", "24", true, 10, 24, 3, 0},
    {"rgba_32_raw", "", "32", false, 2, 32, 4, 0},
    {"rgba_32_rle", "", "32", true, 10, 32, 4, 0},
    {"rgba_auto_is_32", "", "auto", true, 10, 32, 4, 0},
    {"rgba_auto_raw_is_32", "", "auto", false, 2, 32, 4, 0},
    {"rgb_24_raw", "gimp-common/200x32_rgb.png", "24", false, 2, 24, 3, 0},
    {"rgb_auto_is_24", "gimp-common/200x32_rgb.png", "auto", true, 10, 24, 3, 0},
    {"rgb_32_is_opaque", "gimp-common/200x32_rgb.png", "32", false, 2, 32, 4, 0},
    {"grey_24_raw", "gimp-common/200x32_l.png", "24", false, 2, 24, 3, 0},
    {"grey_24_rle", "gimp-common/200x32_l.png", "24", true, 10, 24, 3, 0},
    {"grey_alpha_32_rle", "gimp-common/200x32_la.png", "32", true, 10, 32, 4, 0},
    {"indexed_8_raw", "gimp-common/200x32_p.png", "8", false, 1, 8, 3, 0},
    {"indexed_8_rle", "gimp-common/200x32_p.png", "8", true, 9, 8, 3, 0},
    {"indexed_auto_is_8", "gimp-common/200x32_p.png", "auto", false, 1, 8, 3, 0},
    {"indexed_32_rle", "gimp-common/200x32_p.png", "32", true, 10, 32, 4, 0},
};

class TgahostRoundTripTest : public TgahostTest,
                             public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(TgahostRoundTripTest, ImportsBackUnchanged) {
    const RoundTripCase& c = GetParam();
    if (*c.png) TARGA_REQUIRE_CORPUS();
    const std::string in = *c.png ? kCorpus + "/" + c.png : kSample;
    const std::string tga = Path("out.tga");
    const std::string back = Path("back.png");
    std::vector<std::string> args = {"export", in, "-o", tga, "--depth", c.depth};
    if (c.runLength) args.push_back("--rle");
    const ProcessResult exported = Run(args);
    ASSERT_EQ(exported.status, 0) << exported.out << exported.err;
    EXPECT_NE(exported.out.find(" -> " + tga + ": "), std::string::npos) << exported.out;

    const std::vector<uint8_t> bytes = SlurpBytes(tga);
    ASSERT_GE(bytes.size(), 18u);
    EXPECT_EQ(bytes[2], c.fileType);
    EXPECT_EQ(bytes[16], c.fileBits);

    const ProcessResult imported = Run({"import", tga, "-o", back});
    ASSERT_EQ(imported.status, 0) << imported.out << imported.err;
    EXPECT_TRUE(SamePixels(LoadPng(back), LoadPng(in), c.channels, c.tolerance, false));
}

INSTANTIATE_TEST_SUITE_P(Export,
                         TgahostRoundTripTest,
                         ::testing::ValuesIn(kRoundTripCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(TgahostTest, IndexedExportKeepsThePaletteAsColourMap) {
    TARGA_REQUIRE_CORPUS();
    const std::string tga = Path("p.tga");
    // No --rle here: the exact file size worked out at the end holds only for raw pixel data, one
    // byte for each index.
    ASSERT_EQ(
        Run({"export", kCorpus + "/gimp-common/200x32_p.png", "-o", tga, "--depth", "8"}).status,
        0);
    const std::vector<uint8_t> bytes = SlurpBytes(tga);
    ASSERT_GE(bytes.size(), 18u);
    EXPECT_EQ(bytes[1], 1);   // colour map present
    EXPECT_EQ(bytes[7], 32);  // entries of 32 bits
    // The entry count is stored low byte first: bytes 0x10 0x00 mean 16 entries, 0x00 0x01 mean
    // 256. At 256 entries the size expected below is 18 + 4 * 256 + 200 * 32 = 7442 bytes.
    // One-byte indices can reach no more than 256 entries, hence the upper bound.
    const int entries = bytes[5] | bytes[6] << 8;
    EXPECT_GT(entries, 0);
    EXPECT_LE(entries, 256);
    // Header, colour map and 200 x 32 one-byte indices, nothing more.
    EXPECT_EQ(bytes.size(), 18u + 4u * static_cast<size_t>(entries) + 200u * 32u);
}

TEST_F(TgahostTest, SixteenBitExportComesBackWithinFiveBitSteps) {
    const std::string tga = Path("s.tga");
    const std::string back = Path("s.png");
    ASSERT_EQ(Run({"export", kSample, "-o", tga, "--depth", "16", "--rle"}).status, 0);
    ASSERT_EQ(Run({"import", tga, "-o", back}).status, 0);
    // Five bits keep the top five of eight, so a channel can lose up to 7: the value 7 is stored
    // as 0 and comes back as 0. Alpha is left out of the comparison, since a 16-bit pixel has no
    // room for eight bits of it.
    EXPECT_TRUE(SamePixels(LoadPng(back), LoadPng(kSample), 3, 7, false));
}

// --- refusals, failures and usage errors ---------------------------------------------------

struct ExitCase {
    const char* name;
    std::vector<std::string> args;  // "@" starts a corpus path, "%" a path in the test folder
    int status;
    const char* message;  // expected in stderr
    On on = On::Both;
};

const ExitCase kExitCases[] = {
    {"import_into_a_targa_name",
     {"import", "@truevision/utc24.tga", "-o", "%y.tga"},
     2,
     "y.tga names a Targa file, but import writes PNG, PAM, PPM or PGM files; name the output "
     ".png, .pam, .ppm, .pgm or .pnm"},
    {"export_into_a_png_name",
     {"export", "@gimp-common/200x32_rgb.png", "-o", "%y.png"},
     2,
     "y.png names a PNG file, but export writes Targa files; name the output .tga"},
    {"export_into_a_jpeg_name",
     {"export", "@gimp-common/200x32_rgb.png", "-o", "%y.JPG"},
     2,
     "y.JPG names a JPG file, but export writes Targa files"},
    {"import_name_and_to_disagree",
     {"import", "@truevision/utc24.tga", "-o", "%y.ppm", "--to", "pam"},
     2,
     "y.ppm names a PPM file, but --to asks for PAM; name the output .pam, or leave out --to"},
    {"to_takes_four_formats",
     {"import", "@truevision/utc24.tga", "--to", "jpg"},
     2,
     "--to takes png, pam, ppm or pgm, not 'jpg'"},
    {"folder_that_is_a_file",
     {"import", "@truevision/utc24.tga", "-d", "@truevision/ucm8.tga/png"},
     1,
     "ucm8.tga is a file, not a folder"},
    {"missing_targa", {"import", "%missing.tga"}, 1, "missing.tga: no such file"},
    {"missing_png_in_test_folder", {"export", "%missing.png"}, 1, "missing.png: no such file"},
    {"test_folder_given_to_import", {"import", "%"}, 1, "is a folder, not a file"},
    {"export_into_missing_subfolder",
     {"export", "@gimp-common/200x32_rgb.png", "-o", "%no/such/folder/x.tga"},
     1,
     "x.tga: no such folder"},
    {"import_into_missing_subfolder",
     {"import", "@truevision/utc24.tga", "-o", "%no/such/folder/x.png"},
     1,
     "x.png: no such folder"},
    {"true_colour_top_left_refused",
     {"import", "@misc/top_left.tga", "-d", "%"},
     3,
     "a Targa image that this plug-in does not read: stored top row first (true-colour "
     "images are read only bottom row first, left to right)"},
    {"thirty_two_bits_without_attribute_bits_refused",
     {"import", "@misc/rgb32rle.tga", "-d", "%"},
     3,
     "32-bit pixels with 0 attribute bits (32-bit images are read only with 8)"},
    {"sixteen_bit_colour_map_refused",
     {"import", "@truevision/ccm8.tga", "-d", "%"},
     3,
     "a colour map of 16-bit entries (colour maps are read with 24- or 32-bit entries)"},
    {"png_given_to_import_refused",
     {"import", "@gimp-common/200x32_rgb.png", "-o", "/nonexistent/x.png"},
     3,
     "200x32_rgb.png is a PNG file, not a Targa image; 'tgahost export' makes Targa files"},
    {"targa_given_to_export_refused",
     {"export", "@truevision/utc24.tga"},
     3,
     "utc24.tga is a Targa image already; 'tgahost import' makes PNG files"},
    {"other_file_given_to_export_refused",
     {"export", "@README.md"},
     3,
     "README.md is not an image file export reads"},
    {"missing_file",
     {"import", "/nonexistent/x.tga"},
     1,
     "tgahost: /nonexistent/x.tga: no such file"},
    {"missing_png",
     {"export", "/nonexistent/x.png"},
     1,
     "tgahost: /nonexistent/x.png: no such file"},
    {"folder_given_to_import", {"import", "/tmp"}, 1, "tgahost: /tmp is a folder, not a file"},
    {"folder_given_to_export", {"export", "/tmp"}, 1, "tgahost: /tmp is a folder, not a file"},
    {"folder_given_to_probe", {"probe", "/tmp"}, 1, "tgahost: /tmp is a folder, not a file"},
    {"empty_file_given_to_import", {"import", "/dev/null"}, 3, "/dev/null is empty (0 bytes)"},
    {"empty_file_given_to_export", {"export", "/dev/null"}, 3, "/dev/null is empty (0 bytes)"},
    {"export_into_missing_folder",
     {"export", "@gimp-common/200x32_rgb.png", "-o", "/nonexistent/dir/x.tga"},
     1,
     "200x32_rgb.png: cannot write /nonexistent/dir/x.tga: no such folder"},
    {"import_into_missing_folder",
     {"import", "@truevision/utc24.tga", "-o", "/nonexistent/dir/x.png"},
     1,
     "utc24.tga: cannot write /nonexistent/dir/x.png: no such folder"},
    {"export_to_a_folder",
     {"export", "@gimp-common/200x32_rgb.png", "-o", "/tmp"},
     1,
     "cannot write /tmp: it is a folder"},
    {"export_to_full_device",
     {"export", "@gimp-common/200x32_rgb.png", "-o", "/dev/full"},
     1,
     "cannot write /dev/full: no space left on the device"},
    {"import_to_full_device",
     {"import", "@truevision/utc24.tga", "-o", "/dev/full"},
     1,
     "cannot write /dev/full: no space left on the device"},
    {"bad_jobs", {"import", "x.tga", "-j", "0"}, 2, "-j takes a number of threads from 1 to 1024"},
    {"bad_jobs_attached",
     {"import", "x.tga", "-jx"},
     2,
     "-j takes a number of threads from 1 to 1024, not 'x'"},
    {"bundled_flags_then_an_unknown_one", {"import", "x.tga", "-nqx"}, 2, "unknown option -x"},
    {"long_flag_with_a_value",
     {"import", "x.tga", "--quiet=1"},
     2,
     "option --quiet takes no value"},
    {"stdin_twice", {"import", "-", "-"}, 2, "'-' (standard input) can be given only once"},
    {"unknown_option", {"import", "--frobnicate", "x.tga"}, 2, "unknown option --frobnicate"},
    {"bad_depth", {"export", "x.png", "--depth", "12"}, 2, "--depth takes auto, 8, 16, 24 or 32"},
    {"png_level_past_nine",
     {"import", "x.tga", "--png-level", "10"},
     2,
     "--png-level takes a deflate level from 0 to 9, not '10'"},
    {"png_level_for_export", {"export", "x.png", "--png-level", "1"}, 2, "--png-level"},
    {"depth_without_value", {"export", "x.png", "--depth"}, 2, "option --depth needs a value"},
    {"flag_with_value", {"export", "x.png", "--rle=1"}, 2, "option --rle takes no value"},
    {"no_inputs", {"import"}, 2, "no input files given"},
    {"output_with_several_inputs", {"import", "a.tga", "b.tga", "-o", "c.png"}, 2, "use -d DIR"},
    {"unknown_command", {"convert", "x"}, 2, "no command named 'convert'"},
    {"no_command", {}, 2, "Usage: tgahost COMMAND"},
    {"dialog_needs_windows",
     {"export", "x.png", "--dialog"},
     2,
     "--dialog needs Windows",
     On::Posix},
    {"plugin_cannot_load",
     {"probe", "--plugin", "/nonexistent/plugin.so", "x.tga"},
     1,
     "cannot load the plug-in /nonexistent/plugin.so: no such file"},
    {"plugin_is_no_module",
     {"probe", "--plugin", "@README.md", "x.tga"},
     1,
     "README.md: invalid ELF header",
     On::Posix},
    {"plugin_is_no_dll",
     {"probe", "--plugin", "@README.md", "x.tga"},
     1,
     "README.md: LoadLibrary failed, error 193",
     On::Windows},
};

class TgahostExitTest : public TgahostTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(TgahostExitTest, StatusAndMessage) {
    const ExitCase& c = GetParam();
    std::vector<std::string> args;
    if (!RunsHere(c.on)) GTEST_SKIP() << "a case for " << SystemName(c.on) << " only";
    for (const std::string& a : c.args) {
        if (a[0] == '@') {
            TARGA_REQUIRE_CORPUS();
            args.push_back(kCorpus + "/" + a.substr(1));
        } else if (a[0] == '%') {
            args.push_back(Path(a.substr(1)));
        } else {
            args.push_back(a);
        }
    }
    const ProcessResult r = Run(args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Nothing but the message: a refused or failed import writes no PNG.
    EXPECT_EQ(FolderFiles(dir), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cli, TgahostExitTest, ::testing::ValuesIn(kExitCases), [](const auto& p) {
    return std::string(p.param.name);
});

TEST_F(TgahostTest, TruncatedRawFileEndsEarlyAndSaysWhere) {
    TARGA_REQUIRE_CORPUS();
    // The header and the first rows of a raw 24-bit file: the probe takes the header, the
    // import runs out of data.
    std::vector<uint8_t> bytes = SlurpBytes(kCorpus + "/truevision/utc24.tga");
    ASSERT_GT(bytes.size(), 1000u);
    bytes.resize(1000);
    const std::string cut = Path("cut.tga");
    WriteBytes(cut, bytes);

    // 18 header bytes, a 26-byte ID field, 128 x 128 x 3 bytes of rows; 956 bytes of rows
    // hold two whole rows of 384 bytes, so the data stops in the third.
    const char* where =
        "the data ends early: the file holds 1000 bytes, the image needs 49196; it stops in "
        "row 3 of 128 (counted as stored, bottom row first)";
    const ProcessResult probe = Run({"probe", cut});
    EXPECT_EQ(probe.status, 3) << probe.err;
    EXPECT_NE(probe.out.find(std::string("; import would fail: ") + where), std::string::npos)
        << probe.out;

    const ProcessResult r = Run({"import", cut, "-d", Path("out")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(std::string("import failed: ") + where), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out" / "cut.png"));
}

TEST_F(TgahostTest, TruncatedRunLengthFileEndsEarlyAndSaysWhere) {
    TARGA_REQUIRE_CORPUS();
    const std::string cut = kCorpus + "/malformed/cross_scan_line_truncated.tga";
    const char* where = "the data ends early: the run-length data stops after byte ";
    const ProcessResult r = Run({"import", cut, "-d", Path("out")});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(std::string("import failed: ") + where), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("in row 64 of 64 (counted as stored, bottom row first)"),
              std::string::npos)
        << r.err;

    // The header and the file's length look right: only reading the rows finds the end.
    const ProcessResult quick = Run({"probe", cut});
    EXPECT_EQ(quick.status, 0) << quick.out;
    const ProcessResult full = Run({"probe", "--full", cut});
    EXPECT_EQ(full.status, 3) << full.out;
    EXPECT_NE(full.out.find(std::string("; import would fail: ") + where), std::string::npos)
        << full.out;
    const ProcessResult whole = Run({"probe", "--full", kCorpus + "/misc/cross_scan_line.tga"});
    EXPECT_EQ(whole.status, 0) << whole.out;
    EXPECT_NE(whole.out.find("; every row read"), std::string::npos) << whole.out;
}

TEST_F(TgahostTest, ProbeSaysWhyPerFile) {
    TARGA_REQUIRE_CORPUS();
    const ProcessResult r = Run({"probe", kCorpus + "/truevision/utc24.tga",
                                 kCorpus + "/misc/top_left.tga", kCorpus + "/truevision/ucm8.tga"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("utc24.tga: Targa image, true-colour, 24-bit, 128x128, raw, bottom-left"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("top_left.tga: a Targa image that this plug-in does not read: stored "
                         "top row first"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("ucm8.tga: a Targa image that this plug-in does not read: a colour map "
                         "of 16-bit entries"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("1 of 3 files accepted, 2 refused."), std::string::npos) << r.out;
}

TEST_F(TgahostTest, ProbeExplainsAShortFile) {
    const std::string tiny = Path("tiny.tga");
    std::ofstream(tiny, std::ios::binary) << "TGA";
    const ProcessResult r = Run({"probe", tiny});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("tiny.tga: not a Targa image: the file holds 3 bytes, fewer than a Targa "
                         "header's 18"),
              std::string::npos)
        << r.out;
}

TEST_F(TgahostTest, ProbeJudgesAOnePixelFileByItsPixel) {
    // Header and one 24-bit pixel: 21 bytes, complete; cut by one byte, it ends early.
    std::vector<uint8_t> bytes = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, 3, 2, 1};
    const std::string whole = Path("whole.tga");
    const std::string cut = Path("cut.tga");
    std::ofstream(whole, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    std::ofstream(cut, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size() - 1));
    ProcessResult r = Run({"probe", whole, cut});
    r.out = TextLines(r.out);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.out.find("whole.tga: Targa image, true-colour, 24-bit, 1x1, raw, bottom-left\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("cut.tga: Targa image, true-colour, 24-bit, 1x1, raw, bottom-left; "
                         "import would fail: the data ends early: the file holds 20 bytes, the "
                         "image needs 21; it stops in row 1 of 1"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("1 of 2 files accepted, 1 refused."), std::string::npos) << r.out;
}

// --- batch use ------------------------------------------------------------------------------

TEST_F(TgahostTest, BatchGoesOnAfterAFailureAndSaysSo) {
    TARGA_REQUIRE_CORPUS();
    const std::string out = Path("batch");
    const ProcessResult r =
        Run({"import", kCorpus + "/truevision/utc24.tga", Path("missing.tga"),
             kCorpus + "/misc/top_left.tga", kCorpus + "/truevision/ctc16.tga", "-d", out});
    EXPECT_EQ(r.status, 1);  // a failure outranks a refusal
    EXPECT_TRUE(fs::exists(fs::path(out) / "utc24.png"));
    EXPECT_TRUE(fs::exists(fs::path(out) / "ctc16.png"));
    EXPECT_FALSE(fs::exists(fs::path(out) / "top_left.png"));
    EXPECT_NE(r.err.find("missing.tga: no such file"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("2 of 4 files imported, 1 refused, 1 failed."), std::string::npos)
        << r.out;
    // Not a terminal: no progress line drawn.
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
}

TEST_F(TgahostTest, BatchWithOnlyRefusalsExitsThree) {
    TARGA_REQUIRE_CORPUS();
    const ProcessResult r = Run({"import", kCorpus + "/misc/top_left.tga",
                                 kCorpus + "/truevision/utc24.tga", "-d", Path("batch")});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("1 of 2 files imported, 1 refused."), std::string::npos) << r.out;
}

TEST_F(TgahostTest, BatchExportIntoFolder) {
    TARGA_REQUIRE_CORPUS();
    const std::string out = Path("tga");
    const ProcessResult r = Run({"export", kSample, kCorpus + "/gimp-common/200x32_p.png",
                                 kCorpus + "/gimp-common/200x32_l.png", "-d", out, "--rle"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("3 of 3 files exported."), std::string::npos) << r.out;
    // Automatic depth: RGBA 32, palette 8, grey (offered as indexed greys) 8.
    EXPECT_EQ(SlurpBytes(fs::path(out) / "sample.tga").at(16), 32);
    EXPECT_EQ(SlurpBytes(fs::path(out) / "200x32_p.tga").at(16), 8);
    EXPECT_EQ(SlurpBytes(fs::path(out) / "200x32_l.tga").at(16), 8);
}

TEST_F(TgahostTest, ProgressLineOnATerminal) {
    if (kWindows) GTEST_SKIP() << "script(1) gives the program a terminal on POSIX systems only";
    TARGA_REQUIRE_CORPUS();
    // `script` gives tgahost a terminal; the progress line is redrawn with carriage returns.
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
    for (const bool quiet : {false, true}) {
        const std::string log = Path(quiet ? "quiet.log" : "typescript");
        ProcessRequest request = Request({"-qec",
                                          Quote(TGAHOST_PATH) + " probe " + (quiet ? "-q " : "") +
                                              Quote(kCorpus + "/truevision/utc24.tga") + " " +
                                              Quote(kCorpus + "/truevision/utc16.tga"),
                                          log});
        request.program = "script";
        ASSERT_EQ(RunProcess(request).status, 0);
        const std::string text = Slurp(log);
        // The count is of files finished, so the last state drawn is [2/2]; --quiet draws
        // nothing at all.
        EXPECT_EQ(text.find("\r[2/2] ") != std::string::npos, !quiet) << text;
        EXPECT_EQ(text.find("2 of 2 files accepted.") != std::string::npos, !quiet) << text;
        EXPECT_EQ(text.find("\r[") != std::string::npos, !quiet) << text;
    }
}

// --- outputs are never lost -----------------------------------------------------------------

// A raw 24-bit Targa file of noise: its PNG does not compress, so it is large.
std::vector<uint8_t> NoiseTarga(int width, int height) {
    // The bytes left at zero have a meaning too: no ID field, no colour map, a bottom-left origin
    // and no attribute bits, which is what a 24-bit image needs. Width and height are stored low
    // byte first, so 256 becomes the bytes 0 and 1.
    std::vector<uint8_t> bytes(18, 0);
    bytes[2] = 2;
    bytes[12] = static_cast<uint8_t>(width);
    bytes[13] = static_cast<uint8_t>(width >> 8);
    bytes[14] = static_cast<uint8_t>(height);
    bytes[15] = static_cast<uint8_t>(height >> 8);
    bytes[16] = 24;
    // A fixed seed gives the same picture on every run. The unsigned arithmetic wraps modulo 2^32
    // by definition, and the top byte is used because the low bits of such a generator repeat
    // after short periods.
    uint32_t state = 12345;
    for (int i = 0; i < width * height * 3; ++i) {
        state = state * 1103515245u + 12345u;
        bytes.push_back(static_cast<uint8_t>(state >> 24));
    }
    return bytes;
}

// Where the output folder is: a plain folder, one whose permission bits forbid writing,
// or a small file system of its own (tmpfs) that is full or mounted read-only.
enum class OutFolder { Plain, ReadOnlyBits, FullDisk, ReadOnlyDisk };

struct WriteFailureCase {
    const char* name;
    const char* command;  // "import" or "export"
    // A limit of 16 allows 16384 bytes, well below the 98304 bytes of noise that the test
    // converts.
    const char* limit;    // for `ulimit -f` (1024-byte blocks), or "" for none
    OutFolder folder;
    const char* message;
};

// The rows for the size limit and the full disk also expect the message to say that the existing
// file was kept. The read-only rows ask only for the reason. The path appears as out/old because
// the command changes into the test's folder first.
const WriteFailureCase kWriteFailureCases[] = {
    {"export_over_file_size_limit", "export", "16", OutFolder::Plain,
     "cannot write out/old: the file would be larger than the file-size limit allows; the "
     "existing out/old was kept"},
    {"import_over_file_size_limit", "import", "16", OutFolder::Plain,
     "cannot write out/old: the file would be larger than the file-size limit allows; the "
     "existing out/old was kept"},
    {"export_into_read_only_folder", "export", "", OutFolder::ReadOnlyBits,
     "cannot write out/old: permission denied"},
    {"import_into_read_only_folder", "import", "", OutFolder::ReadOnlyBits,
     "cannot write out/old: permission denied"},
    {"export_onto_full_disk", "export", "", OutFolder::FullDisk,
     "cannot write out/old: no space left on the device; the existing out/old was kept"},
    {"import_onto_full_disk", "import", "", OutFolder::FullDisk,
     "cannot write out/old: no space left on the device; the existing out/old was kept"},
    {"export_onto_read_only_disk", "export", "", OutFolder::ReadOnlyDisk,
     "cannot write out/old: the file system is read-only"},
    {"import_onto_read_only_disk", "import", "", OutFolder::ReadOnlyDisk,
     "cannot write out/old: the file system is read-only"},
};

// Unmounts a file system mounted for a test, whatever the test's end.
struct Mounted {
    fs::path at;
    ~Mounted() {
        if (at.empty()) return;
        const int status = std::system(("umount " + Quote(at.string())).c_str());
        static_cast<void>(status);  // nothing more to do when it fails
    }
};

class TgahostWriteFailureTest : public TgahostTest,
                                public ::testing::WithParamInterface<WriteFailureCase> {};

// The output already exists; the conversion fails while writing. The old file must be
// there unchanged, with no temporary file beside it.
// Whether this user's writes into `folder` go through (permission bits do not stop root).
bool Writable(const fs::path& folder) {
    const fs::path probe = folder / "probe";
    const bool written = static_cast<bool>(std::ofstream(probe) << "x");
    std::error_code ignored;
    fs::remove(probe, ignored);
    return written;
}

// The output already exists; the conversion fails while writing. The old file must be
// there unchanged, with no temporary file beside it.
TEST_P(TgahostWriteFailureTest, KeepsTheOldFile) {
    if (kWindows) GTEST_SKIP() << "file-size limits, permission bits and mounts: POSIX systems";
    const WriteFailureCase& c = GetParam();
    const bool exporting = std::string(c.command) == "export";
    const std::string in = Path(exporting ? "in.png" : "in.tga");
    // 96 KiB of noise: more than the full disk holds, in either format.
    const std::vector<uint8_t> noise = NoiseTarga(256, 128);
    if (exporting) {
        std::vector<uint8_t> rgb(noise.begin() + 18, noise.end());
        std::string error;
        ASSERT_TRUE(WritePng(in, 256, 128, 3, rgb, &error)) << error;
    } else {
        WriteBytes(in, noise);
    }
    const fs::path out = dir / "out";
    fs::create_directories(out);
    Mounted mounted;
    if (c.folder == OutFolder::FullDisk || c.folder == OutFolder::ReadOnlyDisk) {
        if (std::system(("mount -t tmpfs -o size=64k tmpfs " + Quote(out.string()) + " 2>/dev/null")
                            .c_str()) != 0) {
            GTEST_SKIP() << "cannot mount a small file system here (needs root that may mount)";
        }
        mounted.at = out;
    }
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    WriteBytes(out / "old", old);
    if (c.folder == OutFolder::ReadOnlyDisk) {
        ASSERT_EQ(std::system(("mount -o remount,ro " + Quote(out.string())).c_str()), 0);
    }
    if (c.folder == OutFolder::ReadOnlyBits) {
        fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
        if (Writable(out)) {
            fs::permissions(out, fs::perms::owner_all);
            GTEST_SKIP() << "permission bits do not stop this user's writes (running as root)";
        }
    }
    ProcessRequest request = Request({c.command, in, "-o", "out/old"});
    request.fileSizeLimit = std::strtoull(c.limit, nullptr, 10) * 1024u;
    const ProcessResult r = RunProcess(request);
    if (c.folder == OutFolder::ReadOnlyBits) fs::permissions(out, fs::perms::owner_all);
    EXPECT_EQ(r.signal, 0) << "tgahost ended by a signal";
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(SlurpBytes(out / "old"), old);
    EXPECT_EQ(FolderFiles(out), std::vector<std::string>{"old"});
}

INSTANTIATE_TEST_SUITE_P(Outputs,
                         TgahostWriteFailureTest,
                         ::testing::ValuesIn(kWriteFailureCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(TgahostTest, FailedImportKeepsTheOldFileAndSaysSo) {
    TARGA_REQUIRE_CORPUS();
    const std::string out = Path("kept.png");
    WriteBytes(out, {'o', 'l', 'd'});
    const ProcessResult r =
        Run({"import", kCorpus + "/malformed/cross_scan_line_truncated.tga", "-o", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("; the existing " + out + " was kept"), std::string::npos) << r.err;
    EXPECT_EQ(Slurp(out), "old");
    EXPECT_EQ(FolderFiles(dir), std::vector<std::string>{"kept.png"});
}

TEST_F(TgahostTest, AnExistingOutputIsReplaced) {
    const std::string tga = Path("out.tga");
    std::ofstream(tga, std::ios::binary) << "old";
    const ProcessResult r = Run({"export", kSample, "-o", tga, "--depth", "32"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(fs::file_size(tga), 18u + 64u * 48u * 4u);
    EXPECT_EQ(FolderFiles(dir), std::vector<std::string>{"out.tga"});
}

TEST_F(TgahostTest, NoClobberSkipsAnExistingOutput) {
    const std::string tga = Path("out.tga");
    std::ofstream(tga, std::ios::binary) << "old";
    const ProcessResult r = Run({"export", "-n", kSample, "-o", tga});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("skipped (--no-clobber)"), std::string::npos) << r.out;
    EXPECT_EQ(Slurp(tga), "old");
}

TEST_F(TgahostTest, DevicesAreWrittenNotReplaced) {
    if (kWindows) GTEST_SKIP() << "/dev/null and /dev/full: POSIX systems";
    TARGA_REQUIRE_CORPUS();
    // A device takes the bytes; it is never removed or renamed over, not even as root.
    EXPECT_EQ(Run({"export", kSample, "-o", "/dev/null"}).status, 0);
    EXPECT_EQ(Run({"import", kCorpus + "/truevision/utc24.tga", "-o", "/dev/null"}).status, 0);
    EXPECT_EQ(Run({"export", kSample, "-o", "/dev/full"}).status, 1);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST_F(TgahostTest, ReplacingKeepsPermissionsAndLinks) {
    if (kWindows) GTEST_SKIP() << "permission bits and symbolic links: POSIX systems";
    const std::string real = Path("real.tga");
    WriteBytes(real, {'o', 'l', 'd'});
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(real, dir / "link.tga");
    const ProcessResult r = Run({"export", kSample, "-o", Path("link.tga")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(dir / "link.tga"));
    EXPECT_EQ(fs::file_size(real), 18u + 64u * 48u * 4u);
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(TgahostTest, NoClobberSkipsExistingOutputs) {
    TARGA_REQUIRE_CORPUS();
    fs::create_directories(dir / "out");
    WriteBytes(dir / "out" / "utc24.png", {'o', 'l', 'd'});
    const ProcessResult r = Run({"import", "-n", kCorpus + "/truevision/utc24.tga",
                                 kCorpus + "/truevision/utc16.tga", "-d", Path("out")});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string kept = (dir / "out" / "utc24.png").string();
    EXPECT_NE(r.out.find("utc24.tga: " + kept + " exists; skipped (--no-clobber)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("1 of 2 files imported, 1 skipped."), std::string::npos) << r.out;
    EXPECT_EQ(Slurp(dir / "out" / "utc24.png"), "old");
    EXPECT_TRUE(fs::exists(dir / "out" / "utc16.png"));
    // Without -n, the old file is replaced.
    ASSERT_EQ(Run({"import", kCorpus + "/truevision/utc24.tga", "-d", Path("out")}).status, 0);
    EXPECT_TRUE(SamePixels(LoadPng(Path("out/utc24.png")),
                           LoadPng(kCorpus + "/truevision/utc24.png"), 3, 0));
}

// --- what the probe says -------------------------------------------------------------------

struct ExplainCase {
    const char* name;
    const char* tga;                           // under the corpus folder
    // An empty list uses the corpus file as it is. Otherwise a good file is turned into one with a
    // single odd header field, so no separate file is needed for each rule.
    std::vector<std::pair<int, int>> changes;  // header bytes set: offset, value
    int status;
    const char* message;  // expected in stdout
};

const ExplainCase kExplainCases[] = {
    {"grey_with_alpha",
     "gimp-common/200x32_la_bl_raw.tga",
     {},
     3,
     "16-bit grey with alpha (grey images are read only at 8 bits, without alpha)"},
    {"sixteen_bit_grey_the_probe_takes",
     "truevision/ubw8.tga",
     {{16, 16}, {17, 1}},
     3,
     "16-bit grey pixels (grey images are read only at 8 bits)"},
    {"sixteen_bit_colour_map_entries",
     "truevision/ucm8.tga",
     {},
     3,
     "a colour map of 16-bit entries (colour maps are read with 24- or 32-bit entries)"},
    {"top_left_origin",
     "misc/top_left.tga",
     {},
     3,
     "stored top row first (true-colour images are read only bottom row first, left to right)"},
    {"attribute_bits",
     "truevision/utc32.tga",
     {{17, 0x04}},
     3,
     "32-bit pixels with 4 attribute bits (32-bit images are read only with 8)"},
    {"one_attribute_bit",
     "truevision/utc24.tga",
     {{17, 0x01}},
     3,
     "24-bit pixels with 1 attribute bit (24-bit images are read only with 0)"},
    {"one_bit_pixels",
     "truevision/utc24.tga",
     {{16, 1}},
     3,
     "1-bit pixels (pixels are read at 8, 16, 24 or 32 bits)"},
    {"eight_bit_true_colour",
     "truevision/ubw8.tga",
     {{2, 2}},
     3,
     "8-bit true-colour pixels (true-colour images are read at 16, 24 or 32 bits)"},
    {"right_to_left",
     "misc/bottom_right.tga",
     {},
     3,
     "a Targa image that this plug-in does not read: stored right to left (true-colour images "
     "are read only bottom row first, left to right)"},
    {"fifteen_bit_pixels",
     "truevision/utc16.tga",
     {{16, 15}, {17, 0}},
     3,
     "a Targa image that this plug-in does not read: 15-bit pixels (pixels are read at 8, 16, "
     "24 or 32 bits)"},
    {"no_image_data",
     "truevision/utc24.tga",
     {{2, 0}},
     3,
     "a Targa image that this plug-in does not read: no image data (image type 0)"},
    {"type_byte_of_no_targa_image",
     "truevision/utc24.tga",
     {{2, 163}},
     3,
     "utc24.tga: not a Targa image: its image type byte, 163, is not a Targa image type"},
    {"accepted",
     "truevision/utc24.tga",
     {},
     0,
     "Targa image, true-colour, 24-bit, 128x128, raw, bottom-left"},
};

class TgahostExplainTest : public TgahostTest, public ::testing::WithParamInterface<ExplainCase> {};

// probe counts a file as accepted only when import takes it, and says the rule that decides.
TEST_P(TgahostExplainTest, ProbeAndImportAgree) {
    TARGA_REQUIRE_CORPUS();
    const ExplainCase& c = GetParam();
    std::vector<uint8_t> bytes = SlurpBytes(kCorpus + "/" + c.tga);
    for (const auto& [offset, value] : c.changes)
        bytes.at(static_cast<size_t>(offset)) = static_cast<uint8_t>(value);
    const std::string file = Path(fs::path(c.tga).filename().string());
    WriteBytes(file, bytes);
    const ProcessResult probe = Run({"probe", file});
    EXPECT_EQ(probe.status, c.status) << probe.out << probe.err;
    EXPECT_NE(probe.out.find(c.message), std::string::npos) << probe.out;
    const ProcessResult import = Run({"import", file, "-o", Path("file.png")});
    EXPECT_EQ(import.status, c.status) << import.err;
    EXPECT_EQ(fs::exists(dir / "file.png"), c.status == 0);
    // import refuses in the same words.
    if (c.status != 0) {
        EXPECT_NE(import.err.find(c.message), std::string::npos) << import.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Probe,
                         TgahostExplainTest,
                         ::testing::ValuesIn(kExplainCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(TgahostTest, ProbeVerboseDumpsHeaderFooterAndExtensionArea) {
    TARGA_REQUIRE_CORPUS();
    const ProcessResult r = Run({"probe", "--verbose", kCorpus + "/truevision/ctc32.tga",
                                 kCorpus + "/gimp-common/200x32_p_bl_raw.tga"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* expected : {
             "  image type   10 (true-colour, run-length)",
             "  size         128x128 pixels, 32 bits per pixel",
             "  descriptor   0x08: bottom-left origin, 8 attribute bits",
             "  colour map   none",
             "  ID field     26 bytes: \"Truevision(R) Sample Image\"",
             "  footer       version 2; extension area at byte ",
             "    author     \"Ricky True\"",
             "    date       1990-",
             "    software   \"TGAEdit\" version 2.00",
             "    attributes type 2 (undefined, to be kept)",
             "  colour map   type 1, 256 entries of 24 bits from index 0",
             "  footer       version 2; extension area none, developer area none",
         }) {
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
    }
}

TEST_F(TgahostTest, DamagedPngInPlainWords) {
    std::vector<uint8_t> bytes = SlurpBytes(kSample);
    bytes.resize(bytes.size() / 2);
    WriteBytes(Path("half.png"), bytes);
    const ProcessResult r = Run({"export", Path("half.png"), "-o", Path("half.tga")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("half.png: the PNG data ends early"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Read Error"), std::string::npos) << r.err;
}

TEST_F(TgahostTest, BadPluginPathIsSaidOnce) {
    TARGA_REQUIRE_CORPUS();
    const ProcessResult r = Run({"info", "--plugin", kCorpus + "/README.md"});
    EXPECT_EQ(r.status, 1);
    const size_t first = r.err.find("README.md");
    ASSERT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("README.md", first + 1), std::string::npos) << r.err;
}

// --- export: sizes and transparency --------------------------------------------------------

TEST_F(TgahostTest, ExportWarnsWhenThePluginCannotReadTheFileBack) {
    // Wide or tall: either side beyond 8192 pixels.
    const std::pair<int, int> kSizes[] = {{8192, 1}, {8193, 1}, {1, 8192}, {1, 8193}};
    for (const auto& [width, height] : kSizes) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        const std::string png = Path("big.png");
        std::string error;
        ASSERT_TRUE(WritePng(png, width, height, 3,
                             std::vector<uint8_t>(static_cast<size_t>(width * height) * 3, 7),
                             &error));
        const ProcessResult r = Run({"export", png, "-o", Path("big.tga")});
        EXPECT_EQ(r.status, 0) << r.err;
        const bool warned =
            r.err.find("warning: " + Path("big.tga") + " is " + size +
                       " pixels; the plug-in imports at most 8192 in either "
                       "direction, so it cannot read this file back") != std::string::npos;
        EXPECT_EQ(warned, width > 8192 || height > 8192) << size << ": " << r.err;
    }
}

// --- every PNG colour type and bit depth -----------------------------------------------------

// A PNG written here, byte by byte: uncompressed deflate blocks, so any colour type and
// depth can be made without an encoder, with the pixels it holds known exactly.
void PutBe32(std::string* out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(v >> shift));
}

uint32_t Crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        crc ^= static_cast<uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void PutChunk(std::string* png, const char* type, const std::string& data) {
    PutBe32(png, static_cast<uint32_t>(data.size()));
    const std::string typed = type + data;
    *png += typed;
    PutBe32(png, Crc32(typed));
}

std::string StoredZlib(const std::string& raw) {
    std::string out = "\x78\x01";
    uint32_t a = 1, b = 0;
    for (char c : raw) {
        a = (a + static_cast<uint8_t>(c)) % 65521u;
        b = (b + a) % 65521u;
    }
    size_t at = 0;
    do {
        const size_t length = std::min<size_t>(raw.size() - at, 65535);
        out.push_back(at + length == raw.size() ? 1 : 0);
        out.push_back(static_cast<char>(length & 0xFF));
        out.push_back(static_cast<char>(length >> 8));
        out.push_back(static_cast<char>(~length & 0xFF));
        out.push_back(static_cast<char>((~length >> 8) & 0xFF));
        out += raw.substr(at, length);
        at += length;
    } while (at < raw.size());
    PutBe32(&out, b << 16 | a);
    return out;
}

struct PngCase {
    const char* name;
    int colourType;  // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
    int bitDepth;
    bool transparency;      // a tRNS chunk: the colour of pixel 0, or palette alpha
    const char* described;  // on the result line
};

constexpr int kPngWidth = 5;  // odd, so packed rows end inside a byte
constexpr int kPngHeight = 3;

int SampleCount(int colourType) {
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

// Sample `channel` of pixel `index` at the file's depth (a palette index for palettes).
uint32_t SampleOf(const PngCase& c, int index, int channel) {
    const uint32_t largest = (1u << c.bitDepth) - 1;
    if (c.colourType == 3) return static_cast<uint32_t>(index) % std::min(largest + 1, 6u);
    // Pixels 0 and 7 share their colour, so a colour key makes two pixels transparent.
    const uint32_t pixel = index == 7 ? 0u : static_cast<uint32_t>(index);
    return ((pixel + 1) * 2654435761u >> (3 + 5 * channel)) & largest;
}

uint8_t To8Bits(uint32_t sample, int bits) {
    if (bits == 16) return static_cast<uint8_t>(sample >> 8);
    return static_cast<uint8_t>(sample * 255 / ((1u << bits) - 1));
}

const uint8_t kPaletteAlpha[] = {0, 128};

std::vector<uint8_t> PaletteColour(uint32_t entry) {
    return {static_cast<uint8_t>(40 * entry), static_cast<uint8_t>(255 - 30 * entry),
            static_cast<uint8_t>(17 * entry)};
}

// The parts of a PNG file: the header's fields, the PLTE and tRNS chunks (none when
// empty) and the rows as stored, each after its filter byte.
struct PngParts {
    int width;
    int height;
    int bitDepth;
    int colourType;
    std::string palette;
    std::string transparency;
    std::string rows;
};

std::string EncodePng(const PngParts& parts) {
    std::string png = "\x89PNG\r\n\x1A\n";
    std::string ihdr;
    PutBe32(&ihdr, static_cast<uint32_t>(parts.width));
    PutBe32(&ihdr, static_cast<uint32_t>(parts.height));
    ihdr += {static_cast<char>(parts.bitDepth), static_cast<char>(parts.colourType), 0, 0, 0};
    PutChunk(&png, "IHDR", ihdr);
    if (!parts.palette.empty()) PutChunk(&png, "PLTE", parts.palette);
    if (!parts.transparency.empty()) PutChunk(&png, "tRNS", parts.transparency);
    PutChunk(&png, "IDAT", StoredZlib(parts.rows));
    PutChunk(&png, "IEND", "");
    return png;
}

// One row of the case's samples, packed at its depth.
std::string PngRow(const PngCase& c, int y) {
    std::string row;
    int bitsUsed = 0;
    for (int x = 0; x < kPngWidth; ++x) {
        for (int channel = 0; channel < SampleCount(c.colourType); ++channel) {
            const uint32_t v = SampleOf(c, y * kPngWidth + x, channel);
            if (c.bitDepth == 16) {
                row += {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
            } else if (c.bitDepth == 8) {
                row.push_back(static_cast<char>(v));
            } else {
                if (bitsUsed % 8 == 0) row.push_back(0);
                row.back() = static_cast<char>(static_cast<uint8_t>(row.back()) |
                                               v << (8 - c.bitDepth - bitsUsed % 8));
                bitsUsed += c.bitDepth;
            }
        }
    }
    return row;
}

std::string MakePng(const PngCase& c) {
    PngParts parts = {kPngWidth, kPngHeight, c.bitDepth, c.colourType, "", "", ""};
    if (c.colourType == 3) {
        for (uint32_t entry = 0; entry < std::min((1u << c.bitDepth), 6u); ++entry) {
            for (uint8_t v : PaletteColour(entry)) parts.palette.push_back(static_cast<char>(v));
        }
    }
    if (c.transparency && c.colourType == 3) {
        parts.transparency.assign(std::begin(kPaletteAlpha), std::end(kPaletteAlpha));
    } else if (c.transparency) {
        for (int channel = 0; channel < SampleCount(c.colourType); ++channel) {
            const uint32_t key = SampleOf(c, 0, channel);
            parts.transparency += {static_cast<char>(key >> 8), static_cast<char>(key & 0xFF)};
        }
    }
    for (int y = 0; y < kPngHeight; ++y) parts.rows += '\0' + PngRow(c, y);
    return EncodePng(parts);
}

// What the file holds, as 8-bit RGBA: grey widened by bit replication, 16-bit channels
// reduced to their high byte, the colour key and palette alpha applied.
std::vector<uint8_t> ExpectedRgba(const PngCase& c) {
    std::vector<uint8_t> rgba;
    for (int i = 0; i < kPngWidth * kPngHeight; ++i) {
        std::vector<uint8_t> pixel;
        uint8_t alpha = 255;
        if (c.colourType == 3) {
            const uint32_t entry = SampleOf(c, i, 0);
            pixel = PaletteColour(entry);
            if (c.transparency && entry < std::size(kPaletteAlpha)) alpha = kPaletteAlpha[entry];
        } else {
            const int colours = c.colourType == 2 || c.colourType == 6 ? 3 : 1;
            bool keyed = c.transparency;
            for (int channel = 0; channel < colours; ++channel) {
                pixel.push_back(To8Bits(SampleOf(c, i, channel), c.bitDepth));
                keyed = keyed && SampleOf(c, i, channel) == SampleOf(c, 0, channel);
            }
            if (colours == 1) pixel = {pixel[0], pixel[0], pixel[0]};
            if (c.colourType == 4 || c.colourType == 6) {
                alpha = To8Bits(SampleOf(c, i, colours), c.bitDepth);
            }
            if (keyed) alpha = 0;
        }
        rgba.insert(rgba.end(), pixel.begin(), pixel.end());
        rgba.push_back(alpha);
    }
    return rgba;
}

// The pixels of a raw 32-bit Targa file as RGBA, top row first.
std::vector<uint8_t> TargaRgba(const std::vector<uint8_t>& file) {
    if (file.size() < 18 || file[2] != 2 || file[16] != 32) return {};
    const size_t width = static_cast<size_t>(file[12] | file[13] << 8);
    const size_t height = static_cast<size_t>(file[14] | file[15] << 8);
    const size_t start = 18u + file[0];
    if (file.size() < start + width * height * 4) return {};
    const bool topFirst = (file[17] & 0x20) != 0;
    std::vector<uint8_t> rgba;
    for (size_t y = 0; y < height; ++y) {
        const size_t row = topFirst ? y : height - 1 - y;
        for (size_t x = 0; x < width; ++x) {
            const uint8_t* p = &file[start + (row * width + x) * 4];
            rgba.insert(rgba.end(), {p[2], p[1], p[0], p[3]});
        }
    }
    return rgba;
}

const PngCase kPngCases[] = {
    {"grey_1", 0, 1, false, "grey 5x3"},
    {"grey_2", 0, 2, false, "grey 5x3"},
    {"grey_4_keyed", 0, 4, true, "grey with a transparent colour 5x3"},
    {"grey_8", 0, 8, false, "grey 5x3"},
    {"grey_16_keyed", 0, 16, true, "grey with a transparent colour 16-bit 5x3"},
    {"rgb_8_keyed", 2, 8, true, "RGB with a transparent colour 5x3"},
    {"rgb_16", 2, 16, false, "RGB 16-bit 5x3"},
    {"rgb_16_keyed", 2, 16, true, "RGB with a transparent colour 16-bit 5x3"},
    {"palette_1", 3, 1, false, "palette (2 colours) 5x3"},
    {"palette_2_alpha", 3, 2, true, "palette (4 colours, with alpha) 5x3"},
    {"palette_4_alpha", 3, 4, true, "palette (6 colours, with alpha) 5x3"},
    {"palette_8", 3, 8, false, "palette (6 colours) 5x3"},
    {"grey_alpha_8", 4, 8, false, "grey + alpha 5x3"},
    {"grey_alpha_16", 4, 16, false, "grey + alpha 16-bit 5x3"},
    {"rgba_8", 6, 8, false, "RGBA 5x3"},
    {"rgba_16", 6, 16, false, "RGBA 16-bit 5x3"},
};

class TgahostPngTest : public TgahostTest, public ::testing::WithParamInterface<PngCase> {};

TEST_P(TgahostPngTest, ExportsThePixelsTheFileHolds) {
    const PngCase& c = GetParam();
    const std::string png = Path("in.png");
    const std::string tga = Path("out.tga");
    std::ofstream(png, std::ios::binary) << MakePng(c);
    // The suite's own decoder agrees with the file first; libpng's simplified reader, the
    // POSIX one, takes 16-bit samples as linear light and reduces them to sRGB.
    if (c.bitDepth != 16 || kWindows) {
        EXPECT_EQ(LoadPng(png).rgba, ExpectedRgba(c));
    }
    const ProcessResult r = Run({"export", png, "-o", tga, "--depth", "32"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string(": ") + c.described + ", offered as "), std::string::npos)
        << r.out;
    EXPECT_EQ(TargaRgba(SlurpBytes(tga)), ExpectedRgba(c));
}

INSTANTIATE_TEST_SUITE_P(ColourTypes,
                         TgahostPngTest,
                         ::testing::ValuesIn(kPngCases),
                         [](const auto& p) { return std::string(p.param.name); });

// Palettes at the automatic depth: without alpha, whatever the index size, an 8-bit
// colour-mapped file of the palette's own entries; a tRNS chunk whose entries are all
// opaque (as many as the palette's, or fewer) counts as none; one shorter than the
// palette with transparent entries gives 32 bits, the entries after it opaque. Every file
// imports back to the PNG's pixels.
struct PaletteAutoCase {
    const char* name;
    int bitDepth;
    std::string transparency;  // the tRNS chunk's entries, none when empty
    int fileBits;
    const char* offered;
};

const PaletteAutoCase kPaletteAutoCases[] = {
    {"bits_1", 1, "", 8, "offered as indexed, RGBA, RGB"},
    {"bits_2", 2, "", 8, "offered as indexed, RGBA, RGB"},
    {"bits_4", 4, "", 8, "offered as indexed, RGBA, RGB"},
    {"bits_8", 8, "", 8, "offered as indexed, RGBA, RGB"},
    {"trns_all_opaque", 4, std::string(6, '\xFF'), 8, "offered as indexed, RGBA, RGB"},
    {"trns_opaque_and_shorter", 4, std::string(2, '\xFF'), 8, "offered as indexed, RGBA, RGB"},
    {"trns_shorter_than_palette", 4, std::string("\0\x80", 2), 32, "offered as RGBA, RGB"},
};

class TgahostPaletteAutoTest : public TgahostTest,
                               public ::testing::WithParamInterface<PaletteAutoCase> {};

TEST_P(TgahostPaletteAutoTest, ExportsThePaletteItself) {
    const PaletteAutoCase& c = GetParam();
    const PngCase pixels = {c.name, 3, c.bitDepth, false, ""};
    PngParts parts = {kPngWidth, kPngHeight, c.bitDepth, 3, "", c.transparency, ""};
    const uint32_t entries = std::min(1u << c.bitDepth, 6u);
    for (uint32_t entry = 0; entry < entries; ++entry) {
        for (uint8_t v : PaletteColour(entry)) parts.palette.push_back(static_cast<char>(v));
    }
    for (int y = 0; y < kPngHeight; ++y) parts.rows += '\0' + PngRow(pixels, y);
    std::vector<uint8_t> expected = ExpectedRgba(pixels);
    for (size_t i = 0; i < expected.size() / 4; ++i) {
        const uint32_t entry = SampleOf(pixels, static_cast<int>(i), 0);
        if (entry < c.transparency.size()) {
            expected[i * 4 + 3] = static_cast<uint8_t>(c.transparency[entry]);
        }
    }
    const std::string png = Path("in.png");
    const std::string tga = Path("out.tga");
    std::ofstream(png, std::ios::binary) << EncodePng(parts);
    const ProcessResult r = Run({"export", png, "-o", tga});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(c.offered), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("alpha not stored"), std::string::npos) << r.out;
    const std::vector<uint8_t> file = SlurpBytes(tga);
    ASSERT_GE(file.size(), 18u);
    EXPECT_EQ(file[16], c.fileBits);
    if (c.fileBits == 8) {
        EXPECT_EQ(file[2], 1);                                              // colour-mapped, raw
        EXPECT_EQ(static_cast<uint32_t>(file[5] | file[6] << 8), entries);  // its own entries
    }
    const ProcessResult back = Run({"import", tga, "-o", Path("back.png")});
    ASSERT_EQ(back.status, 0) << back.out << back.err;
    EXPECT_EQ(LoadPng(Path("back.png")).rgba, expected);
}

INSTANTIATE_TEST_SUITE_P(ColourTypes,
                         TgahostPaletteAutoTest,
                         ::testing::ValuesIn(kPaletteAutoCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- export and import at every depth: PNG colour types, other formats -------------------

const std::string kFormats = std::string(TARGA_SOURCE_DIR) + "/tests/data/formats/";

// The depths export is asked for, "auto" first.
const char* const kDepths[] = {"auto", "8", "16", "24", "32"};

// What comes back of an image exported at `bits` and imported again: how many channels
// keep their values and how far they may be off. Zero channels: 8-bit dithering, which
// changes colours by design (the demo measures it).
struct Kept {
    int channels;
    int tolerance;
};

Kept KeptAt(int bits, bool alpha, bool palette) {
    switch (bits) {
        case 8:
            return palette && !alpha ? Kept{3, 0} : Kept{0, 0};
        case 16:
            return {3, 8};  // 5 bits a channel
        case 24:
            return {3, 0};
        default:
            return {alpha ? 4 : 3, 0};
    }
}

class TgahostDepthTest : public TgahostTest {
protected:
    // Exports `input` at every depth and imports each file back, comparing with `expected`
    // (RGBA, top row first); the automatic depth must be `autoBits`.
    void ExportEveryDepth(const std::string& input,
                          const PngImage& expected,
                          bool alpha,
                          bool palette,
                          int autoBits) const;
};

void TgahostDepthTest::ExportEveryDepth(const std::string& input,
                                        const PngImage& expected,
                                        bool alpha,
                                        bool palette,
                                        int autoBits) const {
    for (const char* depth : kDepths) {
        SCOPED_TRACE(std::string("--depth ") + depth);
        const std::string tga = Path(std::string("at-") + depth + ".tga");
        const std::string png = Path(std::string("at-") + depth + ".png");
        const ProcessResult exported = Run({"export", input, "-o", tga, "--depth", depth});
        ASSERT_EQ(exported.status, 0) << exported.out << exported.err;
        const std::vector<uint8_t> file = SlurpBytes(tga);
        ASSERT_GE(file.size(), 18u);
        const int bits = file[16];
        if (std::string(depth) == "auto") {
            EXPECT_EQ(bits, autoBits) << exported.out;
        } else {
            EXPECT_EQ(bits, std::atoi(depth));
        }
        const ProcessResult imported = Run({"import", tga, "-o", png});
        ASSERT_EQ(imported.status, 0) << imported.out << imported.err;
        const Kept kept = KeptAt(bits, alpha, palette);
        if (kept.channels == 0) continue;
        EXPECT_TRUE(SamePixels(LoadPng(png), expected, kept.channels, kept.tolerance));
    }
}

// The file's own pixels, as a peer decodes them, agree with what the suite expects: the
// check runs where Pillow or ImageMagick is installed. `pillowChannels` is 3 where Pillow
// reads no alpha of the file.
void ExpectPeersAgree(const std::string& file, const PngImage& expected, int pillowChannels = 4) {
    for (exporttest::Peer peer : {exporttest::Peer::kPillow, exporttest::Peer::kImageMagick}) {
        const std::string why = exporttest::PeerUnavailableReason(peer);
        if (!why.empty()) {
            std::printf("[ skipped  ] %s: %s\n", exporttest::PeerName(peer), why.c_str());
            continue;
        }
        const exporttest::PeerImage decoded = exporttest::PeerDecode(peer, file, true);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        PngImage seen = expected;
        seen.rgba = decoded.pixels;
        const int channels = peer == exporttest::Peer::kPillow ? pillowChannels : 4;
        EXPECT_TRUE(SamePixels(seen, expected, channels, 0)) << exporttest::PeerName(peer);
    }
}

class TgahostPngDepthTest : public TgahostDepthTest,
                            public ::testing::WithParamInterface<PngCase> {};

TEST_P(TgahostPngDepthTest, EveryDepthImportsBack) {
    const PngCase& c = GetParam();
    const std::string png = Path("in.png");
    std::ofstream(png, std::ios::binary) << MakePng(c);
    PngImage expected;
    expected.width = kPngWidth;
    expected.height = kPngHeight;
    expected.rgba = ExpectedRgba(c);
    // libpng's simplified reader (this suite's, on POSIX) and ImageMagick take 16-bit
    // samples as linear light; only 8-bit and smaller files are held to them.
    // Pillow 9 applies no colour key to grey of fewer than 8 bits.
    const bool lowGreyKey = c.colourType == 0 && c.bitDepth < 8 && c.transparency;
    if (c.bitDepth <= 8) ExpectPeersAgree(png, expected, lowGreyKey ? 3 : 4);
    const bool alpha = c.transparency || c.colourType == 4 || c.colourType == 6;
    const bool palette = c.colourType == 0 || c.colourType == 3;
    ExportEveryDepth(png, expected, alpha, palette && !alpha, alpha ? 32 : palette ? 8 : 24);
}

INSTANTIATE_TEST_SUITE_P(ColourTypes,
                         TgahostPngDepthTest,
                         ::testing::ValuesIn(kPngCases),
                         [](const auto& p) { return std::string(p.param.name); });

struct FormatCase {
    const char* file;       // in tests/data/formats, beside FILE.png: Pillow's decoding
    const char* described;  // on the export's result line
    int autoBits;
    bool alpha;
    bool palette;  // a palette or grey image, which 8 bits hold exactly
};

const FormatCase kFormatCases[] = {
    {"rgb.jpg", "JPEG RGB 24x16", 24, false, false},
    {"grey.jpg", "JPEG grey 24x16", 8, false, true},
    {"rgb.bmp", "BMP RGB 24x16", 24, false, false},
    {"palette.bmp", "BMP palette (256 colours) 24x16", 8, false, true},
    {"grey.bmp", "BMP palette (256 colours) 24x16", 8, false, true},
    {"palette.gif", "GIF palette (256 colours) 24x16", 8, false, true},
    {"grey.gif", "GIF palette (128 colours) 24x16", 8, false, true},
    {"offset.gif", "GIF palette (2 colours) 24x16", 8, false, true},
    {"transparent.gif", "GIF palette (256 colours, with alpha) 24x16", 32, true, false},
    {"rgb.tif", "TIFF RGB 24x16", 24, false, false},
    {"rgb-lzw.tif", "TIFF RGB 24x16", 24, false, false},
    {"rgba.tif", "TIFF RGBA 24x16", 32, true, false},
    {"grey.tif", "TIFF grey 24x16", 8, false, true},
    {"palette.tif", "TIFF palette (256 colours) 24x16", 8, false, true},
    {"rgb.ppm", "PPM RGB 24x16", 24, false, false},
    {"rgb16.ppm", "PPM RGB 16-bit 24x16", 24, false, false},
    {"grey.pgm", "PGM grey 24x16", 8, false, true},
    {"grey-plain.pgm", "PGM grey 24x16", 8, false, true},
    {"bw.pbm", "PBM black and white 24x16", 8, false, true},
    {"rgba.pam", "PAM RGBA 24x16", 32, true, false},
};

class TgahostFormatTest : public TgahostDepthTest,
                          public ::testing::WithParamInterface<FormatCase> {};

// Each format is told by its content: the file is exported under a name of no format.
TEST_P(TgahostFormatTest, EveryDepthImportsBack) {
    const FormatCase& c = GetParam();
    const std::string input = Path("input.data");
    fs::copy_file(kFormats + c.file, input);
    const PngImage expected = LoadPng(kFormats + c.file + ".png");
    // The peers read the file as Pillow did when the reference was made (PAM: ImageMagick).
    const ProcessResult r = Run({"export", input, "-o", Path("described.tga")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string(": ") + c.described + ", offered as "), std::string::npos)
        << r.out;
    ExportEveryDepth(input, expected, c.alpha, c.palette, c.autoBits);
}

INSTANTIATE_TEST_SUITE_P(Formats,
                         TgahostFormatTest,
                         ::testing::ValuesIn(kFormatCases),
                         [](const auto& p) {
                             std::string name = p.param.file;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// The references were Pillow's decodings when the files were made; Pillow and ImageMagick
// still read every file so (Pillow reads no PAM). ImageMagick narrows a TIFF's 16-bit
// colour map by dividing by 257, Pillow and libtiff by taking the high byte: one level.
TEST_P(TgahostFormatTest, PeersReadTheReference) {
    const FormatCase& c = GetParam();
    const PngImage expected = LoadPng(kFormats + c.file + ".png");
    for (exporttest::Peer peer : {exporttest::Peer::kPillow, exporttest::Peer::kImageMagick}) {
        const std::string why = exporttest::PeerUnavailableReason(peer);
        if (!why.empty()) GTEST_SKIP() << exporttest::PeerName(peer) << ": " << why;
        if (peer == exporttest::Peer::kPillow &&
            std::string(c.file).find(".pam") != std::string::npos) {
            continue;
        }
        // The peers write their decodings beside the file: a copy in the test's folder.
        const std::string copy = Path(c.file);
        if (!fs::exists(copy)) fs::copy_file(kFormats + c.file, copy);
        const exporttest::PeerImage decoded = exporttest::PeerDecode(peer, copy, true);
        ASSERT_TRUE(decoded.ok) << decoded.error;
        PngImage seen = expected;
        seen.rgba = decoded.pixels;
        const bool narrowedMap =
            peer == exporttest::Peer::kImageMagick && std::string(c.file) == "palette.tif";
        const int tolerance = narrowedMap ? 1 : 0;
        EXPECT_TRUE(SamePixels(seen, expected, 4, tolerance)) << exporttest::PeerName(peer);
    }
}

// --- grey and palettes kept both ways ---------------------------------------------------------

// A 256 x 64 image of every grey level, or of 256 colours, as an 8-bit PNG.
std::string LevelsPng(bool palette) {
    PngParts parts = {256, 64, 8, palette ? 3 : 0, "", "", ""};
    if (palette) {
        for (int i = 0; i < 256; ++i) {
            parts.palette +=
                {static_cast<char>(i), static_cast<char>(255 - i), static_cast<char>(i * 7)};
        }
    }
    for (int y = 0; y < 64; ++y) {
        parts.rows += '\0';
        for (int x = 0; x < 256; ++x) parts.rows += static_cast<char>((x + y * 3) & 0xFF);
    }
    return EncodePng(parts);
}

// The PNG chunk `type` of `file`, data only; empty when it has none.
std::string ChunkData(const std::vector<uint8_t>& file, const char* type) {
    for (size_t at = 8; at + 12 <= file.size();) {
        const size_t length = static_cast<size_t>(file[at]) << 24 |
                              static_cast<size_t>(file[at + 1]) << 16 |
                              static_cast<size_t>(file[at + 2]) << 8 | file[at + 3];
        if (std::string(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                        file.begin() + static_cast<std::ptrdiff_t>(at + 8)) == type) {
            return std::string(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                               file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        }
        at += 12 + length;
    }
    return std::string();
}

class TgahostKeepsLayoutTest : public TgahostTest, public ::testing::WithParamInterface<bool> {};

// Grey and palette PNGs go to 8-bit colour-mapped files a third of the 24-bit size (the
// pixels; the header and colour map beside them) and come back as grey and palette PNGs
// with the same samples and colours.
TEST_P(TgahostKeepsLayoutTest, RoundTripIsExactAndAThirdOf24Bits) {
    const bool palette = GetParam();
    const std::string png = Path("in.png");
    std::ofstream(png, std::ios::binary) << LevelsPng(palette);
    const ProcessResult r = Run({"export", png, "-o", Path("auto.tga")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(
        r.out.find(palette ? "8-bit colour-mapped, the image's palette of 256 colours, lossless"
                           : "8-bit colour-mapped, grey palette, lossless"),
        std::string::npos)
        << r.out;
    ASSERT_EQ(Run({"export", png, "-o", Path("24.tga"), "--depth", "24"}).status, 0);
    ASSERT_EQ(Run({"export", png, "-o", Path("8.tga"), "--depth", "8"}).status, 0);
    const std::vector<uint8_t> mapped = SlurpBytes(Path("auto.tga"));
    EXPECT_EQ(mapped, SlurpBytes(Path("8.tga")));
    ASSERT_GE(mapped.size(), 18u);
    const size_t mapBytes =
        static_cast<size_t>(mapped[5] | mapped[6] << 8) * static_cast<size_t>((mapped[7] + 7) / 8);
    EXPECT_EQ(mapped.size() - 18 - mapBytes, (SlurpBytes(Path("24.tga")).size() - 18) / 3);

    const ProcessResult back = Run({"import", Path("auto.tga"), "-o", Path("back.png")});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_NE(back.out.find(palette ? "PNG palette of 256 colours" : "PNG grey"), std::string::npos)
        << back.out;
    const std::vector<uint8_t> written = SlurpBytes(Path("back.png"));
    ASSERT_GE(written.size(), 26u);
    EXPECT_EQ(written[24], 8);                // bit depth
    EXPECT_EQ(written[25], palette ? 3 : 0);  // colour type
    EXPECT_EQ(ChunkData(written, "PLTE"), ChunkData(SlurpBytes(png), "PLTE"));
    EXPECT_EQ(LoadPng(Path("back.png")).rgba, LoadPng(png).rgba);
}

INSTANTIATE_TEST_SUITE_P(Export,
                         TgahostKeepsLayoutTest,
                         ::testing::Values(false, true),
                         [](const auto& p) { return std::string(p.param ? "palette" : "grey"); });

// Every colour-mapped and grey file of the corpus that imports becomes a palette PNG with
// the file's colours or a grey PNG, with the pixels Pillow and ImageMagick read from it.
TEST_F(TgahostTest, CorpusMapsAndGreysKeepTheirLayout) {
    TARGA_REQUIRE_CORPUS();
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(kCorpus)) {
        if (entry.path().extension() == ".tga") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    int checked = 0;
    for (const fs::path& file : files) {
        const std::vector<uint8_t> bytes = SlurpBytes(file);
        if (bytes.size() < 18) continue;
        const bool mapped = bytes[2] == 1 || bytes[2] == 9;
        const bool grey = bytes[2] == 3 || bytes[2] == 11;
        if (!mapped && !grey) continue;
        SCOPED_TRACE(file.string());
        const ProcessResult r = Run({"import", file.string(), "-o", Path("out.png")});
        if (r.status != 0) continue;  // refused or damaged: other tests say so
        ++checked;
        const std::vector<uint8_t> written = SlurpBytes(Path("out.png"));
        ASSERT_GE(written.size(), 26u);
        if (grey) {
            EXPECT_NE(r.out.find("; PNG grey"), std::string::npos) << r.out;
            EXPECT_EQ(written[25], 0);
        } else {
            EXPECT_NE(r.out.find("; PNG palette of "), std::string::npos) << r.out;
            EXPECT_EQ(written[25], 3);
        }
        const PngImage image = LoadPng(Path("out.png"));
        // The peers write their decodings beside the file: a copy in the test's folder.
        const std::string copy = Path("peer.tga");
        fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
        // The corpus's files are read-only, and so are their copies until told otherwise.
        fs::permissions(copy, fs::perms::owner_write, fs::perm_options::add);
        for (exporttest::Peer peer : {exporttest::Peer::kPillow, exporttest::Peer::kImageMagick}) {
            if (!exporttest::PeerUnavailableReason(peer).empty()) continue;
            const exporttest::PeerImage decoded = exporttest::PeerDecode(peer, copy, false);
            if (!decoded.ok && peer == exporttest::Peer::kPillow) continue;  // 32-bit colour maps
            ASSERT_TRUE(decoded.ok) << decoded.error;
            PngImage seen = image;
            seen.rgba.clear();
            for (size_t i = 0; i + 2 < decoded.pixels.size(); i += 3) {
                seen.rgba.insert(seen.rgba.end(), {decoded.pixels[i], decoded.pixels[i + 1],
                                                   decoded.pixels[i + 2], 255});
            }
            EXPECT_TRUE(SamePixels(image, seen, 3, 0)) << exporttest::PeerName(peer);
        }
    }
    EXPECT_GE(checked, 20);
    for (exporttest::Peer peer : {exporttest::Peer::kPillow, exporttest::Peer::kImageMagick}) {
        const std::string why = exporttest::PeerUnavailableReason(peer);
        if (!why.empty())
            GTEST_SKIP() << "pixels not compared with " << exporttest::PeerName(peer) << ": "
                         << why;
    }
}

// --- import into Netpbm files ----------------------------------------------------------------

// A Netpbm file's header fields and samples: P5, P6 or P7 (with its depth and tuple type).
struct Netpbm {
    std::string magic;
    int width = 0, height = 0, depth = 0, maxval = 0;
    std::string tupleType;
    std::vector<uint8_t> samples;
};

Netpbm ParseNetpbm(const std::vector<uint8_t>& file) {
    Netpbm n;
    const std::string text(file.begin(), file.end());
    n.magic = text.substr(0, 2);
    size_t at = 0;
    if (n.magic == "P7") {
        at = text.find("ENDHDR\n");
        if (at == std::string::npos) return n;
        std::istringstream header(text.substr(3, at - 3));
        std::string name;
        while (header >> name) {
            if (name == "TUPLTYPE") header >> n.tupleType;
            if (name == "WIDTH") header >> n.width;
            if (name == "HEIGHT") header >> n.height;
            if (name == "DEPTH") header >> n.depth;
            if (name == "MAXVAL") header >> n.maxval;
        }
        at += 7;
    } else {
        std::istringstream header(text.substr(2, 40));
        header >> n.width >> n.height >> n.maxval;
        n.depth = n.magic == "P6" ? 3 : 1;
        at = 2 + static_cast<size_t>(header.tellg()) + 1;
    }
    n.samples.assign(file.begin() + static_cast<std::ptrdiff_t>(at), file.end());
    return n;
}

struct NetpbmCase {
    const char* name;
    const char* tga;                  // in the corpus
    std::vector<std::string> output;  // after -o
    const char* magic;
    int depth;
    const char* tupleType;  // PAM only
    const char* written;    // on the result line
};

const NetpbmCase kNetpbmCases[] = {
    {"pam_rgba",
     "gimp-common/200x32_rgba_bl_rle.tga",
     {"%out.pam"},
     "P7",
     4,
     "RGB_ALPHA",
     "PAM RGBA"},
    {"pam_grey", "truevision/ubw8.tga", {"%out.pam"}, "P7", 1, "GRAYSCALE", "PAM grey"},
    {"pam_palette", "gimp-common/200x32_p_bl_raw.tga", {"%out.pam"}, "P7", 3, "RGB", "PAM RGB"},
    {"ppm_drops_alpha",
     "gimp-common/200x32_rgba_bl_rle.tga",
     {"%out.ppm"},
     "P6",
     3,
     "",
     "PPM RGB (alpha not stored)"},
    {"pgm_of_grey", "truevision/ubw8.tga", {"%out.pgm"}, "P5", 1, "", "PGM grey"},
    {"pgm_of_colour",
     "truevision/utc24.tga",
     {"%out.pgm"},
     "P5",
     1,
     "",
     "PGM grey (colours made grey)"},
    {"pnm_of_grey", "truevision/ubw8.tga", {"%out.pnm"}, "P5", 1, "", "PGM grey"},
    {"pnm_of_colour", "truevision/utc24.tga", {"%OUT.PNM"}, "P6", 3, "", "PPM RGB"},
    {"to_pam_any_name",
     "truevision/utc24.tga",
     {"%out.data", "--to", "pam"},
     "P7",
     3,
     "RGB",
     "PAM RGB"},
};

class TgahostNetpbmTest : public TgahostTest, public ::testing::WithParamInterface<NetpbmCase> {};

// The Netpbm file holds the pixels of the PNG import writes (a PGM of colour their luma).
TEST_P(TgahostNetpbmTest, HoldsThePixelsOfThePng) {
    TARGA_REQUIRE_CORPUS();
    const NetpbmCase& c = GetParam();
    const std::string tga = kCorpus + "/" + c.tga;
    const std::string out = Path(c.output[0].substr(1));
    std::vector<std::string> args = {"import", tga, "-o", out};
    args.insert(args.end(), c.output.begin() + 1, c.output.end());
    const ProcessResult r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.written), std::string::npos) << r.out;
    const Netpbm n = ParseNetpbm(SlurpBytes(out));
    EXPECT_EQ(n.magic, c.magic);
    EXPECT_EQ(n.depth, c.depth);
    EXPECT_EQ(n.maxval, 255);
    if (n.magic == "P7") {
        EXPECT_EQ(n.tupleType, c.tupleType);
    }
    ASSERT_EQ(Run({"import", tga, "-o", Path("same.png")}).status, 0);
    const PngImage png = LoadPng(Path("same.png"));
    ASSERT_EQ(n.width, png.width);
    ASSERT_EQ(n.height, png.height);
    std::vector<uint8_t> expected;
    for (size_t i = 0; i < png.rgba.size(); i += 4) {
        const uint8_t* p = &png.rgba[i];
        if (c.depth == 1) {
            expected.push_back(
                static_cast<uint8_t>((p[0] * 299 + p[1] * 587 + p[2] * 114 + 500) / 1000));
        } else {
            expected.insert(expected.end(), p, p + c.depth);
        }
    }
    EXPECT_EQ(n.samples, expected);
}

INSTANTIATE_TEST_SUITE_P(Import,
                         TgahostNetpbmTest,
                         ::testing::ValuesIn(kNetpbmCases),
                         [](const auto& p) { return std::string(p.param.name); });

// tgahost sits in a Netpbm pipeline: PAM out on standard output, back in on standard input.
TEST_F(TgahostTest, NetpbmPipeline) {
    TARGA_REQUIRE_CORPUS();
    if (kWindows) GTEST_SKIP() << "the pipeline runs in sh on POSIX systems";
    if (std::system("command -v pamscale >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "Netpbm's pamscale is not installed (Debian: netpbm)";
    }
    const std::string command = Quote(TGAHOST_PATH) + " import " +
                                Quote(kCorpus + "/truevision/utc24.tga") +
                                " -o - --to pam 2>/dev/null | pamscale 2 | " + Quote(TGAHOST_PATH) +
                                " export - -o " + Quote(Path("big.tga")) + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<uint8_t> big = SlurpBytes(Path("big.tga"));
    ASSERT_GE(big.size(), 18u);
    EXPECT_EQ(big[12] | big[13] << 8, 256);
    EXPECT_EQ(big[14] | big[15] << 8, 256);
}

struct DamagedPngCase {
    const char* name;
    bool badHeaderChecksum;  // else an unknown critical chunk before the image data
    const char* message;
};

const DamagedPngCase kDamagedPngCases[] = {
    {"header_checksum", true, "damaged PNG: a chunk's checksum does not match its data ("},
    {"unknown_critical_chunk", false,
     "damaged PNG: a critical chunk of a kind no PNG reader knows ("},
};

class TgahostDamagedPngTest : public TgahostTest,
                              public ::testing::WithParamInterface<DamagedPngCase> {};

// Both systems refuse what libpng refuses, in the same words, saying "damaged" once.
TEST_P(TgahostDamagedPngTest, RefusedInPlainWords) {
    const DamagedPngCase& c = GetParam();
    std::string png = MakePng(kPngCases[3]);  // grey, 8-bit
    if (c.badHeaderChecksum) {
        png[29] = static_cast<char>(png[29] ^ 0xFF);  // the IHDR chunk's CRC
    } else {
        std::string chunk;
        PutChunk(&chunk, "ABCD", "xy");
        png.insert(8 + 25, chunk);  // after the signature and IHDR
    }
    std::ofstream(Path("in.png"), std::ios::binary) << png;
    const ProcessResult r = Run({"export", Path("in.png"), "-o", Path("out.tga")});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("damaged"), r.err.rfind("damaged")) << r.err;
    EXPECT_FALSE(fs::exists(Path("out.tga")));
}

INSTANTIATE_TEST_SUITE_P(Export,
                         TgahostDamagedPngTest,
                         ::testing::ValuesIn(kDamagedPngCases),
                         [](const auto& p) { return std::string(p.param.name); });

struct CutFileCase {
    const char* file;  // in tests/data/formats
    size_t keptBytes;
    const char* message;
};

// Each file cut short, within its image data where the format allows.
const CutFileCase kCutFileCases[] = {
    {"rgb.jpg", 700, "damaged JPEG"},
    {"palette.gif", 200, "damaged GIF"},
    {"rgb.bmp", 100, "damaged BMP"},
    {"rgb.tif", 300, "damaged TIFF"},
    {"rgb.ppm", 100, "damaged PPM: the pixel data ends early"},
    {"rgba.pam", 40, "damaged PAM: the header has no ENDHDR line"},
};

class TgahostCutFileTest : public TgahostTest, public ::testing::WithParamInterface<CutFileCase> {};

// A file that ends early is refused, as Pillow refuses it, never exported with made-up rows.
TEST_P(TgahostCutFileTest, IsDamagedAndWritesNothing) {
    const CutFileCase& c = GetParam();
    std::vector<uint8_t> bytes = SlurpBytes(kFormats + c.file);
    ASSERT_GT(bytes.size(), c.keptBytes);
    bytes.resize(c.keptBytes);
    WriteBytes(Path("cut"), bytes);
    const ProcessResult r = Run({"export", Path("cut"), "-o", Path("out.tga")});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(Path("out.tga")));
}

INSTANTIATE_TEST_SUITE_P(Export,
                         TgahostCutFileTest,
                         ::testing::ValuesIn(kCutFileCases),
                         [](const auto& p) {
                             std::string name = p.param.file;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// Two inputs with one output: the second is not converted, is said so and counts as failed.
TEST_F(TgahostTest, CollidingOutputIsReportedAsItIsCounted) {
    TARGA_REQUIRE_CORPUS();
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    fs::copy_file(kCorpus + "/truevision/utc24.tga", dir / "a" / "x.tga");
    fs::copy_file(kCorpus + "/truevision/utc24.tga", dir / "b" / "x.tga");
    const ProcessResult r = Run({"import", Path("a/x.tga"), Path("b/x.tga"), "-d", Path("out")});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("b/x.tga: not converted: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("skipped"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("1 of 2 files imported, 1 failed."), std::string::npos) << r.out;
}

// "alpha not stored" says why, without claiming the format cannot hold alpha.
TEST_F(TgahostTest, DroppedAlphaIsSaidTruly) {
    const ProcessResult r = Run({"export", kSample, "-o", Path("out.tga"), "--depth", "24"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("24-bit, alpha not stored (the plug-in keeps alpha only at 32 bits)"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("hold none"), std::string::npos) << r.out;
}

// --- export: transparency -------------------------------------------------------------------

// A 16 x 4 PNG with a tRNS chunk: a palette with alpha per entry, or an RGB image with one
// colour key that every third pixel has.
void WriteTransparentPng(const std::string& path, bool palette) {
    const int width = 16, height = 4;
    PngParts parts = {width, height, 8, palette ? 3 : 2, "", "", ""};
    if (palette) {
        parts.palette = std::string("\xFF\0\0\0\xFF\0\0\0\xFF\x09\x09\x09", 12);
        parts.transparency = std::string("\0\x64\xC8\xFF", 4);
    } else {
        parts.transparency = std::string("\0\x0A\0\x14\0\x1E", 6);
    }
    for (int y = 0; y < height; ++y) {
        parts.rows += '\0';
        for (int x = 0; x < width; ++x) {
            const int i = y * width + x;
            const bool keyed = i % 3 == 0;
            if (palette) {
                parts.rows += static_cast<char>(i % 4);
            } else {
                parts.rows +=
                    {static_cast<char>(keyed ? 10 : i), static_cast<char>(keyed ? 20 : 2 * i),
                     static_cast<char>(keyed ? 30 : 3 * i)};
            }
        }
    }
    std::ofstream(path, std::ios::binary) << EncodePng(parts);
}

struct AlphaCase {
    const char* name;
    const char* png;  // "palette-trns", "rgb-key", "" (the sample, RGBA), or a corpus path
    const char* depth;
    int fileBits;
    // The formats in the order the result line must list them. A plain search is enough, because
    // the words "offered as" fix where the list begins.
    const char* offered;
    // False both where the depth drops the alpha and where the picture has none. The test tells
    // the two apart, since a note is due only in the first case.
    bool alphaKept;
};

// In these rows a palette with tRNS is offered as indexed only when depth 8 is asked for, and at
// that depth its alpha is lost. With automatic depth it goes out at 32 bits, whereas an opaque
// palette stays at 8.
const AlphaCase kAlphaCases[] = {
    {"rgba_auto", "", "auto", 32, "offered as RGBA, RGB", true},
    {"rgba_24", "", "24", 24, "offered as RGBA, RGB", false},
    {"grey_alpha_auto", "gimp-common/200x32_la.png", "auto", 32, "offered as RGBA, RGB", true},
    {"palette_trns_auto", "palette-trns", "auto", 32, "offered as RGBA, RGB", true},
    {"palette_trns_32", "palette-trns", "32", 32, "offered as RGBA, RGB", true},
    {"palette_trns_16", "palette-trns", "16", 16, "offered as RGBA, RGB", false},
    {"palette_trns_8", "palette-trns", "8", 8, "offered as indexed, RGBA, RGB", false},
    {"colour_key_auto", "rgb-key", "auto", 32, "offered as RGBA, RGB", true},
    {"colour_key_24", "rgb-key", "24", 24, "offered as RGBA, RGB", false},
    {"opaque_palette_auto", "gimp-common/200x32_p.png", "auto", 8, "offered as indexed, RGBA, RGB",
     false},
    {"opaque_rgb_auto", "gimp-common/200x32_rgb.png", "auto", 24, "offered as RGB, RGBA", false},
};

class TgahostAlphaTest : public TgahostTest, public ::testing::WithParamInterface<AlphaCase> {};

// One rule: alpha is offered first as RGBA, kept at 32 bits (the automatic depth), and
// dropped with a note at the other depths.
TEST_P(TgahostAlphaTest, OfferedAsRgbaFirst) {
    TARGA_REQUIRE_CORPUS();
    const AlphaCase& c = GetParam();
    std::string in = kSample;
    const std::string made = c.png;
    if (made == "palette-trns" || made == "rgb-key") {
        in = Path(made + ".png");
        WriteTransparentPng(in, made == "palette-trns");
    } else if (!made.empty()) {
        in = kCorpus + "/" + made;
    }
    const std::string tga = Path("out.tga");
    const ProcessResult r = Run({"export", in, "-o", tga, "--depth", c.depth});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.offered), std::string::npos) << r.out;
    EXPECT_EQ(SlurpBytes(tga).at(16), c.fileBits);
    const bool hasAlpha =
        made != "gimp-common/200x32_p.png" && made != "gimp-common/200x32_rgb.png";
    const bool noted = r.out.find("alpha not stored") != std::string::npos;
    EXPECT_EQ(noted, hasAlpha && !c.alphaKept) << r.out;
    if (c.alphaKept) {
        const ProcessResult back = Run({"import", tga, "-o", Path("back.png")});
        ASSERT_EQ(back.status, 0) << back.err;
        EXPECT_TRUE(SamePixels(LoadPng(Path("back.png")), LoadPng(in), 4, 0));
    }
}

INSTANTIATE_TEST_SUITE_P(Export,
                         TgahostAlphaTest,
                         ::testing::ValuesIn(kAlphaCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- parallel batches, standard streams, quiet ---------------------------------------------

// Everything a run leaves: status, both streams, and the bytes of every output file.
struct BatchRun {
    int status;
    std::string out;
    std::string err;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
};

class TgahostParallelTest : public TgahostTest, public ::testing::WithParamInterface<const char*> {
protected:
    BatchRun RunInto(const std::string& folder, std::vector<std::string> args) {
        args.insert(args.end(), {"-d", Path(folder)});
        const ProcessResult r = Run(args);
        BatchRun run{r.status, r.out, r.err, {}};
        // The folder's name appears in the lines: make the two runs' lines comparable.
        for (std::string* text : {&run.out, &run.err}) {
            for (size_t at; (at = text->find(Path(folder))) != std::string::npos;) {
                text->replace(at, Path(folder).size(), "OUT");
            }
        }
        for (const std::string& name : FolderFiles(dir / folder)) {
            run.files.push_back({name, SlurpBytes(dir / folder / name)});
        }
        return run;
    }
};

// The same batch on one thread and on several: the same files, byte for byte, the same
// lines in the same order, the same summary and exit status.
TEST_P(TgahostParallelTest, SameAsOneThread) {
    TARGA_REQUIRE_CORPUS();
    const std::string mode = GetParam();
    std::vector<std::string> args;
    if (mode == "import") {
        args = {"import"};
        for (const char* file :
             {"truevision/utc24.tga", "truevision/ctc24.tga", "truevision/cbw8.tga",
              "truevision/ctc32.tga", "misc/top_left.tga", "gimp-common/200x32_rgba_bl_rle.tga",
              "gimp-common/200x32_p_bl_rle.tga", "misc/cross_scan_line.tga",
              "malformed/cross_scan_line_truncated.tga", "misc/rgb24_bottom_left_rle.tga",
              "truevision/ctc16.tga", "gimp-common/200x32_rgb_bl_rle.tga"}) {
            args.push_back(kCorpus + "/" + file);
        }
        args.push_back(Path("missing.tga"));
    } else if (mode.rfind("formats", 0) == 0) {
        // Every format's library on many threads; at 8 bits the files that are dithered
        // (told from their first bytes) must still run in list order.
        args = {"export"};
        if (mode == "formats-8") args.insert(args.end(), {"--depth", "8"});
        for (const char* file :
             {"rgb.jpg", "grey.gif", "palette.bmp", "rgba.tif", "rgb-lzw.tif", "bw.pbm",
              "grey-plain.pgm", "transparent.gif", "offset.gif", "rgb16.ppm"}) {
            args.push_back(kFormats + file);
        }
    } else {
        // Dithered 8-bit exports share the plug-in's noise sequence: the order they run in
        // decides their bytes.
        args = {"export", "--rle"};
        if (mode == "export-8") args.insert(args.end(), {"--depth", "8"});
        for (const char* file :
             {"gimp-common/200x32_rgb.png", "gimp-common/200x32_p.png",
              "gimp-common/200x32_rgba.png", "gimp-common/200x32_l.png", "truevision/utc24.png",
              "truevision/utc32.png", "truevision/ucm8.png", "misc/rgb24.0.png", "misc/rgb32.0.png",
              "truevision/cbw8.png"}) {
            args.push_back(kCorpus + "/" + file);
        }
        args.push_back(kSample);
    }
    std::vector<std::string> one = args, many = args;
    one.insert(one.end(), {"-j", "1"});
    many.insert(many.end(), {"-j", "6"});
    const BatchRun serial = RunInto("one", one);
    for (int attempt = 0; attempt < 3; ++attempt) {
        fs::remove_all(dir / "many");
        const BatchRun parallel = RunInto("many", many);
        EXPECT_EQ(parallel.status, serial.status);
        EXPECT_EQ(parallel.out, serial.out);
        EXPECT_EQ(parallel.err, serial.err);
        ASSERT_EQ(parallel.files.size(), serial.files.size());
        for (size_t i = 0; i < serial.files.size(); ++i) {
            EXPECT_EQ(parallel.files[i].first, serial.files[i].first);
            EXPECT_TRUE(parallel.files[i].second == serial.files[i].second)
                << serial.files[i].first << " differs";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Batch,
    TgahostParallelTest,
    ::testing::Values("import", "export-auto", "export-8", "formats-auto", "formats-8"),
    [](const auto& p) {
        std::string name = p.param;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST_F(TgahostTest, ThreadsWriteWhatOneThreadWrites) {
    TARGA_REQUIRE_CORPUS();
    std::vector<std::string> args = {"export", "--rle", kSample};
    for (const char* file :
         {"gimp-common/200x32_rgb.png", "gimp-common/200x32_p.png", "gimp-common/200x32_rgba.png",
          "gimp-common/200x32_l.png", "gimp-common/200x32_la.png", "truevision/utc24.png",
          "truevision/utc32.png", "truevision/cbw8.png"}) {
        args.push_back(kCorpus + "/" + file);
    }
    std::vector<std::string> one = args, many = args;
    one.insert(one.end(), {"-j", "1", "-d", Path("one")});
    many.insert(many.end(), {"-j", "4", "-d", Path("many")});
    const ProcessResult serial = Run(one);
    const ProcessResult parallel = Run(many);
    ASSERT_EQ(serial.status, 0) << serial.err;
    ASSERT_EQ(parallel.status, 0) << parallel.err;
    EXPECT_NE(parallel.out.find("9 of 9 files exported."), std::string::npos) << parallel.out;
    const std::vector<std::string> names = FolderFiles(dir / "one");
    ASSERT_EQ(names.size(), 9u);
    ASSERT_EQ(FolderFiles(dir / "many"), names);
    for (const std::string& name : names) {
        EXPECT_TRUE(Slurp(dir / "one" / name) == Slurp(dir / "many" / name)) << name;
    }
}

// Standard input and output as pipes on POSIX systems, as files on Windows.
TEST_F(TgahostTest, StandardInputAndOutput) {
    TARGA_REQUIRE_CORPUS();
    ProcessRequest import = Request({"import", "-"});
    import.input = Slurp(kCorpus + "/truevision/utc24.tga");
    const ProcessResult png = RunProcess(import);
    ASSERT_EQ(png.status, 0) << png.err;
    ProcessRequest exporting = Request({"export", "-", "-o", "-"});
    exporting.input = png.out;
    const ProcessResult tga = RunProcess(exporting);
    ASSERT_EQ(tga.status, 0) << tga.err;
    // Result lines go to standard error when standard output carries the data.
    EXPECT_NE(png.err.find("- -> -: "), std::string::npos) << png.err;
    EXPECT_NE(tga.err.find("- -> -: "), std::string::npos) << tga.err;
    std::ofstream(Path("piped.tga"), std::ios::binary) << tga.out;
    ASSERT_EQ(Run({"import", Path("piped.tga"), "-o", Path("back.png")}).status, 0);
    EXPECT_TRUE(
        SamePixels(LoadPng(Path("back.png")), LoadPng(kCorpus + "/truevision/utc24.png"), 3, 0));
    EXPECT_FALSE(fs::exists(dir / "-"));
}

TEST_F(TgahostTest, StandardInputAndOutputCarryBytesUnchanged) {
    TARGA_REQUIRE_CORPUS();
    // Binary streams: in text mode a 0x0A byte would go out as 0x0D 0x0A, and 0x1A would
    // end the input.
    ProcessRequest import = Request({"import", "-", "-o", "-"});
    import.input = Slurp(kCorpus + "/truevision/utc24.tga");
    const ProcessResult png = RunProcess(import);
    ASSERT_EQ(png.status, 0) << png.err;
    EXPECT_NE(png.err.find("- -> -: "), std::string::npos) << png.err;
    std::ofstream(Path("piped.png"), std::ios::binary) << png.out;
    EXPECT_TRUE(
        SamePixels(LoadPng(Path("piped.png")), LoadPng(kCorpus + "/truevision/utc24.png"), 3, 0));
    ProcessRequest exporting = Request({"export", "-", "-o", "-", "--depth", "24"});
    exporting.input = png.out;
    const ProcessResult tga = RunProcess(exporting);
    ASSERT_EQ(tga.status, 0) << tga.err;
    const ProcessResult file =
        Run({"export", Path("piped.png"), "-o", Path("file.tga"), "--depth", "24"});
    ASSERT_EQ(file.status, 0) << file.err;
    EXPECT_TRUE(tga.out == Slurp(Path("file.tga")));
    EXPECT_FALSE(fs::exists(dir / "-"));
}

TEST_F(TgahostTest, QuietPrintsOnlyWhatWentWrong) {
    TARGA_REQUIRE_CORPUS();
    const ProcessResult r = Run({"import", "--quiet", kCorpus + "/truevision/utc24.tga",
                                 kCorpus + "/misc/top_left.tga", "-d", Path("out")});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("top_left.tga: a Targa image that this plug-in does not read"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::exists(dir / "out" / "utc24.png"));
    // Bundled flags: -qn is --quiet --no-clobber, so the existing file is skipped silently.
    std::ofstream(Path("out/utc24.png")) << "old";
    const ProcessResult bundled =
        Run({"import", "-qn", "-j2", kCorpus + "/truevision/utc24.tga", "-d", Path("out")});
    EXPECT_EQ(bundled.status, 0) << bundled.err;
    EXPECT_EQ(bundled.out + bundled.err, "");
    EXPECT_EQ(Slurp(Path("out/utc24.png")), "old");
}

TEST_F(TgahostTest, VersionNamesTgahostAndThePlugin) {
    const ProcessResult r = Run({"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("tgahost 1.", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(kPluginName), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("class CVosDaxTargaCodec version 10.1.3.192 (0x0A0103C0)"),
              std::string::npos)
        << r.out;
}

// --- info, demo, help, finding the plug-in ----------------------------------------------

TEST_F(TgahostTest, InfoShowsClassInterfacesAndRegistry) {
    const ProcessResult r = Run({"info"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* expected :
         {"CVosDaxTargaCodec   {4AE4FFFF-703F-11CF-A1BA-00AA0060CAA5}", "IVosRegister",
          "Instance (DllGetClassForm)", "\"Targa\"", "\"*.tga\"", "\"image/tga\"",
          "ProvidedReceptors          IVosReceptorPixels", "HasUI                      yes",
          "HasUI                      no", "PixelFormat_BitsPerPixel   24"}) {
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
    }
}

TEST_F(TgahostTest, DemoRunsEveryDepthAndFindsLosslessOnes) {
    const ProcessResult r = Run({"demo", "-d", Path("demo")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* file :
         {"sample-8-raw.tga", "sample-8-rle.tga", "sample-16-raw.tga", "sample-16-rle.tga",
          "sample-24-raw.tga", "sample-24-rle.tga", "sample-32-raw.tga", "sample-32-rle.tga"}) {
        EXPECT_TRUE(fs::exists(dir / "demo" / file)) << file;
        EXPECT_NE(r.out.find(file), std::string::npos) << file;
    }
    EXPECT_NE(r.out.find("sample-32-rle.tga"), std::string::npos);
    EXPECT_NE(r.out.find("lossless, alpha not stored"), std::string::npos) << r.out;  // 24 bits
    EXPECT_NE(r.out.find("auto 32"), std::string::npos) << r.out;
    // 64 x 48 at 32 bits, raw: header and rows.
    EXPECT_EQ(fs::file_size(dir / "demo" / "sample-32-raw.tga"), 18u + 64u * 48u * 4u);
}

// The smallest images: every Targa file of a 1 x 1 image is under 26 bytes but for the
// 8-bit ones, and every one of them must import back.
struct OnePixelCase {
    const char* name;
    int32_t channels;
    // Holds one sample for each channel, as its length must match `channels` for the 1 x 1 PNG
    // written from it.
    std::vector<uint8_t> pixel;
};

const OnePixelCase kOnePixelCases[] = {
    {"rgb", 3, {200, 100, 50}},
    {"rgba", 4, {200, 100, 50, 128}},
};

class TgahostOnePixelDemoTest : public TgahostTest,
                                public ::testing::WithParamInterface<OnePixelCase> {};

TEST_P(TgahostOnePixelDemoTest, EveryExportImportsBack) {
    const OnePixelCase& c = GetParam();
    const std::string png = Path("dot.png");
    std::string error;
    ASSERT_TRUE(WritePng(png, 1, 1, c.channels, c.pixel, &error)) << error;
    const ProcessResult r = Run({"demo", png, "-d", Path("demo")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Every export imported back"), std::string::npos) << r.out;
    // Header and one pixel: 20 bytes at 16 bits, 21 at 24, 22 at 32.
    EXPECT_EQ(fs::file_size(dir / "demo" / "dot-16-raw.tga"), 20u);
    EXPECT_EQ(fs::file_size(dir / "demo" / "dot-24-raw.tga"), 21u);
    EXPECT_EQ(fs::file_size(dir / "demo" / "dot-32-raw.tga"), 22u);
}

INSTANTIATE_TEST_SUITE_P(Demo,
                         TgahostOnePixelDemoTest,
                         ::testing::ValuesIn(kOnePixelCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(TgahostTest, EverySubcommandHasHelp) {
    for (const char* command : {"info", "probe", "import", "export", "demo", "help"}) {
        const ProcessResult r = Run({command, "--help"});
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_EQ(r.out.rfind(std::string("Usage: tgahost ") + command, 0), 0u) << r.out;
        EXPECT_EQ(Run({"help", command}).out, r.out) << command;
    }
}

TEST_F(TgahostTest, InfoFindsThePluginBesideTheProgram) {
    const ProcessResult r = Run({"info"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(kPluginName), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("HasUI                      yes"), std::string::npos) << r.out;
}

TEST_F(TgahostTest, InstalledLayoutFindsThePluginInLib) {
    const fs::path program = fs::path(TGAHOST_PATH).filename();
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "lib");
    fs::copy_file(TGAHOST_PATH, dir / "bin" / program);
    fs::copy_file(TARGA_PLUGIN_PATH, dir / "lib" / kPluginName);
    const ProcessResult r = Run({"info"}, (dir / "bin" / program).string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find((dir / "lib" / kPluginName).string()), std::string::npos) << r.out;
}

TEST_F(TgahostTest, PluginFromTheEnvironment) {
    const fs::path program = fs::path(TGAHOST_PATH).filename();
    fs::create_directories(dir / "alone");
    fs::copy_file(TGAHOST_PATH, dir / "alone" / program);
    const std::string lonely = (dir / "alone" / program).string();

    const ProcessResult missing = Run({"info"}, lonely);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot find the plug-in"), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("--plugin PATH or TGAHOST_PLUGIN"), std::string::npos);

    ProcessRequest request = Request({"info"}, lonely);
    request.environment = {{"TGAHOST_PLUGIN", std::string(TARGA_PLUGIN_PATH)}};
    const ProcessResult found = RunProcess(request);
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_NE(found.out.find(TARGA_PLUGIN_PATH), std::string::npos) << found.out;
}

// --- the Windows program --------------------------------------------------------------------

// The names of the DLLs a 32-bit Windows program imports, read from its file (lower case,
// sorted); empty for a file that is not one.
std::vector<std::string> ImportedDlls(const std::vector<uint8_t>& file) {
    const auto u16 = [&](size_t at) -> uint32_t {
        return at + 2 <= file.size() ? uint32_t{file[at]} | uint32_t{file[at + 1]} << 8 : 0;
    };
    const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    const size_t nt = u32(0x3C);
    const size_t optional = nt + 24;
    if (u32(nt) != 0x4550 || u16(optional) != 0x10B) return {};  // "PE\0\0", PE32
    const size_t sections = optional + u16(nt + 20);
    // The file offset of a relative virtual address, through the section table.
    const auto offset = [&](uint32_t rva) -> size_t {
        for (size_t i = 0, count = u16(nt + 6); i < count; ++i) {
            const size_t s = sections + 40 * i;
            const uint32_t start = u32(s + 12), size = std::max(u32(s + 8), u32(s + 16));
            if (rva >= start && rva - start < size) return u32(s + 20) + (rva - start);
        }
        return 0;
    };
    std::vector<std::string> names;
    const uint32_t imports = u32(optional + 104);  // data directory 1: the import table
    for (size_t d = imports ? offset(imports) : 0; d != 0 && u32(d + 12) != 0; d += 20) {
        std::string name;
        for (size_t at = offset(u32(d + 12)); at != 0 && at < file.size() && file[at]; ++at) {
            name += static_cast<char>(std::tolower(file[at]));
        }
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The program runs with nothing beside it but the plug-in: the C++ runtime is linked in.
TEST(TgahostWindowsProgram, ImportsOnlySystemDlls) {
    if (!kWindows) GTEST_SKIP() << "tgahost is a Windows program in the win32 build only";
    // advapi32: the stack protector's random guard value.
    EXPECT_EQ(ImportedDlls(SlurpBytes(TGAHOST_PATH)),
              (std::vector<std::string>{"advapi32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll",
                                        "windowscodecs.dll"}));
}

// --- export --dialog: the real dialog, played from outside ---------------------------------

using dialog_player::kCancel;
using dialog_player::kEnter;
using dialog_player::kEscape;
using dialog_player::kOk;

struct DialogCase {
    const char* name;
    std::vector<std::string> options;  // on the command line before --dialog
    std::vector<int> shown;            // checked controls when the dialog opens
    std::vector<int> steps;
    int status;
    uint8_t fileType;  // 0: no file written
    uint8_t fileBits;
    const char* input = nullptr;  // a PNG of the corpus; by default the RGBA sample
};

// Without --depth the dialog opens at the automatic choice for the image: 32 for alpha, 8
// for a palette or grey, 24 otherwise (1000 to 1003 are 8 to 32 bits, 1004 run-length).
const DialogCase kDialogCases[] = {
    {"opens_at_32_for_alpha", {}, {1003}, {kEnter}, 0, 2, 32},
    {"opens_at_8_for_a_palette", {}, {1000}, {kEnter}, 0, 1, 8, "gimp-common/200x32_p.png"},
    {"opens_at_8_for_grey", {}, {1000}, {kEnter}, 0, 1, 8, "gimp-common/200x32_l.png"},
    {"opens_at_24_for_rgb", {}, {1002}, {kEnter}, 0, 2, 24, "gimp-common/200x32_rgb.png"},
    {"opens_with_the_compression_asked", {"--rle"}, {1003, 1004}, {kEnter}, 0, 10, 32},

    {"enter_keeps_the_command_line_options",
     {"--depth", "24", "--rle"},
     {1002, 1004},
     {kEnter},
     0,
     10,
     24},
    {"thirty_two_bits_without_compression",
     {"--depth", "16", "--rle"},
     {1001, 1004},
     {1003, 1004, kOk},
     0,
     2,
     32},
    {"eight_bits_run_length", {"--depth", "32"}, {1003}, {1000, 1004, kOk}, 0, 9, 8},
    {"cancel_writes_nothing", {"--depth", "24"}, {1002}, {1000, kCancel}, 1, 0, 0},
    {"escape_writes_nothing", {"--depth", "24"}, {1002}, {kEscape}, 1, 0, 0},
};

class TgahostDialogTest : public TgahostTest, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(TgahostDialogTest, ExportsWhatTheUserChose) {
    if (!dialog_player::Available()) {
        GTEST_SKIP() << "the dialog shows on Windows, with a display (scripts/win32-ci.sh "
                        "starts a virtual one for Wine)";
    }
    const DialogCase& c = GetParam();
    if (c.input) TARGA_REQUIRE_CORPUS();
    const std::string tga = Path("chosen.tga");
    std::vector<std::string> args = {"export", c.input ? kCorpus + "/" + c.input : kSample, "-o",
                                     tga};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("--dialog");
    Process child(Request(args));
    ASSERT_TRUE(child.Started());
    const dialog_player::Played played = dialog_player::Play(child.Id(), c.steps, 30000);
    if (!played.found) {
        const ProcessResult early = child.Finish();
        FAIL() << "the dialog never opened: " << early.out << early.err;
    }
    EXPECT_EQ(played.shown, c.shown);
    const ProcessResult r = child.Finish();
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.fileType == 0) {
        EXPECT_NE(r.err.find("export cancelled in the dialog"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(tga));
        return;
    }
    const std::vector<uint8_t> bytes = SlurpBytes(tga);
    ASSERT_GE(bytes.size(), 18u) << r.out << r.err;
    EXPECT_EQ(bytes[2], c.fileType);
    EXPECT_EQ(bytes[16], c.fileBits);
}

INSTANTIATE_TEST_SUITE_P(Dialog,
                         TgahostDialogTest,
                         ::testing::ValuesIn(kDialogCases),
                         [](const auto& p) { return std::string(p.param.name); });

// A batch asks once, opened at the deepest automatic choice of its files (the RGBA sample's
// 32 over the grey image's 8), and what the user chose applies to every file.
TEST_F(TgahostTest, OneDialogForABatch) {
    if (!dialog_player::Available()) {
        GTEST_SKIP() << "the dialog shows on Windows, with a display (scripts/win32-ci.sh "
                        "starts a virtual one for Wine)";
    }
    TARGA_REQUIRE_CORPUS();
    Process child(Request(
        {"export", kCorpus + "/gimp-common/200x32_l.png", kSample, "-d", Path("out"), "--dialog"}));
    ASSERT_TRUE(child.Started());
    const dialog_player::Played first = dialog_player::Play(child.Id(), {1001, kOk}, 30000);
    if (!first.found) {
        const ProcessResult early = child.Finish();
        FAIL() << "the dialog never opened: " << early.out << early.err;
    }
    EXPECT_EQ(first.shown, std::vector<int>{1003});
    EXPECT_FALSE(dialog_player::Play(child.Id(), {kCancel}, 3000).found)
        << "a second dialog opened";
    const ProcessResult r = child.Finish();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const char* name : {"200x32_l.tga", "sample.tga"}) {
        const std::vector<uint8_t> bytes = SlurpBytes(dir / "out" / name);
        ASSERT_GE(bytes.size(), 18u) << name;
        EXPECT_EQ(bytes[16], 16) << name;
    }
}

// --- refusals and their ways out ------------------------------------------------------------

// The Python that has Pillow: python3 on the PATH, else the system's.
std::string PillowPython() {
    for (const char* python : {"python3", "/usr/bin/python3"}) {
        const std::string check = std::string(python) + " -c 'import PIL' >/dev/null 2>&1";
        if (std::system(check.c_str()) == 0) return python;
    }
    return std::string();
}

bool HasImageMagick() {
    return std::system("convert -version 2>/dev/null | grep -q ImageMagick") == 0;
}

struct WayOutCase {
    const char* name;
    const char* tga;                           // under the corpus folder
    std::vector<std::pair<int, int>> changes;  // header bytes set: offset, value
    const char* code;                          // among the reasons' codes
    const char* tool;                          // "(ImageMagick)" or "(Pillow)"
    const char* reference;                     // PNG under the corpus folder
    int tolerance;                             // 1 for 5-bit channels
};

const WayOutCase kWayOutCases[] = {
    {"top_row_first",
     "misc/top_left.tga",
     {},
     "top-row-first",
     "(ImageMagick)",
     "misc/top_left.png",
     0},
    {"top_row_first_24",
     "gimp-common/200x32_rgb_tl_raw.tga",
     {},
     "top-row-first",
     "(ImageMagick)",
     "gimp-common/200x32_rgb.png",
     0},
    {"right_to_left",
     "misc/bottom_right.tga",
     {},
     "right-to-left",
     "(ImageMagick)",
     "misc/bottom_right.png",
     0},
    {"top_right",
     "misc/top_right.tga",
     {},
     "top-row-first",
     "(ImageMagick)",
     "misc/top_right.png",
     0},
    {"thirty_two_bits_no_attribute_bits",
     "gimp-common/200x32_rgba_bl_raw.tga",
     {{17, 0}},
     "attribute-bits",
     "(ImageMagick)",
     "gimp-common/200x32_rgba.png",
     0},
    {"sixteen_bits_no_attribute_bit",
     "misc/b5-noattrib.tga",
     {},
     "attribute-bits",
     "(ImageMagick)",
     "misc/b5-noattrib.png",
     1},
    {"sixteen_bit_colour_map",
     "truevision/ccm8.tga",
     {},
     "colour-map-entries",
     "(ImageMagick)",
     "truevision/ccm8.png",
     0},
    {"fifteen_bit_colour_map",
     "misc/b5-cmap.tga",
     {},
     "colour-map-entries",
     "(ImageMagick)",
     "misc/b5-cmap.png",
     1},
    {"fifteen_bit_pixels",
     "truevision/utc16.tga",
     {{16, 15}, {17, 0}},
     "pixel-depth",
     "(ImageMagick)",
     "truevision/utc16.png",
     1},
    {"grey_with_alpha",
     "gimp-common/200x32_la_bl_raw.tga",
     {},
     "grey-alpha",
     "(Pillow)",
     "gimp-common/200x32_la.png",
     0},
    {"grey_with_alpha_top_row_first",
     "gimp-common/200x32_la_tl_rle.tga",
     {},
     "grey-alpha",
     "(Pillow)",
     "gimp-common/200x32_la.png",
     0},
};

class TgahostWayOutTest : public TgahostTest, public ::testing::WithParamInterface<WayOutCase> {};

// The command a refusal suggests runs, and its PNG, exported by tgahost, imports back with
// the reference's pixels.
TEST_P(TgahostWayOutTest, SuggestedCommandWorks) {
    if (kWindows) GTEST_SKIP() << "the suggested commands are run by sh: POSIX systems";
    TARGA_REQUIRE_CORPUS();
    const WayOutCase& c = GetParam();
    std::vector<uint8_t> bytes = SlurpBytes(kCorpus + "/" + c.tga);
    for (const auto& [offset, value] : c.changes)
        bytes.at(static_cast<size_t>(offset)) = static_cast<uint8_t>(value);
    WriteBytes(Path("in put.tga"), bytes);
    const std::string command = "cd " + Quote(dir.string()) + " && " + Quote(TGAHOST_PATH);
    const ProcessResult probe = Run({"probe", "--json", Path("in put.tga")});
    EXPECT_NE(probe.out.find("\"code\": \"" + std::string(c.code) + "\""), std::string::npos)
        << probe.out;
    // Relative names, as a user in that folder types them.
    ASSERT_EQ(std::system((command + " probe 'in put.tga' >probe.txt 2>&1").c_str()) >> 8, 3);
    const std::string text = Slurp(dir / "probe.txt");
    const std::string lead = "\n  a way out: ";
    const size_t start = text.find(lead);
    ASSERT_NE(start, std::string::npos) << text;
    const size_t end = text.find(std::string(" ") + c.tool + " reads it", start);
    ASSERT_NE(end, std::string::npos) << text;
    const std::string suggested = text.substr(start + lead.size(), end - start - lead.size());
    EXPECT_NE(suggested.find("'in put.png'"), std::string::npos) << suggested;

    std::string path = "";
    if (std::string(c.tool) == "(Pillow)") {
        const std::string python = PillowPython();
        if (python.empty()) GTEST_SKIP() << "Pillow is not installed: " << suggested;
        if (python[0] == '/') path = "PATH=/usr/bin:$PATH ";
    } else if (!HasImageMagick()) {
        GTEST_SKIP() << "ImageMagick is not installed: " << suggested;
    }
    ASSERT_EQ(
        std::system(
            ("cd " + Quote(dir.string()) + " && " + path + suggested + " >tool.txt 2>&1").c_str()),
        0)
        << suggested << "\n"
        << Slurp(dir / "tool.txt");
    const ProcessResult exported = Run({"export", Path("in put.png"), "-o", Path("fixed.tga")});
    ASSERT_EQ(exported.status, 0) << exported.err;
    const ProcessResult imported = Run({"import", Path("fixed.tga"), "-o", Path("back.png")});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_TRUE(SamePixels(LoadPng(Path("back.png")), LoadPng(kCorpus + "/" + c.reference), 4,
                           c.tolerance));
}

INSTANTIATE_TEST_SUITE_P(Refusals,
                         TgahostWayOutTest,
                         ::testing::ValuesIn(kWayOutCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- probe --json ---------------------------------------------------------------------------

// Checks every object of probe --json over the whole corpus against Python's own reading
// of each file's bytes: prints "checked N" or the first field that differs.
const char kJsonCheck[] = R"(
import json, os, struct, sys
files = json.load(open(sys.argv[1]))
names = sys.argv[2:]
assert [f["path"] for f in files] == names, "paths"
def check(f):
    b = open(f["path"], "rb").read()
    assert f["file_bytes"] == len(b), "file_bytes"
    assert isinstance(f["accepted"], bool) and f["accepted"] == (f["reason_code"] is None)
    assert f["accepted"] == (f["reason"] is None) == (f["reasons"] == [])
    if "type" not in f:
        assert f["reason_code"] == "not-targa", "no header only for no Targa image"
        return
    (idl, cmt, t, first, length, bits, x, y, w, h, d, desc) = struct.unpack("<BBBHHBHHHHBB", b[:18])
    expect = {"type": t, "width": w, "height": h, "depth": d, "descriptor": desc,
              "attribute_bits": desc & 15, "position": [x, y], "id_length": idl,
              "compression": "run-length" if t in (9, 10, 11) else "none",
              "origin": ["bottom-left", "bottom-right", "top-left", "top-right"][desc >> 4 & 3]}
    for key, value in expect.items():
        assert f[key] == value, (key, f[key], value)
    cm = None if cmt == 0 and length == 0 else {"type": cmt, "first": first, "length": length, "entry_bits": bits}
    assert f["colour_map"] == cm, "colour_map"
    if idl and len(b) >= 18 + idl:
        assert os.fsencode(f["id_field"]) == b[18:18 + idl], "id_field"
    else:
        assert f["id_field"] is None, "id_field"
    footer = len(b) >= 44 and b[-18:] == b"TRUEVISION-XFILE.\0"
    assert (f["footer"] is not None) == footer, "footer"
    if not footer:
        assert f["extension"] is None, "extension"
        return
    ext, dev = struct.unpack("<II", b[-26:-18])
    assert f["footer"] == {"extension_area_at": ext or None, "developer_area_at": dev or None}
    e = f["extension"]
    if not ext or ext + 495 > len(b):
        assert e is None, "extension"
        return
    a = b[ext:ext + 495]
    text = lambda s: s.split(b"\0")[0].rstrip(b" ")
    assert e["at"] == ext and e["size"] == struct.unpack("<H", a[:2])[0], "extension size"
    assert os.fsencode(e["author"]) == text(a[2:43]), "author"
    assert os.fsencode(e["software"]) == text(a[426:467]), "software"
    assert e["attribute_type"] == a[494], "attribute_type"
    stamp = struct.unpack("<I", a[486:490])[0]
    assert e["postage_stamp_at"] == (stamp or None), "postage_stamp_at"
for f in files:
    try:
        check(f)
    except AssertionError as error:
        sys.exit("%s: %s" % (f["path"], error))
print("checked", len(files))
)";

TEST_F(TgahostTest, ProbeJsonIsOneArrayCheckedFieldByField) {
    if (kWindows) GTEST_SKIP() << "the check is a python3 run by sh: POSIX systems";
    TARGA_REQUIRE_CORPUS();
    if (std::system("python3 -c 'import json' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    std::vector<std::string> args = {"probe", "--json"};
    for (const auto& entry : fs::recursive_directory_iterator(kCorpus)) {
        if (entry.is_regular_file()) args.push_back(entry.path().string());
    }
    std::sort(args.begin() + 2, args.end());
    const ProcessResult r = Run(args);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.err, "");
    std::ofstream(Path("probe.json")) << r.out;
    std::ofstream(Path("check.py")) << kJsonCheck;
    std::string command = "python3 " + Quote(Path("check.py")) + " " + Quote(Path("probe.json"));
    for (size_t i = 2; i < args.size(); ++i) command += " " + Quote(args[i]);
    command += " >" + Quote(Path("check.txt")) + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << Slurp(Path("check.txt"));
    EXPECT_EQ(Slurp(Path("check.txt")), "checked " + std::to_string(args.size() - 2) + "\n");
    // The verdicts are probe's own: the same as its lines say.
    EXPECT_NE(r.out.find("\"reason_code\": \"top-row-first\""), std::string::npos);
    EXPECT_NE(r.out.find("\"reason_code\": \"not-targa\", \"reason\": \"it is a PNG file\""),
              std::string::npos);
}

// The JSON and the way out as each system words them: ImageMagick's command and the
// quoting of a name with a space are the system's own.
TEST_F(TgahostTest, ProbeJsonAndTheWayOutOnThisSystem) {
    TARGA_REQUIRE_CORPUS();
    for (const auto& [from, to] :
         {std::pair<const char*, const char*>{"truevision/utc32.tga", "utc32.tga"},
          {"misc/top_left.tga", "in put.tga"},
          {"gimp-common/200x32_rgb.png", "rgb.png"}}) {
        WriteBytes(dir / to, SlurpBytes(kCorpus + "/" + from));
    }
    const ProcessResult r = Run({"probe", "--json", "utc32.tga", "in put.tga", "rgb.png"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("[", 0), 0u) << r.out;
    for (const std::string& expected : {
             std::string("{\"path\": \"utc32.tga\", \"accepted\": true, \"reason_code\": null"),
             std::string("\"software\": \"TGAEdit\", \"software_version\": \"1.40\""),
             std::string("\"attribute_type\": 2, \"attributes\": \"undefined, to be kept\""),
             std::string("{\"path\": \"in put.tga\", \"accepted\": false, \"reason_code\": "
                         "\"top-row-first\""),
             std::string(kWindows ? "\"way_out\": \"a way out: magick \\\"in put.tga\\\" "
                                    "-auto-orient \\\"in put.png\\\" (ImageMagick) reads it"
                                  : "\"way_out\": \"a way out: convert 'in put.tga' -auto-orient "
                                    "'in put.png' (ImageMagick) reads it"),
             std::string("{\"path\": \"rgb.png\", \"accepted\": false, \"reason_code\": "
                         "\"not-targa\", \"reason\": \"it is a PNG file\""),
         }) {
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
    }
    // --quiet prints a refusal and its way out too: they are what probe is asked for.
    const ProcessResult quiet = Run({"probe", "-q", "utc32.tga", "in put.tga"});
    EXPECT_EQ(quiet.status, 3);
    EXPECT_EQ(quiet.out.find("utc32.tga"), std::string::npos) << quiet.out;
    EXPECT_NE(quiet.out.find("in put.tga: a Targa image that this plug-in does not read: stored "
                             "top row first"),
              std::string::npos)
        << quiet.out;
    EXPECT_NE(quiet.out.find(kWindows ? "  a way out: magick" : "  a way out: convert"),
              std::string::npos)
        << quiet.out;
}

// Paths and ID fields of any bytes: quotes, backslashes, control characters, UTF-8 and bytes
// that are not UTF-8 come back from Python's json exactly (os.fsencode).
TEST_F(TgahostTest, ProbeJsonEscapesAnyBytes) {
    if (kWindows) GTEST_SKIP() << "the check is a python3 run by sh: POSIX systems";
    if (std::system("python3 -c 'import json' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    const std::string name = Path("q\"b\\s\tn\x01 \xC3\xA9 \xFF\xC3.tga");
    std::vector<uint8_t> bytes = {5, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0};
    for (uint8_t b : {uint8_t{'"'}, uint8_t{0x00}, uint8_t{0x9C}, uint8_t{'\\'}, uint8_t{0x7F}})
        bytes.push_back(b);
    bytes.insert(bytes.end(), {1, 2, 3});
    WriteBytes(name, bytes);
    const ProcessResult r = Run({"probe", "--json", name});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ofstream(Path("probe.json")) << r.out;
    const std::string check =
        "python3 -c 'import json, os, sys; f = json.load(open(sys.argv[1]))[0]; "
        "assert os.fsencode(f[\"path\"]) == os.fsencode(sys.argv[2]), f[\"path\"]; "
        "assert os.fsencode(f[\"id_field\"]) == b\"\\x22\\x00\\x9c\\x5c\\x7f\", f[\"id_field\"]; "
        "print(\"same\")' " +
        Quote(Path("probe.json")) + " " + Quote(name) + " >" + Quote(Path("check.txt")) + " 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0) << Slurp(Path("check.txt")) << r.out;
    EXPECT_EQ(Slurp(Path("check.txt")), "same\n");
}

// --- damaged run-length data -----------------------------------------------------------------

// A true-colour run-length file of `width` x 1 pixels: one run of `runPixels` grey
// pixels (a packet runs past the image when it holds more), then `after` bytes.
std::vector<uint8_t> RunLengthFile(int width, int runPixels, const std::vector<uint8_t>& after) {
    std::vector<uint8_t> bytes = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 24, 0};
    bytes[12] = static_cast<uint8_t>(width);
    for (int left = runPixels; left > 0; left -= 128) {
        bytes.push_back(static_cast<uint8_t>(0x80 | (std::min(left, 128) - 1)));
        bytes.insert(bytes.end(), {40, 100, 200});
    }
    bytes.insert(bytes.end(), after.begin(), after.end());
    return bytes;
}

// A version-2 footer for a file of `size` bytes so far, with an extension area at
// `extensionAt` (0: none).
std::vector<uint8_t> Footer(uint32_t extensionAt) {
    std::vector<uint8_t> footer = {static_cast<uint8_t>(extensionAt),
                                   static_cast<uint8_t>(extensionAt >> 8),
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0};
    for (char c : std::string("TRUEVISION-XFILE.")) footer.push_back(static_cast<uint8_t>(c));
    footer.push_back(0);
    return footer;
}

struct DamageCase {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* warning;  // "" for none
};

// The byte strings one after another.
std::vector<uint8_t> Joined(const std::vector<std::vector<uint8_t>>& parts) {
    std::vector<uint8_t> bytes;
    for (const std::vector<uint8_t>& part : parts)
        std::copy(part.begin(), part.end(), std::back_inserter(bytes));
    return bytes;
}

std::vector<DamageCase> DamageCases() {
    const std::vector<uint8_t> junk(10412, 0x55);
    // 495 bytes of extension area after the rows (or after 7 bytes more), then the footer
    // pointing at it.
    const std::vector<uint8_t> rows = RunLengthFile(43, 43, {});
    std::vector<uint8_t> extension(495, 0);
    extension[0] = 0xEF;
    extension[1] = 0x01;
    const std::vector<uint8_t> tail =
        Joined({extension, Footer(static_cast<uint32_t>(rows.size()))});
    const std::vector<uint8_t> gap = Joined(
        {std::vector<uint8_t>(7, 0xAA), extension, Footer(static_cast<uint32_t>(rows.size() + 7))});
    return {
        {"packet_past_image_and_bytes_after", RunLengthFile(43, 128, junk),
         "the last run-length packet runs 85 pixels past the image; 10 412 bytes after it were "
         "not read"},
        {"packet_past_image", RunLengthFile(43, 128, {}),
         "the last run-length packet runs 85 pixels past the image"},
        {"one_byte_after", RunLengthFile(43, 43, {9}),
         "1 byte after the last run-length packet was not read"},
        {"extension_area_and_footer_after_the_rows", RunLengthFile(43, 43, tail), ""},
        {"bytes_before_the_extension_area", RunLengthFile(43, 43, gap),
         "7 bytes after the last run-length packet were not read"},
        {"whole", rows, ""},
    };
}

class TgahostDamageTest : public TgahostTest, public ::testing::WithParamInterface<DamageCase> {};

// The image is complete, so import succeeds; what is left over is said.
TEST_P(TgahostDamageTest, ImportAndFullProbeWarn) {
    const DamageCase& c = GetParam();
    WriteBytes(Path("damaged.tga"), c.bytes);
    const std::string warning =
        std::string("tgahost: warning: ") + Path("damaged.tga") + ": " + c.warning + "\n";
    const ProcessResult import = Run({"import", Path("damaged.tga"), "-o", Path("out.png")});
    EXPECT_EQ(import.status, 0) << import.err;
    EXPECT_EQ(import.err, *c.warning ? warning : "");
    const PngImage image = LoadPng(Path("out.png"));
    ASSERT_EQ(image.width, 43);
    EXPECT_EQ(image.rgba[42 * 4], 200);  // the last pixel, stored blue, green, red
    const ProcessResult full = Run({"probe", "--full", Path("damaged.tga")});
    EXPECT_EQ(full.status, 0) << full.err;
    EXPECT_NE(full.out.find("; every row read"), std::string::npos) << full.out;
    EXPECT_EQ(full.err, *c.warning ? warning : "");
    const ProcessResult json = Run({"probe", "--full", "--json", Path("damaged.tga")});
    EXPECT_NE(json.out.find(*c.warning ? "\"warnings\": [\"" + std::string(c.warning) + "\"]"
                                       : "\"warnings\": []"),
              std::string::npos)
        << json.out;
    // Without --full only the header and the length are looked at.
    EXPECT_EQ(Run({"probe", Path("damaged.tga")}).err, "");
}

INSTANTIATE_TEST_SUITE_P(RunLength,
                         TgahostDamageTest,
                         ::testing::ValuesIn(DamageCases()),
                         [](const auto& p) { return std::string(p.param.name); });

// --- nothing left behind, nothing lost -------------------------------------------------------

// A folder's entries, all the way down, as relative paths with '/' between names, sorted.
std::vector<std::string> Tree(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        names.push_back(it->path().lexically_relative(folder).generic_u8string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A name in UTF-8, for the test's own file calls (a plain string is the ANSI code page to
// the Windows runtime).
fs::path U8(const std::string& name) {
    return fs::u8path(name);
}

void CopySample(const fs::path& to) {
    if (!to.parent_path().empty()) fs::create_directories(to.parent_path());
    fs::copy_file(kSample, to, fs::copy_options::overwrite_existing);
}

// "old": what a file tgahost must not lose holds before the run.
const std::vector<uint8_t> kOld = {'o', 'l', 'd'};
constexpr uintmax_t kSampleTgaBytes = 18u + 64u * 48u * 4u;

void MakeWriteProtected(const fs::path& path) {
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

bool IsWriteProtected(const fs::path& path) {
    return (fs::status(path).permissions() & fs::perms::owner_write) == fs::perms::none;
}

#ifndef _WIN32
bool IsRoot() {
    return geteuid() == 0;
}

bool HaveSetpriv() {
    return std::system("command -v setpriv >/dev/null 2>&1") == 0;
}

// tgahost and the plug-in beside it, copied once per test process into a folder of the
// temporary directory that every user can read: the build tree may sit in a private
// folder (a clone under a mktemp directory) that another user cannot enter. Removed when
// the process ends.
class ProgramsForAnyone {
public:
    ProgramsForAnyone() {
        std::string pattern = (fs::temp_directory_path() / "tgahost-any-user-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return;
        dir_ = pattern;
        fs::copy_file(TGAHOST_PATH, dir_ / fs::path(TGAHOST_PATH).filename());
        fs::copy_file(TARGA_PLUGIN_PATH, dir_ / kPluginName);
        fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    ~ProgramsForAnyone() {
        std::error_code ignored;
        if (!dir_.empty()) fs::remove_all(dir_, ignored);
    }
    // tgahost's copy, or "" when it could not be made.
    std::string Tgahost() const {
        return dir_.empty() ? "" : (dir_ / fs::path(TGAHOST_PATH).filename()).string();
    }

private:
    fs::path dir_;
};

const ProgramsForAnyone& ProgramsAnyUserReaches() {
    static const ProgramsForAnyone programs;
    return programs;
}
#endif

// A Targa file of `width` x 64 raw 24-bit pixels.
std::vector<uint8_t> RawTarga(int width) {
    std::vector<uint8_t> bytes = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    bytes.push_back(static_cast<uint8_t>(width & 0xFF));
    bytes.push_back(static_cast<uint8_t>(width >> 8));
    bytes.insert(bytes.end(), {64, 0, 24, 0});
    // Noise, so that no PNG made of it is small.
    uint32_t state = 12345;
    for (int i = 0; i < width * 64 * 3; ++i) {
        state = state * 1103515245u + 12345u;
        bytes.push_back(static_cast<uint8_t>(state >> 24));
    }
    return bytes;
}

// Runs of tgahost whose every temporary file and folder must be gone afterwards: TMPDIR and
// TMP point at a folder of the test's own, which must be empty when the test ends.
class TgahostLeavesNothingTest : public TgahostTest {
protected:
    void SetUp() override {
        TgahostTest::SetUp();
        tmp = dir / "tmp";
        fs::create_directories(tmp);
    }
    void TearDown() override {
        EXPECT_EQ(Tree(tmp), std::vector<std::string>()) << "left in the temporary folder";
        TgahostTest::TearDown();
    }

    ProcessRequest Clean(const std::vector<std::string>& args,
                         const std::string& program = TGAHOST_PATH) const {
        ProcessRequest request = Request(args, program);
        for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
            request.environment.push_back({name, tmp.string()});
        }
        return request;
    }
    ProcessResult RunClean(const std::vector<std::string>& args,
                           const std::string& program = TGAHOST_PATH) const {
        const ProcessResult result = RunProcess(Clean(args, program));
        EXPECT_TRUE(result.started) << "cannot start " << program;
        return result;
    }
    // The request run by another user (nobody), when this one is root: permission bits do
    // not stop root. False, with the reason, when there is no way to.
    bool AsAnotherUser(ProcessRequest* request, std::string* why) const {
#ifdef _WIN32
        (void)request;
        *why = "another user is a POSIX case here";
        return false;
#else
        if (!IsRoot()) return true;
        if (!HaveSetpriv()) {
            *why =
                "running as root, whom permission bits do not stop, and no setpriv to run "
                "as another user";
            return false;
        }
        std::string program = request->program;
        if (program == TGAHOST_PATH) program = ProgramsAnyUserReaches().Tgahost();
        if (program.empty()) {
            *why = "no copy of tgahost in a folder another user can reach";
            return false;
        }
        std::vector<std::string> args = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                         program};
        args.insert(args.end(), request->args.begin(), request->args.end());
        request->program = "setpriv";
        request->args = args;
        // The other user writes into the test's folders.
        for (const fs::path& p : fs::recursive_directory_iterator(dir)) {
            if (fs::is_directory(p)) fs::permissions(p, fs::perms::all);
        }
        fs::permissions(dir, fs::perms::all);
        return true;
#endif
    }

    fs::path tmp;
};

// One run on prepared files, and what must be in the test's folder afterwards: every entry
// named, so that a temporary file left anywhere fails the case.
struct OutcomeCase {
    const char* name;
    On on;
    bool byAnotherUser;  // permission bits must stop the user (not root)
    void (*prepare)(const fs::path& dir);
    std::vector<std::string> args;
    int status;
    const char* message;  // in standard error; "" for none
    std::vector<std::string> tree;
    std::vector<std::string> old;                          // files that still hold "old"
    std::vector<std::pair<const char*, uintmax_t>> sizes;  // files of these sizes
    std::vector<std::string> writeProtected;               // files still write-protected
};

void PrintTo(const OutcomeCase& c, std::ostream* os) {
    *os << c.name;
}

const OutcomeCase kOutcomeCases[] = {
    {"batch_into_a_folder",
     On::Both,
     false,
     [](const fs::path& d) {
         CopySample(d / "a.png");
         CopySample(d / "b.png");
     },
     {"export", "a.png", "b.png", "-d", "out"},
     0,
     "",
     {"a.png", "b.png", "out", "out/a.tga", "out/b.tga"},
     {},
     {{"out/a.tga", kSampleTgaBytes}, {"out/b.tga", kSampleTgaBytes}},
     {}},
    {"failed_import_keeps_the_old_file",
     On::Both,
     false,
     [](const fs::path& d) {
         std::vector<uint8_t> cut = RawTarga(100);
         cut.resize(1000);
         WriteBytes(d / "cut.tga", cut);
         fs::create_directories(d / "out");
         WriteBytes(d / "out" / "cut.png", kOld);
     },
     {"import", "cut.tga", "-d", "out"},
     1,
     "cut.png was kept",
     {"cut.tga", "out", "out/cut.png"},
     {"out/cut.png"},
     {},
     {}},
    {"write_protected_output_is_refused",
     On::Both,
     true,
     [](const fs::path& d) {
         CopySample(d / "a.png");
         WriteBytes(d / "out.tga", kOld);
         MakeWriteProtected(d / "out.tga");
     },
     {"export", "a.png", "-o", "out.tga"},
     1,
     "out.tga is write-protected; it was not replaced (--force replaces it)",
     {"a.png", "out.tga"},
     {"out.tga"},
     {},
     {"out.tga"}},
    {"force_replaces_it_keeping_its_mode",
     On::Both,
     true,
     [](const fs::path& d) {
         CopySample(d / "a.png");
         WriteBytes(d / "out.tga", kOld);
         MakeWriteProtected(d / "out.tga");
     },
     {"export", "a.png", "-o", "out.tga", "--force"},
     0,
     "",
     {"a.png", "out.tga"},
     {},
     {{"out.tga", kSampleTgaBytes}},
     {"out.tga"}},
    {"no_clobber_keeps_even_with_force",
     On::Both,
     false,
     [](const fs::path& d) {
         CopySample(d / "a.png");
         WriteBytes(d / "a.tga", kOld);
     },
     {"export", "a.png", "-n", "-f"},
     0,
     "",
     {"a.png", "a.tga"},
     {"a.tga"},
     {},
     {}},
    {"one_name_spelt_two_ways",
     On::Both,
     false,
     [](const fs::path& d) { CopySample(d / "a.png"); },
     {"export", "a.png", "./a.png"},
     1,
     "is the file an earlier input was written to",
     {"a.png", "a.tga"},
     {},
     {{"a.tga", kSampleTgaBytes}},
     {}},
    {"a_folder_reached_through_a_link",
     On::Posix,
     false,
     [](const fs::path& d) {
         CopySample(d / "real" / "x.png");
         fs::create_directory_symlink("real", d / "link");
     },
     {"export", "real/x.png", "link/x.png"},
     1,
     "link/x.tga is the file an earlier input was written to",
     {"link", "real", "real/x.png", "real/x.tga"},
     {},
     {{"real/x.tga", kSampleTgaBytes}},
     {}},
    {"hard_links_are_one_file",
     On::Posix,
     false,
     [](const fs::path& d) {
         CopySample(d / "one" / "x.png");
         CopySample(d / "two" / "x.png");
         WriteBytes(d / "one" / "x.tga", kOld);
         fs::create_hard_link(d / "one" / "x.tga", d / "two" / "x.tga");
     },
     {"export", "one/x.png", "two/x.png"},
     1,
     "two/x.tga is the file an earlier input was written to",
     {"one", "one/x.png", "one/x.tga", "two", "two/x.png", "two/x.tga"},
     {"two/x.tga"},
     {{"one/x.tga", kSampleTgaBytes}},
     {}},
    {"letter_case_is_one_name_on_windows",
     On::Windows,
     false,
     [](const fs::path& d) {
         CopySample(d / "a" / "X.png");
         fs::create_directories(d / "b");
         std::string error;
         ASSERT_TRUE(
             WritePng((d / "b" / "x.png").string(), 2, 2, 3, std::vector<uint8_t>(12, 200), &error))
             << error;
     },
     {"export", "a/X.png", "b/x.png", "-d", "out"},
     1,
     "is the file an earlier input was written to",
     {"a", "a/X.png", "b", "b/x.png", "out", "out/X.tga"},
     {},
     {{"out/X.tga", kSampleTgaBytes}},  // a's image, not b's
     {}},
    {"trailing_dots_are_dropped_on_windows",
     On::Windows,
     false,
     [](const fs::path& d) { CopySample(d / "d" / "a.png"); },
     {"export", "d/a.png", "d./a.png"},
     1,
     "is the file an earlier input was written to",
     {"d", "d/a.png", "d/a.tga"},
     {},
     {{"d/a.tga", kSampleTgaBytes}},
     {}},
    {"names_outside_ascii",
     On::Both,
     false,
     [](const fs::path& d) {
         for (const char* name : {"café.png", "图.png", "\xF0\x9F\x98\x80 smile.png", "-dash.png"})
             CopySample(d / U8(name));
     },
     {"export", "-d", "dé", "--", "café.png", "图.png", "\xF0\x9F\x98\x80 smile.png", "-dash.png"},
     0,
     "",
     {"-dash.png", "café.png", "dé", "dé/-dash.tga", "dé/café.tga", "dé/\xF0\x9F\x98\x80 smile.tga",
      "dé/图.tga", "\xF0\x9F\x98\x80 smile.png", "图.png"},
     {},
     {{"dé/图.tga", kSampleTgaBytes}},
     {}},
};

class TgahostOutcomeTest : public TgahostLeavesNothingTest,
                           public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(TgahostOutcomeTest, LeavesOnlyWhatItShould) {
    const OutcomeCase& c = GetParam();
    if (!RunsHere(c.on)) GTEST_SKIP() << "a case for " << SystemName(c.on) << " only";
    c.prepare(dir);
    ProcessRequest request = Clean(c.args);
    std::string why;
    if (c.byAnotherUser && !kWindows && !AsAnotherUser(&request, &why)) GTEST_SKIP() << why;
    const ProcessResult r = RunProcess(request);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (*c.message) {
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    std::vector<std::string> tree = Tree(dir);
    tree.erase(std::remove(tree.begin(), tree.end(), "tmp"), tree.end());
    std::vector<std::string> expected = c.tree;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tree, expected);
    for (const std::string& name : c.old) EXPECT_EQ(SlurpBytes(dir / U8(name)), kOld) << name;
    for (const auto& [name, bytes] : c.sizes) {
        std::error_code error;
        EXPECT_EQ(fs::file_size(dir / U8(name), error), bytes) << name;
    }
    for (const std::string& name : c.writeProtected) {
        EXPECT_TRUE(IsWriteProtected(dir / U8(name))) << name;
        // Windows removes no read-only file: writable again for the clean-up.
        fs::permissions(dir / U8(name), fs::perms::owner_write, fs::perm_options::add);
    }
}

INSTANTIATE_TEST_SUITE_P(Files,
                         TgahostOutcomeTest,
                         ::testing::ValuesIn(kOutcomeCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(TgahostLeavesNothingTest, ExportsIntoAFolderOfALongAbsolutePath) {
    // tgahost hands the plug-in a stream, never a path: only the system's limit applies.
    const fs::path top = fs::absolute(dir / std::string(150, 'a'));
    const fs::path deep = top / std::string(150, 'b');
    ASSERT_GT(deep.u8string().size(), 300u);
    // The test's own calls need the long form on Windows, where the runtime's folder walk
    // takes none: the folder is looked at once renamed short. tgahost gets the plain path.
    const fs::path made = kWindows ? fs::path("\\\\?\\" + top.string()) : top;
    fs::create_directories(made / deep.filename());
    const ProcessResult r = RunClean({"export", kSample, "-o", (deep / "x.tga").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    fs::rename(made, dir / "a");
    EXPECT_EQ(Tree(dir / "a"), (std::vector<std::string>{deep.filename().string(),
                                                         deep.filename().string() + "/x.tga"}));
    EXPECT_EQ(fs::file_size(dir / "a" / deep.filename() / "x.tga"), kSampleTgaBytes);
}

TEST_F(TgahostLeavesNothingTest, NewFilesGetTheUmasksMode) {
    if (kWindows) GTEST_SKIP() << "permission bits: POSIX systems";
#ifndef _WIN32
    // The temporary file is 0600 while written; a new output gets what the umask gives.
    ProcessRequest request = Clean({"-c", "umask 027 && exec " + Quote(TGAHOST_PATH) + " export " +
                                              Quote(kSample) + " -o new.tga"});
    request.program = "sh";
    const ProcessResult r = RunProcess(request);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::status(dir / "new.tga").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
}

// --- lists of files, and wildcards where the shell leaves them ------------------------------

// Inputs named in a list, one per line or NUL-ended, from a file or standard input.
struct ListCase {
    const char* name;
    bool nulSeparated;
    bool fromStandardInput;
};

void PrintTo(const ListCase& c, std::ostream* os) {
    *os << c.name;
}

const ListCase kListCases[] = {
    {"lines_in_a_file", false, false},
    {"nul_ended_on_standard_input", true, true},
};

class TgahostListTest : public TgahostLeavesNothingTest,
                        public ::testing::WithParamInterface<ListCase> {};

TEST_P(TgahostListTest, TakesFiveThousandNames) {
    const ListCase& c = GetParam();
    // The smallest Targa file the plug-in imports: one 24-bit pixel.
    const std::vector<uint8_t> dot = {0, 0, 2, 0, 0, 0,  0, 0,  0,   0,  0,
                                      0, 1, 0, 1, 0, 24, 0, 40, 100, 200};
    fs::create_directories(dir / "in");
    std::string list;
    const int count = 5000;
    for (int i = 0; i < count; ++i) {
        const std::string name = "in/dot " + std::to_string(i) + ".tga";
        WriteBytes(dir / name, dot);
        list += name + (c.nulSeparated ? std::string(1, '\0') : std::string("\n"));
    }
    std::vector<std::string> args = {"probe", "--files-from", c.fromStandardInput ? "-" : "list"};
    if (c.nulSeparated) args.push_back("-0");
    ProcessRequest request = Clean(args);
    if (c.fromStandardInput) {
        request.input = list;
    } else {
        std::ofstream(dir / "list", std::ios::binary) << list;
    }
    request.timeoutSeconds = 300;
    const ProcessResult r = RunProcess(request);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(TextLines(r.out).find("in/dot 4999.tga: Targa image"), std::string::npos);
    EXPECT_NE(TextLines(r.out).find("5000 of 5000 files accepted."), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(FilesFrom,
                         TgahostListTest,
                         ::testing::ValuesIn(kListCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(TgahostLeavesNothingTest, ExportsTheFilesAListNames) {
    CopySample(dir / "a.png");
    CopySample(dir / "b c.png");
    std::ofstream(dir / "list", std::ios::binary) << "a.png\r\n\r\nb c.png\n";
    const ProcessResult r = RunClean({"export", "--files-from", "list", "-d", "out", "-q"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Tree(dir / "out"), (std::vector<std::string>{"a.tga", "b c.tga"}));
}

TEST_F(TgahostLeavesNothingTest, WildcardsAreExpandedOnWindows) {
    if (!kWindows) GTEST_SKIP() << "the shell expands wildcards on POSIX systems";
    // As cmd runs it: the pattern reaches tgahost.exe as it was typed.
    const fs::path program = fs::path(TGAHOST_PATH).filename();
    fs::copy_file(TGAHOST_PATH, dir / program);
    fs::copy_file(TARGA_PLUGIN_PATH, dir / kPluginName);
    CopySample(dir / "one.png");
    CopySample(dir / U8("dé.png"));
    CopySample(dir / "photo.pngx");  // its short name ends in .PNG
    ProcessRequest request = Clean({"/c", program.string() + " export *.png -d tga"});
    request.program = "C:\\windows\\system32\\cmd.exe";
    ProcessResult r = RunProcess(request);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Tree(dir / "tga"), (std::vector<std::string>{"dé.tga", "one.tga"}));

    request.args = {"/c", program.string() + " export *.gif -d tga"};
    r = RunProcess(request);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no file matches *.gif"), std::string::npos) << r.err;
}

// --- interrupted and piped runs --------------------------------------------------------------

#ifndef _WIN32

// The hidden temporary files of tgahost under `folder`.
std::vector<std::string> Temporaries(const fs::path& folder) {
    std::vector<std::string> found;
    for (const std::string& name : Tree(folder)) {
        if (name.find(".tgahost-") != std::string::npos) found.push_back(name);
    }
    return found;
}

void WriteLargePng(const fs::path& path, int side) {
    std::vector<uint8_t> pixels(static_cast<size_t>(side) * static_cast<size_t>(side) * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 13 / 7);
    std::string error;
    ASSERT_TRUE(WritePng(path.string(), side, side, 3, pixels, &error)) << error;
}

// A batch interrupted while it is certainly in its middle: one input is a FIFO the test
// holds open without writing, so the batch cannot end; the signal comes once the other
// files are being written (or all are).
struct InterruptCase {
    const char* name;
    int signal;
    int status;
    const char* command;  // export, import, or stdin (an import reading standard input)
};

void PrintTo(const InterruptCase& c, std::ostream* os) {
    *os << c.name;
}

const InterruptCase kInterruptCases[] = {
    {"export_sigint", SIGINT, 130, "export"}, {"export_sigterm", SIGTERM, 143, "export"},
    {"import_sigint", SIGINT, 130, "import"}, {"import_sighup", SIGHUP, 129, "import"},
    {"stdin_sigterm", SIGTERM, 143, "stdin"}, {"stdin_sigint", SIGINT, 130, "stdin"},
};

class TgahostInterruptTest : public TgahostLeavesNothingTest,
                             public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(TgahostInterruptTest, CleansUpAndExitsWithTheSignalsStatus) {
    const InterruptCase& c = GetParam();
    const bool exporting = std::string(c.command) == "export";
    const bool fromStdin = std::string(c.command) == "stdin";
    const char* in = exporting ? ".png" : ".tga";
    const char* out = exporting ? ".tga" : ".png";
    std::vector<std::string> args = {exporting ? "export" : "import"};
    const int files = 8;
    for (int i = 0; i < files && !fromStdin; ++i) {
        const std::string name = "in" + std::to_string(i) + in;
        if (exporting) {
            WriteLargePng(dir / name, 512);
        } else {
            WriteBytes(dir / name, RawTarga(4096));
        }
        args.push_back(name);
        fs::create_directories(dir / "out");
        WriteBytes(dir / "out" / ("in" + std::to_string(i) + out), kOld);
        if (i == files / 2) {
            ASSERT_EQ(mkfifo((dir / (std::string("wait") + in)).c_str(), 0600), 0);
            args.push_back(std::string("wait") + in);
        }
    }
    // Held open for writing: tgahost's reads of it wait.
    const int fifo = fromStdin ? -1 : open((dir / (std::string("wait") + in)).c_str(), O_RDWR);
    if (fromStdin) {
        args.insert(args.end(), {"-", "-o", "out.png"});
    } else {
        args.insert(args.end(), {"-d", "out", "-j", "4"});
    }
    ProcessRequest request = Clean(args);
    // Standard input stays open, unwritten, until Finish.
    if (fromStdin) request.input = std::string(70000, '\0');
    Process child(request);
    ASSERT_TRUE(child.Started());
    // Until a file is being written, or all but the FIFO's are done, or 20 seconds.
    const auto underWay = [&] {
        if (fromStdin) return !Tree(tmp).empty();
        if (!Temporaries(dir / "out").empty()) return true;
        for (int i = 0; i < files; ++i) {
            if (SlurpBytes(dir / "out" / ("in" + std::to_string(i) + out)) == kOld) return false;
        }
        return true;
    };
    for (int waited = 0; waited < 2000 && !underWay(); ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (fromStdin) {
        ASSERT_FALSE(Tree(tmp).empty()) << "standard input is kept in a private folder";
    }
    ASSERT_EQ(kill(static_cast<pid_t>(child.Id()), c.signal), 0);
    // Standard input is written by Finish: only once the signal has been taken, so that the
    // import cannot end on its own first.
    for (int waited = 0; fromStdin && waited < 2000 && !Tree(tmp).empty(); ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const ProcessResult r = child.Finish();
    if (fifo >= 0) close(fifo);
    EXPECT_EQ(r.signal, 0) << "ended by the signal, not by tgahost";
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(Temporaries(dir), std::vector<std::string>());
    for (int i = 0; i < files && !fromStdin; ++i) {
        // Each output is the old file or a complete new one, never half of one.
        const fs::path output = dir / "out" / ("in" + std::to_string(i) + out);
        const std::vector<uint8_t> bytes = SlurpBytes(output);
        if (bytes == kOld) continue;
        std::string error;
        if (exporting) {
            EXPECT_EQ(bytes.size(), 18u + 512u * 512u * 3u) << output;
        } else {
            PngImage image;
            EXPECT_TRUE(ReadPngRgba(output.string(), &image, &error)) << output << ": " << error;
        }
    }
    EXPECT_FALSE(fs::exists(dir / "out.png"));
}

INSTANTIATE_TEST_SUITE_P(Signals,
                         TgahostInterruptTest,
                         ::testing::ValuesIn(kInterruptCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(TgahostLeavesNothingTest, ASignalIgnoredAtTheStartStaysIgnored) {
    // As under nohup: SIGHUP ignored by the parent is no interrupt; SIGTERM still is.
    ProcessRequest request =
        Clean({"-c", "trap '' HUP; exec " + Quote(TGAHOST_PATH) + " import - -o out.png"});
    request.program = "sh";
    request.input = std::string(70000, '\0');  // written only once Finish is called
    Process child(request);
    ASSERT_TRUE(child.Started());
    for (int waited = 0; waited < 2000 && Tree(tmp).empty(); ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(Tree(tmp).empty()) << "standard input is kept in a private folder";
    ASSERT_EQ(kill(static_cast<pid_t>(child.Id()), SIGHUP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(Tree(tmp).empty()) << "tgahost ended on an ignored SIGHUP";
    ASSERT_EQ(kill(static_cast<pid_t>(child.Id()), SIGTERM), 0);
    // Finish writes standard input: only once the signal has been taken.
    for (int waited = 0; waited < 2000 && !Tree(tmp).empty(); ++waited) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const ProcessResult r = child.Finish();
    EXPECT_EQ(r.status, 143) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out.png"));
}

// A reader of standard output that leaves after 18 bytes of a large output.
class TgahostClosedOutputTest : public TgahostLeavesNothingTest,
                                public ::testing::WithParamInterface<const char*> {};

TEST_P(TgahostClosedOutputTest, SaysSoOnceAndLeavesNothing) {
    const std::string command = GetParam();
    WriteLargePng(dir / "big.png", 1024);
    WriteBytes(dir / "big.tga", RawTarga(8192));
    const std::string input = command == "export" ? "big.png" : "big.tga";
    ProcessRequest request = Clean({"-c", "(" + Quote(TGAHOST_PATH) + " " + command + " " + input +
                                              " -o - 2>err; echo $? >status) | head -c 18 >head"});
    request.program = "sh";
    const ProcessResult r = RunProcess(request);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(SlurpBytes(dir / "head").size(), 18u);
    EXPECT_EQ(Slurp(dir / "status"), "1\n");
    EXPECT_EQ(Slurp(dir / "err"), "tgahost: standard output was closed\n");
    EXPECT_EQ(Tree(dir),
              (std::vector<std::string>{"big.png", "big.tga", "err", "head", "status", "tmp"}));
}

INSTANTIATE_TEST_SUITE_P(Pipe, TgahostClosedOutputTest, ::testing::Values("export", "import"));

#endif  // !_WIN32

// --- the demo, for anyone, anywhere ---------------------------------------------------------

// The demo without -d: a new private folder in the temporary folder, named on its third
// line, holding the sample, the Targa files and the PNG files imported back.
struct DemoCase {
    const char* name;
    bool copyProgram;  // tgahost and its plug-in copied into an empty folder
    bool byAnotherUser;
};

void PrintTo(const DemoCase& c, std::ostream* os) {
    *os << c.name;
}

const DemoCase kDemoCases[] = {
    {"from_another_folder", false, false},
    {"copied_away_from_the_build", true, false},
    {"for_another_user_after_this_one", false, true},
};

class TgahostDemoTest : public TgahostLeavesNothingTest,
                        public ::testing::WithParamInterface<DemoCase> {
protected:
    // The folder the demo said it wrote into; removed, so that nothing else is left.
    void ExpectDemoFolder(const ProcessResult& r) {
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string out = TextLines(r.out);
        const size_t at = out.find("Files    ");
        ASSERT_NE(at, std::string::npos) << out;
        const fs::path folder = U8(out.substr(at + 9, out.find('\n', at) - at - 9));
        EXPECT_EQ(fs::canonical(folder.parent_path()), fs::canonical(tmp)) << folder;
        const std::vector<std::string> files = Tree(folder);
        EXPECT_EQ(files.size(), 19u);  // the sample, and 9 Targa files with their PNG files
        EXPECT_TRUE(std::find(files.begin(), files.end(), "sample.png") != files.end());
        if (!kWindows) {
            EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
        }
        fs::remove_all(folder);
    }
};

TEST_P(TgahostDemoTest, WritesIntoAFolderOfItsOwn) {
    const DemoCase& c = GetParam();
    fs::create_directories(dir / "elsewhere");
    std::string program = TGAHOST_PATH;
    if (c.copyProgram) {
        const fs::path name = fs::path(TGAHOST_PATH).filename();
        fs::create_directories(dir / "copy");
        fs::copy_file(TGAHOST_PATH, dir / "copy" / name);
        fs::copy_file(TARGA_PLUGIN_PATH, dir / "copy" / kPluginName);
        program = (dir / "copy" / name).string();
    }
    ProcessRequest request = Clean({"demo"}, program);
    request.folder = dir / "elsewhere";
    if (c.byAnotherUser) {
        ExpectDemoFolder(RunProcess(request));  // this user first, then another
        std::string why;
        if (!AsAnotherUser(&request, &why)) GTEST_SKIP() << why;
        fs::permissions(tmp, fs::perms::all);
    }
    ExpectDemoFolder(RunProcess(request));
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

INSTANTIATE_TEST_SUITE_P(Demo, TgahostDemoTest, ::testing::ValuesIn(kDemoCases), [](const auto& p) {
    return std::string(p.param.name);
});

}  // namespace

#else

// Stands in for the whole suite where the host is not built or the platform is Windows, so the
// test report shows a skip with its reason instead of silently having no such tests.
TEST(TgahostTest, NeedsTheBuiltHost) {
    GTEST_SKIP() << "tgahost is not built here";
}

#endif
