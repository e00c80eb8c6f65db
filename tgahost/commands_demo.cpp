// The demo subcommand: a sample image exported at every depth, raw and run-length, each
// file imported back and compared with the sample, all in one table.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "tgahost/cli.h"
#include "tgahost/platform.h"
#include "tgahost/result_text.h"
#include "tgahost/targa_header.h"

namespace tgahost {

namespace fs = std::filesystem;

namespace {

// The exit status promised here comes from the failures counter in DemoCommand, so a change to
// what counts as a failure there needs a matching change in this text.
const char kDemoHelp[] =
    "Usage: tgahost demo [SAMPLE.png] [-d DIR] [--plugin PATH]\n"
    "\n"
    "Exports the sample image (the one shipped with tgahost unless SAMPLE.png is given)\n"
    "at 8, 16, 24 and 32 bits, raw and run-length, and once with the automatic depth,\n"
    "imports every file back, and prints a table: file sizes, and whether each round\n"
    "trip was lossless or how far a channel moved. The Targa files and the imported PNG\n"
    "files go into DIR (default: tgahost-demo in the temporary folder).\n"
    "\n"
    "Exit status: 0 when every step worked and the 24- and 32-bit round trips were\n"
    "lossless, 1 otherwise, 2 usage.\n";

struct DemoConfig {
    int depth;  // 0: automatic
    bool runLength;
};

// The table prints its rows in this order. Depth and runLength also make up the file names, so a
// repeated entry would overwrite the files of the earlier one.
const DemoConfig kDemoConfigs[] = {
    {8, false}, {8, true},   {16, false}, {16, true}, {24, false},
    {24, true}, {32, false}, {32, true},  {0, false},
};

// Looks for the sample relative to the running program first: /opt/x/bin/tgahost leads to
// /opt/x/share/tgahost/sample.png. The path fixed at compile time is the fallback.
std::string DefaultSample() {
    const std::string self = ExecutablePath();
    if (!self.empty()) {
        const fs::path installed =
            fs::path(self).parent_path().parent_path() / "share" / "tgahost" / "sample.png";
        // With an error_code the check returns false instead of throwing, so an unreadable
        // location simply leads to the fallback.
        std::error_code error;
        if (fs::is_regular_file(installed, error)) return installed.string();
    }
    return TGAHOST_SAMPLE_PNG;
}

// Both fields are zero together or nonzero together, which lets callers test maxError alone for an
// exact match.
struct Difference {
    int maxError = 0;
    size_t pixelsDiffering = 0;
};

// Compares the first `channels` channels of two RGBA images of the same size.
Difference Compare(const Image& a, const Image& b, int channels) {
    Difference d;
    // Only the size of a is consulted, so b must hold at least as many pixels; DemoCommand checks
    // width and height before it calls.
    const size_t pixelCount = a.pixels.size() / 4;
    for (size_t i = 0; i < pixelCount; ++i) {
        bool differs = false;
        for (int c = 0; c < channels; ++c) {
            const size_t at = i * 4 + static_cast<size_t>(c);
            const int error = std::abs(int{a.pixels[at]} - int{b.pixels[at]});
            d.maxError = std::max(d.maxError, error);
            differs = differs || error != 0;
        }
        // A pixel counts once however many channels moved: (10, 20, 30) against (10, 22, 25)
        // raises the count by 1 and maxError to at least 5.
        if (differs) ++d.pixelsDiffering;
    }
    return d;
}

// Builds the last table column from the measured difference plus notes on what the depth gives up.
// An exact 24-bit result for a sample with alpha reads "lossless, alpha not stored", because alpha
// was left out of that comparison.
std::string RoundTripText(const Difference& d, const TargaHeader& header, bool sampleHasAlpha) {
    std::string text;
    if (d.maxError == 0) {
        text = "lossless";
    } else {
        text = "max error " + std::to_string(d.maxError) + " in " +
               std::to_string(d.pixelsDiffering) + " pixels";
    }
    if (header.pixelBits == 8) text += ", 3-3-2 palette, dithered";
    if (header.pixelBits == 16) text += ", 5 bits per channel";
    if (sampleHasAlpha && header.pixelBits != 32) text += ", alpha not stored";
    return text;
}

}  // namespace

int DemoCommand(const std::vector<std::string>& args) {
    std::string sample, directory, plugin;
    ArgScanner scan(args);
    while (!scan.Done()) {
        if (!scan.AtOption()) {
            // Checked again after AtOption, so TakeOperand is reached only while arguments remain.
            if (scan.Done()) break;
            if (!sample.empty()) throw UsageError("demo takes one sample image");
            sample = scan.TakeOperand();
            continue;
        }
        const std::string name = scan.OptionName();
        if (name == "-h" || name == "--help") {
            std::fputs(kDemoHelp, stdout);
            return kExitOk;
        } else if (name == "-d" || name == "--dir") {
            directory = scan.TakeValue();
        } else if (name == "--plugin") {
            plugin = scan.TakeValue();
        } else {
            throw UsageError("unknown option " + name);
        }
    }
    // An empty string means "not given", so an explicitly empty sample or directory value also
    // gets the default.
    if (sample.empty()) sample = DefaultSample();
    if (directory.empty()) directory = (fs::temp_directory_path() / "tgahost-demo").string();

    Image original;
    PngInfo info;
    std::string error;
    if (!ReadPng(sample, &original, &info, &error)) {
        PrintLine(stderr, "tgahost: " + sample + ": " + error);
        return kExitFailed;
    }
    std::unique_ptr<CodecHost> codec = OpenPlugin(plugin);
    if (!codec) return kExitFailed;
    EnsureDirectory(directory);
    // Export receives the image in its own layout; this RGBA copy serves only as the common form
    // for Compare and is made once for all rows.
    const Image reference = ToRgba(original);
    const bool sampleHasAlpha = original.layout == PixelLayout::Rgba;
    const std::string stem = fs::path(sample).stem().string();

    std::error_code ignored;
    std::printf("Sample   %s: %s %dx%d, %s\n", sample.c_str(), info.colourType.c_str(),
                original.width, original.height,
                Bytes(static_cast<unsigned long long>(fs::file_size(sample, ignored))).c_str());
    std::printf("Plug-in  %s\n", codec->PluginPath().c_str());
    std::printf("Files    %s\n\n", directory.c_str());
    std::printf("%-7s  %-10s  %-22s  %11s  %-4s  %s\n", "depth", "rows", "Targa file", "size",
                "back", "round trip");

    // Only zero or nonzero matters in the end: one row can add two, for an unwritable PNG and an
    // inexact round trip.
    int failures = 0;
    for (const DemoConfig& config : kDemoConfigs) {
        const std::string depthName = config.depth ? std::to_string(config.depth) : "auto";
        // A sample named cat.png gives cat-16-rle.tga or cat-auto-raw.tga, with the imported PNG
        // under the same base name.
        const std::string base = stem + "-" + depthName + (config.runLength ? "-rle" : "-raw");
        const std::string tga = (fs::path(directory) / (base + ".tga")).string();
        const std::string png = (fs::path(directory) / (base + ".png")).string();
        ExportOptions options;
        options.depth = config.depth;
        options.runLength = config.runLength;
        const char* rows = config.runLength ? "run-length" : "raw";

        ExportReport exported;
        VosResult r = codec->Export(original, tga, options, &exported);
        // A reference into the report, so the read-back check below can replace the stage and
        // share the export failure message.
        std::string& stage = exported.stage;
        FileStart start;
        // The length check must come before ParseTargaHeader, which is handed a bare pointer with
        // no size.
        if (!VosFailed(r) &&
            (!ReadFileStart(tga, &start, &error) || start.head.size() < kTargaHeaderBytes)) {
            r = kVosErr_BadParam;
            stage = "reading the file back";
        }
        if (VosFailed(r)) {
            std::printf("%-7s  %-10s  export failed while %s: %s\n", depthName.c_str(), rows,
                        stage.c_str(), DescribeResult(r).c_str());
            ++failures;
            continue;
        }
        const TargaHeader header = ParseTargaHeader(start.head.data());
        // The automatic row shows the depth found in the written file, for example "auto 24".
        const std::string depthShown =
            config.depth ? depthName : "auto " + std::to_string(header.pixelBits);

        Image back;
        ImportReport report;
        r = codec->Import(tga, &back, &report);
        // A changed size ends the row here because Compare pairs pixels by index.
        if (VosFailed(r) || back.width != original.width || back.height != original.height) {
            std::printf("%-7s  %-10s  %-22s  %11s  import failed: %s\n", depthShown.c_str(), rows,
                        (base + ".tga").c_str(), Bytes(start.fileBytes).c_str(),
                        VosFailed(r) ? DescribeResult(r).c_str() : "the size changed");
            ++failures;
            continue;
        }
        // Failing to write the PNG counts as a failure but does not skip the comparison, which
        // uses the image in memory.
        if (!WritePng(png, back, &error)) {
            PrintLine(stderr, "tgahost: " + png + ": " + error);
            ++failures;
        }
        // Alpha is compared only when the file has 32 bits per pixel; otherwise its loss is
        // reported as a note, not as an error.
        const int channels = header.pixelBits == 32 ? 4 : 3;
        const Difference d = Compare(reference, ToRgba(back), channels);
        // Judged by the header's depth, so the automatic row is held to the same rule; differences
        // at 8 and 16 bits are shown but never counted.
        if (header.pixelBits >= 24 && d.maxError != 0) ++failures;  // these must be exact
        std::printf("%-7s  %-10s  %-22s  %11s  %-4s  %s\n", depthShown.c_str(), rows,
                    (base + ".tga").c_str(), Bytes(start.fileBytes).c_str(),
                    back.layout == PixelLayout::Rgba ? "RGBA" : "RGB",
                    RoundTripText(d, header, sampleHasAlpha).c_str());
    }
    std::printf("\n%s\n", failures ? "Some steps failed (see above)."
                                   : "Every export imported back; 24 and 32 bits are lossless.");
    return failures ? kExitFailed : kExitOk;
}

}  // namespace tgahost
