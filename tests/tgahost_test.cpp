// End-to-end tests of tgahost, the command-line host: the built executable runs as a
// process on corpus files and on files it exported itself, and its exit statuses,
// messages and output files are checked.
#include <gtest/gtest.h>

#if defined(TGAHOST_PATH) && !defined(_WIN32)

#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/corpus.h"
#include "tests/support/files.h"
#include "tests/support/png_io.h"

namespace fs = std::filesystem;

namespace {

const std::string kCorpus = TARGA_CORPUS_DIR;
const std::string kSample = std::string(TARGA_SOURCE_DIR) + "/tgahost/sample.png";

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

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
    if (actual.width != expected.width || actual.height != expected.height) {
        return ::testing::AssertionFailure()
               << "size " << actual.width << "x" << actual.height << ", expected " << expected.width
               << "x" << expected.height;
    }
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < actual.rgba.size() / 4; ++i) {
        const uint8_t* a = &actual.rgba[i * 4];
        const uint8_t* e = &expected.rgba[i * 4];
        if (skipTransparent && channels == 4 && a[3] == 0 && e[3] == 0) continue;
        for (int c = 0; c < channels; ++c) {
            if (std::abs(int{a[c]} - int{e[c]}) > tolerance) {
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
        dir = fs::temp_directory_path() / ("tgahost_test_" + std::to_string(getpid()) + "_" + name);
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Runs tgahost with `args`; `environment` is put before it ("NAME=value" words) and
    // TGAHOST_PLUGIN is cleared unless it names it, so the default discovery is used.
    RunResult Run(const std::vector<std::string>& args,
                  const std::string& executable = TGAHOST_PATH,
                  const std::string& environment = std::string()) {
        std::string command = "env -u TGAHOST_PLUGIN " + environment + " " + Quote(executable);
        for (const std::string& a : args) command += " " + Quote(a);
        const fs::path out = dir / "stdout.txt";
        const fs::path err = dir / "stderr.txt";
        command += " >" + Quote(out.string()) + " 2>" + Quote(err.string()) + " </dev/null";
        const int raw = std::system(command.c_str());
        RunResult result;
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = Slurp(out);
        result.err = Slurp(err);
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
};

const ImportCase kImportCases[] = {
    {"utc24", "truevision/utc24.tga", "truevision/utc24.png", 3, 0},
    {"ctc24", "truevision/ctc24.tga", "truevision/ctc24.png", 3, 0},
    {"utc16", "truevision/utc16.tga", "truevision/utc16.png", 3, 1},
    {"ctc16", "truevision/ctc16.tga", "truevision/golden-color.png", 3, 1},
    // Their extension areas say the attribute bits hold no alpha (type 2): RGB PNGs.
    {"utc32", "truevision/utc32.tga", "truevision/utc32.png", 3, 0},
    {"ctc32", "truevision/ctc32.tga", "truevision/utc32.png", 3, 0},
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
    const RunResult r = Run({"import", kCorpus + "/" + c.tga, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" -> " + out), std::string::npos) << r.out;
    const std::string written = c.written ? c.written : c.channels == 4 ? "PNG RGBA" : "PNG RGB";
    EXPECT_NE(r.out.find(written), std::string::npos) << r.out;
    EXPECT_TRUE(
        SamePixels(LoadPng(out), LoadPng(kCorpus + "/" + c.reference), c.channels, c.tolerance));
}

INSTANTIATE_TEST_SUITE_P(Corpus,
                         TgahostImportTest,
                         ::testing::ValuesIn(kImportCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The extension area's word on the attribute bits decides the PNG's alpha; --keep-alpha
// keeps them whatever it says.
TEST_F(TgahostTest, ExtensionAreaSaysWhetherAlphaIsKept) {
    TARGA_REQUIRE_CORPUS();
    const std::string utc32 = kCorpus + "/truevision/utc32.tga";
    const RunResult opaque = Run({"import", utc32, "-o", Path("opaque.png")});
    ASSERT_EQ(opaque.status, 0) << opaque.err;
    EXPECT_NE(opaque.out.find("; PNG RGB (alpha left out: the extension area says the attribute "
                              "bits hold no alpha, attribute type 2, undefined, to be kept; "
                              "--keep-alpha keeps them)"),
              std::string::npos)
        << opaque.out;
    const RunResult kept = Run({"import", "--keep-alpha", utc32, "-o", Path("kept.png")});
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
    const RunResult alpha =
        Run({"import", kCorpus + "/gimp-common/200x32_rgba_bl_raw.tga", "-o", Path("a.png")});
    EXPECT_NE(alpha.out.find("; PNG RGBA\n"), std::string::npos) << alpha.out;
}

// --- export, then import: lossless where the depth holds the image -----------------------

struct RoundTripCase {
    const char* name;
    const char* png;  // relative to the corpus, or "" for the shipped sample (RGBA)
    const char* depth;
    bool runLength;
    int channels;      // channels that must come back unchanged
    uint8_t fileType;  // image type byte of the exported file
    uint8_t fileBits;  // pixel depth byte of the exported file
};

const RoundTripCase kRoundTripCases[] = {
    {"rgba_24_raw", "", "24", false, 3, 2, 24},
    {"rgba_24_rle", "", "24", true, 3, 10, 24},
    {"rgba_32_raw", "", "32", false, 4, 2, 32},
    {"rgba_32_rle", "", "32", true, 4, 10, 32},
    {"rgba_auto_is_32", "", "auto", true, 4, 10, 32},
    {"rgb_24_raw", "gimp-common/200x32_rgb.png", "24", false, 3, 2, 24},
    {"rgb_auto_is_24", "gimp-common/200x32_rgb.png", "auto", true, 3, 10, 24},
    {"rgb_32_is_opaque", "gimp-common/200x32_rgb.png", "32", false, 4, 2, 32},
    {"grey_24_rle", "gimp-common/200x32_l.png", "24", true, 3, 10, 24},
    {"indexed_8_raw", "gimp-common/200x32_p.png", "8", false, 3, 1, 8},
    {"indexed_8_rle", "gimp-common/200x32_p.png", "8", true, 3, 9, 8},
    {"indexed_auto_is_8", "gimp-common/200x32_p.png", "auto", false, 3, 1, 8},
    {"indexed_32_rle", "gimp-common/200x32_p.png", "32", true, 4, 10, 32},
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
    const RunResult exported = Run(args);
    ASSERT_EQ(exported.status, 0) << exported.err;

    const std::vector<uint8_t> bytes = SlurpBytes(tga);
    ASSERT_GE(bytes.size(), 18u);
    EXPECT_EQ(bytes[2], c.fileType);
    EXPECT_EQ(bytes[16], c.fileBits);

    const RunResult imported = Run({"import", tga, "-o", back});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_TRUE(SamePixels(LoadPng(back), LoadPng(in), c.channels, 0, false));
}

INSTANTIATE_TEST_SUITE_P(Export,
                         TgahostRoundTripTest,
                         ::testing::ValuesIn(kRoundTripCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(TgahostTest, IndexedExportKeepsThePaletteAsColourMap) {
    TARGA_REQUIRE_CORPUS();
    const std::string tga = Path("p.tga");
    ASSERT_EQ(
        Run({"export", kCorpus + "/gimp-common/200x32_p.png", "-o", tga, "--depth", "8"}).status,
        0);
    const std::vector<uint8_t> bytes = SlurpBytes(tga);
    ASSERT_GE(bytes.size(), 18u);
    EXPECT_EQ(bytes[1], 1);   // colour map present
    EXPECT_EQ(bytes[7], 32);  // entries of 32 bits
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
    EXPECT_TRUE(SamePixels(LoadPng(back), LoadPng(kSample), 3, 7, false));
}

// --- refusals, failures and usage errors ---------------------------------------------------

struct ExitCase {
    const char* name;
    std::vector<std::string> args;  // "@" starts a corpus path
    int status;
    const char* message;  // expected in stderr
};

const ExitCase kExitCases[] = {
    {"true_colour_top_left_refused",
     {"import", "@misc/top_left.tga"},
     3,
     "a Targa image that this plug-in does not read: stored top row first (true-colour "
     "images are read only bottom row first, left to right)"},
    {"thirty_two_bits_without_attribute_bits_refused",
     {"import", "@misc/rgb32rle.tga"},
     3,
     "32-bit pixels with 0 attribute bits (32-bit images are read only with 8)"},
    {"sixteen_bit_colour_map_refused",
     {"import", "@truevision/ccm8.tga"},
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
    {"depth_without_value", {"export", "x.png", "--depth"}, 2, "option --depth needs a value"},
    {"flag_with_value", {"export", "x.png", "--rle=1"}, 2, "option --rle takes no value"},
    {"no_inputs", {"import"}, 2, "no input files given"},
    {"output_with_several_inputs", {"import", "a.tga", "b.tga", "-o", "c.png"}, 2, "use -d DIR"},
    {"unknown_command", {"convert", "x"}, 2, "no command named 'convert'"},
    {"no_command", {}, 2, "Usage: tgahost COMMAND"},
    {"dialog_needs_windows", {"export", "x.png", "--dialog"}, 2, "--dialog needs Windows"},
    {"plugin_cannot_load",
     {"probe", "--plugin", "/nonexistent/plugin.so", "x.tga"},
     1,
     "cannot load the plug-in /nonexistent/plugin.so: no such file"},
    {"plugin_is_no_module",
     {"probe", "--plugin", "@README.md", "x.tga"},
     1,
     "README.md: invalid ELF header"},
};

class TgahostExitTest : public TgahostTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(TgahostExitTest, StatusAndMessage) {
    const ExitCase& c = GetParam();
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
        if (a[0] == '@') TARGA_REQUIRE_CORPUS();
        args.push_back(a[0] == '@' ? kCorpus + "/" + a.substr(1) : a);
    }
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Nothing but the message: a refused or failed import writes no PNG.
    EXPECT_FALSE(fs::exists(dir / "top_left.png"));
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
    const RunResult probe = Run({"probe", cut});
    EXPECT_EQ(probe.status, 3) << probe.err;
    EXPECT_NE(probe.out.find(std::string("; import would fail: ") + where), std::string::npos)
        << probe.out;

    const RunResult r = Run({"import", cut, "-d", Path("out")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(std::string("import failed: ") + where), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out" / "cut.png"));
}

TEST_F(TgahostTest, TruncatedRunLengthFileEndsEarlyAndSaysWhere) {
    TARGA_REQUIRE_CORPUS();
    const std::string cut = kCorpus + "/malformed/cross_scan_line_truncated.tga";
    const char* where = "the data ends early: the run-length data stops after byte ";
    const RunResult r = Run({"import", cut, "-d", Path("out")});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(std::string("import failed: ") + where), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("in row 64 of 64 (counted as stored, bottom row first)"),
              std::string::npos)
        << r.err;

    // The header and the file's length look right: only reading the rows finds the end.
    const RunResult quick = Run({"probe", cut});
    EXPECT_EQ(quick.status, 0) << quick.out;
    const RunResult full = Run({"probe", "--full", cut});
    EXPECT_EQ(full.status, 3) << full.out;
    EXPECT_NE(full.out.find(std::string("; import would fail: ") + where), std::string::npos)
        << full.out;
    const RunResult whole = Run({"probe", "--full", kCorpus + "/misc/cross_scan_line.tga"});
    EXPECT_EQ(whole.status, 0) << whole.out;
    EXPECT_NE(whole.out.find("; every row read"), std::string::npos) << whole.out;
}

TEST_F(TgahostTest, ProbeSaysWhyPerFile) {
    TARGA_REQUIRE_CORPUS();
    const RunResult r = Run({"probe", kCorpus + "/truevision/utc24.tga",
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
    const RunResult r = Run({"probe", tiny});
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
    const RunResult r = Run({"probe", whole, cut});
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
    const RunResult r =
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
    const RunResult r = Run({"import", kCorpus + "/misc/top_left.tga",
                             kCorpus + "/truevision/utc24.tga", "-d", Path("batch")});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("1 of 2 files imported, 1 refused."), std::string::npos) << r.out;
}

TEST_F(TgahostTest, BatchExportIntoFolder) {
    TARGA_REQUIRE_CORPUS();
    const std::string out = Path("tga");
    const RunResult r = Run({"export", kSample, kCorpus + "/gimp-common/200x32_p.png",
                             kCorpus + "/gimp-common/200x32_l.png", "-d", out, "--rle"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("3 of 3 files exported."), std::string::npos) << r.out;
    // Automatic depth: RGBA 32, palette 8, grey (offered as indexed greys) 8.
    EXPECT_EQ(SlurpBytes(fs::path(out) / "sample.tga").at(16), 32);
    EXPECT_EQ(SlurpBytes(fs::path(out) / "200x32_p.tga").at(16), 8);
    EXPECT_EQ(SlurpBytes(fs::path(out) / "200x32_l.tga").at(16), 8);
}

TEST_F(TgahostTest, ProgressLineOnATerminal) {
    TARGA_REQUIRE_CORPUS();
    // `script` gives tgahost a terminal; the progress line is redrawn with carriage returns.
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
    for (const bool quiet : {false, true}) {
        const std::string log = Path(quiet ? "quiet.log" : "typescript");
        const std::string command =
            "script -qec " +
            Quote("env -u TGAHOST_PLUGIN " + Quote(TGAHOST_PATH) + " probe " +
                  (quiet ? "-q " : "") + Quote(kCorpus + "/truevision/utc24.tga") + " " +
                  Quote(kCorpus + "/truevision/utc16.tga")) +
            " " + Quote(log) + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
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
    std::vector<uint8_t> bytes(18, 0);
    bytes[2] = 2;
    bytes[12] = static_cast<uint8_t>(width);
    bytes[13] = static_cast<uint8_t>(width >> 8);
    bytes[14] = static_cast<uint8_t>(height);
    bytes[15] = static_cast<uint8_t>(height >> 8);
    bytes[16] = 24;
    uint32_t state = 12345;
    for (int i = 0; i < width * height * 3; ++i) {
        state = state * 1103515245u + 12345u;
        bytes.push_back(static_cast<uint8_t>(state >> 24));
    }
    return bytes;
}

// Names of the files in a folder, sorted.
// Where the output folder is: a plain folder, one whose permission bits forbid writing,
// or a small file system of its own (tmpfs) that is full or mounted read-only.
enum class OutFolder { Plain, ReadOnlyBits, FullDisk, ReadOnlyDisk };

struct WriteFailureCase {
    const char* name;
    const char* command;  // "import" or "export"
    const char* limit;    // for `ulimit -f` (1024-byte blocks), or "" for none
    OutFolder folder;
    const char* message;
};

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
TEST_P(TgahostWriteFailureTest, KeepsTheOldFile) {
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
        if (access(out.c_str(), W_OK) == 0) {
            fs::permissions(out, fs::perms::owner_all);
            GTEST_SKIP() << "permission bits do not stop this user's writes (running as root)";
        }
    }
    const std::string command =
        std::string(*c.limit ? "ulimit -f " + std::string(c.limit) + "; " : "") + "cd " +
        Quote(dir.string()) + " && exec env -u TGAHOST_PLUGIN " + Quote(TGAHOST_PATH) + " " +
        c.command + " " + Quote(in) + " -o out/old 2>" + Quote(Path("stderr.txt"));
    const int raw = std::system(("bash -c " + Quote(command)).c_str());
    if (c.folder == OutFolder::ReadOnlyBits) fs::permissions(out, fs::perms::owner_all);
    EXPECT_TRUE(WIFEXITED(raw)) << "tgahost ended by a signal";
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    const std::string err = Slurp(dir / "stderr.txt");
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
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
    const RunResult r =
        Run({"import", kCorpus + "/malformed/cross_scan_line_truncated.tga", "-o", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("; the existing " + out + " was kept"), std::string::npos) << r.err;
    EXPECT_EQ(Slurp(out), "old");
    EXPECT_EQ(FolderFiles(dir), (std::vector<std::string>{"kept.png", "stderr.txt", "stdout.txt"}));
}

TEST_F(TgahostTest, LongAbsolutePathsWork) {
    // tgahost hands the plug-in a stream, never a path: only the system's limits apply.
    const fs::path deep = fs::absolute(dir / std::string(150, 'a') / std::string(150, 'b'));
    ASSERT_GT(deep.string().size(), 300u);
    fs::create_directories(deep);
    const RunResult r = Run({"export", kSample, "-o", (deep / "x.tga").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::file_size(deep / "x.tga"), 18u + 64u * 48u * 4u);
    EXPECT_EQ(std::distance(fs::directory_iterator(deep), fs::directory_iterator()), 1);
}

TEST_F(TgahostTest, DevicesAreWrittenNotReplaced) {
    TARGA_REQUIRE_CORPUS();
    // A device takes the bytes; it is never removed or renamed over, not even as root.
    EXPECT_EQ(Run({"export", kSample, "-o", "/dev/null"}).status, 0);
    EXPECT_EQ(Run({"import", kCorpus + "/truevision/utc24.tga", "-o", "/dev/null"}).status, 0);
    EXPECT_EQ(Run({"export", kSample, "-o", "/dev/full"}).status, 1);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST_F(TgahostTest, ReplacingKeepsPermissionsAndLinks) {
    const std::string real = Path("real.tga");
    WriteBytes(real, {'o', 'l', 'd'});
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(real, dir / "link.tga");
    const RunResult r = Run({"export", kSample, "-o", Path("link.tga")});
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
    const RunResult r = Run({"import", "-n", kCorpus + "/truevision/utc24.tga",
                             kCorpus + "/truevision/utc16.tga", "-d", Path("out")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("utc24.tga: " + Path("out") + "/utc24.png exists; skipped (--no-clobber)"),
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
    const RunResult probe = Run({"probe", file});
    EXPECT_EQ(probe.status, c.status) << probe.out << probe.err;
    EXPECT_NE(probe.out.find(c.message), std::string::npos) << probe.out;
    const RunResult import = Run({"import", file, "-o", Path("file.png")});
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
    const RunResult r = Run({"probe", "--verbose", kCorpus + "/truevision/ctc32.tga",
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
    const RunResult r = Run({"export", Path("half.png"), "-o", Path("half.tga")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("half.png: the PNG data ends early"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Read Error"), std::string::npos) << r.err;
}

TEST_F(TgahostTest, BadPluginPathIsSaidOnce) {
    TARGA_REQUIRE_CORPUS();
    const RunResult r = Run({"info", "--plugin", kCorpus + "/README.md"});
    EXPECT_EQ(r.status, 1);
    const size_t first = r.err.find("README.md");
    ASSERT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("README.md", first + 1), std::string::npos) << r.err;
}

// --- export: sizes and transparency --------------------------------------------------------

TEST_F(TgahostTest, ExportWarnsWhenThePluginCannotReadTheFileBack) {
    for (const int width : {8192, 8193}) {
        const std::string png = Path("wide.png");
        std::string error;
        ASSERT_TRUE(WritePng(png, width, 1, 3,
                             std::vector<uint8_t>(static_cast<size_t>(width) * 3, 7), &error));
        const RunResult r = Run({"export", png, "-o", Path("wide.tga")});
        EXPECT_EQ(r.status, 0) << r.err;
        const bool warned =
            r.err.find("warning: " + Path("wide.tga") + " is " + std::to_string(width) +
                       "x1 pixels; the plug-in imports at most 8192 in either "
                       "direction, so it cannot read this file back") != std::string::npos;
        EXPECT_EQ(warned, width > 8192) << width << ": " << r.err;
    }
}

// A PNG with a tRNS chunk, written through libpng: a palette with alpha per entry, or an
// RGB image with one colour key.
void WriteTransparentPng(const std::string& path, bool palette) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    const int width = 16, height = 4;
    png_set_IHDR(png, info, width, height, 8, palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<uint8_t> pixels;
    if (palette) {
        png_color colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
        png_byte alpha[4] = {0, 100, 200, 255};
        png_set_PLTE(png, info, colours, 4);
        png_set_tRNS(png, info, alpha, 4, nullptr);
        for (int i = 0; i < width * height; ++i) pixels.push_back(static_cast<uint8_t>(i % 4));
    } else {
        png_color_16 key = {};
        key.red = 10;
        key.green = 20;
        key.blue = 30;
        png_set_tRNS(png, info, nullptr, 0, &key);
        for (int i = 0; i < width * height; ++i) {
            const bool keyed = i % 3 == 0;
            pixels.insert(pixels.end(), {static_cast<uint8_t>(keyed ? 10 : i),
                                         static_cast<uint8_t>(keyed ? 20 : 2 * i),
                                         static_cast<uint8_t>(keyed ? 30 : 3 * i)});
        }
    }
    png_write_info(png, info);
    const size_t rowBytes = pixels.size() / static_cast<size_t>(height);
    for (size_t y = 0; y < static_cast<size_t>(height); ++y)
        png_write_row(png, &pixels[y * rowBytes]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

struct AlphaCase {
    const char* name;
    const char* png;  // "palette-trns", "rgb-key", "" (the sample, RGBA), or a corpus path
    const char* depth;
    int fileBits;
    const char* offered;
    bool alphaKept;
};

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
    const RunResult r = Run({"export", in, "-o", tga, "--depth", c.depth});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.offered), std::string::npos) << r.out;
    EXPECT_EQ(SlurpBytes(tga).at(16), c.fileBits);
    const bool hasAlpha =
        made != "gimp-common/200x32_p.png" && made != "gimp-common/200x32_rgb.png";
    const bool noted = r.out.find("alpha not stored") != std::string::npos;
    EXPECT_EQ(noted, hasAlpha && !c.alphaKept) << r.out;
    if (c.alphaKept) {
        const RunResult back = Run({"import", tga, "-o", Path("back.png")});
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
        const RunResult r = Run(args);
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

INSTANTIATE_TEST_SUITE_P(Batch,
                         TgahostParallelTest,
                         ::testing::Values("import", "export-auto", "export-8"),
                         [](const auto& p) {
                             std::string name = p.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST_F(TgahostTest, StandardInputAndOutput) {
    TARGA_REQUIRE_CORPUS();
    const std::string tga = kCorpus + "/truevision/utc24.tga";
    const std::string command = "env -u TGAHOST_PLUGIN " + Quote(TGAHOST_PATH) + " import - <" +
                                Quote(tga) + " | " + Quote(TGAHOST_PATH) + " export - -o - >" +
                                Quote(Path("piped.tga")) + " 2>" + Quote(Path("err.txt"));
    ASSERT_EQ(std::system(("bash -o pipefail -c " + Quote(command)).c_str()), 0)
        << Slurp(Path("err.txt"));
    // Result lines go to standard error when standard output carries the data.
    EXPECT_NE(Slurp(Path("err.txt")).find("- -> -: "), std::string::npos) << Slurp(Path("err.txt"));
    ASSERT_EQ(Run({"import", Path("piped.tga"), "-o", Path("back.png")}).status, 0);
    EXPECT_TRUE(
        SamePixels(LoadPng(Path("back.png")), LoadPng(kCorpus + "/truevision/utc24.png"), 3, 0));
    EXPECT_FALSE(fs::exists(dir / "-"));
}

TEST_F(TgahostTest, QuietPrintsOnlyWhatWentWrong) {
    TARGA_REQUIRE_CORPUS();
    const RunResult r = Run({"import", "--quiet", kCorpus + "/truevision/utc24.tga",
                             kCorpus + "/misc/top_left.tga", "-d", Path("out")});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("top_left.tga: a Targa image that this plug-in does not read"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::exists(dir / "out" / "utc24.png"));
    // Bundled flags: -qn is --quiet --no-clobber, so the existing file is skipped silently.
    std::ofstream(Path("out/utc24.png")) << "old";
    const RunResult bundled =
        Run({"import", "-qn", "-j2", kCorpus + "/truevision/utc24.tga", "-d", Path("out")});
    EXPECT_EQ(bundled.status, 0) << bundled.err;
    EXPECT_EQ(bundled.out + bundled.err, "");
    EXPECT_EQ(Slurp(Path("out/utc24.png")), "old");
}

TEST_F(TgahostTest, VersionNamesTgahostAndThePlugin) {
    const RunResult r = Run({"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("tgahost 1.", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("class CVosDaxTargaCodec version 10.1.3.192 (0x0A0103C0)"),
              std::string::npos)
        << r.out;
}

// --- info, demo, help, finding the plug-in ----------------------------------------------

TEST_F(TgahostTest, InfoShowsClassInterfacesAndRegistry) {
    const RunResult r = Run({"info"});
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
    const RunResult r = Run({"demo", "-d", Path("demo")});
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
    const RunResult r = Run({"demo", png, "-d", Path("demo")});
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
        const RunResult r = Run({command, "--help"});
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_EQ(r.out.rfind(std::string("Usage: tgahost ") + command, 0), 0u) << r.out;
        EXPECT_EQ(Run({"help", command}).out, r.out) << command;
    }
}

TEST_F(TgahostTest, InstalledLayoutFindsThePluginInLib) {
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "lib");
    const fs::path plugin = fs::path(TARGA_PLUGIN_PATH);
    fs::copy_file(TGAHOST_PATH, dir / "bin" / "tgahost");
    fs::copy_file(plugin, dir / "lib" / plugin.filename());
    const RunResult r = Run({"info"}, (dir / "bin" / "tgahost").string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find((dir / "lib" / plugin.filename()).string()), std::string::npos) << r.out;
}

TEST_F(TgahostTest, PluginFromTheEnvironment) {
    fs::create_directories(dir / "alone");
    fs::copy_file(TGAHOST_PATH, dir / "alone" / "tgahost");
    const std::string lonely = (dir / "alone" / "tgahost").string();

    const RunResult missing = Run({"info"}, lonely);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot find the plug-in"), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("--plugin PATH or TGAHOST_PLUGIN"), std::string::npos);

    const RunResult found = Run({"info"}, lonely, "TGAHOST_PLUGIN=" + Quote(TARGA_PLUGIN_PATH));
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_NE(found.out.find(TARGA_PLUGIN_PATH), std::string::npos) << found.out;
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
    TARGA_REQUIRE_CORPUS();
    const WayOutCase& c = GetParam();
    std::vector<uint8_t> bytes = SlurpBytes(kCorpus + "/" + c.tga);
    for (const auto& [offset, value] : c.changes)
        bytes.at(static_cast<size_t>(offset)) = static_cast<uint8_t>(value);
    WriteBytes(Path("in put.tga"), bytes);
    const std::string command = "cd " + Quote(dir.string()) + " && " + Quote(TGAHOST_PATH);
    const RunResult probe = Run({"probe", "--json", Path("in put.tga")});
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
    const RunResult exported = Run({"export", Path("in put.png"), "-o", Path("fixed.tga")});
    ASSERT_EQ(exported.status, 0) << exported.err;
    const RunResult imported = Run({"import", Path("fixed.tga"), "-o", Path("back.png")});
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
    TARGA_REQUIRE_CORPUS();
    if (std::system("python3 -c 'import json' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    std::vector<std::string> args = {"probe", "--json"};
    for (const auto& entry : fs::recursive_directory_iterator(kCorpus)) {
        if (entry.is_regular_file()) args.push_back(entry.path().string());
    }
    std::sort(args.begin() + 2, args.end());
    const RunResult r = Run(args);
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

// Paths and ID fields of any bytes: quotes, backslashes, control characters, UTF-8 and bytes
// that are not UTF-8 come back from Python's json exactly (os.fsencode).
TEST_F(TgahostTest, ProbeJsonEscapesAnyBytes) {
    if (std::system("python3 -c 'import json' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    const std::string name = Path("q\"b\\s\tn\x01 \xC3\xA9 \xFF\xC3.tga");
    std::vector<uint8_t> bytes = {5, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0};
    for (uint8_t b : {uint8_t{'"'}, uint8_t{0x00}, uint8_t{0x9C}, uint8_t{'\\'}, uint8_t{0x7F}})
        bytes.push_back(b);
    bytes.insert(bytes.end(), {1, 2, 3});
    WriteBytes(name, bytes);
    const RunResult r = Run({"probe", "--json", name});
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
    const RunResult import = Run({"import", Path("damaged.tga"), "-o", Path("out.png")});
    EXPECT_EQ(import.status, 0) << import.err;
    EXPECT_EQ(import.err, *c.warning ? warning : "");
    const PngImage image = LoadPng(Path("out.png"));
    ASSERT_EQ(image.width, 43);
    EXPECT_EQ(image.rgba[42 * 4], 200);  // the last pixel, stored blue, green, red
    const RunResult full = Run({"probe", "--full", Path("damaged.tga")});
    EXPECT_EQ(full.status, 0) << full.err;
    EXPECT_NE(full.out.find("; every row read"), std::string::npos) << full.out;
    EXPECT_EQ(full.err, *c.warning ? warning : "");
    const RunResult json = Run({"probe", "--full", "--json", Path("damaged.tga")});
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

}  // namespace

#else

TEST(TgahostTest, NeedsTheBuiltHost) {
    GTEST_SKIP() << "tgahost is not built here";
}

#endif
