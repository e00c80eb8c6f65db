// The probe, import and export subcommands: one result line per file, a refusal or
// failure said in words, and the batch runner's summary and exit status.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

#include "tgahost/cli.h"
#include "tgahost/output_file.h"
#include "tgahost/platform.h"
#include "tgahost/result_text.h"
#include "tgahost/targa_header.h"

namespace tgahost {

namespace fs = std::filesystem;

namespace {

const char kProbeHelp[] =
    "Usage: tgahost probe FILE... [--full] [--verbose] [-j N] [--quiet]\n"
    "                     [--files-from LIST [-0]] [--plugin PATH]\n"
    "\n"
    "Asks the plug-in's probe whether each file is a Targa image it imports, and prints\n"
    "one line per file: what the header holds when it is accepted, or why it is not.\n"
    "A file counts as accepted only when import would take it: the header's rules and\n"
    "the file's length are checked too. '-' reads standard input.\n"
    "\n"
    "      --full            also read every row through the plug-in, as import does,\n"
    "                        so that data ending early is found in run-length files too\n"
    "  -v, --verbose         print the header field by field, the ID field, and the\n"
    "                        version-2 footer and extension area when the file has them\n"
    "  -j, --jobs N          probe on N threads (default: one per processor)\n"
    "      --files-from LIST also probe the files LIST names, one per line ('-':\n"
    "                        standard input); -0: the names end with NUL bytes\n"
    "  -q, --quiet           print only what is refused or fails\n"
    "      --plugin PATH     the plug-in module to use\n"
    "\n"
    "Exit status: 0 all accepted, 3 some refused, 1 some could not be read, 2 usage.\n";

const char kImportHelp[] =
    "Usage: tgahost import IN.tga... [-o OUT.png | -d DIR] [-n | -f] [-j N] [--quiet]\n"
    "                      [--files-from LIST [-0]] [--plugin PATH]\n"
    "\n"
    "Imports Targa files through the plug-in (Probe, then PushImage) and writes PNG files:\n"
    "RGBA for 32-bit Targa files, RGB for all others. Each PNG is written to a temporary\n"
    "file beside it and renamed over the old one only when complete: a failed import\n"
    "leaves an existing file as it was. '-' as input reads standard input, and its PNG\n"
    "goes to standard output unless -o or -d says otherwise.\n"
    "\n"
    "  -o, --output OUT.png  the output file (one input only); '-' for standard output\n"
    "  -d, --dir DIR         write the PNG files into DIR (created when missing);\n"
    "                        without -o or -d each PNG goes beside its input\n"
    "  -f, --force           replace write-protected outputs too (keeping their mode);\n"
    "                        without it they are refused\n"
    "      --files-from LIST also convert the files LIST names, one per line ('-':\n"
    "                        standard input)\n"
    "  -0, --null            the names in LIST end with NUL bytes (find -print0)\n"
    "  -n, --no-clobber      leave existing outputs alone (reported as skipped);\n"
    "                        without it, existing outputs are replaced\n"
    "  -j, --jobs N          convert on N threads (default: one per processor); the\n"
    "                        files and lines are the same for every N\n"
    "  -q, --quiet           print only refusals, failures and warnings\n"
    "      --plugin PATH     the plug-in module to use\n"
    "\n"
    "Exit status: 0 all imported (or skipped), 3 some not Targa images the plug-in\n"
    "imports, 1 some failed (missing, truncated or damaged files, outputs that cannot\n"
    "be written), 2 usage.\n";

const char kExportHelp[] =
    "Usage: tgahost export IN.png... [-o OUT.tga | -d DIR] [--depth auto|8|16|24|32]\n"
    "                      [--rle] [--dialog] [-n | -f] [-j N] [--quiet]\n"
    "                      [--files-from LIST [-0]] [--plugin PATH]\n"
    "\n"
    "Exports PNG files to Targa through the plug-in (SetOptions, then WriteToStream),\n"
    "into a temporary file renamed over the target only when complete.\n"
    "An image with alpha (RGBA, grey + alpha, a palette or colour key with tRNS) is\n"
    "offered as RGBA, then RGB, so the automatic depth keeps its alpha at 32 bits;\n"
    "a palette PNG without alpha is offered as indexed pixels with its colours, then\n"
    "as RGBA and RGB; grey and RGB PNGs as RGB, then opaque RGBA. '-' reads standard input.\n"
    "\n"
    "  -o, --output OUT.tga  the output file (one input only); '-' for standard output\n"
    "  -d, --dir DIR         write the Targa files into DIR (created when missing);\n"
    "                        without -o or -d each file goes beside its input\n"
    "      --depth D         8, 16, 24 or 32 bits per pixel, or auto (the default):\n"
    "                        8 for palette images, 32 for images with alpha, 24 else;\n"
    "                        8, 16 and 24 bits store no alpha\n"
    "      --rle             run-length encode the rows (default: raw rows)\n"
    "      --dialog          choose depth and compression in the plug-in's\n"
    "                        \"Targa Options\" dialog (Windows only)\n"
    "  -f, --force           replace write-protected outputs too (keeping their mode);\n"
    "                        without it they are refused\n"
    "      --files-from LIST also convert the files LIST names, one per line ('-':\n"
    "                        standard input)\n"
    "  -0, --null            the names in LIST end with NUL bytes (find -print0)\n"
    "  -n, --no-clobber      leave existing outputs alone (reported as skipped)\n"
    "  -j, --jobs N          convert on N threads (default: one per processor); the\n"
    "                        files and lines are the same for every N\n"
    "  -q, --quiet           print only refusals, failures and warnings\n"
    "      --plugin PATH     the plug-in module to use\n"
    "\n"
    "Exit status: 0 all exported (or skipped), 3 some inputs not PNG files, 1 some\n"
    "failed, 2 usage.\n";

// The largest image the plug-in imports, in either direction.
constexpr int kLargestImportSide = 8192;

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
        return "the data ends early: the file holds " + Bytes(start.fileBytes) +
               ", fewer than a Targa header's 18";
    }
    const std::vector<std::string> reasons = ProbeRefusals(ParseTargaHeader(start.head.data()));
    if (reasons.empty()) return "the plug-in's probe refused it";
    return JoinReasons(reasons);
}

// Files given by name, and the options of probe, import and export.
struct ConvertArgs {
    std::vector<std::string> inputs;
    std::string output;
    std::string directory;
    std::string filesFrom;  // a list of inputs ("-": standard input)
    BatchOptions batch;
    ExportOptions exportOptions;
    bool noClobber = false;
    bool force = false;         // replace write-protected outputs
    bool nulSeparated = false;  // the list's names end with NUL bytes
    bool full = false;          // probe: read the rows too
    bool verbose = false;       // probe: dump the header
};

enum class Command { Probe, Import, Export };

int ParseDepth(const std::string& text) {
    if (text == "auto") return 0;
    if (text == "8" || text == "16" || text == "24" || text == "32") return std::stoi(text);
    throw UsageError("--depth takes auto, 8, 16, 24 or 32, not '" + text + "'");
}

// Takes the option the scanner stands at; false when `command` has no such option.
bool TakeOption(ArgScanner& scan, Command command, ConvertArgs* parsed) {
    const bool converting = command != Command::Probe;
    const bool exporting = command == Command::Export;
    const std::string name = scan.OptionName();
    if (converting && (name == "-o" || name == "--output")) {
        parsed->output = scan.TakeValue();
    } else if (converting && (name == "-d" || name == "--dir")) {
        parsed->directory = scan.TakeValue();
    } else if (converting && (name == "-n" || name == "--no-clobber")) {
        scan.SkipFlag();
        parsed->noClobber = true;
    } else if (converting && (name == "-f" || name == "--force")) {
        scan.SkipFlag();
        parsed->force = true;
    } else if (name == "--files-from") {
        parsed->filesFrom = scan.TakeValue();
    } else if (name == "-0" || name == "--null") {
        scan.SkipFlag();
        parsed->nulSeparated = true;
    } else if (name == "-j" || name == "--jobs") {
        parsed->batch.jobs = ParseJobs(scan.TakeValue());
    } else if (name == "-q" || name == "--quiet") {
        scan.SkipFlag();
        parsed->batch.quiet = true;
    } else if (name == "--plugin") {
        parsed->batch.plugin = scan.TakeValue();
    } else if (!converting && name == "--full") {
        scan.SkipFlag();
        parsed->full = true;
    } else if (!converting && (name == "-v" || name == "--verbose")) {
        scan.SkipFlag();
        parsed->verbose = true;
    } else if (exporting && name == "--depth") {
        parsed->exportOptions.depth = ParseDepth(scan.TakeValue());
    } else if (exporting && name == "--rle") {
        scan.SkipFlag();
        parsed->exportOptions.runLength = true;
    } else if (exporting && name == "--dialog") {
        scan.SkipFlag();
        parsed->exportOptions.dialog = true;
    } else {
        return false;
    }
    return true;
}

void CheckConvertArgs(const ConvertArgs& parsed, bool converting) {
    if (parsed.inputs.empty())
        throw UsageError(converting ? "no input files given" : "no files given");
    const auto stdinCount = std::count(parsed.inputs.begin(), parsed.inputs.end(), "-");
    if (stdinCount + (parsed.filesFrom == "-" ? 1 : 0) > 1) {
        throw UsageError("'-' (standard input) can be given only once");
    }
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
}

ConvertArgs ParseConvertArgs(const std::vector<std::string>& args, Command command) {
    ConvertArgs parsed;
    std::vector<std::string> operands;
    ArgScanner scan(args);
    while (!scan.Done()) {
        if (!scan.AtOption()) {
            if (!scan.Done()) operands.push_back(scan.TakeOperand());
            continue;
        }
        if (!TakeOption(scan, command, &parsed)) {
            throw UsageError("unknown option " + scan.OptionName());
        }
    }
    if (parsed.nulSeparated && parsed.filesFrom.empty()) {
        throw UsageError("-0 says how the names of --files-from FILE end; give --files-from");
    }
    parsed.inputs = ExpandInputs(operands);
    if (!parsed.filesFrom.empty()) {
        // The names of a list are taken as they are: no wildcards.
        const std::vector<std::string> listed = ReadNameList(parsed.filesFrom, parsed.nulSeparated);
        if (listed.empty() && parsed.inputs.empty()) {
            throw Failure("the list " + parsed.filesFrom + " names no files");
        }
        parsed.inputs.insert(parsed.inputs.end(), listed.begin(), listed.end());
    }
    CheckConvertArgs(parsed, command != Command::Probe);
    // The dialog asks the user file by file, in order.
    if (parsed.exportOptions.dialog) parsed.batch.jobs = 1;
    return parsed;
}

// The inputs as named and as read: standard input ("-") is first copied into a temporary
// file, removed when the command ends.
class InputFiles {
public:
    explicit InputFiles(const std::vector<std::string>& names) : paths(names) {
        for (std::string& path : paths) {
            if (path != "-") continue;
            std::string error;
            if (!spool.OpenScratch(&error)) {
                throw Failure("cannot keep standard input in a temporary file: " + error);
            }
            SetBinaryMode(stdin);
            std::vector<uint8_t> chunk(65536);
            size_t got;
            while ((got = std::fread(chunk.data(), 1, chunk.size(), stdin)) > 0) {
                chunk.resize(got);
                if (!spool.Write(chunk, &error)) {
                    throw Failure("cannot keep standard input in a temporary file: " + error);
                }
                chunk.resize(65536);
            }
            if (std::ferror(stdin)) throw Failure("cannot read standard input");
            if (!spool.CloseScratch(&error)) {
                throw Failure("cannot keep standard input in a temporary file: " + error);
            }
            path = spool.TempPath();
        }
    }
    const std::string& Path(size_t index) const { return paths[index]; }

private:
    std::vector<std::string> paths;
    PendingOutput spool;  // never committed: removed with this object
};

// Checks that an input is a file with something in it. Empty when it is; else the
// message, with `*outcome` set.
std::string InputProblem(const std::string& name,
                         const std::string& path,
                         FileStart* start,
                         Outcome* outcome) {
    *outcome = Outcome::Failed;
    if (name != "-") {
        switch (KindOfPath(path)) {
            case PathKind::Missing:
                return "tgahost: " + name + ": no such file";
            case PathKind::Directory:
                return "tgahost: " + name + " is a folder, not a file (its files: " + name + "/*)";
            default:
                break;
        }
    }
    std::string error;
    if (!ReadFileStart(path, start, &error)) {
        return "tgahost: " + name +
               ": cannot open: " + (start->systemError ? ErrorWords(start->systemError) : error);
    }
    if (start->fileBytes == 0) {
        *outcome = Outcome::Refused;
        return "tgahost: " + name + " is empty (0 bytes)";
    }
    return std::string();
}

std::string IdText(const FileId& id) {
    return std::to_string(id.volume) + ":" + std::to_string(id.file);
}

// Every name under which the file system may know `path`: the absolute path as the file
// system compares names, its folder's identity with its name (a folder reached through a
// link, ./a beside a), and the identity of the file already there (hard links).
std::vector<std::string> FileKeys(const std::string& path) {
    std::error_code ignored;
    const fs::path full = fs::absolute(fs::u8path(path), ignored).lexically_normal();
    std::vector<std::string> keys{"path " + NameKey(full.u8string())};
    FileId id;
    if (IdentityOf(full.parent_path().u8string(), &id)) {
        keys.push_back("in " + IdText(id) + " " + NameKey(full.filename().u8string()));
    }
    if (IdentityOf(path, &id)) keys.push_back("file " + IdText(id));
    return keys;
}

bool SamePath(const std::string& a, const std::string& b) {
    const std::vector<std::string> keysOfA = FileKeys(a);
    for (const std::string& key : FileKeys(b)) {
        if (std::find(keysOfA.begin(), keysOfA.end(), key) != keysOfA.end()) return true;
    }
    return false;
}

std::string KindNames(const std::vector<int32_t>& kinds) {
    std::string text;
    for (int32_t kind : kinds) {
        if (!text.empty()) text += ", ";
        text += kind == kPixelKind_RGBA ? "RGBA" : kind == kPixelKind_RGB ? "RGB" : "indexed";
    }
    return text;
}

std::string DescribePng(const PngInfo& info, const Image& image) {
    std::string text = info.colourType;
    if (image.layout == PixelLayout::Indexed) {
        text += " (" + std::to_string(image.palette.size()) + " colours" +
                (info.paletteTransparency ? ", with alpha" : "") + ")";
    }
    if (info.colourKey) text += " with a transparent colour";
    if (info.bitDepth == 16) text += " 16-bit";
    return text + " " + std::to_string(image.width) + "x" + std::to_string(image.height);
}

bool HasAlpha(const Image& image) {
    return image.layout == PixelLayout::Rgba || !image.paletteAlpha.empty();
}

// What the Targa file cannot hold of the PNG, in words.
std::string ExportNotes(const Image& image, const PngInfo& info, const TargaHeader& written) {
    std::vector<std::string> notes;
    if (HasAlpha(image) && written.pixelBits != 32) {
        notes.push_back("alpha not stored: " + std::to_string(written.pixelBits) +
                        "-bit files hold none");
    }
    if (info.bitDepth == 16) notes.push_back("16-bit channels reduced to 8");
    if (written.pixelBits == 8 && image.layout != PixelLayout::Indexed) {
        notes.push_back("colours dithered to the fixed 3-3-2 palette");
    }
    if (written.pixelBits == 16) notes.push_back("colours reduced to 5 bits per channel");
    if (notes.empty()) return std::string();
    return " (" + JoinReasons(notes) + ")";
}

// The output of each input, and for the second and later inputs naming one output (or an
// input naming itself) why it is not written. Decided before the batch runs, in list
// order, so that every -j gives the same answer.
struct OutputPlan {
    std::vector<std::string> outputs;
    std::vector<std::string> refusals;  // empty: may be written
};

// Claims every key; false when one was claimed before.
bool Claim(const std::vector<std::string>& keys, std::set<std::string>* claimed) {
    bool fresh = true;
    for (const std::string& key : keys) fresh = claimed->insert(key).second && fresh;
    return fresh;
}

std::string Collision(const std::string& in, const std::string& out) {
    return "tgahost: " + in + ": " + out + " was already written for an earlier input; skipped";
}

OutputPlan PlanOutputs(const ConvertArgs& parsed, const char* extension) {
    OutputPlan plan;
    std::set<std::string> claimed;
    for (const std::string& in : parsed.inputs) {
        std::string out = parsed.output;
        if (out.empty()) {
            out = in == "-" && parsed.directory.empty()
                      ? "-"
                      : OutputPath(in == "-" ? "stdin" : in, "", parsed.directory, extension);
        }
        std::string refusal;
        if (out != "-" && in != "-" && SamePath(in, out)) {
            refusal = "tgahost: " + in + ": the output would replace the input";
        } else if (out != "-" && !Claim(FileKeys(out), &claimed)) {
            refusal = Collision(in, out);
        }
        plan.outputs.push_back(out);
        plan.refusals.push_back(refusal);
    }
    return plan;
}

BatchOptions ResultsWhereTheyFit(BatchOptions batch, const OutputPlan& plan) {
    if (std::find(plan.outputs.begin(), plan.outputs.end(), "-") != plan.outputs.end()) {
        batch.resultsOnStderr = true;
        SetBinaryMode(stdout);
    }
    return batch;
}

// "cannot write OUT: why; the existing OUT was kept".
std::string WriteFailure(const std::string& in,
                         const std::string& out,
                         const std::string& why,
                         const PendingOutput& pending) {
    const std::string shown = out == "-" ? "standard output" : out;
    return "tgahost: " + in + ": cannot write " + shown + ": " + why + KeptNote(pending, out);
}

// The import failure in words: the data that ends early and where, or the plug-in's code
// with what the header tells.
std::string ImportFailure(VosResult r, const std::string& path, const FileStart& start) {
    const TargaHeader header = ParseTargaHeader(start.head.data());
    std::vector<uint8_t> file;
    std::string shortfall;
    if (ReadWholeFile(path, &file)) shortfall = DataShortfall(header, file);
    std::vector<std::string> problems = ImportProblems(header);
    if (!shortfall.empty()) problems.insert(problems.begin(), shortfall);
    if (problems.empty()) return DescribeResult(r);
    return JoinReasons(problems) + " (the plug-in said: " + DescribeResult(r) + ")";
}

// Puts a complete output in place; false, with the message said, when that fails.
bool Commit(const std::string& in,
            const std::string& out,
            PendingOutput& pending,
            FileReport& report) {
    std::string error;
    bool collision = false;
    if (pending.Commit(&error, &collision)) return true;
    report.Message(collision ? Collision(in, out) : WriteFailure(in, out, error, pending));
    return false;
}

// What comes between reading input `i` and converting it: may its output be written (not
// one an earlier input writes, not left alone by --no-clobber), and its temporary file.
// False, with the lines said and `*outcome` set, when the input goes no further.
bool PrepareOutput(const ConvertArgs& parsed,
                   const OutputPlan& plan,
                   size_t i,
                   PendingOutput* pending,
                   FileReport& report,
                   Outcome* outcome) {
    const std::string& in = parsed.inputs[i];
    const std::string& out = plan.outputs[i];
    *outcome = Outcome::Failed;
    if (!plan.refusals[i].empty()) {
        report.Message(plan.refusals[i]);
        return false;
    }
    if (parsed.noClobber && out != "-" && KindOfPath(out) != PathKind::Missing) {
        report.Result(in + ": " + out + " exists; skipped (--no-clobber)");
        *outcome = Outcome::Skipped;
        return false;
    }
    if (!parsed.force && out != "-" && IsWriteProtected(out)) {
        report.Message("tgahost: " + in + ": " + out +
                       " is write-protected; it was not replaced (--force replaces it)");
        return false;
    }
    std::string error;
    if (!pending->Open(out, parsed.force, &error)) {
        report.Message(WriteFailure(in, out, error, *pending));
        return false;
    }
    return true;
}

}  // namespace

int ProbeCommand(const std::vector<std::string>& args) {
    if (WantsHelp(args, kProbeHelp)) return kExitOk;
    const ConvertArgs parsed = ParseConvertArgs(args, Command::Probe);
    const InputFiles files(parsed.inputs);

    return RunBatch(
        parsed.inputs, "accepted", parsed.batch, nullptr,
        [&](size_t i, CodecHost& codec, FileReport& report) {
            const std::string& name = parsed.inputs[i];
            const std::string& path = files.Path(i);
            FileStart start;
            Outcome outcome;
            const std::string problem = InputProblem(name, path, &start, &outcome);
            if (!problem.empty()) {
                report.Message(problem);
                return outcome;
            }
            const std::string refused = name + ": not a Targa image this plug-in imports: ";
            if (const char* other = OtherFormatName(start.head)) {
                report.Result(refused + "it is a " + other + " file");
                return Outcome::Refused;
            }
            const VosResult r = codec.Probe(path);
            if (VosFailed(r) && r != kVosResult_False) {
                report.Message("tgahost: " + name + ": probe failed: " + DescribeResult(r));
                return Outcome::Failed;
            }
            Outcome verdict = Outcome::Done;
            std::string line;
            const TargaHeader header = ParseTargaHeader(start.head.data());
            const std::string accepted = name + ": Targa image, " + DescribeHeader(header);
            if (r == kVosResult_False) {
                line = refused + RefusalReason(start);
                verdict = Outcome::Refused;
            } else if (!ImportProblems(header).empty()) {
                line = refused + JoinReasons(ImportProblems(header));
                verdict = Outcome::Refused;
            } else if (!RawDataShortfall(header, start.fileBytes).empty()) {
                line =
                    accepted + "; import would fail: " + RawDataShortfall(header, start.fileBytes);
                verdict = Outcome::Refused;
            } else if (parsed.full) {
                Image image;
                ImportReport imported;
                const VosResult read = codec.Import(path, &image, &imported);
                if (VosFailed(read)) {
                    line = accepted + "; import would fail: " + ImportFailure(read, path, start);
                    verdict = Outcome::Refused;
                } else {
                    line = accepted + "; every row read";
                }
            } else {
                line = accepted;
            }
            report.Result(line);
            if (parsed.verbose) {
                std::vector<uint8_t> file;
                if (ReadWholeFile(path, &file)) {
                    for (const std::string& dumped : HeaderDump(file)) report.Result(dumped);
                }
            }
            return verdict;
        });
}

int ImportCommand(const std::vector<std::string>& args) {
    if (WantsHelp(args, kImportHelp)) return kExitOk;
    const ConvertArgs parsed = ParseConvertArgs(args, Command::Import);
    EnsureDirectory(parsed.directory);
    const OutputPlan plan = PlanOutputs(parsed, ".png");
    const InputFiles files(parsed.inputs);

    return RunBatch(
        parsed.inputs, "imported", ResultsWhereTheyFit(parsed.batch, plan), nullptr,
        [&](size_t i, CodecHost& codec, FileReport& report) {
            const std::string& in = parsed.inputs[i];
            const std::string& path = files.Path(i);
            const std::string& out = plan.outputs[i];
            FileStart start;
            Outcome outcome;
            const std::string problem = InputProblem(in, path, &start, &outcome);
            if (!problem.empty()) {
                report.Message(problem);
                return outcome;
            }
            if (const char* other = OtherFormatName(start.head)) {
                std::string line = "tgahost: " + in + " is a " + other + " file, not a Targa image";
                if (std::string(other) == "PNG")
                    line += "; 'tgahost export' makes Targa files of PNG files";
                report.Message(line);
                return Outcome::Refused;
            }
            PendingOutput pending;
            if (!PrepareOutput(parsed, plan, i, &pending, report, &outcome)) return outcome;
            std::string error;
            Image image;
            ImportReport imported;
            const VosResult r = codec.Import(path, &image, &imported);
            if (r == kVosResult_False) {
                report.Message("tgahost: " + in +
                               ": not a Targa image this plug-in imports: " + RefusalReason(start));
                return Outcome::Refused;
            }
            const TargaHeader header = ParseTargaHeader(start.head.data());
            if (VosFailed(r) && !ImportProblems(header).empty()) {
                // The header reading refused what the probe took: a refusal all the same.
                report.Message("tgahost: " + in + ": not a Targa image this plug-in imports: " +
                               JoinReasons(ImportProblems(header)));
                return Outcome::Refused;
            }
            if (VosFailed(r)) {
                report.Message("tgahost: " + in + ": import failed: " +
                               ImportFailure(r, path, start) + KeptNote(pending, out));
                return Outcome::Failed;
            }
            std::vector<uint8_t> encoded;
            if (!EncodePng(image, &encoded, &error) || !pending.Write(encoded, &error)) {
                report.Message(WriteFailure(in, out, error, pending));
                return Outcome::Failed;
            }
            if (!Commit(in, out, pending, report)) return Outcome::Failed;
            report.Result(in + " -> " + out + ": " + DescribeHeader(header) + "; PNG " +
                          (image.layout == PixelLayout::Rgba ? "RGBA" : "RGB"));
            return Outcome::Done;
        });
}

namespace {

// Reads an export's input, a PNG file. Done when `image` holds it; else the outcome, with
// the message said.
Outcome ReadExportInput(const std::string& in,
                        const std::string& path,
                        CodecHost& codec,
                        Image* image,
                        PngInfo* info,
                        FileReport& report) {
    FileStart start;
    Outcome outcome;
    const std::string problem = InputProblem(in, path, &start, &outcome);
    if (!problem.empty()) {
        report.Message(problem);
        return outcome;
    }
    const char* other = OtherFormatName(start.head);
    if (other && std::string(other) != "PNG") {
        report.Message("tgahost: " + in + " is a " + other + " file, not a PNG file");
        return Outcome::Refused;
    }
    if (!other) {
        std::string line = "tgahost: " + in + " is not a PNG file";
        if (codec.Probe(path) == kVosResult_Ok) {
            line = "tgahost: " + in +
                   " is a Targa image, not a PNG file; 'tgahost import' makes PNG files "
                   "of Targa images";
        }
        report.Message(line);
        return Outcome::Refused;
    }
    std::string error;
    if (!ReadPng(path, image, info, &error)) {
        report.Message("tgahost: " + in + ": " + error);
        return Outcome::Failed;
    }
    return Outcome::Done;
}

// Exports `image` through the plug-in's WriteToStream into the pending output, and reads
// the header written back. False, with the message said, when any of it fails.
bool ExportInto(const std::string& in,
                const std::string& out,
                const Image& image,
                const ExportOptions& options,
                CodecHost& codec,
                PendingOutput& pending,
                FileReport& report,
                ExportReport* exported,
                FileStart* written) {
    const VosResult r = codec.Export(image, &pending.Stream(), options, exported);
    if (r == kVosErr_Cancelled) {
        report.Message("tgahost: " + in + ": export cancelled in the dialog" +
                       KeptNote(pending, out));
        return false;
    }
    if (pending.Stream().SystemError() != 0) {
        report.Message(WriteFailure(in, out, ErrorWords(pending.Stream().SystemError()), pending));
        return false;
    }
    if (VosFailed(r)) {
        report.Message("tgahost: " + in + ": export failed while " + exported->stage + ": " +
                       DescribeResult(r) + KeptNote(pending, out));
        return false;
    }
    if (!pending.ReadBack(kTargaHeaderBytes, &written->head, &written->fileBytes) ||
        written->head.size() < kTargaHeaderBytes) {
        report.Message(WriteFailure(in, out, "the written file cannot be read back", pending));
        return false;
    }
    return true;
}

// The result line of an export in place, and the warning for a file too large to import.
void ReportExport(const std::string& in,
                  const std::string& out,
                  const Image& image,
                  const PngInfo& info,
                  const ExportReport& exported,
                  const FileStart& written,
                  FileReport& report) {
    const TargaHeader header = ParseTargaHeader(written.head.data());
    report.Result(in + " -> " + out + ": " + DescribePng(info, image) + ", offered as " +
                  KindNames(exported.offered) + " -> " + DescribeHeader(header) + ", " +
                  Bytes(written.fileBytes) + ExportNotes(image, info, header));
    if (image.width > kLargestImportSide || image.height > kLargestImportSide) {
        report.Message("tgahost: warning: " + out + " is " + std::to_string(image.width) + "x" +
                       std::to_string(image.height) +
                       " pixels; the plug-in imports at most 8192 in either direction, so "
                       "it cannot read this file back");
    }
}

}  // namespace

int ExportCommand(const std::vector<std::string>& args) {
    if (WantsHelp(args, kExportHelp)) return kExitOk;
    const ConvertArgs parsed = ParseConvertArgs(args, Command::Export);
    EnsureDirectory(parsed.directory);
    const OutputPlan plan = PlanOutputs(parsed, ".tga");
    const InputFiles files(parsed.inputs);

    // 8-bit exports of images without a palette draw on the plug-in's one dither noise
    // sequence: they run in list order on one thread, so every -j gives the same bytes.
    const auto dithered = [&](size_t i) {
        if (parsed.exportOptions.depth != 8) return false;
        // The PNG colour type is byte 25, in the IHDR chunk that comes first; 3 is palette.
        std::FILE* file = OpenFile(files.Path(i), "rb");
        if (!file) return false;
        uint8_t bytes[26] = {};
        const size_t got = std::fread(bytes, 1, sizeof bytes, file);
        std::fclose(file);
        return got == sizeof bytes && bytes[25] != 3;
    };

    return RunBatch(parsed.inputs, "exported", ResultsWhereTheyFit(parsed.batch, plan), dithered,
                    [&](size_t i, CodecHost& codec, FileReport& report) {
                        const std::string& in = parsed.inputs[i];
                        const std::string& out = plan.outputs[i];
                        Image image;
                        PngInfo info;
                        Outcome outcome =
                            ReadExportInput(in, files.Path(i), codec, &image, &info, report);
                        if (outcome != Outcome::Done) return outcome;
                        PendingOutput pending;
                        if (!PrepareOutput(parsed, plan, i, &pending, report, &outcome))
                            return outcome;
                        ExportReport exported;
                        FileStart written;
                        if (!ExportInto(in, out, image, parsed.exportOptions, codec, pending,
                                        report, &exported, &written) ||
                            !Commit(in, out, pending, report)) {
                            return Outcome::Failed;
                        }
                        ReportExport(in, out, image, info, exported, written, report);
                        return Outcome::Done;
                    });
}

}  // namespace tgahost
