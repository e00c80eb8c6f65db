// Command-line plumbing shared by tgahost's subcommands: argument scanning, usage errors,
// exit statuses, the plug-in's location, and the batch runner with its progress line.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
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

// Walks the arguments of one subcommand: options (with "--name value", "--name=value" or
// "-x value") and operands, "--" ending the options.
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
    std::string TakeOperand() { return args[index++]; }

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

enum class Outcome { Done, Refused, Failed };

// Runs `step` for each input, with a progress line on a terminal when there are several,
// and a summary after them. `step` prints its own result line. Returns the exit status:
// 0 when every input was done, 1 when any failed, else 3 when any was refused.
int RunBatch(const std::vector<std::string>& inputs,
             const char* pastTense,
             const std::function<Outcome(const std::string& input)>& step);

// Prints a line to stdout or stderr, clearing a progress line first.
void PrintLine(std::FILE* stream, const std::string& line);

// Output path for `input`: `outputOption` when given, else the input's name with
// `extension` in `directory` (or beside the input).
std::string OutputPath(const std::string& input,
                       const std::string& outputOption,
                       const std::string& directory,
                       const char* extension);
// Creates `directory` when it does not exist; a Failure when it cannot be.
void EnsureDirectory(const std::string& directory);

// Human byte counts: "1234 bytes".
std::string Bytes(unsigned long long count);

// The subcommands. Each takes the arguments after its name and returns the exit status.
int InfoCommand(const std::vector<std::string>& args);
int ProbeCommand(const std::vector<std::string>& args);
int ImportCommand(const std::vector<std::string>& args);
int ExportCommand(const std::vector<std::string>& args);
int DemoCommand(const std::vector<std::string>& args);

}  // namespace tgahost
