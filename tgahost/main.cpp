// tgahost: converts images between PNG and Targa through the Targa plug-in module, using
// only the module's exported entry points and interfaces, as any host application would.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tgahost/cli.h"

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
    "\n"
    "The plug-in is looked for beside tgahost, then in ../lib; --plugin PATH or the\n"
    "environment variable TGAHOST_PLUGIN name another.\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 wrong command line, 3 an input refused\n"
    "(not a Targa image the plug-in imports, or not a PNG file).\n";

struct Command {
    const char* name;
    int (*run)(const std::vector<std::string>& args);
};

const Command kCommands[] = {
    {"info", tgahost::InfoCommand},     {"probe", tgahost::ProbeCommand},
    {"import", tgahost::ImportCommand}, {"export", tgahost::ExportCommand},
    {"demo", tgahost::DemoCommand},
};

const Command* FindCommand(const std::string& name) {
    for (const Command& c : kCommands) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

int Run(const std::vector<std::string>& args) {
    if (args.empty()) {
        std::fputs(kMainHelp, stderr);
        return tgahost::kExitUsage;
    }
    const std::string& first = args[0];
    if (first == "-h" || first == "--help") {
        std::fputs(kMainHelp, stdout);
        return tgahost::kExitOk;
    }
    if (first == "help") {
        if (args.size() == 1) {
            std::fputs(kMainHelp, stdout);
            return tgahost::kExitOk;
        }
        const Command* command = FindCommand(args[1]);
        if (!command) throw tgahost::UsageError("no command named '" + args[1] + "'");
        return command->run({"--help"});
    }
    const Command* command = FindCommand(first);
    if (!command) throw tgahost::UsageError("no command named '" + first + "'");
    return command->run(std::vector<std::string>(args.begin() + 1, args.end()));
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        return Run(args);
    } catch (const tgahost::UsageError& e) {
        tgahost::PrintLine(stderr, std::string("tgahost: ") + e.what());
        const std::string command = args.empty() || !FindCommand(args[0]) ? "" : args[0] + " ";
        tgahost::PrintLine(stderr, "Try 'tgahost " + command + "--help'.");
        return tgahost::kExitUsage;
    } catch (const tgahost::Failure& e) {
        tgahost::PrintLine(stderr, std::string("tgahost: ") + e.what());
        return tgahost::kExitFailed;
    } catch (const std::exception& e) {
        tgahost::PrintLine(stderr, std::string("tgahost: ") + e.what());
        return tgahost::kExitFailed;
    }
}
