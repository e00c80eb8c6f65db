// The demo subcommand: a sample image exported at every depth, raw and run-length, each
// file imported back and compared with the sample, all in one table.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "tgahost/cli.h"
#include "tgahost/output_file.h"
#include "tgahost/platform.h"
#include "tgahost/result_text.h"
#include "tgahost/sample_png.h"
#include "tgahost/targa_header.h"

namespace tgahost {

namespace fs = std::filesystem;

namespace {

const char kDemoHelp[] =
    "Usage: tgahost demo [SAMPLE.png] [-d DIR] [--plugin PATH]\n"
    "\n"
    "Exports the sample image (the one built into tgahost unless SAMPLE.png is given)\n"
    "at 8, 16, 24 and 32 bits, raw and run-length, and once with the automatic depth,\n"
    "imports every file back, and prints a table: file sizes, and whether each round\n"
    "trip was lossless or how far a channel moved. The Targa files and the imported PNG\n"
    "files go into DIR (default: a new folder of its own in the temporary folder, that\n"
    "only you can open); the first lines say where.\n"
    "\n"
    "Exit status: 0 when every step worked and the 24- and 32-bit round trips were\n"
    "lossless, 1 otherwise, 2 usage.\n";

// RunDemoRow builds the row label and the file name from these two fields, and ExportDemoFile
// copies them into ExportOptions. Two equal entries would therefore write the same file twice.
struct DemoConfig {
    int depth;  // 0: automatic
    bool runLength;
};

// The order here is the order of the printed rows. Depth 0 appears only raw, and its real depth
// becomes known once the written header is parsed.
const DemoConfig kDemoConfigs[] = {
    {8, false}, {8, true},   {16, false}, {16, true}, {24, false},
    {24, true}, {32, false}, {32, true},  {0, false},
};

// maxError is the largest absolute gap in one channel, from 0 to 255. pixelsDiffering counts a
// pixel once, however many of its channels differ. One is 0 exactly when the other is, so either
// tells whether the images match.
struct Difference {
    int maxError = 0;
    size_t pixelsDiffering = 0;
};

// Compares the first `channels` channels of two RGBA images of the same size.
Difference Compare(const Image& a, const Image& b, int channels) {
    Difference d;
    // Only the length of a bounds the loop, so b must hold at least as many pixels, four bytes
    // each. RunDemoRow ensures this by comparing the sizes first and passing both images through
    // ToRgba.
    const size_t pixelCount = a.pixels.size() / 4;
    for (size_t i = 0; i < pixelCount; ++i) {
        bool differs = false;
        for (int c = 0; c < channels; ++c) {
            const size_t at = i * 4 + static_cast<size_t>(c);
            // The subtraction runs in int, so 10 against 250 gives -240 and an error of 240.
            const int error = std::abs(int{a.pixels[at]} - int{b.pixels[at]});
            d.maxError = std::max(d.maxError, error);
            differs = differs || error != 0;
        }
        if (differs) ++d.pixelsDiffering;
    }
    return d;
}

// Starts with the measured difference and then adds the limits that the depth itself explains. The
// depth is taken from the written header, so the automatic row is described by what it became. A
// maximum error of 7 in 120 pixels at 16 bits, from a sample without alpha, reads: max error 7 in
// 120 pixels, 5 bits per channel.
std::string RoundTripText(const Difference& d,
                          const TargaHeader& header,
                          const Image& sample,
                          bool sampleHasAlpha) {
    std::string text;
    if (d.maxError == 0) {
        text = "lossless";
    } else {
        text = "max error " + std::to_string(d.maxError) + " in " +
               std::to_string(d.pixelsDiffering) + " pixels";
    }
    // At 8 bits an indexed image keeps its palette (grey: the 256 greys); others are dithered.
    if (header.pixelBits == 8) {
        text += sample.layout != PixelLayout::Indexed ? ", 3-3-2 palette, dithered"
                : sample.grey                         ? ", grey palette"
                                                      : ", the image's palette";
    }
    if (header.pixelBits == 16) text += ", 5 bits per channel";
    // Below 32 bits Compare looks at three channels only, so a lost alpha channel never shows in
    // the error figure and has to be said in words.
    if (sampleHasAlpha && header.pixelBits != 32) text += ", alpha not stored";
    return text;
}

struct DemoArgs {
    std::string sample;  // empty: the built-in one
    std::string directory;
    std::string plugin;
};

// False when the help was asked for (and printed).
bool ParseDemoArgs(const std::vector<std::string>& args, DemoArgs* parsed) {
    ArgScanner scan(args);
    while (!scan.Done()) {
        if (!scan.AtOption()) {
            // Done is asked again so that TakeOperand is not called when AtOption returned false
            // with no argument left.
            if (scan.Done()) break;
            // A second sample is a usage error, while a repeated -d or --plugin overwrites the
            // earlier value.
            if (!parsed->sample.empty()) throw UsageError("demo takes one sample image");
            parsed->sample = scan.TakeOperand();
            continue;
        }
        const std::string name = scan.OptionName();
        if (name == "-h" || name == "--help") {
            // Help ends the parse at once: later arguments go unchecked, and DemoCommand returns
            // success before it loads the plug-in or creates a folder.
            std::fputs(kDemoHelp, stdout);
            return false;
        } else if (name == "-d" || name == "--dir") {
            parsed->directory = scan.TakeValue();
        } else if (name == "--plugin") {
            parsed->plugin = scan.TakeValue();
        } else {
            throw UsageError("unknown option " + name);
        }
    }
    return true;
}

// The folder the demo writes into: the one given (created when missing), else a new one
// of its own that only this user can open, so that every run and every user has its own.
std::string DemoFolder(const std::string& given) {
    if (!given.empty()) {
        EnsureDirectory(given);
        return given;
    }
    std::string folder;
    const int code = CreatePrivateFolder("tgahost-demo-", &folder);
    if (code != 0) {
        throw Failure("cannot create a folder for the demo in the temporary folder: " +
                      ErrorWords(code) + "; name one with -d DIR");
    }
    return folder;
}

// Both parts are read as UTF-8 and the result is UTF-8 again, so names outside ASCII survive where
// the native path encoding is a different one.
std::string InFolder(const std::string& folder, const std::string& name) {
    return (fs::u8path(folder) / fs::u8path(name)).u8string();
}

// Puts `bytes` in place as `path`; the reason in words when that fails.
std::string WriteDemoFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    PendingOutput pending;
    std::string error;
    bool collision = false;
    // Short-circuiting keeps the order open, write, commit and stops at the first failure. The
    // message then holds that step's reason, and Commit is not reached after an incomplete write.
    if (!pending.Open(path, false, &error) || !pending.Write(bytes, &error) ||
        !pending.Commit(&error, &collision)) {
        return "cannot write " + path + ": " + error;
    }
    return std::string();
}

// The sample's path: the one given, or the built-in one written into the demo's folder.
std::string SamplePath(const std::string& given, const std::string& folder) {
    // A given sample stays where it is. Only the built-in one adds a file to the folder, which
    // must exist by then, so DemoCommand calls DemoFolder first.
    if (!given.empty()) return given;
    const std::string path = InFolder(folder, "sample.png");
    const std::string problem =
        WriteDemoFile(path, std::vector<uint8_t>(kSamplePng, kSamplePng + kSamplePngBytes));
    if (!problem.empty()) throw Failure(problem);
    return path;
}

// What every row compares with.
struct DemoSample {
    std::string stem;
    // This goes to the exporter in its own layout, so that a palette or grey image reaches the
    // plug-in as such. The RGBA copy below is made once and serves the comparison in every row.
    Image original;
    Image reference;  // as RGBA
    bool hasAlpha = false;
};

void PrintDemoHeading(const std::string& sample,
                      const DemoSample& loaded,
                      const PngInfo& info,
                      const CodecHost& codec,
                      const std::string& folder) {
    FileStart start;
    std::string error;
    ReadFileStart(sample, &start, &error);
    PrintLine(stdout, "Sample   " + sample + ": " + info.colourType + " " +
                          std::to_string(loaded.original.width) + "x" +
                          std::to_string(loaded.original.height) + ", " + Bytes(start.fileBytes));
    PrintLine(stdout, "Plug-in  " + codec.PluginPath());
    PrintLine(stdout, "Files    " + folder + "\n");
    char line[128];
    // The widths repeat those in Columns (7 and 10) and in RunDemoRow (22 and 11, then 4).
    // Changing one means changing the others, or the columns no longer line up.
    std::snprintf(line, sizeof line, "%-7s  %-10s  %-22s  %11s  %-4s  %s", "depth", "rows",
                  "Targa file", "size", "back", "round trip");
    PrintLine(stdout, line);
}

// The two padded cells normally take 21 characters (7 + 2 + 10 + 2) of the buffer. The rest is
// appended as a string, so a long failure message is not cut to the buffer's size.
std::string Columns(const std::string& depth, const char* rows, const std::string& rest) {
    char line[64];
    std::snprintf(line, sizeof line, "%-7s  %-10s  ", depth.c_str(), rows);
    return line + rest;
}

// Exports the sample at one configuration into `tga`; the header and length written, or
// the row's failure line in `failure`.
bool ExportDemoFile(CodecHost& codec,
                    const Image& original,
                    const DemoConfig& config,
                    const std::string& tga,
                    FileStart* written,
                    std::string* failure) {
    ExportOptions options;
    options.depth = config.depth;
    options.runLength = config.runLength;
    PendingOutput pending;
    std::string error;
    bool collision = false;
    if (!pending.Open(tga, false, &error)) {
        *failure = "cannot write " + tga + ": " + error;
        return false;
    }
    ExportReport exported;
    const VosResult r = codec.Export(original, &pending.Stream(), options, &exported);
    // The stream's error is tested before the codec's result, because a failed write can make the
    // export fail too and the stream knows the cause. ReadBack comes before Commit, so a file
    // shorter than a header is not put in place, and RunDemoRow can parse the head without a
    // length check.
    if (pending.StreamError() != 0) {
        *failure = "cannot write " + tga + ": " + ErrorWords(pending.StreamError());
    } else if (VosFailed(r)) {
        *failure = "export failed while " + exported.stage + ": " + DescribeResult(r);
    } else if (!pending.ReadBack(kTargaHeaderBytes, &written->head, &written->fileBytes) ||
               written->head.size() < kTargaHeaderBytes) {
        *failure = "export failed: the written file cannot be read back";
    } else if (!pending.Commit(&error, &collision)) {
        *failure = "cannot write " + tga + ": " + error;
    }
    // Each failing branch stores a message that is not empty, so an empty string means success.
    // The caller must therefore pass in an empty one.
    return failure->empty();
}

// One row of the table: export, import back, compare. Returns 1 when the row failed.
int RunDemoRow(CodecHost& codec,
               const DemoSample& sample,
               const DemoConfig& config,
               const std::string& folder) {
    const std::string depthName = config.depth ? std::to_string(config.depth) : "auto";
    // With the stem photo, the entry {16, true} gives photo-16-rle and {0, false} gives
    // photo-auto-raw.
    const std::string base = sample.stem + "-" + depthName + (config.runLength ? "-rle" : "-raw");
    const std::string tga = InFolder(folder, base + ".tga");
    const char* rows = config.runLength ? "run-length" : "raw";
    FileStart start;
    std::string failure;
    if (!ExportDemoFile(codec, sample.original, config, tga, &start, &failure)) {
        PrintLine(stdout, Columns(depthName, rows, failure));
        return 1;
    }
    // For the automatic row this header is the only source of the depth, shown for example as auto
    // 24. It also decides below how strictly the round trip is judged.
    const TargaHeader header = ParseTargaHeader(start.head.data());
    const std::string depthShown =
        config.depth ? depthName : "auto " + std::to_string(header.pixelBits);
    char file[64];
    std::snprintf(file, sizeof file, "%-22s  %11s  ", (base + ".tga").c_str(),
                  Bytes(start.fileBytes).c_str());

    Image back;
    ImportReport report;
    const VosResult r = codec.Import(tga, &back, &report);
    // An import that reports success but changes the size fails as well, since Compare walks both
    // images by the sample's length.
    if (VosFailed(r) || back.width != sample.original.width ||
        back.height != sample.original.height) {
        PrintLine(stdout, Columns(depthShown, rows, file) + "import failed: " +
                              (VosFailed(r) ? DescribeResult(r) : "the size changed"));
        return 1;
    }
    int failed = 0;
    std::vector<uint8_t> png;
    std::string error;
    // The PNG copy does not hold up the comparison: when it cannot be encoded or written, the row
    // counts as failed, yet its result is still measured and printed.
    if (!EncodePng(back, &png, &error)) error = "cannot write " + base + ".png: " + error;
    if (error.empty()) error = WriteDemoFile(InFolder(folder, base + ".png"), png);
    if (!error.empty()) {
        PrintLine(stderr, "tgahost: " + error);
        failed = 1;
    }
    // Alpha counts only in a 32-bit file, so a sample with alpha can still be lossless at 24 bits.
    // Differences at 8 and 16 bits are reported without failing the row.
    const Difference d = Compare(sample.reference, ToRgba(back), header.pixelBits == 32 ? 4 : 3);
    if (header.pixelBits >= 24 && d.maxError != 0) failed = 1;  // these must be exact
    char kind[8];
    std::snprintf(kind, sizeof kind, "%-4s  ", back.layout == PixelLayout::Rgba ? "RGBA" : "RGB");
    PrintLine(stdout, Columns(depthShown, rows, file) + kind +
                          RoundTripText(d, header, sample.original, sample.hasAlpha));
    return failed;
}

}  // namespace

// The plug-in is opened before the folder is made, so one that does not load leaves no new folder
// behind. The sample is then loaded once and passed unchanged to each row. UsageError and Failure
// are not caught here and reach the caller.
int DemoCommand(std::vector<std::string> args) {
    DemoArgs parsed;
    if (!ParseDemoArgs(args, &parsed)) return kExitOk;
    std::unique_ptr<CodecHost> codec = OpenPlugin(parsed.plugin);
    if (!codec) return kExitFailed;
    const std::string folder = DemoFolder(parsed.directory);
    const std::string sample = SamplePath(parsed.sample, folder);

    DemoSample loaded;
    PngInfo info;
    std::string error;
    if (!ReadPng(sample, &loaded.original, &info, &error)) {
        PrintLine(stderr, "tgahost: " + sample + ": " + error);
        return kExitFailed;
    }
    loaded.stem = fs::u8path(sample).stem().u8string();
    loaded.reference = ToRgba(loaded.original);
    loaded.hasAlpha = loaded.original.layout == PixelLayout::Rgba;
    PrintDemoHeading(sample, loaded, info, *codec, folder);

    int failures = 0;
    // A failed row does not stop the loop, so failures ends as the number of failed rows, 0 to 9,
    // and settles both the closing line and the exit status.
    for (const DemoConfig& config : kDemoConfigs)
        failures += RunDemoRow(*codec, loaded, config, folder);
    PrintLine(stdout, failures ? "\nSome steps failed (see above)."
                               : "\nEvery export imported back; 24 and 32 bits are lossless.");
    return failures ? kExitFailed : kExitOk;
}

}  // namespace tgahost
