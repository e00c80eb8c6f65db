// The probe, import and export subcommands: one result line per file, a refusal or
// failure said in words, and the batch runner's summary and exit status.
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

#include "tgahost/cli.h"
#include "tgahost/platform.h"
#include "tgahost/result_text.h"
#include "tgahost/targa_header.h"

namespace tgahost {

namespace fs = std::filesystem;

namespace {

const char kProbeHelp[] =
    "Usage: tgahost probe FILE... [--plugin PATH]\n"
    "\n"
    "Asks the plug-in's probe whether each file is a Targa image it imports, and prints\n"
    "one line per file: what the header holds when it is accepted, or why it is not.\n"
    "\n"
    "Exit status: 0 all accepted, 3 some refused, 1 some could not be read, 2 usage.\n";

const char kImportHelp[] =
    "Usage: tgahost import IN.tga... [-o OUT.png | -d DIR] [--plugin PATH]\n"
    "\n"
    "Imports Targa files through the plug-in (Probe, then PushImage) and writes PNG files:\n"
    "RGBA for 32-bit Targa files, RGB for all others.\n"
    "\n"
    "  -o, --output OUT.png  the output file (one input only)\n"
    "  -d, --dir DIR         write the PNG files into DIR (created when missing);\n"
    "                        without -o or -d each PNG goes beside its input\n"
    "      --plugin PATH     the plug-in module to use\n"
    "\n"
    "Exit status: 0 all imported, 3 some not Targa images the plug-in imports,\n"
    "1 some failed (missing, truncated or damaged files), 2 usage.\n";

const char kExportHelp[] =
    "Usage: tgahost export IN.png... [-o OUT.tga | -d DIR] [--depth auto|8|16|24|32]\n"
    "                      [--rle] [--dialog] [--plugin PATH]\n"
    "\n"
    "Exports PNG files to Targa through the plug-in (SetOptions, then WriteToFile).\n"
    "A palette PNG is offered as indexed pixels with its colours, then as RGBA and RGB;\n"
    "an RGBA PNG as RGBA, then RGB; grey and RGB PNGs as RGB, then opaque RGBA.\n"
    "\n"
    "  -o, --output OUT.tga  the output file (one input only)\n"
    "  -d, --dir DIR         write the Targa files into DIR (created when missing);\n"
    "                        without -o or -d each file goes beside its input\n"
    "      --depth D         8, 16, 24 or 32 bits per pixel, or auto (the default):\n"
    "                        the plug-in takes 8 for palette images, 32 for RGBA, 24 else\n"
    "      --rle             run-length encode the rows (default: raw rows)\n"
    "      --dialog          choose depth and compression in the plug-in's\n"
    "                        \"Targa Options\" dialog (Windows only)\n"
    "      --plugin PATH     the plug-in module to use\n"
    "\n"
    "Exit status: 0 all exported, 3 some inputs not PNG files, 1 some failed, 2 usage.\n";

bool WantsHelp(const std::vector<std::string>& args, const char* help) {
    for (const std::string& a : args) {
        if (a == "--") break;
        if (a == "-h" || a == "--help") {
            std::fputs(help, stdout);
            return true;
        }
    }
    return false;
}

std::string RefusalReason(const FileStart& start) {
    if (start.head.size() < kTargaHeaderBytes) {
        return "the file holds " + Bytes(start.fileBytes) + ", fewer than a Targa header's 18";
    }
    const std::vector<std::string> reasons = ProbeRefusals(ParseTargaHeader(start.head.data()));
    if (reasons.empty()) return "the plug-in's probe refused it";
    return JoinReasons(reasons);
}

// Files given by name: the common options of import and export.
struct ConvertArgs {
    std::vector<std::string> inputs;
    std::string output;
    std::string directory;
    std::string plugin;
    ExportOptions exportOptions;
};

int ParseDepth(const std::string& text) {
    if (text == "auto") return 0;
    if (text == "8" || text == "16" || text == "24" || text == "32") return std::stoi(text);
    throw UsageError("--depth takes auto, 8, 16, 24 or 32, not '" + text + "'");
}

ConvertArgs ParseConvertArgs(const std::vector<std::string>& args, bool exporting) {
    ConvertArgs parsed;
    ArgScanner scan(args);
    while (!scan.Done()) {
        if (!scan.AtOption()) {
            if (!scan.Done()) parsed.inputs.push_back(scan.TakeOperand());
            continue;
        }
        const std::string name = scan.OptionName();
        if (name == "-o" || name == "--output") {
            parsed.output = scan.TakeValue();
        } else if (name == "-d" || name == "--dir") {
            parsed.directory = scan.TakeValue();
        } else if (name == "--plugin") {
            parsed.plugin = scan.TakeValue();
        } else if (exporting && name == "--depth") {
            parsed.exportOptions.depth = ParseDepth(scan.TakeValue());
        } else if (exporting && name == "--rle") {
            scan.SkipFlag();
            parsed.exportOptions.runLength = true;
        } else if (exporting && name == "--dialog") {
            scan.SkipFlag();
            parsed.exportOptions.dialog = true;
        } else {
            throw UsageError("unknown option " + name);
        }
    }
    if (parsed.inputs.empty()) throw UsageError("no input files given");
    if (!parsed.output.empty() && parsed.inputs.size() > 1) {
        throw UsageError("-o names one output file; use -d DIR for several inputs");
    }
    if (!parsed.output.empty() && !parsed.directory.empty()) {
        throw UsageError("give either -o or -d, not both");
    }
    if (parsed.exportOptions.dialog && !HasOptionsDialog()) {
        throw UsageError(
            "--dialog needs Windows: the \"Targa Options\" dialog is a Windows dialog; "
            "choose with --depth and --rle instead");
    }
    return parsed;
}

bool SamePath(const std::string& a, const std::string& b) {
    std::error_code error;
    if (fs::equivalent(a, b, error)) return true;
    return fs::absolute(a, error).lexically_normal() == fs::absolute(b, error).lexically_normal();
}

std::string DescribePng(const PngInfo& info, const Image& image) {
    std::string text = info.colourType;
    if (image.layout == PixelLayout::Indexed) {
        text += " (" + std::to_string(image.palette.size()) + " colours)";
    }
    if (info.bitDepth == 16) text += " 16-bit";
    return text + " " + std::to_string(image.width) + "x" + std::to_string(image.height);
}

// What the Targa file cannot hold of the PNG, in words.
std::string ExportNotes(const Image& image, const PngInfo& info, const TargaHeader& written) {
    std::vector<std::string> notes;
    if (image.layout == PixelLayout::Rgba && written.pixelBits != 32) {
        notes.push_back("alpha not stored");
    }
    if (info.paletteTransparency && written.pixelBits != 32) {
        notes.push_back("palette transparency not stored");
    }
    if (info.bitDepth == 16) notes.push_back("16-bit channels reduced to 8");
    if (written.pixelBits == 8 && image.layout != PixelLayout::Indexed) {
        notes.push_back("colours dithered to the fixed 3-3-2 palette");
    }
    if (written.pixelBits == 16) notes.push_back("colours reduced to 5 bits per channel");
    if (notes.empty()) return std::string();
    return " (" + JoinReasons(notes) + ")";
}

// An output path may be written once per batch and never over its own input; says why
// when it may not.
bool ClaimOutput(const std::string& in, const std::string& out, std::set<std::string>* written) {
    if (SamePath(in, out)) {
        PrintLine(stderr, "tgahost: " + in + ": the output would replace the input");
        return false;
    }
    if (!written->insert(fs::absolute(out).lexically_normal().string()).second) {
        PrintLine(stderr, "tgahost: " + in + ": " + out +
                              " was already written for an earlier input; skipped");
        return false;
    }
    return true;
}

}  // namespace

int ProbeCommand(const std::vector<std::string>& args) {
    if (WantsHelp(args, kProbeHelp)) return kExitOk;
    ConvertArgs parsed;
    ArgScanner scan(args);
    while (!scan.Done()) {
        if (!scan.AtOption()) {
            if (!scan.Done()) parsed.inputs.push_back(scan.TakeOperand());
            continue;
        }
        if (scan.OptionName() != "--plugin")
            throw UsageError("unknown option " + scan.OptionName());
        parsed.plugin = scan.TakeValue();
    }
    if (parsed.inputs.empty()) throw UsageError("no files given");
    std::unique_ptr<CodecHost> codec = OpenPlugin(parsed.plugin);
    if (!codec) return kExitFailed;

    return RunBatch(parsed.inputs, "accepted", [&](const std::string& path) {
        FileStart start;
        std::string error;
        if (!ReadFileStart(path, &start, &error)) {
            PrintLine(stderr, "tgahost: " + path + ": cannot open: " + error);
            return Outcome::Failed;
        }
        const VosResult r = codec->Probe(path);
        if (r == kVosResult_False) {
            PrintLine(stdout,
                      path + ": not a Targa image this plug-in imports: " + RefusalReason(start));
            return Outcome::Refused;
        }
        if (VosFailed(r)) {
            PrintLine(stderr, "tgahost: " + path + ": probe failed: " + DescribeResult(r));
            return Outcome::Failed;
        }
        const TargaHeader header = ParseTargaHeader(start.head.data());
        std::string line = path + ": Targa image, " + DescribeHeader(header);
        const std::vector<std::string> problems = ImportProblems(header, start.fileBytes);
        if (!problems.empty()) line += "; but import will fail: " + JoinReasons(problems);
        PrintLine(stdout, line);
        return Outcome::Done;
    });
}

int ImportCommand(const std::vector<std::string>& args) {
    if (WantsHelp(args, kImportHelp)) return kExitOk;
    const ConvertArgs parsed = ParseConvertArgs(args, false);
    std::unique_ptr<CodecHost> codec = OpenPlugin(parsed.plugin);
    if (!codec) return kExitFailed;
    EnsureDirectory(parsed.directory);

    std::set<std::string> written;
    return RunBatch(parsed.inputs, "imported", [&](const std::string& in) {
        FileStart start;
        std::string error;
        if (!ReadFileStart(in, &start, &error)) {
            PrintLine(stderr, "tgahost: " + in + ": cannot open: " + error);
            return Outcome::Failed;
        }
        const std::string out = OutputPath(in, parsed.output, parsed.directory, ".png");
        if (!ClaimOutput(in, out, &written)) return Outcome::Failed;
        Image image;
        ImportReport report;
        const VosResult r = codec->Import(in, &image, &report);
        if (r == kVosResult_False) {
            PrintLine(stderr, "tgahost: " + in + ": not a Targa image this plug-in imports: " +
                                  RefusalReason(start));
            return Outcome::Refused;
        }
        const TargaHeader header = ParseTargaHeader(start.head.data());
        if (VosFailed(r)) {
            std::string line = "tgahost: " + in + ": import failed: " + DescribeResult(r);
            const std::vector<std::string> problems = ImportProblems(header, start.fileBytes);
            if (!problems.empty()) line += "; " + JoinReasons(problems);
            PrintLine(stderr, line);
            return Outcome::Failed;
        }
        if (!WritePng(out, image, &error)) {
            PrintLine(stderr, "tgahost: " + out + ": " + error);
            return Outcome::Failed;
        }
        PrintLine(stdout, in + " -> " + out + ": " + DescribeHeader(header) + "; PNG " +
                              (image.layout == PixelLayout::Rgba ? "RGBA" : "RGB"));
        return Outcome::Done;
    });
}

int ExportCommand(const std::vector<std::string>& args) {
    if (WantsHelp(args, kExportHelp)) return kExitOk;
    const ConvertArgs parsed = ParseConvertArgs(args, true);
    std::unique_ptr<CodecHost> codec = OpenPlugin(parsed.plugin);
    if (!codec) return kExitFailed;
    EnsureDirectory(parsed.directory);

    std::set<std::string> written;
    return RunBatch(parsed.inputs, "exported", [&](const std::string& in) {
        Image image;
        PngInfo info;
        std::string error;
        if (!ReadPng(in, &image, &info, &error)) {
            PrintLine(stderr, "tgahost: " + in + ": " + error);
            return error == "not a PNG file" ? Outcome::Refused : Outcome::Failed;
        }
        const std::string out = OutputPath(in, parsed.output, parsed.directory, ".tga");
        if (!ClaimOutput(in, out, &written)) return Outcome::Failed;
        std::string stage;
        bool touched = false;
        const VosResult r = codec->Export(image, out, parsed.exportOptions, &stage, &touched);
        if (VosFailed(r)) {
            std::error_code ignored;
            // A failed WriteToFile leaves what it wrote before the failure: no use to anyone.
            const bool removed = touched && fs::remove(out, ignored);
            std::string line =
                "tgahost: " + in + ": export failed while " + stage + ": " + DescribeResult(r);
            if (r == kVosErr_Cancelled)
                line = "tgahost: " + in + ": export cancelled in the dialog";
            if (removed) line += "; " + out + " removed";
            PrintLine(stderr, line);
            return Outcome::Failed;
        }
        FileStart start;
        if (!ReadFileStart(out, &start, &error) || start.head.size() < kTargaHeaderBytes) {
            PrintLine(stderr, "tgahost: " + out + ": the written file cannot be read back");
            return Outcome::Failed;
        }
        const TargaHeader header = ParseTargaHeader(start.head.data());
        PrintLine(stdout, in + " -> " + out + ": " + DescribePng(info, image) + " -> " +
                              DescribeHeader(header) + ", " + Bytes(start.fileBytes) +
                              ExportNotes(image, info, header));
        return Outcome::Done;
    });
}

}  // namespace tgahost
