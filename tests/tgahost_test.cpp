// End-to-end tests of tgahost, the command-line host: the built executable runs as a
// process on corpus files and on files it exported itself, and its exit statuses,
// messages and output files are checked.
#include <gtest/gtest.h>

#if defined(TGAHOST_PATH) && !defined(_WIN32)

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

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> SlurpBytes(const fs::path& path) {
    const std::string text = Slurp(path);
    return std::vector<uint8_t>(text.begin(), text.end());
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
    const char* tga;        // under the corpus folder
    const char* reference;  // PNG under the corpus folder
    int channels;           // 4 for files imported as RGBA
    int tolerance;          // 1 for 5-bit channels, whose widening differs between decoders
};

const ImportCase kImportCases[] = {
    {"utc24", "truevision/utc24.tga", "truevision/utc24.png", 3, 0},
    {"ctc24", "truevision/ctc24.tga", "truevision/ctc24.png", 3, 0},
    {"utc16", "truevision/utc16.tga", "truevision/utc16.png", 3, 1},
    {"ctc16", "truevision/ctc16.tga", "truevision/golden-color.png", 3, 1},
    {"utc32", "truevision/utc32.tga", "truevision/utc32.png", 4, 0},
    {"ctc32", "truevision/ctc32.tga", "truevision/utc32.png", 4, 0},
    {"cbw8_grey_rle", "truevision/cbw8.tga", "truevision/cbw8.png", 3, 0},
    {"ubw8_grey_raw", "truevision/ubw8.tga", "truevision/ubw8.png", 3, 0},
    {"gimp_rgb_raw", "gimp-common/200x32_rgb_bl_raw.tga", "gimp-common/200x32_rgb.png", 3, 0},
    {"gimp_rgba_rle", "gimp-common/200x32_rgba_bl_rle.tga", "gimp-common/200x32_rgba.png", 4, 0},
    {"gimp_mapped_raw", "gimp-common/200x32_p_bl_raw.tga", "gimp-common/200x32_p.png", 3, 0},
    {"gimp_mapped_rle", "gimp-common/200x32_p_bl_rle.tga", "gimp-common/200x32_p.png", 3, 0},
    {"packets_cross_rows", "misc/cross_scan_line.tga", "misc/cross_scan_line.png", 3, 0},
    {"rgb32_bottom_left", "misc/rgb32_bottom_left.tga", "misc/rgb32.0.png", 4, 0},
};

class TgahostImportTest : public TgahostTest, public ::testing::WithParamInterface<ImportCase> {};

TEST_P(TgahostImportTest, MatchesReference) {
    const ImportCase& c = GetParam();
    const std::string out = Path("out.png");
    const RunResult r = Run({"import", kCorpus + "/" + c.tga, "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" -> " + out), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.channels == 4 ? "PNG RGBA" : "PNG RGB"), std::string::npos) << r.out;
    EXPECT_TRUE(
        SamePixels(LoadPng(out), LoadPng(kCorpus + "/" + c.reference), c.channels, c.tolerance));
}

INSTANTIATE_TEST_SUITE_P(Corpus,
                         TgahostImportTest,
                         ::testing::ValuesIn(kImportCases),
                         [](const auto& p) { return std::string(p.param.name); });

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
     "not a Targa image this plug-in imports: stored with a top-left origin"},
    {"thirty_two_bits_without_attribute_bits_refused",
     {"import", "@misc/rgb32rle.tga"},
     3,
     "0 attribute bits per pixel (a 32-bit image needs exactly 8)"},
    {"sixteen_bit_colour_map_refused",
     {"import", "@truevision/ccm8.tga"},
     3,
     "colour map entries of 16 bits (24 or 32 are read)"},
    {"png_given_to_import_refused",
     {"import", "@gimp-common/200x32_rgb.png", "-o", "/nonexistent/x.png"},
     3,
     "not a Targa image this plug-in imports"},
    {"targa_given_to_export_refused", {"export", "@truevision/utc24.tga"}, 3, "not a PNG file"},
    {"missing_file", {"import", "/nonexistent/x.tga"}, 1, "cannot open: No such file or directory"},
    {"missing_png", {"export", "/nonexistent/x.png"}, 1, "cannot open: No such file or directory"},
    {"export_into_missing_folder",
     {"export", "@gimp-common/200x32_rgb.png", "-o", "/nonexistent/dir/x.tga"},
     1,
     "export failed while writing the file: not found"},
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
     "cannot load the plug-in /nonexistent/plugin.so"},
};

class TgahostExitTest : public TgahostTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(TgahostExitTest, StatusAndMessage) {
    const ExitCase& c = GetParam();
    std::vector<std::string> args;
    for (const std::string& a : c.args)
        args.push_back(a[0] == '@' ? kCorpus + "/" + a.substr(1) : a);
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Nothing but the message: a refused or failed import writes no PNG.
    EXPECT_FALSE(fs::exists(dir / "top_left.png"));
}

INSTANTIATE_TEST_SUITE_P(Cli, TgahostExitTest, ::testing::ValuesIn(kExitCases), [](const auto& p) {
    return std::string(p.param.name);
});

TEST_F(TgahostTest, TruncatedFileFailsWithTheCodeInWords) {
    // The header and the first rows of a raw 24-bit file: the probe takes the header, the
    // import runs out of data.
    std::vector<uint8_t> bytes = SlurpBytes(kCorpus + "/truevision/utc24.tga");
    ASSERT_GT(bytes.size(), 1000u);
    bytes.resize(1000);
    const std::string cut = Path("cut.tga");
    std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 1000);

    const RunResult probe = Run({"probe", cut});
    EXPECT_EQ(probe.status, 0) << probe.err;
    EXPECT_NE(probe.out.find("but import will fail: the file ends early"), std::string::npos)
        << probe.out;

    const RunResult r = Run({"import", cut, "-d", Path("out")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("import failed: bad parameter or malformed data (0x80040001)"),
              std::string::npos)
        << r.err;
    // 18 header bytes, a 26-byte ID field, 128 x 128 x 3 bytes of rows.
    EXPECT_NE(r.err.find("it holds 1000 bytes, the image needs 49196"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "out" / "cut.png"));
}

TEST_F(TgahostTest, TruncatedRunLengthFileFails) {
    const RunResult r =
        Run({"import", kCorpus + "/malformed/cross_scan_line_truncated.tga", "-d", Path("out")});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("import failed: "), std::string::npos) << r.err;
}

TEST_F(TgahostTest, ProbeSaysWhyPerFile) {
    const RunResult r = Run({"probe", kCorpus + "/truevision/utc24.tga",
                             kCorpus + "/misc/top_left.tga", kCorpus + "/truevision/ucm8.tga"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("utc24.tga: Targa image, true-colour, 24-bit, 128x128, raw, bottom-left"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("top_left.tga: not a Targa image this plug-in imports: stored with a "
                         "top-left origin"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("ucm8.tga: not a Targa image this plug-in imports: colour map entries "
                         "of 16 bits"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("1 of 3 files accepted, 2 refused."), std::string::npos) << r.out;
}

TEST_F(TgahostTest, ProbeExplainsAShortFile) {
    const std::string tiny = Path("tiny.tga");
    std::ofstream(tiny, std::ios::binary) << "TGA";
    const RunResult r = Run({"probe", tiny});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("the file holds 3 bytes, fewer than a Targa header's 18"),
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
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("whole.tga: Targa image, true-colour, 24-bit, 1x1, raw, bottom-left\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("cut.tga: Targa image, true-colour, 24-bit, 1x1, raw, bottom-left; but "
                         "import will fail: the file ends early: it holds 20 bytes, the image "
                         "needs 21"),
              std::string::npos)
        << r.out;
}

// --- batch use ------------------------------------------------------------------------------

TEST_F(TgahostTest, BatchGoesOnAfterAFailureAndSaysSo) {
    const std::string out = Path("batch");
    const RunResult r =
        Run({"import", kCorpus + "/truevision/utc24.tga", Path("missing.tga"),
             kCorpus + "/misc/top_left.tga", kCorpus + "/truevision/ctc16.tga", "-d", out});
    EXPECT_EQ(r.status, 1);  // a failure outranks a refusal
    EXPECT_TRUE(fs::exists(fs::path(out) / "utc24.png"));
    EXPECT_TRUE(fs::exists(fs::path(out) / "ctc16.png"));
    EXPECT_FALSE(fs::exists(fs::path(out) / "top_left.png"));
    EXPECT_NE(r.err.find("missing.tga: cannot open"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("2 of 4 files imported, 1 refused, 1 failed."), std::string::npos)
        << r.out;
    // Not a terminal: no progress line drawn.
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
}

TEST_F(TgahostTest, BatchWithOnlyRefusalsExitsThree) {
    const RunResult r = Run({"import", kCorpus + "/misc/top_left.tga",
                             kCorpus + "/truevision/utc24.tga", "-d", Path("batch")});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("1 of 2 files imported, 1 refused."), std::string::npos) << r.out;
}

TEST_F(TgahostTest, BatchExportIntoFolder) {
    const std::string out = Path("tga");
    const RunResult r = Run({"export", kSample, kCorpus + "/gimp-common/200x32_p.png",
                             kCorpus + "/gimp-common/200x32_l.png", "-d", out, "--rle"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("3 of 3 files exported."), std::string::npos) << r.out;
    // Automatic depth: RGBA 32, palette 8, grey (offered as RGB) 24.
    EXPECT_EQ(SlurpBytes(fs::path(out) / "sample.tga").at(16), 32);
    EXPECT_EQ(SlurpBytes(fs::path(out) / "200x32_p.tga").at(16), 8);
    EXPECT_EQ(SlurpBytes(fs::path(out) / "200x32_l.tga").at(16), 24);
}

TEST_F(TgahostTest, ProgressLineOnATerminal) {
    // `script` gives tgahost a terminal; the progress line is redrawn with carriage returns.
    if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1)";
    const std::string log = Path("typescript");
    const std::string command = "script -qec " +
                                Quote("env -u TGAHOST_PLUGIN " + Quote(TGAHOST_PATH) + " probe " +
                                      Quote(kCorpus + "/truevision/utc24.tga") + " " +
                                      Quote(kCorpus + "/truevision/utc16.tga")) +
                                " " + Quote(log) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string text = Slurp(log);
    EXPECT_NE(text.find("\r[1/2] "), std::string::npos) << text;
    EXPECT_NE(text.find("\r[2/2] "), std::string::npos) << text;
    EXPECT_NE(text.find("2 of 2 files accepted."), std::string::npos) << text;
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
    for (const char* command : {"info", "probe", "import", "export", "demo"}) {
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

}  // namespace

#else

TEST(TgahostTest, NeedsTheBuiltHost) {
    GTEST_SKIP() << "tgahost is not built here";
}

#endif
