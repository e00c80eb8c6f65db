// Command-line plumbing shared by tgahost's subcommands: argument scanning, usage errors,
// exit statuses, the plug-in's location, and the batch runner with its progress line.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tgahost/codec_host.h"

namespace tgahost {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;   // a file could not be converted, or tgahost failed
inline constexpr int kExitUsage = 2;    // the command line is wrong
inline constexpr int kExitRefused = 3;  // an input is not something the plug-in takes

// Thrown for a wrong command line; main prints it with a hint and exits 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Thrown for a failure that ends the whole command; main prints it and exits 1.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Walks the arguments of one subcommand: options (with "--name value", "--name=value",
// "-x value" or "-xvalue", and flags bundled as "-qn") and operands, "--" ending the options.
class ArgScanner {
public:
    explicit ArgScanner(std::vector<std::string> arguments) : args(std::move(arguments)) {}

    bool Done() const { return index >= args.size(); }
    // True when the next argument is an option (and not "-" or after "--").
    bool AtOption();
    // The option's name ("--depth" for "--depth=8").
    std::string OptionName() const;
    // Consumes the option; for one taking a value, the value too.
    void SkipFlag();
    std::string TakeValue();
    // Moves the operand out: the scanner never looks back at it.
    std::string TakeOperand() { return std::move(args[index++]); }

private:
    std::vector<std::string> args;
    size_t index = 0;
    bool optionsEnded = false;
};

// Where the plug-in is: `explicitPath` when given, else $TGAHOST_PLUGIN, else beside the
// executable, else in ../lib beside it. Empty, with the places looked in, when absent.
std::string FindPlugin(const std::string& explicitPath, std::vector<std::string>* triedPaths);
// Loads the plug-in for a subcommand; prints why and returns null when it fails.
std::unique_ptr<CodecHost> OpenPlugin(const std::string& explicitPath);
// The same without printing: null with the reason in `error`.
std::unique_ptr<CodecHost> LoadPlugin(const std::string& explicitPath, std::string* error);

enum class Outcome { Done, Skipped, Refused, Failed };

// What one file's conversion has to say, held until the lines of the files before it are
// out, so that a batch on several threads prints exactly what it prints on one.
class FileReport {
public:
    // A result line: standard output, or standard error when the output data goes to
    // standard output; nothing with --quiet.
    void Result(std::string line) { lines.push_back({true, false, std::move(line)}); }
    // A result line that --quiet prints too: probe's refusals, which are what it asks about.
    void Verdict(std::string line) { lines.push_back({true, true, std::move(line)}); }
    // A message for the user (refusals, failures, warnings): standard error, always.
    void Message(std::string line) { lines.push_back({false, true, std::move(line)}); }

private:
    friend class BatchPrinter;
    struct Line {
        bool result;
        bool evenQuiet;
        std::string text;
    };
    std::vector<Line> lines;
};

// How a batch runs: the plug-in, the number of threads, where result lines go.
struct BatchOptions {
    std::string plugin;
    unsigned jobs = 0;  // 0: one per processor
    bool quiet = false;
    bool resultsOnStderr = false;  // the output data itself goes to standard output
};

// Converts one input of a batch on a thread's own plug-in host.
using BatchStep = std::function<Outcome(size_t index, CodecHost& codec, FileReport& report)>;

// Runs `step` for every input on up to `options.jobs` threads, each with its own loaded
// plug-in host; the inputs `serial` picks run one after another in list order on one of
// them (the plug-in's dither noise is one sequence for the whole module, so dithered
// exports give the same bytes only in the same order). Lines come out in list order, with
// a progress line of finished files on a terminal, then a summary. Returns the exit
// status: 0 when every input was done or skipped, 1 when any failed, else 3 when any was
// refused; 1 when the plug-in cannot be loaded.
int RunBatch(const std::vector<std::string>& inputs,
             const char* pastTense,
             const BatchOptions& options,
             const std::function<bool(size_t index)>& serial,
             const BatchStep& step);

// Prints a line to stdout or stderr, clearing a progress line first.
void PrintLine(std::FILE* stream, const std::string& line);

// Parses the value of -j/--jobs: a whole number from 1 up.
unsigned ParseJobs(const std::string& text);

// Output path for `input`: `outputOption` when given, else the input's name with
// `extension` in `directory` (or beside the input).
std::string OutputPath(const std::string& input,
                       const std::string& outputOption,
                       const std::string& directory,
                       const char* extension);
// Creates `directory` when it does not exist; a Failure when it cannot be.
void EnsureDirectory(const std::string& directory);
// The input operands with the wildcards the shell left expanded (Windows); a Failure
// ("no file matches *.png") for a pattern that matches nothing.
std::vector<std::string> ExpandInputs(std::vector<std::string> operands);
// The names in the list file `source` ("-": standard input), one per line or, with
// `nulSeparated`, ended by NUL bytes (as find -print0 writes them); empty names skipped.
std::vector<std::string> ReadNameList(const std::string& source, bool nulSeparated);

// Human byte counts: "1234 bytes".
std::string Bytes(unsigned long long count);

// The subcommands. Each takes the arguments after its name and returns the exit status.
int InfoCommand(std::vector<std::string> args);
int ProbeCommand(std::vector<std::string> args);
int ImportCommand(std::vector<std::string> args);
int ExportCommand(std::vector<std::string> args);
int DemoCommand(std::vector<std::string> args);

// tgahost's own version.
extern const char kTgahostVersion[];
// Prints the plug-in's path and the version its class table gives; the exit status.
int PrintPluginVersion(const std::string& explicitPath);

}  // namespace tgahost
