// The probe, import and export subcommands: one result line per file, a refusal or
// failure said in words, and the batch runner's summary and exit status.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <unordered_set>

#include "tgahost/cli.h"
#include "tgahost/image_formats.h"
#include "tgahost/netpbm_io.h"
#include "tgahost/output_file.h"
#include "tgahost/platform.h"
#include "tgahost/probe_json.h"
#include "tgahost/result_text.h"
#include "tgahost/targa_header.h"
#include "tgahost/way_out.h"

namespace tgahost {

namespace fs = std::filesystem;

namespace {

const char kProbeHelp[] =
    "Usage: tgahost probe FILE... [--full] [--verbose | --json] [-j N] [--quiet]\n"
    "                     [--files-from LIST [-0]] [--plugin PATH]\n"
    "\n"
    "Asks the plug-in's probe whether each file is a Targa image it imports, and prints\n"
    "one line per file: what the header holds when it is accepted, or why it is not.\n"
    "A file counts as accepted only when import would take it: the header's rules and\n"
    "the file's length are checked too. A refused file gets a line with a command of\n"
    "ImageMagick or Pillow that reads it, where one is known to. '-' reads standard input.\n"
    "\n"
    "      --full            also read every row through the plug-in, as import does,\n"
    "                        so that data ending early is found in run-length files too,\n"
    "                        and warn of run-length data that runs past the image or\n"
    "                        bytes after the rows that no part of the file accounts for\n"
    "  -v, --verbose         print the header field by field, the ID field, and the\n"
    "                        version-2 footer and extension area when the file has them\n"
    "      --json            print one JSON array, an object per file: path, accepted,\n"
    "                        reason_code and reason, the header's fields, ID field,\n"
    "                        footer and extension area\n"
    "  -j, --jobs N          probe on N threads (default: one per processor)\n"
    "      --files-from LIST also probe the files LIST names, one per line ('-':\n"
    "                        standard input); -0: the names end with NUL bytes\n"
    "  -q, --quiet           print only what is refused or fails\n"
    "      --plugin PATH     the plug-in module to use\n"
    "\n"
    "Exit status: 0 all accepted, 3 some refused, 1 some could not be read, 2 usage.\n";

const char kImportHelp[] =
    "Usage: tgahost import IN.tga... [-o OUT | -d DIR] [--to png|pam|ppm|pgm] [--keep-alpha]\n"
    "                      [--png-level N] [-n | -f] [-j N] [--quiet] [--files-from LIST [-0]]\n"
    "                      [--plugin PATH]\n"
    "\n"
    "Imports Targa files through the plug-in (Probe, then PushImage) and writes what each\n"
    "holds: a colour-mapped file as a palette PNG of its colours, a grey file as a grey\n"
    "PNG, true colour as RGB (RGBA for 32-bit files, unless the extension area says the\n"
    "attribute bits hold no alpha). With --to, or an output named .pam, .ppm, .pgm or\n"
    ".pnm, it writes that Netpbm file instead (PPM and PGM hold no alpha; a\n"
    "PGM of a colour image holds its luma). Each output is written to a temporary file\n"
    "beside it and renamed over the old one only when complete: a failed import leaves an\n"
    "existing file as it was. '-' as input reads standard input, and its output goes to\n"
    "standard output unless -o or -d says otherwise.\n"
    "\n"
    "  -o, --output OUT      the output file (one input only); '-' for standard output\n"
    "  -d, --dir DIR         write the outputs into DIR (created when missing);\n"
    "                        without -o or -d each output goes beside its input\n"
    "      --to FORMAT       png (the default), pam, ppm or pgm\n"
    "      --keep-alpha      keep the attribute bits as alpha even when the extension\n"
    "                        area says they hold none (attribute types 0, 1 and 2)\n"
    "      --png-level N     deflate level of the PNG, 0 to 9 (default 6); 1 writes about\n"
    "                        twice as fast into larger files (Windows: no effect)\n"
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
    "Usage: tgahost export IN... [-o OUT.tga | -d DIR] [--depth auto|8|16|24|32]\n"
    "                      [--rle] [--dialog] [-n | -f] [-j N] [--quiet]\n"
    "                      [--files-from LIST [-0]] [--plugin PATH]\n"
    "\n"
    "Exports PNG, JPEG, BMP, GIF (first frame), TIFF (first image) and Netpbm (PBM, PGM,\n"
    "PPM, PAM) files to Targa through the plug-in (SetOptions, then WriteToStream), into\n"
    "a temporary file renamed over the target only when complete. The format is told by\n"
    "the file's content, not its name.\n"
    "An image with alpha (RGBA, grey + alpha, a palette or colour key with transparency)\n"
    "is offered as RGBA, then RGB, so the automatic depth keeps its alpha at 32 bits;\n"
    "a grey image, or a palette of greys only, as indexed pixels into the 256 greys, and\n"
    "another palette without alpha as indexed pixels with its colours, then as RGBA and\n"
    "RGB, so that 8 bits hold them exactly; RGB images as RGB, then opaque RGBA. '-'\n"
    "reads standard input.\n"
    "\n"
    "  -o, --output OUT.tga  the output file (one input only); '-' for standard output\n"
    "  -d, --dir DIR         write the Targa files into DIR (created when missing);\n"
    "                        without -o or -d each file goes beside its input\n"
    "      --depth D         8, 16, 24 or 32 bits per pixel, or auto (the default):\n"
    "                        8 for palette and grey images, 32 for images with alpha,\n"
    "                        24 else; 8, 16 and 24 bits store no alpha\n"
    "      --rle             run-length encode the rows (default: raw rows)\n"
    "      --dialog          choose depth and compression in the plug-in's \"Targa\n"
    "                        Options\" dialog (Windows only), opened at the depth the\n"
    "                        export would take; one dialog for all the files\n"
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
    "Exit status: 0 all exported (or skipped), 3 some inputs not image files export\n"
    "reads, 1 some failed, 2 usage.\n";

// The largest image the plug-in imports, in either direction.
constexpr int kLargestImportSide = 8192;

// Runs before ParseConvertArgs, so help is printed even when the rest of the command line is
// wrong. The search stops at "--", after which "-h" is a file name.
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

// Why the plug-in's probe refused a file, each rule in words.
std::vector<Reason> RefusalReasons(const FileStart& start) {
    std::vector<Reason> reasons = FileRefusals(start);
    if (reasons.empty()) reasons = ProbeRefusals(ParseTargaHeader(start.head.data()));
    if (reasons.empty()) reasons.push_back({"probe-refused", "the plug-in's probe refused it"});
    return reasons;
}

std::string Join(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
    return text;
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
    bool dialog = false;        // export: choose depth and compression in the plug-in's dialog
    std::string to = "png";     // import: png, pam, ppm, pgm or pnm
    bool toGiven = false;       // import: --to said it
    bool full = false;          // probe: read the rows too
    bool verbose = false;       // probe: dump the header
    bool json = false;          // probe: one JSON array instead of lines
    bool keepAlpha = false;     // import: keep alpha the extension area says holds no data
    int pngLevel = kPngDefaultLevel;  // import: the PNG's deflate level
};

enum class Command { Probe, Import, Export };

// Compares the text exactly, so "08" or "24 " is refused and stoi sees nothing but the four listed
// numbers. The 0 for auto is what ExportOptions takes as the plug-in's own choice.
int ParseDepth(const std::string& text) {
    if (text == "auto") return 0;
    if (text == "8" || text == "16" || text == "24" || text == "32") return std::stoi(text);
    throw UsageError("--depth takes auto, 8, 16, 24 or 32, not '" + text + "'");
}

int ParsePngLevel(const std::string& text) {
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') return text[0] - '0';
    throw UsageError("--png-level takes a deflate level from 0 to 9, not '" + text + "'");
}

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The format an output name's extension names, for a message: "PNG", "JPG", "Targa".
std::string NamedFormat(const std::string& output, const std::string& kind) {
    if (kind == "targa") return "Targa";
    return Upper(fs::u8path(output).extension().u8string().substr(1));
}

// An export's -o name must not name another format than Targa.
void CheckExportName(const std::string& output) {
    if (output.empty() || output == "-") return;
    const std::string kind = ExtensionKind(output);
    if (kind.empty() || kind == "targa" || kind == "unknown") return;
    throw UsageError(output + " names a " + NamedFormat(output, kind) +
                     " file, but export writes Targa files; name the output .tga "
                     "(or .icb, .vda, .vst)");
}

// An import's -o name picks PNG, PAM, PPM or PGM by its extension, and must not name
// another format than --to does, or one import does not write.
void CheckImportName(const std::string& output, bool toGiven, std::string* to) {
    const std::string kind = output.empty() || output == "-" ? "" : ExtensionKind(output);
    if (kind == "targa" || kind == "other") {
        throw UsageError(output + " names a " + NamedFormat(output, kind) +
                         " file, but import writes PNG, PAM, PPM or PGM files; name the "
                         "output .png, .pam, .ppm, .pgm or .pnm (or use -o - --to FORMAT "
                         "for standard output)");
    }
    if (kind.empty() || kind == "unknown") return;
    const bool agrees = kind == *to || (kind == "pnm" && (*to == "ppm" || *to == "pgm"));
    if (toGiven && !agrees) {
        throw UsageError(output + " names a " + NamedFormat(output, kind) +
                         " file, but --to asks for " + Upper(*to) + "; name the output ." + *to +
                         ", or leave out --to");
    }
    if (!toGiven) *to = kind;
}

std::string ParseTo(const std::string& text) {
    OutputFormat named;
    if (!OutputFormatFromName(text, &named)) {
        throw UsageError("--to takes png, pam, ppm or pgm, not '" + text + "'");
    }
    return text;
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
    } else if (!converting && name == "--json") {
        scan.SkipFlag();
        parsed->json = true;
    } else if (command == Command::Import && name == "--png-level") {
        parsed->pngLevel = ParsePngLevel(scan.TakeValue());
    } else if (command == Command::Import && name == "--keep-alpha") {
        scan.SkipFlag();
        parsed->keepAlpha = true;
    } else if (exporting && name == "--depth") {
        parsed->exportOptions.depth = ParseDepth(scan.TakeValue());
    } else if (exporting && name == "--rle") {
        scan.SkipFlag();
        parsed->exportOptions.runLength = true;
    } else if (exporting && name == "--dialog") {
        scan.SkipFlag();
        parsed->dialog = true;
    } else if (command == Command::Import && name == "--to") {
        parsed->to = ParseTo(scan.TakeValue());
        parsed->toGiven = true;
    } else {
        return false;
    }
    return true;
}

void CheckConvertArgs(Command command, ConvertArgs* args) {
    const ConvertArgs& parsed = *args;
    const bool converting = command != Command::Probe;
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
    if (parsed.json && parsed.verbose) {
        throw UsageError("give either --json or --verbose, not both: the JSON holds every field");
    }
    if (parsed.dialog && !HasOptionsDialog()) {
        throw UsageError(
            "--dialog needs Windows: the \"Targa Options\" dialog is a Windows dialog; "
            "choose with --depth and --rle instead");
    }
    if (command == Command::Export) CheckExportName(parsed.output);
    if (command == Command::Import) CheckImportName(parsed.output, parsed.toGiven, &args->to);
}

ConvertArgs ParseConvertArgs(std::vector<std::string> args, Command command) {
    ConvertArgs parsed;
    std::vector<std::string> operands;
    ArgScanner scan(std::move(args));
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
    parsed.inputs = ExpandInputs(std::move(operands));
    if (!parsed.filesFrom.empty()) {
        // The names of a list are taken as they are: no wildcards.
        std::vector<std::string> listed = ReadNameList(parsed.filesFrom, parsed.nulSeparated);
        if (listed.empty() && parsed.inputs.empty()) {
            throw Failure("the list " + parsed.filesFrom + " names no files");
        }
        parsed.inputs.insert(parsed.inputs.end(), std::make_move_iterator(listed.begin()),
                             std::make_move_iterator(listed.end()));
    }
    CheckConvertArgs(command, &parsed);
    return parsed;
}

// The inputs as named and as read: standard input ("-") is first copied into a temporary
// file, removed when the command ends. Every other input is read under its own name.
class InputFiles {
public:
    explicit InputFiles(const std::vector<std::string>& inputNames) : names(inputNames) {
        if (std::find(names.begin(), names.end(), "-") == names.end()) return;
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
        stdinPath = spool.TempPath();
    }
    const std::string& Path(size_t index) const {
        return names[index] == "-" ? stdinPath : names[index];
    }

private:
    const std::vector<std::string>& names;
    std::string stdinPath;
    PendingOutput spool;  // never committed: removed with this object
};

// Checks that an input is a file with something in it. Empty when it is; else the
// message, with `*outcome` set.
std::string InputProblem(const std::string& name,
                         const std::string& path,
                         FileStart* start,
                         Outcome* outcome) {
    *outcome = Outcome::Failed;
    // For "-" the path is the temporary copy InputFiles made, so "no such file" or "is a folder"
    // would make no sense to the user.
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
        // The system's error code gives the plainer words; the text from ReadFileStart stands in
        // when there is no code.
        return "tgahost: " + name +
               ": cannot open: " + (start->systemError ? ErrorWords(start->systemError) : error);
    }
    // An empty file was read without trouble but is no image, so it counts as refused, which leads
    // to exit status 3 rather than 1.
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

// The order is kept, since it is the order of the offer: an RGBA image gives "RGBA, RGB". Any
// other kind is called indexed.
std::string KindNames(const std::vector<int32_t>& kinds) {
    std::string text;
    for (int32_t kind : kinds) {
        if (!text.empty()) text += ", ";
        text += kind == kPixelKind_RGBA ? "RGBA" : kind == kPixelKind_RGB ? "RGB" : "indexed";
    }
    return text;
}

std::string DescribePng(const PngInfo& info, const Image& image) {
    std::string text = info.format == "PNG" ? info.colourType : info.format + " " + info.colourType;
    if (info.colourCount > 0) {
        text += " (" + std::to_string(info.colourCount) + " colours" +
                (info.paletteTransparency ? ", with alpha" : "") + ")";
    }
    if (info.colourKey) text += " with a transparent colour";
    if (info.bitDepth == 16 || (info.bitDepth > 8 && info.format != "PNG")) {
        text += " " + std::to_string(info.bitDepth) + "-bit";
    }
    return text + " " + std::to_string(image.width) + "x" + std::to_string(image.height);
}

// An indexed image keeps its layout when its palette has alpha, so the layout alone does not
// answer this.
bool HasAlpha(const Image& image) {
    return image.layout == PixelLayout::Rgba || !image.paletteAlpha.empty();
}

// What the Targa file holds of the image, in words: "8-bit colour-mapped, grey palette,
// lossless", "24-bit, alpha not stored (the plug-in keeps alpha only at 32 bits)".
std::string ExportVerdict(const Image& image, const PngInfo& info, const TargaHeader& written) {
    std::string text = std::to_string(written.pixelBits) + "-bit";
    std::vector<std::string> losses;
    if (written.pixelBits == 8) {
        text += " colour-mapped";
        if (image.layout == PixelLayout::Indexed) {
            text += image.grey ? ", grey palette"
                               : ", the image's palette of " +
                                     std::to_string(image.palette.size()) + " colours";
        } else {
            losses.push_back("colours dithered to the fixed 3-3-2 palette");
        }
    }
    if (written.pixelBits == 16) losses.push_back("colours reduced to 5 bits per channel");
    if (HasAlpha(image) && written.pixelBits != 32) {
        losses.push_back("alpha not stored (the plug-in keeps alpha only at 32 bits)");
    }
    if (info.bitDepth > 8) {
        losses.push_back(std::to_string(info.bitDepth) + "-bit channels reduced to 8");
    }
    return text + ", " + (losses.empty() ? std::string("lossless") : Join(losses));
}

// The output of each input, and for the second and later inputs naming one output (or an
// input naming itself) why it is not written. Decided before the batch runs, in list
// order, so that every -j gives the same answer.
// The output names are worked out again when asked for, not held: a long batch holds each
// input's name once.
struct OutputPlan {
    const ConvertArgs* parsed = nullptr;
    std::string extension;
    bool toStandardOutput = false;           // some output is "-"
    std::map<size_t, std::string> refusals;  // by input; the others may be written
    std::string Output(size_t input) const {
        if (!parsed->output.empty()) return parsed->output;
        const std::string& in = parsed->inputs[input];
        if (in == "-" && parsed->directory.empty()) return "-";
        return OutputPath(in == "-" ? "stdin" : in, "", parsed->directory, extension.c_str());
    }
    const std::string* Refusal(size_t input) const {
        const auto found = refusals.find(input);
        return found == refusals.end() ? nullptr : &found->second;
    }
};

// A key as 64 bits (FNV-1a): the plan holds a few per output, not their text, so that a
// long batch stays small. Two different keys alike in all 64 bits are not to be met.
uint64_t KeyHash(const std::string& key) {
    uint64_t hash = 14695981039346656037ull;
    for (char c : key) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return hash;
}

// Claims every key; false when one was claimed before.
bool Claim(const std::vector<std::string>& keys, std::unordered_set<uint64_t>* claimed) {
    bool fresh = true;
    for (const std::string& key : keys) fresh = claimed->insert(KeyHash(key)).second && fresh;
    return fresh;
}

std::string Collision(const std::string& in, const std::string& out) {
    return "tgahost: " + in + ": not converted: " + out +
           " is the file an earlier input was written to";
}

OutputPlan PlanOutputs(const ConvertArgs& parsed, const char* extension) {
    OutputPlan plan;
    plan.parsed = &parsed;
    plan.extension = extension;
    std::unordered_set<uint64_t> claimed;
    for (size_t i = 0; i < parsed.inputs.size(); ++i) {
        const std::string& in = parsed.inputs[i];
        const std::string out = plan.Output(i);
        if (out == "-") plan.toStandardOutput = true;
        std::string refusal;
        if (out != "-" && in != "-" && SamePath(in, out)) {
            refusal = "tgahost: " + in + ": the output would replace the input";
        } else if (out != "-" && !Claim(FileKeys(out), &claimed)) {
            refusal = Collision(in, out);
        }
        if (!refusal.empty()) plan.refusals[i] = refusal;
    }
    return plan;
}

BatchOptions ResultsWhereTheyFit(BatchOptions batch, const OutputPlan& plan) {
    if (plan.toStandardOutput) {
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
    std::vector<Reason> problems = ImportProblems(header);
    if (ReadWholeFile(path, &file)) {
        const std::string shortfall = DataShortfall(header, file);
        if (!shortfall.empty()) problems.insert(problems.begin(), {"data-ends-early", shortfall});
    }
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
    const std::string out = plan.Output(i);
    *outcome = Outcome::Failed;
    if (const std::string* refusal = plan.Refusal(i)) {
        report.Message(*refusal);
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

// What probe finds of a file that could be opened: the plug-in's probe, the rules its
// header reading applies, the file's length and, with --full, every row read.
Outcome JudgeForProbe(const ConvertArgs& parsed,
                      const std::string& name,
                      const std::string& path,
                      const FileStart& start,
                      const std::vector<uint8_t>& file,
                      CodecHost& codec,
                      ProbeVerdict* v) {
    v->reasons = FileRefusals(start);
    if (!v->reasons.empty()) return Outcome::Refused;
    const VosResult r = codec.Probe(path);
    if (VosFailed(r) && r != kVosResult_False) {
        v->reasons = {{"probe-failed", "probe failed: " + DescribeResult(r)}};
        return Outcome::Failed;
    }
    const TargaHeader header = ParseTargaHeader(start.head.data());
    v->reasons = r == kVosResult_False ? RefusalReasons(start) : ImportProblems(header);
    if (!v->reasons.empty()) {
        v->wayOut = WayOut(header, v->reasons, name);
        return Outcome::Refused;
    }
    const std::string shortfall = RawDataShortfall(header, start.fileBytes);
    if (!shortfall.empty()) {
        v->importWouldFail = true;
        v->reasons = {{"data-ends-early", shortfall}};
        return Outcome::Refused;
    }
    if (parsed.full) {
        Image image;
        ImportReport imported;
        const VosResult read = codec.Import(path, &image, &imported);
        if (VosFailed(read)) {
            v->importWouldFail = true;
            v->reasons = {{"import-failed", ImportFailure(read, path, start)}};
            return Outcome::Refused;
        }
        v->rowsRead = true;
        v->damage = DamageWords(WalkImageData(header, file), header.imageType);
    }
    v->accepted = true;
    return Outcome::Done;
}

// An input problem's words without "tgahost: NAME": "no such file", "empty (0 bytes)".
std::string ProblemWords(const std::string& problem, const std::string& name) {
    std::string words = problem.substr(problem.find(name) + name.size());
    for (const char* lead : {": ", " is "}) {
        if (words.compare(0, std::strlen(lead), lead) == 0) return words.substr(std::strlen(lead));
    }
    return words;
}

// The probe's finding as lines.
void ReportProbe(const ConvertArgs& parsed,
                 const std::string& name,
                 const FileStart& start,
                 const std::vector<uint8_t>& file,
                 const ProbeVerdict& v,
                 FileReport& report) {
    const std::string accepted =
        start.head.size() < kTargaHeaderBytes
            ? std::string()
            : name + ": Targa image, " + DescribeHeader(ParseTargaHeader(start.head.data()));
    if (v.importWouldFail) {
        report.Verdict(accepted + "; import would fail: " + JoinReasons(v.reasons));
    } else if (!v.accepted) {
        report.Verdict(name + ": " + RefusalWords(v.reasons));
        if (!v.wayOut.empty()) report.Verdict("  " + v.wayOut);
    } else {
        report.Result(accepted + (v.rowsRead ? "; every row read" : ""));
        if (!v.damage.empty()) report.Message("tgahost: warning: " + name + ": " + v.damage);
    }
    if (parsed.verbose) {
        for (const std::string& dumped : HeaderDump(file)) report.Result(dumped);
    }
}

// --- import ------------------------------------------------------------------------

// The PNG or Netpbm file that import writes for an image, in `to` ("png", "pam", "ppm",
// "pgm", or "pnm": PGM for grey images, PPM for others).
struct ImportTarget {
    bool netpbm = false;
    NetpbmKind kind = NetpbmKind::Pam;
    const char* name = "PNG";
};

ImportTarget TargetFor(const std::string& to, const Image& image) {
    const bool grey = image.layout == PixelLayout::Indexed && image.grey;
    if (to == "pam") return {true, NetpbmKind::Pam, "PAM"};
    if (to == "ppm" || (to == "pnm" && !grey)) return {true, NetpbmKind::Ppm, "PPM"};
    if (to == "pgm" || to == "pnm") return {true, NetpbmKind::Pgm, "PGM"};
    return {};
}

// True when `map` is the 256 greys, black to white, in order: what export writes for a
// grey image.
bool IsGreyRamp(const std::vector<Rgb8>& map) {
    if (map.size() != 256) return false;
    for (size_t i = 0; i < map.size(); ++i) {
        if (map[i].red != i || map[i].green != i || map[i].blue != i) return false;
    }
    return true;
}

// A colour-mapped file keeps its colour map as the palette (the 256 greys in order: a grey
// image) and a grey file its levels; a pixel the map does not hold (none should) leaves
// the image RGB.
void KeepFileLayout(const TargaHeader& header, const ImportReport& imported, Image* image) {
    const uint8_t type = header.imageType;
    if ((type == 1 || type == 9) && IndexByPalette(imported.colourMap, image) &&
        IsGreyRamp(imported.colourMap)) {
        PaletteToGrey(image);
    }
    if (type == 3 || type == 11) RgbToGrey(image);
}

// "PNG palette of 16 colours", "PGM grey (colours made grey)".
std::string DescribeWritten(const ImportTarget& target, const Image& image) {
    std::string text = std::string(target.name) + " ";
    if (target.netpbm && target.kind != NetpbmKind::Pam) {
        text += target.kind == NetpbmKind::Pgm ? "grey" : "RGB";
    } else if (image.layout == PixelLayout::Indexed) {
        text += image.grey      ? "grey"
                : target.netpbm ? "RGB"
                                : "palette of " + std::to_string(image.palette.size()) + " colours";
    } else {
        text += image.layout == PixelLayout::Rgba ? "RGBA" : "RGB";
    }
    const std::string losses = target.netpbm ? NetpbmLosses(image, target.kind) : "";
    return losses.empty() ? text : text + " (" + losses + ")";
}

// The import's refusal or failure in words, for a result code other than success.
Outcome ReportImportFailure(VosResult r,
                            const std::string& in,
                            const std::string& path,
                            const FileStart& start,
                            const std::string& out,
                            FileReport& report) {
    const TargaHeader header = ParseTargaHeader(start.head.data());
    // A header the probe took but header reading refused is a refusal all the same.
    const std::vector<Reason> refusals =
        r == kVosResult_False ? RefusalReasons(start) : ImportProblems(header);
    if (!refusals.empty()) {
        report.Message("tgahost: " + in + ": " + RefusalWords(refusals));
        const std::string wayOut = WayOut(header, refusals, in);
        if (!wayOut.empty()) report.Message("  " + wayOut);
        return Outcome::Refused;
    }
    report.Message("tgahost: " + in + ": import failed: " + ImportFailure(r, path, start) +
                   KeptNote(out));
    return Outcome::Failed;
}

// The image without its alpha channel.
Image WithoutAlpha(const Image& rgba) {
    Image rgb = rgba;
    rgb.layout = PixelLayout::Rgb;
    rgb.pixels.clear();
    rgb.pixels.reserve(rgba.pixels.size() / 4 * 3);
    for (size_t i = 0; i + 3 < rgba.pixels.size(); i += 4) {
        rgb.pixels.insert(rgb.pixels.end(), &rgba.pixels[i], &rgba.pixels[i] + 3);
    }
    return rgb;
}

// What the file says beside its rows: the alpha its extension area says holds no data
// (left out of the PNG unless --keep-alpha), and damage the rows leave behind. Returns
// the note for the result line; the warning goes to `report`.
std::string AfterImport(const ConvertArgs& parsed,
                        const std::string& in,
                        const std::string& path,
                        const TargaHeader& header,
                        Image* image,
                        FileReport& report) {
    std::vector<uint8_t> file;
    if (!ReadWholeFile(path, &file)) return std::string();
    const std::string damage = DamageWords(WalkImageData(header, file), header.imageType);
    if (!damage.empty()) report.Message("tgahost: warning: " + in + ": " + damage);
    const TargaExtension extension = ReadExtension(file, ReadFooter(file));
    if (image->layout != PixelLayout::Rgba || !AlphaHoldsNoData(extension)) return std::string();
    const std::string type = "attribute type " + std::to_string(extension.attributeType) + ", " +
                             AttributeTypeName(extension.attributeType);
    if (parsed.keepAlpha) {
        return " (alpha kept as --keep-alpha asks, although the extension area says it holds no "
               "alpha: " +
               type + ")";
    }
    *image = WithoutAlpha(*image);
    return " (alpha left out: the extension area says the attribute bits hold no alpha, " + type +
           "; --keep-alpha keeps them)";
}

Outcome ImportOne(const ConvertArgs& parsed,
                  const OutputPlan& plan,
                  const InputFiles& files,
                  size_t i,
                  CodecHost& codec,
                  FileReport& report) {
    const std::string& in = parsed.inputs[i];
    const std::string& path = files.Path(i);
    const std::string out = plan.Output(i);
    FileStart start;
    Outcome outcome;
    const std::string problem = InputProblem(in, path, &start, &outcome);
    if (!problem.empty()) {
        report.Message(problem);
        return outcome;
    }
    if (const char* other = OtherFormatName(start.head)) {
        report.Message("tgahost: " + in + " is a " + other +
                       " file, not a Targa image; 'tgahost export' makes Targa files of it");
        return Outcome::Refused;
    }
    // The output is touched only once the input is known to import: a refusal is said as
    // one whatever the output.
    Image image;
    ImportReport imported;
    const VosResult r = codec.Import(path, &image, &imported);
    if (r != kVosResult_Ok) return ReportImportFailure(r, in, path, start, out, report);
    PendingOutput pending;
    if (!PrepareOutput(parsed, plan, i, &pending, report, &outcome)) return outcome;
    const TargaHeader header = ParseTargaHeader(start.head.data());
    const std::string note = AfterImport(parsed, in, path, header, &image, report);
    KeepFileLayout(header, imported, &image);
    const ImportTarget target = TargetFor(parsed.to, image);
    std::string error;
    std::vector<uint8_t> encoded;
    if (target.netpbm) EncodeNetpbm(image, target.kind, &encoded);
    const bool encodedOk = target.netpbm || EncodePng(image, &encoded, &error, parsed.pngLevel);
    if (!encodedOk || !pending.Write(encoded, &error)) {
        report.Message(WriteFailure(in, out, error, pending));
        return Outcome::Failed;
    }
    if (!Commit(in, out, pending, report)) return Outcome::Failed;
    report.Result(in + " -> " + out + ": " + DescribeHeader(header) + "; " +
                  DescribeWritten(target, image) + note);
    return Outcome::Done;
}

// --- export ------------------------------------------------------------------------

// A non-image input's refusal, in words that say what it is. False when `start` is the
// start of an image file export reads.
bool RefuseExportInput(const std::string& in,
                       const std::string& path,
                       const FileStart& start,
                       CodecHost& codec,
                       FileReport& report) {
    if (SniffImageFormat(start.head.data(), start.head.size()) != ImageFormat::Unknown)
        return false;
    const char* other = OtherFormatName(start.head);
    std::string line = "tgahost: " + in + " is " +
                       (other ? std::string("a ") + other + " file, which export does not read"
                              : std::string("not an image file export reads")) +
                       " (it reads PNG, JPEG, BMP, GIF, TIFF, PBM, PGM, PPM and PAM files)";
    if (!other && codec.Probe(path) == kVosResult_Ok) {
        line = "tgahost: " + in +
               " is a Targa image already; 'tgahost import' makes PNG files of Targa images";
    }
    report.Message(line);
    return true;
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
        report.Message("tgahost: " + in + ": export cancelled" + KeptNote(pending, out));
        return false;
    }
    if (pending.StreamError() != 0) {
        report.Message(WriteFailure(in, out, ErrorWords(pending.StreamError()), pending));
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

// The result line of a written file and, for an image too large to import, a warning.
void ReportExported(const std::string& in,
                    const std::string& out,
                    const Image& image,
                    const PngInfo& info,
                    const ExportReport& exported,
                    const FileStart& written,
                    FileReport& report) {
    const TargaHeader header = ParseTargaHeader(written.head.data());
    report.Result(in + " -> " + out + ": " + DescribePng(info, image) + ", offered as " +
                  KindNames(exported.offered) + " -> " + DescribeHeader(header) + ", " +
                  Bytes(written.fileBytes) + "; " + ExportVerdict(image, info, header));
    if (image.width > kLargestImportSide || image.height > kLargestImportSide) {
        report.Message("tgahost: warning: " + out + " is " + std::to_string(image.width) + "x" +
                       std::to_string(image.height) +
                       " pixels; the plug-in imports at most 8192 in either direction, so "
                       "it cannot read this file back");
    }
}

Outcome ExportOne(const ConvertArgs& parsed,
                  const OutputPlan& plan,
                  const InputFiles& files,
                  size_t i,
                  CodecHost& codec,
                  FileReport& report) {
    const std::string& in = parsed.inputs[i];
    const std::string& path = files.Path(i);
    const std::string out = plan.Output(i);
    FileStart start;
    Outcome outcome;
    const std::string problem = InputProblem(in, path, &start, &outcome);
    if (!problem.empty()) {
        report.Message(problem);
        return outcome;
    }
    if (RefuseExportInput(in, path, start, codec, report)) return Outcome::Refused;
    Image image;
    PngInfo info;
    std::string error;
    if (!ReadImage(path, &image, &info, &error)) {
        report.Message("tgahost: " + in + ": " + error);
        return Outcome::Failed;
    }
    PendingOutput pending;
    if (!PrepareOutput(parsed, plan, i, &pending, report, &outcome)) return outcome;
    ExportReport exported;
    FileStart written;
    if (!ExportInto(in, out, image, parsed.exportOptions, codec, pending, report, &exported,
                    &written) ||
        !Commit(in, out, pending, report)) {
        return Outcome::Failed;
    }
    ReportExported(in, out, image, info, exported, written, report);
    return Outcome::Done;
}

// True unless the file is sure to be offered as a palette at 8 bits: 8-bit exports of
// images without one draw on the plug-in's one dither noise sequence, so they run in list
// order on one thread and every -j gives the same bytes. Read from the first bytes: PNG's
// colour type (grey or palette, no grey tRNS chunk before the image data), GIF, and the
// grey Netpbm kinds.
bool MayBeDithered(const std::string& path) {
    std::vector<uint8_t> head(4096);
    std::FILE* file = OpenFile(path, "rb");
    if (!file) return true;
    head.resize(std::fread(head.data(), 1, head.size(), file));
    std::fclose(file);
    const std::string text(head.begin(), head.end());
    switch (SniffImageFormat(head.data(), head.size())) {
        case ImageFormat::Png: {
            if (head.size() < 26) return true;
            if (head[25] == 3) return false;
            const size_t data = text.find("IDAT");
            return head[25] != 0 || text.substr(0, data).find("tRNS") != std::string::npos;
        }
        case ImageFormat::Gif:
            return false;
        case ImageFormat::Netpbm:
            return head[1] != '1' && head[1] != '2' && head[1] != '4' && head[1] != '5';
        default:
            return true;
    }
}

// The depth and compression of the whole batch, chosen in one dialog opened where the
// export would go: the command line's depth, or else the deepest automatic choice among
// the inputs (so that Enter loses no alpha and no colour). False, said, when the dialog
// is cancelled or cannot run.
bool ChooseInDialog(const InputFiles& files, ConvertArgs* parsed) {
    ExportOptions start = parsed->exportOptions;
    if (start.depth == 0) {
        start.depth = 8;
        for (size_t i = 0; i < parsed->inputs.size(); ++i) {
            Image image;
            PngInfo info;
            std::string error;
            if (ReadImage(files.Path(i), &image, &info, &error)) {
                start.depth = std::max(start.depth, CodecHost::AutomaticDepth(image));
            } else {
                start.depth = std::max(start.depth, 24);
            }
        }
    }
    const std::unique_ptr<CodecHost> codec = OpenPlugin(parsed->batch.plugin);
    if (!codec) return false;
    const VosResult r = codec->RunOptionsDialog(start, &parsed->exportOptions);
    if (r == kVosErr_Cancelled) {
        PrintLine(stderr, "tgahost: export cancelled in the dialog; nothing was written");
        return false;
    }
    if (VosFailed(r)) {
        PrintLine(stderr, "tgahost: the options dialog failed: " + DescribeResult(r));
        return false;
    }
    return true;
}

}  // namespace

int ProbeCommand(std::vector<std::string> args) {
    if (WantsHelp(args, kProbeHelp)) return kExitOk;
    const ConvertArgs parsed = ParseConvertArgs(std::move(args), Command::Probe);
    const InputFiles files(parsed.inputs);
    std::vector<std::string> objects(parsed.inputs.size());
    BatchOptions batch = parsed.batch;
    batch.quiet = batch.quiet || parsed.json;

    const int status = RunBatch(
        parsed.inputs, "accepted", batch, nullptr,
        [&](size_t i, CodecHost& codec, FileReport& report) {
            const std::string& name = parsed.inputs[i];
            const std::string& path = files.Path(i);
            FileStart start;
            Outcome outcome;
            ProbeVerdict verdict;
            std::vector<uint8_t> file;
            const std::string problem = InputProblem(name, path, &start, &outcome);
            if (!problem.empty()) {
                report.Message(problem);
                verdict.reasons = {{outcome == Outcome::Refused ? "empty" : "unreadable",
                                    ProblemWords(problem, name)}};
            } else {
                const bool whole = parsed.json || parsed.full || parsed.verbose;
                if (whole && !ReadWholeFile(path, &file)) throw Failure("cannot read the file");
                outcome = JudgeForProbe(parsed, name, path, start, file, codec, &verdict);
                if (outcome == Outcome::Failed) {
                    report.Message("tgahost: " + name + ": " + JoinReasons(verdict.reasons));
                } else if (!parsed.json) {
                    ReportProbe(parsed, name, start, file, verdict, report);
                }
            }
            if (parsed.json) objects[i] = ProbeJson(name, file, verdict);
            return outcome;
        });
    if (parsed.json) {
        std::string array = "[\n";
        for (size_t i = 0; i < objects.size(); ++i) {
            array += "  " + objects[i] + (i + 1 < objects.size() ? ",\n" : "\n");
        }
        std::fputs((array + "]\n").c_str(), stdout);
    }
    return status;
}

int ImportCommand(std::vector<std::string> args) {
    if (WantsHelp(args, kImportHelp)) return kExitOk;
    const ConvertArgs parsed = ParseConvertArgs(std::move(args), Command::Import);
    // The folder first: the plan knows outputs by their folder's identity.
    EnsureDirectory(parsed.directory);
    const OutputPlan plan = PlanOutputs(parsed, ("." + parsed.to).c_str());
    const InputFiles files(parsed.inputs);
    return RunBatch(parsed.inputs, "imported", ResultsWhereTheyFit(parsed.batch, plan), nullptr,
                    [&](size_t i, CodecHost& codec, FileReport& report) {
                        return ImportOne(parsed, plan, files, i, codec, report);
                    });
}

int ExportCommand(std::vector<std::string> args) {
    if (WantsHelp(args, kExportHelp)) return kExitOk;
    ConvertArgs parsed = ParseConvertArgs(std::move(args), Command::Export);
    // The folder first: the plan knows outputs by their folder's identity.
    EnsureDirectory(parsed.directory);
    const OutputPlan plan = PlanOutputs(parsed, ".tga");
    const InputFiles files(parsed.inputs);
    if (parsed.dialog && !ChooseInDialog(files, &parsed)) return kExitFailed;
    const auto dithered = [&](size_t i) {
        return parsed.exportOptions.depth == 8 && MayBeDithered(files.Path(i));
    };
    return RunBatch(parsed.inputs, "exported", ResultsWhereTheyFit(parsed.batch, plan), dithered,
                    [&](size_t i, CodecHost& codec, FileReport& report) {
                        return ExportOne(parsed, plan, files, i, codec, report);
                    });
}

}  // namespace tgahost
