// tgahost: converts images between PNG and Targa through the Targa plug-in module, using
// only the module's exported entry points and interfaces, as any host application would.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "tgahost/cli.h"
#include "tgahost/output_file.h"
#include "tgahost/platform.h"

namespace {

const char kMainHelp[] =
    "Usage: tgahost COMMAND [ARGUMENTS]\n"
    "\n"
    "Converts images between PNG and Targa (TGA) through the Targa import/export\n"
    "plug-in, the way a host application uses it.\n"
    "\n"
    "Commands:\n"
    "  info                       the plug-in's class, interfaces and registry entries\n"
    "  probe FILE...              does the plug-in import these files, and if not, why\n"
    "  import IN.tga... [-o OUT.png | -d DIR]\n"
    "                             Targa to PNG\n"
    "  export IN.png... [-o OUT.tga | -d DIR] [--depth auto|8|16|24|32] [--rle]\n"
    "                             PNG to Targa\n"
    "  demo [SAMPLE.png] [-d DIR] a sample exported at every depth and imported back\n"
    "  help [COMMAND]             this text, or a command's own (also COMMAND --help)\n"
    "  --version                  the versions of tgahost and of the plug-in\n"
    "\n"
    "import and export replace an existing output only with a complete file (-n keeps\n"
    "existing ones), run a batch on one thread per processor (-j N for another number),\n"
    "and take '-' for standard input and -o - for standard output. --quiet prints only\n"
    "refusals, failures and warnings.\n"
    "\n"
    "The plug-in is looked for beside tgahost, then in ../lib; --plugin PATH or the\n"
    "environment variable TGAHOST_PLUGIN name another.\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 wrong command line, 3 an input refused\n"
    "(a file the plug-in does not read, or not an image file export reads).\n";

const char kHelpHelp[] =
    "Usage: tgahost help [COMMAND]\n"
    "\n"
    "Prints what tgahost does and its commands, or, with COMMAND, that command's own\n"
    "help (the same as tgahost COMMAND --help). Commands: info, probe, import, export,\n"
    "demo, help.\n";

const char kVersionHelp[] =
    "Usage: tgahost --version [--plugin PATH]\n"
    "\n"
    "Prints tgahost's version, and the plug-in's file and the version its class table\n"
    "gives (DllGetClassInfo). Exit status 1 when the plug-in cannot be loaded.\n";

int HelpCommand(std::vector<std::string> args);

int VersionCommand(std::vector<std::string> args) {
    std::string plugin;
    tgahost::ArgScanner scan(args);
    while (!scan.Done()) {
        if (!scan.AtOption()) throw tgahost::UsageError("--version takes no files");
        const std::string name = scan.OptionName();
        if (name == "-h" || name == "--help") {
            std::fputs(kVersionHelp, stdout);
            return tgahost::kExitOk;
        }
        if (name != "--plugin") throw tgahost::UsageError("unknown option " + name);
        plugin = scan.TakeValue();
    }
    std::printf("tgahost %s\n", tgahost::kTgahostVersion);
    std::fflush(stdout);
    return tgahost::PrintPluginVersion(plugin);
}

struct Command {
    const char* name;
    int (*run)(std::vector<std::string> args);
};

const Command kCommands[] = {
    {"info", tgahost::InfoCommand},     {"probe", tgahost::ProbeCommand},
    {"import", tgahost::ImportCommand}, {"export", tgahost::ExportCommand},
    {"demo", tgahost::DemoCommand},     {"help", HelpCommand},
    {"--version", VersionCommand},
};

const Command* FindCommand(const std::string& name) {
    for (const Command& c : kCommands) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

int HelpCommand(std::vector<std::string> args) {
    if (args.empty()) {
        std::fputs(kMainHelp, stdout);
        return tgahost::kExitOk;
    }
    if (args[0] == "-h" || args[0] == "--help" || args[0] == "help") {
        std::fputs(kHelpHelp, stdout);
        return tgahost::kExitOk;
    }
    if (args.size() > 1) throw tgahost::UsageError("help takes one command");
    const Command* command = FindCommand(args[0]);
    if (!command) throw tgahost::UsageError("no command named '" + args[0] + "'");
    return command->run({"--help"});
}

// Takes the command line by value: the command's arguments are the same strings, moved
// down over the command's name, so that a long list of inputs is held once.
int Run(std::vector<std::string> args) {
    if (args.empty()) {
        std::fputs(kMainHelp, stderr);
        return tgahost::kExitUsage;
    }
    const std::string& first = args[0];
    if (first == "-h" || first == "--help") {
        std::fputs(kMainHelp, stdout);
        return tgahost::kExitOk;
    }
    const Command* command = FindCommand(first);
    if (!command) throw tgahost::UsageError("no command named '" + first + "'");
    args.erase(args.begin());
    return command->run(std::move(args));
}

// Runs the command; every way it can fail ends in a line saying why.
int RunAndReport(std::vector<std::string> args) {
    const std::string first = args.empty() ? std::string() : args[0];
    try {
        return Run(std::move(args));
    } catch (const tgahost::UsageError& e) {
        tgahost::PrintLine(stderr, std::string("tgahost: ") + e.what());
        const std::string command =
            first.empty() || !FindCommand(first) || first == "--version" ? "" : first + " ";
        tgahost::PrintLine(stderr, "Try 'tgahost " + command + "--help'.");
        return tgahost::kExitUsage;
    } catch (const std::bad_alloc&) {
        tgahost::PrintLine(stderr, "tgahost: out of memory");
    } catch (const std::exception& e) {
        tgahost::PrintLine(stderr, std::string("tgahost: ") + e.what());
    } catch (...) {
        tgahost::PrintLine(stderr, "tgahost: stopped by an unexpected error");
    }
    return tgahost::kExitFailed;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
    tgahost::PrepareProcess(tgahost::CleanUpAndExit);
    std::vector<std::string> args;
    try {
        args = tgahost::CommandLineArguments(argc, argv);
    } catch (const std::exception& e) {
        tgahost::PrintLine(stderr,
                           std::string("tgahost: cannot read the command line: ") + e.what());
        return tgahost::kExitFailed;
    }
    const int status = RunAndReport(std::move(args));
    tgahost::RemoveTemporaryFolder();
    return status;
}
