// tgahost.exe end to end on Windows (or Wine): the built program runs as a child process,
// PNG files go through the Windows Imaging Component, and `export --dialog` opens the
// plug-in's real "Targa Options" dialog, which the test plays from outside the process as
// a user would. Images are checked with the test suite's own PNG decoder.
#include <gtest/gtest.h>
#include <windows.h>

#if defined(TGAHOST_PATH)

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
// AnExistingOutputIsReplaced works out an exact file length from this picture, so it has to stay
// 64 by 48 pixels.
const std::string kSample = std::string(TARGA_SOURCE_DIR) + "/tgahost/sample.png";

constexpr DWORD kProcessTimeoutMs = 60000;

// A status of -1 means that no exit code was obtained: the child did not start, or it outlasted
// kProcessTimeoutMs.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// A read error is recorded as a non-fatal failure and the caller goes on with whatever image the
// decoder left. ASSERT_TRUE cannot be used here because the function returns a value.
PngImage LoadPng(const std::string& path) {
    PngImage image;
    std::string error;
    EXPECT_TRUE(ReadPngRgba(path, &image, &error)) << path << ": " << error;
    return image;
}

// Largest difference over the first `channels` channels of two RGBA images of one size.
int LargestDifference(const PngImage& a, const PngImage& b, int channels) {
    // 256 is more than two bytes can differ by, so images of different sizes fail at every
    // tolerance and callers need no separate size check.
    if (a.width != b.width || a.height != b.height || a.rgba.size() != b.rgba.size()) return 256;
    int largest = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4) {
        for (size_t c = 0; c < static_cast<size_t>(channels); ++c) {
            largest = std::max(largest, std::abs(int{a.rgba[i + c]} - int{b.rgba[i + c]}));
        }
    }
    return largest;
}

// One argument quoted as the C runtime splits a command line: backslashes are taken as
// they stand except before a quote, where each needs another.
std::string QuoteArgument(const std::string& argument) {
    // The outer quotes keep spaces inside one argument and let an empty argument survive as a pair
    // of quotes.
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // A run of n backslashes becomes 2n+1 before a quote, the last one escaping the quote
        // itself, and stays n before other characters. So a\"b gets three backslashes before its
        // quote, while C:\dir\x.png passes through unchanged.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    // The closing quote follows directly, so trailing backslashes are doubled; otherwise the last
    // one would escape that quote and the argument would run on into the next. Path("") ends in a
    // separator and depends on this.
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

// An inheritable handle for the child's standard streams.
HANDLE OpenForChild(const std::string& path, bool writing) {
    // The TRUE makes the handle inheritable. CreateProcessA must also be told to inherit handles,
    // as Child does, or the child could not use them. CREATE_ALWAYS empties a file left by an
    // earlier run in the same folder.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileA(path.c_str(), writing ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// tgahost.exe running with its output going to files.
class Child {
public:
    // Standard input reads `input`, standard output goes to `output` (both in `folder`
    // unless given).
    Child(const std::vector<std::string>& args,
          const fs::path& folder,
          const std::string& input = "NUL",
          const std::string& output = std::string())
        : outPath(output.empty() ? (folder / "stdout.txt").string() : output),
          errPath((folder / "stderr.txt").string()) {
        // The first word only fills the child's argv[0]; the program to start is given to
        // CreateProcessA separately.
        std::string commandLine = "tgahost";
        for (const std::string& a : args) commandLine += " " + QuoteArgument(a);
        HANDLE in = OpenForChild(input, false);
        HANDLE out = OpenForChild(outPath, true);
        HANDLE err = OpenForChild(errPath, true);
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        // Without this flag the three handles set below would be ignored.
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in;
        startup.hStdOutput = out;
        startup.hStdError = err;
        // CreateProcessA takes the command line as a pointer to writable characters ending in a
        // null, so the string is copied into a buffer of its own.
        std::vector<char> line(commandLine.begin(), commandLine.end());
        line.push_back('\0');
        // The null environment pointer hands down this process's own environment, and with it the
        // removal of TGAHOST_PLUGIN done in SetUp. The null folder leaves the child in the test's
        // working directory, so tests pass full paths.
        started = CreateProcessA(TGAHOST_PATH, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                 nullptr, &startup, &process) != FALSE;
        // The child has inherited its own copies, so the parent's are closed at once, whether or
        // not the start succeeded.
        for (HANDLE h : {in, out, err}) CloseHandle(h);
    }
    // A child can still be running here after a timeout or after a failed assertion left the test
    // early. It is ended so that it does not linger with files open in the folder that TearDown
    // removes. When the start failed, `process` holds no handles to close.
    ~Child() {
        if (!started) return;
        if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process.hProcess, 99);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    // The object owns two handles, and a copy would close them a second time.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return started; }
    // WaitForDialog uses this id to tell the child's window from those of other processes.
    DWORD Id() const { return process.dwProcessId; }

    // Waits for the end; status -1 when it did not start or did not end in time.
    RunResult Finish() {
        RunResult result;
        if (started && WaitForSingleObject(process.hProcess, kProcessTimeoutMs) == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(process.hProcess, &code);
            result.status = static_cast<int>(code);
        }
        // The files are read after a timeout too, so a failure message can show how far the child
        // got.
        result.out = Slurp(outPath);
        result.err = Slurp(errPath);
        return result;
    }

private:
    std::string outPath;
    std::string errPath;
    PROCESS_INFORMATION process = {};
    bool started = false;
};

// Gives each test a folder of its own for its files and for the child's stdout.txt and stderr.txt.
// A second Run in one test overwrites those two, but the earlier RunResult already holds their
// text.
class TgahostWin32Test : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        // Names of parameterized tests contain slashes, as in Export/TgahostWin32RoundTripTest,
        // which would otherwise turn into nested folders.
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        // The process id keeps test programs running at the same time out of each other's folders.
        dir = fs::temp_directory_path() /
              ("tgahost_test_win32_" + std::to_string(GetCurrentProcessId()) + "_" + name);
        // Process ids are reused, so a folder of the same name may remain from a run that was cut
        // short.
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The plug-in beside tgahost.exe is the one under test.
        SetEnvironmentVariableA("TGAHOST_PLUGIN", nullptr);
    }
    void TearDown() override {
        std::error_code ignored;
        // The overload with an error code does not throw, so a file still in use cannot turn a
        // passed test into a failure. TearDown also runs after the dialog fixture has skipped,
        // when `dir` is still empty.
        fs::remove_all(dir, ignored);
    }

    // Blocks until the child ends or times out. A failed start is recorded here and also reaches
    // the caller as status -1.
    RunResult Run(const std::vector<std::string>& args) {
        Child child(args, dir);
        EXPECT_TRUE(child.Started()) << "cannot start " << TGAHOST_PATH;
        return child.Finish();
    }
    // An empty name gives the folder itself with a trailing separator, which the folder_given case
    // relies on.
    std::string Path(const std::string& name) const { return (dir / name).string(); }

    fs::path dir;
};

// --- export at each depth, import back ------------------------------------------------------

struct RoundTripCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    const char* png;  // relative to the corpus, or "" for the shipped sample (RGBA)
    const char* depth;
    bool runLength;
    // Targa uses 1 for colour-mapped and 2 for true-colour images; the run-length forms are 8
    // higher, 9 and 10.
    uint8_t fileType;  // image type byte of the exported file
    uint8_t fileBits;  // pixel depth byte of the exported file
    int channels;      // channels compared after the round trip
    int tolerance;     // largest difference allowed; -1: not compared (dithered)
};

// The 16-bit tolerance of 7 comes from storing five bits per channel: dropping the low three turns
// 7 into 0, for example. The 24-bit and 32-bit rows must return exactly, and so must the palette
// image at 8 bits, because its colours fit a colour map.
const RoundTripCase kRoundTripCases[] = {
    {"rgba_8_dithered", "", "8", false, 1, 8, 3, -1},
    {"rgba_16_rle", "", "16", true, 10, 16, 3, 7},
    {"rgba_24_raw", "", "24", false, 2, 24, 3, 0},
    {"rgba_32_rle", "", "32", true, 10, 32, 4, 0},
    {"rgba_auto_is_32", "", "auto", false, 2, 32, 4, 0},
    {"rgb_auto_is_24", "gimp-common/200x32_rgb.png", "auto", true, 10, 24, 3, 0},
    {"grey_24", "gimp-common/200x32_l.png", "24", false, 2, 24, 3, 0},
    {"grey_alpha_32", "gimp-common/200x32_la.png", "32", true, 10, 32, 4, 0},
    {"palette_8_keeps_the_colours", "gimp-common/200x32_p.png", "8", false, 1, 8, 3, 0},
    {"palette_8_rle", "gimp-common/200x32_p.png", "8", true, 9, 8, 3, 0},
};

class TgahostWin32RoundTripTest : public TgahostWin32Test,
                                  public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(TgahostWin32RoundTripTest, ExportsAndImportsBack) {
    const RoundTripCase& c = GetParam();
    // An empty `png` selects the shipped sample, so those rows run without the corpus.
    if (*c.png) TARGA_REQUIRE_CORPUS();
    const std::string in = *c.png ? kCorpus + "/" + c.png : kSample;
    const std::string tga = Path("out.tga");
    const std::string back = Path("back.png");
    std::vector<std::string> args = {"export", in, "-o", tga, "--depth", c.depth};
    if (c.runLength) args.push_back("--rle");
    const RunResult exported = Run(args);
    ASSERT_EQ(exported.status, 0) << exported.out << exported.err;
    EXPECT_NE(exported.out.find(" -> " + tga + ": "), std::string::npos) << exported.out;

    const std::vector<uint8_t> bytes = SlurpBytes(tga);
    // A Targa header is 18 bytes long. Stopping here on a shorter file keeps the two reads below
    // inside the data.
    ASSERT_GE(bytes.size(), 18u);
    EXPECT_EQ(bytes[2], c.fileType);
    EXPECT_EQ(bytes[16], c.fileBits);

    const RunResult imported = Run({"import", tga, "-o", back});
    ASSERT_EQ(imported.status, 0) << imported.out << imported.err;
    const PngImage original = LoadPng(in);
    const PngImage returned = LoadPng(back);
    ASSERT_EQ(returned.width, original.width);
    ASSERT_EQ(returned.height, original.height);
    // Dithering changes single pixels by design, so for those rows only the dimensions and the
    // header bytes are checked.
    if (c.tolerance >= 0) {
        EXPECT_LE(LargestDifference(returned, original, c.channels), c.tolerance);
    }
}

// The last argument names each instance after its row, so that a failure shows the case's name and
// not just its index.
INSTANTIATE_TEST_SUITE_P(Export,
                         TgahostWin32RoundTripTest,
                         ::testing::ValuesIn(kRoundTripCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- import: corpus files against their reference decodings --------------------------------

struct ImportCase {
    // Also steers the test: a name containing "_kept" adds --keep-alpha to the command line.
    const char* name;
    const char* tga;
    const char* reference;
    // Searched for as a substring, so a row can stop before a part that it leaves open, such as
    // the colour count after "PNG palette of ".
    const char* result;  // on the result line
    // With 3 the alpha bytes are left out of the comparison; 4 includes them.
    int channels;
};

const ImportCase kImportCases[] = {
    {"rgb_24", "truevision/utc24.tga", "truevision/utc24.png", "PNG RGB", 3},
    // The extension area says the attribute bits hold no alpha (type 2): an RGB PNG, and
    // the bytes themselves with --keep-alpha.
    {"rgb_32_rle", "truevision/ctc32.tga", "truevision/utc32.png", "PNG RGB (alpha left out", 3},
    {"rgba_32_rle_kept", "truevision/ctc32.tga", "truevision/utc32.png", "PNG RGBA", 4},
    {"rgba_32", "gimp-common/200x32_rgba_bl_rle.tga", "gimp-common/200x32_rgba.png", "PNG RGBA", 4},
    {"grey_8_rle", "truevision/cbw8.tga", "truevision/cbw8.png", "PNG grey", 3},
    {"mapped", "gimp-common/200x32_p_bl_rle.tga", "gimp-common/200x32_p.png", "PNG palette of ", 3},
};

class TgahostWin32ImportTest : public TgahostWin32Test,
                               public ::testing::WithParamInterface<ImportCase> {};

TEST_P(TgahostWin32ImportTest, MatchesTheReference) {
    TARGA_REQUIRE_CORPUS();
    const ImportCase& c = GetParam();
    const std::string out = Path("out.png");
    std::vector<std::string> args = {"import", kCorpus + "/" + c.tga, "-o", out};
    if (std::string(c.name).find("_kept") != std::string::npos) args.push_back("--keep-alpha");
    const RunResult r = Run(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(c.result), std::string::npos) << r.out;
    // A tolerance of zero demands exact pixels, and since LargestDifference gives 256 for unequal
    // sizes, the dimensions are covered too.
    EXPECT_EQ(LargestDifference(LoadPng(out), LoadPng(kCorpus + "/" + c.reference), c.channels), 0);
}

INSTANTIATE_TEST_SUITE_P(Corpus,
                         TgahostWin32ImportTest,
                         ::testing::ValuesIn(kImportCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- failures ---------------------------------------------------------------------------

struct ExitCase {
    const char* name;
    std::vector<std::string> args;  // "@" starts a corpus path, "%" a path in the test folder
    // Input or output paths that cannot be used give 1; a file of the wrong kind for the command
    // gives 3.
    int status;
    const char* message;  // expected in stderr
};

const ExitCase kExitCases[] = {
    {"missing_targa", {"import", "%missing.tga"}, 1, "missing.tga: no such file"},
    {"missing_png", {"export", "%missing.png"}, 1, "missing.png: no such file"},
    {"folder_given", {"import", "%"}, 1, "is a folder, not a file"},
    {"targa_given_to_export",
     {"export", "@truevision/utc24.tga"},
     3,
     "utc24.tga is a Targa image already"},
    {"export_into_missing_folder",
     {"export", "@gimp-common/200x32_rgb.png", "-o", "%no/such/folder/x.tga"},
     1,
     "x.tga: no such folder"},
    {"import_into_missing_folder",
     {"import", "@truevision/utc24.tga", "-o", "%no/such/folder/x.png"},
     1,
     "x.png: no such folder"},
};

class TgahostWin32ExitTest : public TgahostWin32Test,
                             public ::testing::WithParamInterface<ExitCase> {};

TEST_P(TgahostWin32ExitTest, StatusAndMessage) {
    const ExitCase& c = GetParam();
    std::vector<std::string> args;
    for (const std::string& a : c.args) {
        // The prefixes are resolved when the test runs because the table is built before any test
        // folder exists. Other arguments, such as "export" and "-o", go through unchanged.
        if (a[0] == '@') {
            TARGA_REQUIRE_CORPUS();
            args.push_back(kCorpus + "/" + a.substr(1));
        } else if (a[0] == '%') {
            args.push_back(Path(a.substr(1)));
        } else {
            args.push_back(a);
        }
    }
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cli,
                         TgahostWin32ExitTest,
                         ::testing::ValuesIn(kExitCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- every PNG colour type and bit depth, read through the Windows Imaging Component -------

// A PNG written here, byte by byte: uncompressed deflate blocks, so any colour type and
// depth can be made without an encoder, with the pixels it holds known exactly.
void PutBe32(std::string* out, uint32_t v) {
    // PNG stores its numbers with the high byte first, and so does the checksum that ends a zlib
    // stream: 5 becomes 00 00 00 05. The cast keeps just the low byte of each shifted value.
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(v >> shift));
}

// The CRC-32 that PNG requires, worked out bit by bit with no table, which is fast enough for
// images this small.
uint32_t Crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        crc ^= static_cast<uint8_t>(c);
        // Subtracting the low bit from zero gives all ones when it is set and zero when it is
        // clear, so the polynomial is applied only when a 1 is shifted out.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The length counts the data alone, while the CRC covers the type and the data. IEND has no data,
// so its length is 0 and its CRC covers just the four type letters.
void PutChunk(std::string* png, const char* type, const std::string& data) {
    PutBe32(png, static_cast<uint32_t>(data.size()));
    const std::string typed = type + data;
    *png += typed;
    PutBe32(png, Crc32(typed));
}

// Wraps the bytes in a valid zlib stream without compressing them: a two-byte header, stored
// blocks, then the Adler-32 checksum of the raw bytes.
std::string StoredZlib(const std::string& raw) {
    std::string out = "\x78\x01";
    // Adler-32 starts with a at 1 and b at 0. Reducing both after each byte keeps the sums far
    // from overflowing 32 bits.
    uint32_t a = 1, b = 0;
    for (char c : raw) {
        a = (a + static_cast<uint8_t>(c)) % 65521u;
        b = (b + a) % 65521u;
    }
    size_t at = 0;
    // The loop tests its condition at the end so that empty input still produces one final block,
    // without which the stream would be incomplete.
    do {
        // A stored block keeps its length in 16 bits, so longer data is split.
        const size_t length = std::min<size_t>(raw.size() - at, 65535);
        // Bit 0 marks the last block, and the zero bits above it say "stored". The length follows
        // low byte first, then its complement as a check: the six raw bytes of the grey_1 image
        // give 06 00 F9 FF.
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
    // Set only for grey, RGB and palette rows, because PNG does not allow tRNS in images that have
    // an alpha channel.
    bool transparency;      // a tRNS chunk: the colour of pixel 0, or palette alpha
    // Must match the whole text between ": " and ", offered as " on the result line.
    const char* described;  // on the result line
};

constexpr int kPngWidth = 5;  // odd, so packed rows end inside a byte
// Three rows make 15 pixels, enough for pixel 7 to repeat the colour of pixel 0 and to cycle
// through the six palette entries twice.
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
    // At 1 bit this is 1, at 16 bits 65535; it is both the highest sample and the mask used below.
    const uint32_t largest = (1u << c.bitDepth) - 1;
    // Indices cycle through as many entries as PLTE gets: 0 to 1 at 1 bit, 0 to 3 at 2 bits and 0
    // to 5 above that. An index past the palette would make the PNG invalid.
    if (c.colourType == 3) return static_cast<uint32_t>(index) % std::min(largest + 1, 6u);
    // Pixels 0 and 7 share their colour, so a colour key makes two pixels transparent.
    const uint32_t pixel = index == 7 ? 0u : static_cast<uint32_t>(index);
    // The unsigned product wraps at 32 bits, which scatters neighbouring pixels, and each channel
    // takes its bits from a different position. Adding 1 keeps pixel 0 from being all zeros: at 8
    // bits its first channel is 0x36.
    return ((pixel + 1) * 2654435761u >> (3 + 5 * channel)) & largest;
}

uint8_t To8Bits(uint32_t sample, int bits) {
    if (bits == 16) return static_cast<uint8_t>(sample >> 8);
    // 255 divides evenly by 1, 3, 15 and 255, so the result is exact and equals repeating the
    // bits: at 4 bits, 7 becomes 7 * 17 = 119.
    return static_cast<uint8_t>(sample * 255 / ((1u << bits) - 1));
}

// Shorter than the palettes it is used with, which PNG allows: entries from 2 upwards have no
// alpha byte and count as opaque.
const uint8_t kPaletteAlpha[] = {0, 128};

// Entries go up to 5, which gives 200, 105 and 85, so no channel leaves the range of a byte.
std::vector<uint8_t> PaletteColour(uint32_t entry) {
    return {static_cast<uint8_t>(40 * entry), static_cast<uint8_t>(255 - 30 * entry),
            static_cast<uint8_t>(17 * entry)};
}

// PNG fixes the chunk order used here: IHDR first, PLTE before tRNS, both before IDAT, and IEND
// last.
std::string MakePng(const PngCase& c) {
    std::string png = "\x89PNG\r\n\x1A\n";
    std::string ihdr;
    PutBe32(&ihdr, kPngWidth);
    PutBe32(&ihdr, kPngHeight);
    // The three zeros select deflate, the standard filter set and no interlacing. A braced list is
    // needed because appending a C string would stop at the first zero byte.
    ihdr += {static_cast<char>(c.bitDepth), static_cast<char>(c.colourType), 0, 0, 0};
    PutChunk(&png, "IHDR", ihdr);
    if (c.colourType == 3) {
        std::string plte;
        // The limit has to agree with the one in SampleOf: 2, 4 or 6 entries, which are also the
        // counts named in kPngCases.
        for (uint32_t entry = 0; entry < std::min((1u << c.bitDepth), 6u); ++entry) {
            for (uint8_t v : PaletteColour(entry)) plte.push_back(static_cast<char>(v));
        }
        PutChunk(&png, "PLTE", plte);
    }
    if (c.transparency) {
        std::string trns;
        if (c.colourType == 3) {
            trns.assign(std::begin(kPaletteAlpha), std::end(kPaletteAlpha));
        } else {
            // For grey and RGB the chunk holds one colour key, two bytes per channel whatever the
            // bit depth, so an RGB key takes six bytes even at 8 bits.
            for (int channel = 0; channel < SampleCount(c.colourType); ++channel) {
                const uint32_t key = SampleOf(c, 0, channel);
                trns += {static_cast<char>(key >> 8), static_cast<char>(key & 0xFF)};
            }
        }
        PutChunk(&png, "tRNS", trns);
    }
    std::string raw;
    const int samples = SampleCount(c.colourType);
    for (int y = 0; y < kPngHeight; ++y) {
        raw.push_back(0);  // no filter
        std::string row;
        // Starts again for each row, because PNG rows begin on a byte boundary and leave spare
        // bits at the end unused.
        int bitsUsed = 0;
        for (int x = 0; x < kPngWidth; ++x) {
            for (int channel = 0; channel < samples; ++channel) {
                const uint32_t v = SampleOf(c, y * kPngWidth + x, channel);
                if (c.bitDepth == 16) {
                    row += {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
                } else if (c.bitDepth == 8) {
                    row.push_back(static_cast<char>(v));
                } else {
                    // Opens a new byte when the last one is full. Samples are packed from the high
                    // bits down: at 2 bits the second sample finds bitsUsed at 2 and is shifted
                    // left by 8 - 2 - 2 = 4.
                    if (bitsUsed % 8 == 0) row.push_back(0);
                    row.back() = static_cast<char>(static_cast<uint8_t>(row.back()) |
                                                   v << (8 - c.bitDepth - bitsUsed % 8));
                    bitsUsed += c.bitDepth;
                }
            }
        }
        raw += row;
    }
    PutChunk(&png, "IDAT", StoredZlib(raw));
    PutChunk(&png, "IEND", "");
    return png;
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
            // Entry 0 becomes fully transparent and entry 1 half transparent; later ones keep 255.
            if (c.transparency && entry < std::size(kPaletteAlpha)) alpha = kPaletteAlpha[entry];
        } else {
            // The count of colour channels is also the index of the alpha sample, which follows
            // them: 1 for grey + alpha, 3 for RGBA.
            const int colours = c.colourType == 2 || c.colourType == 6 ? 3 : 1;
            bool keyed = c.transparency;
            for (int channel = 0; channel < colours; ++channel) {
                pixel.push_back(To8Bits(SampleOf(c, i, channel), c.bitDepth));
                // Compared at the file's own depth, not after reduction, since two 16-bit colours
                // can share their high bytes and still differ. Pixels 0 and 7 match the key by
                // construction; at low depths others may too.
                keyed = keyed && SampleOf(c, i, channel) == SampleOf(c, 0, channel);
            }
            if (colours == 1) pixel = {pixel[0], pixel[0], pixel[0]};
            if (c.colourType == 4 || c.colourType == 6) {
                alpha = To8Bits(SampleOf(c, i, colours), c.bitDepth);
            }
            // Only alpha changes; a keyed pixel keeps its colour, and the export is expected to
            // keep it as well.
            if (keyed) alpha = 0;
        }
        rgba.insert(rgba.end(), pixel.begin(), pixel.end());
        rgba.push_back(alpha);
    }
    return rgba;
}

// The pixels of a raw 32-bit Targa file as RGBA, top row first.
std::vector<uint8_t> TargaRgba(const std::vector<uint8_t>& file) {
    // An empty result stands for any file that is not uncompressed 32-bit true colour or is too
    // short. It cannot pass by accident, since ExpectedRgba returns 15 * 4 = 60 bytes.
    if (file.size() < 18 || file[2] != 2 || file[16] != 32) return {};
    // Targa numbers have the low byte first.
    const size_t width = static_cast<size_t>(file[12] | file[13] << 8);
    const size_t height = static_cast<size_t>(file[14] | file[15] << 8);
    // Byte 0 gives the length of an optional ID field between the header and the pixels.
    const size_t start = 18u + file[0];
    // This check keeps every pixel read below within the file.
    if (file.size() < start + width * height * 4) return {};
    // Bit 0x20 of the descriptor says that the top row comes first. Without it rows run from the
    // bottom up, so with a height of 3 output row 0 is read from file row 2.
    const bool topFirst = (file[17] & 0x20) != 0;
    std::vector<uint8_t> rgba;
    for (size_t y = 0; y < height; ++y) {
        const size_t row = topFirst ? y : height - 1 - y;
        for (size_t x = 0; x < width; ++x) {
            const uint8_t* p = &file[start + (row * width + x) * 4];
            // Targa stores blue, green, red, alpha; the first three are turned round.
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

class TgahostWin32PngTest : public TgahostWin32Test,
                            public ::testing::WithParamInterface<PngCase> {};

TEST_P(TgahostWin32PngTest, ExportsThePixelsTheFileHolds) {
    const PngCase& c = GetParam();
    const std::string png = Path("in.png");
    const std::string tga = Path("out.tga");
    // The temporary stream is destroyed at the end of this statement, so the file is complete and
    // closed before the decoder and the child open it.
    std::ofstream(png, std::ios::binary) << MakePng(c);
    // The suite's own decoder agrees with the file first.
    EXPECT_EQ(LoadPng(png).rgba, ExpectedRgba(c));
    // No --rle here, because TargaRgba reads only uncompressed files.
    const RunResult r = Run({"export", png, "-o", tga, "--depth", "32"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string(": ") + c.described + ", offered as "), std::string::npos)
        << r.out;
    EXPECT_EQ(TargaRgba(SlurpBytes(tga)), ExpectedRgba(c));
}

INSTANTIATE_TEST_SUITE_P(ColourTypes,
                         TgahostWin32PngTest,
                         ::testing::ValuesIn(kPngCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- outputs replaced in one step, or kept --------------------------------------------------

TEST_F(TgahostWin32Test, AnExistingOutputIsReplaced) {
    const std::string tga = Path("out.tga");
    std::ofstream(tga, std::ios::binary) << "old";
    const RunResult r = Run({"export", kSample, "-o", tga, "--depth", "32"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The header plus four bytes for each pixel, 12306 in all. The exact size shows that nothing
    // of the old file remains and that no ID field or footer is added.
    EXPECT_EQ(fs::file_size(tga), 18u + 64u * 48u * 4u);
    // The full listing also shows that no temporary file is left behind.
    EXPECT_EQ(FolderFiles(dir), (std::vector<std::string>{"out.tga", "stderr.txt", "stdout.txt"}));
}

TEST_F(TgahostWin32Test, AFailedImportKeepsTheOldFile) {
    TARGA_REQUIRE_CORPUS();
    const std::string png = Path("kept.png");
    std::ofstream(png, std::ios::binary) << "old";
    const RunResult r =
        Run({"import", kCorpus + "/malformed/cross_scan_line_truncated.tga", "-o", png});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the existing " + png + " was kept"), std::string::npos) << r.err;
    EXPECT_EQ(Slurp(png), "old");
    // A partly written output under another name would show up in this listing.
    EXPECT_EQ(FolderFiles(dir), (std::vector<std::string>{"kept.png", "stderr.txt", "stdout.txt"}));
}

TEST_F(TgahostWin32Test, NoClobberSkipsAnExistingOutput) {
    const std::string tga = Path("out.tga");
    std::ofstream(tga, std::ios::binary) << "old";
    const RunResult r = Run({"export", "-n", kSample, "-o", tga});
    // A skipped file counts as success, not as a failure.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("skipped (--no-clobber)"), std::string::npos) << r.out;
    EXPECT_EQ(Slurp(tga), "old");
}

// --- threads, standard input and output ----------------------------------------------------

TEST_F(TgahostWin32Test, ThreadsWriteWhatOneThreadWrites) {
    TARGA_REQUIRE_CORPUS();
    // The sample and the eight corpus files below make the nine files expected in the summary and
    // in each folder.
    std::vector<std::string> args = {"export", "--rle", kSample};
    for (const char* file :
         {"gimp-common/200x32_rgb.png", "gimp-common/200x32_p.png", "gimp-common/200x32_rgba.png",
          "gimp-common/200x32_l.png", "gimp-common/200x32_la.png", "truevision/utc24.png",
          "truevision/utc32.png", "truevision/cbw8.png"}) {
        args.push_back(kCorpus + "/" + file);
    }
    std::vector<std::string> one = args, many = args;
    // Each run gets a folder of its own, so the outputs can be compared by name and the captured
    // stdout.txt stays out of the listings. The test does not create these folders; that is left
    // to the program.
    one.insert(one.end(), {"-j", "1", "-d", Path("one")});
    many.insert(many.end(), {"-j", "4", "-d", Path("many")});
    const RunResult serial = Run(one);
    const RunResult parallel = Run(many);
    ASSERT_EQ(serial.status, 0) << serial.err;
    ASSERT_EQ(parallel.status, 0) << parallel.err;
    EXPECT_NE(parallel.out.find("9 of 9 files exported."), std::string::npos) << parallel.out;
    const std::vector<std::string> names = FolderFiles(dir / "one");
    ASSERT_EQ(names.size(), 9u);
    ASSERT_EQ(FolderFiles(dir / "many"), names);
    for (const std::string& name : names) {
        // EXPECT_TRUE on the comparison prints just the file name on a mismatch, where EXPECT_EQ
        // would dump both binary files.
        EXPECT_TRUE(Slurp(dir / "one" / name) == Slurp(dir / "many" / name)) << name;
    }
}

TEST_F(TgahostWin32Test, StandardInputAndOutputCarryBytesUnchanged) {
    TARGA_REQUIRE_CORPUS();
    // Binary streams: in text mode a 0x0A byte would go out as 0x0D 0x0A, and 0x1A would
    // end the input.
    const std::string png = Path("piped.png");
    const std::string tga = Path("piped.tga");
    {
        // Standard output goes straight into piped.png, so `r.out` holds image bytes and the
        // failure messages print only `r.err`.
        Child child({"import", "-", "-o", "-"}, dir, kCorpus + "/truevision/utc24.tga", png);
        const RunResult r = child.Finish();
        ASSERT_EQ(r.status, 0) << r.err;
        // With the image on standard output the result line has to go to standard error, or it
        // would corrupt the PNG.
        EXPECT_NE(r.err.find("- -> -: "), std::string::npos) << r.err;
    }
    EXPECT_EQ(LargestDifference(LoadPng(png), LoadPng(kCorpus + "/truevision/utc24.png"), 3), 0);
    {
        // Reads the PNG that the first child wrote, so the second half depends on the first.
        Child child({"export", "-", "-o", "-", "--depth", "24"}, dir, png, tga);
        const RunResult r = child.Finish();
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The same export with named files serves as the reference: piping must not change a byte.
    const RunResult file = Run({"export", png, "-o", Path("file.tga"), "--depth", "24"});
    ASSERT_EQ(file.status, 0) << file.err;
    EXPECT_TRUE(Slurp(tga) == Slurp(Path("file.tga")));
    EXPECT_FALSE(fs::exists(dir / "-"));
}

TEST_F(TgahostWin32Test, VersionNamesTgahostAndThePlugin) {
    const RunResult r = Run({"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(r.out.rfind("tgahost 1.", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("targa_import_export.dll"), std::string::npos) << r.out;
}

// The program runs with nothing beside it but the plug-in: the C++ runtime is linked in.
TEST(TgahostWin32Image, ImportsOnlySystemDlls) {
    // Maps the file laid out as it would be in memory, without running it or loading its imports.
    // That layout is why addresses from the headers can simply be added to `base`.
    const HMODULE module = LoadLibraryExA(TGAHOST_PATH, nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << GetLastError();
    // The low bits mark a module mapped as a resource; the image starts at the rest.
    const uint8_t* base =
        reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(module) & ~uintptr_t{3});
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    // The headers are read in their 32-bit form, so the program under test must be a 32-bit build;
    // in a 64-bit image the data directories lie at a different offset.
    const IMAGE_NT_HEADERS32* nt =
        reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    std::vector<std::string> imported;
    // The table ends with a descriptor whose name is 0. A directory address of 0 means there are
    // no imports, and testing it first keeps `d` from being read in that case.
    for (const IMAGE_IMPORT_DESCRIPTOR* d =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         dir.VirtualAddress != 0 && d->Name != 0; ++d) {
        std::string name = reinterpret_cast<const char*>(base + d->Name);
        // Import tables spell DLL names in varying case, so they are lowered before comparing. The
        // cast to unsigned char is needed because tolower is undefined for negative values.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        imported.push_back(name);
    }
    // The names have been copied into strings by now; the mapped image must not be read after
    // this.
    FreeLibrary(module);
    // Sorting makes the order in the import table irrelevant. The list must match exactly, so one
    // more DLL, such as a shared C++ runtime, fails the test.
    std::sort(imported.begin(), imported.end());
    // advapi32: the stack protector's random guard value.
    EXPECT_EQ(imported, (std::vector<std::string>{"advapi32.dll", "kernel32.dll", "msvcrt.dll",
                                                  "ole32.dll", "windowscodecs.dll"}));
}

TEST_F(TgahostWin32Test, InfoFindsThePluginBesideTheProgram) {
    const RunResult r = Run({"info"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("targa_import_export.dll"), std::string::npos) << r.out;
    // The run of spaces is part of the expected text, so a change in the column layout of `info`
    // fails here.
    EXPECT_NE(r.out.find("HasUI                      yes"), std::string::npos) << r.out;
}

// --- export --dialog: the real dialog, played from outside ---------------------------------

constexpr int kOk = 1;
// 1 and 2 are the standard Windows ids for OK and Cancel, so Act can click them like other
// controls.
constexpr int kCancel = 2;
// The key steps are negative so that they cannot be confused with a control id.
constexpr int kEnter = -1;
constexpr int kEscape = -2;

// Carries the wanted process id into the EnumWindows callback and the window found back out.
struct DialogSearch {
    DWORD processId;
    HWND found;
};

// Called once per top-level window; returning FALSE ends the enumeration at the first match.
BOOL CALLBACK FindOptionsDialog(HWND window, LPARAM into) {
    DialogSearch* search = reinterpret_cast<DialogSearch*>(into);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char className[16] = {};
    char caption[32] = {};
    GetClassNameA(window, className, sizeof className);
    GetWindowTextA(window, caption, sizeof caption);
    // The process id excludes a like-named dialog of another program, and the visibility test
    // keeps the caller from acting before the dialog is shown. #32770 is the window class Windows
    // gives to dialog boxes.
    if (owner == search->processId && IsWindowVisible(window) &&
        std::string(className) == "#32770" && std::string(caption) == "Targa Options") {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// The options dialog of process `processId` once it is shown, or null after `timeoutMs`.
HWND WaitForDialog(DWORD processId, DWORD timeoutMs) {
    // Looks every 50 ms, so 30000 ms means up to 600 tries. Only the sleeps are counted, so the
    // real wait can be somewhat longer.
    for (DWORD waited = 0; waited < timeoutMs; waited += 50) {
        DialogSearch search = {processId, nullptr};
        EnumWindows(FindOptionsDialog, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) return search.found;
        Sleep(50);
    }
    return nullptr;
}

// The control ids of the checked depth buttons and check box, as the dialog shows them.
std::vector<int> Checked(HWND dialog) {
    std::vector<int> ids;
    // In the cases below, 1000 to 1003 stand for 8, 16, 24 and 32 bits and 1004 for run-length
    // compression. The ids come out in ascending order, and `shown` must list them the same way.
    for (int id = 1000; id <= 1004; ++id) {
        DWORD_PTR state = 0;
        // The time limit keeps a hung dialog from blocking the test. If no answer comes, `state`
        // stays 0 and the control counts as unchecked.
        SendMessageTimeoutA(GetDlgItem(dialog, id), BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 5000,
                            &state);
        if (state == BST_CHECKED) ids.push_back(id);
    }
    return ids;
}

// One step of the user: a click on a control, or Enter or Escape.
void Act(HWND dialog, int step) {
    if (step == kEnter || step == kEscape) {
        // Posted, not sent, so the key passes through the dialog's message loop, where Enter and
        // Escape are turned into commands. A sent message would go directly to the window
        // procedure.
        PostMessageA(dialog, WM_KEYDOWN, step == kEnter ? VK_RETURN : VK_ESCAPE, 0);
        return;
    }
    DWORD_PTR ignored = 0;
    // Waits until the click has been handled, so the steps take effect in order, but for no more
    // than five seconds.
    SendMessageTimeoutA(GetDlgItem(dialog, step), BM_CLICK, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
}

struct DialogCase {
    const char* name;
    std::vector<std::string> options;  // on the command line before --dialog
    std::vector<int> shown;            // checked controls when the dialog opens
    std::vector<int> steps;
    int status;
    uint8_t fileType;  // 0: no file written
    uint8_t fileBits;
};

// A click on 1004 toggles it: the second case starts with compression on and switches it off,
// while the third switches it on. The two cancelling cases expect status 1 and no file.
const DialogCase kDialogCases[] = {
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

class TgahostWin32DialogTest : public TgahostWin32Test,
                               public ::testing::WithParamInterface<DialogCase> {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || display[0] == '\0') {
            // The skip returns from SetUp before the base class has made a folder, and the test
            // body does not run.
            GTEST_SKIP() << "no display (scripts/win32-ci.sh starts a virtual one)";
        }
        TgahostWin32Test::SetUp();
    }
};

TEST_P(TgahostWin32DialogTest, ExportsWhatTheUserChose) {
    const DialogCase& c = GetParam();
    const std::string tga = Path("chosen.tga");
    std::vector<std::string> args = {"export", kSample, "-o", tga};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("--dialog");
    // Child is used directly because Run would wait for the program to end, while the program is
    // waiting for the dialog to be answered.
    Child child(args, dir);
    ASSERT_TRUE(child.Started());
    const HWND dialog = WaitForDialog(child.Id(), 30000);
    if (dialog == nullptr) {
        // The child has often ended by itself in this case, and its output then says why. If it is
        // still running, Finish waits up to its own time limit and the destructor ends it.
        const RunResult early = child.Finish();
        FAIL() << "the dialog never opened: " << early.out << early.err;
    }
    // Checked before the first step, so it shows that the command-line options reached the dialog.
    EXPECT_EQ(Checked(dialog), c.shown);
    for (int step : c.steps) Act(dialog, step);
    const RunResult r = child.Finish();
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
                         TgahostWin32DialogTest,
                         ::testing::ValuesIn(kDialogCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace

#else

// Takes the place of all the tests above when TGAHOST_PATH is not defined, so the test run reports
// a skip and not silence.
TEST(TgahostWin32Test, NeedsTheBuiltHost) {
    GTEST_SKIP() << "tgahost.exe is not built here";
}

#endif
