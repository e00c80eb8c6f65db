// Argument scanning, plug-in location, output naming and the batch runner.
#include "tgahost/cli.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "tgahost/platform.h"

namespace tgahost {

namespace fs = std::filesystem;

namespace {

// The progress line currently drawn on stderr (a terminal), so it can be cleared before
// anything else is printed.
struct ProgressLine {
    bool drawn = false;
    size_t width = 0;
};
ProgressLine progress;

void ClearProgress() {
    if (!progress.drawn) return;
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(progress.width), "");
    std::fflush(stderr);
    progress.drawn = false;
}

void DrawProgress(size_t done, size_t total, const std::string& name) {
    std::string line = "[" + std::to_string(done) + "/" + std::to_string(total) + "] " + name;
    if (line.size() > 78) line = line.substr(0, 75) + "...";
    ClearProgress();
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    progress.drawn = true;
    progress.width = line.size();
}

bool IsFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

}  // namespace

bool ArgScanner::AtOption() {
    if (Done() || optionsEnded) return false;
    const std::string& a = args[index];
    if (a == "--") {
        optionsEnded = true;
        ++index;
        return false;
    }
    return a.size() > 1 && a[0] == '-';
}

std::string ArgScanner::OptionName() const {
    const std::string& a = args[index];
    const size_t equals = a.find('=');
    if (a.compare(0, 2, "--") == 0 && equals != std::string::npos) return a.substr(0, equals);
    return a;
}

void ArgScanner::SkipFlag() {
    const std::string& a = args[index];
    if (a.compare(0, 2, "--") == 0 && a.find('=') != std::string::npos) {
        throw UsageError("option " + OptionName() + " takes no value");
    }
    ++index;
}

std::string ArgScanner::TakeValue() {
    const std::string a = args[index++];
    const size_t equals = a.find('=');
    if (a.compare(0, 2, "--") == 0 && equals != std::string::npos) return a.substr(equals + 1);
    if (Done()) throw UsageError("option " + a + " needs a value");
    return args[index++];
}

std::string FindPlugin(const std::string& explicitPath, std::vector<std::string>* tried) {
    if (!explicitPath.empty()) return explicitPath;
    if (const char* fromEnvironment = std::getenv("TGAHOST_PLUGIN")) {
        if (*fromEnvironment) return fromEnvironment;
    }
    const std::string self = ExecutablePath();
    if (self.empty()) return std::string();
    const fs::path here = fs::path(self).parent_path();
    const fs::path candidates[] = {here / PluginFileName(),
                                   here.parent_path() / "lib" / PluginFileName()};
    for (const fs::path& candidate : candidates) {
        tried->push_back(candidate.string());
        if (IsFile(candidate)) return candidate.string();
    }
    return std::string();
}

std::unique_ptr<CodecHost> OpenPlugin(const std::string& explicitPath) {
    std::vector<std::string> tried;
    const std::string path = FindPlugin(explicitPath, &tried);
    if (path.empty()) {
        std::string places;
        for (const std::string& t : tried) places += "\n  " + t;
        PrintLine(stderr, "tgahost: cannot find the plug-in " + std::string(PluginFileName()) +
                              "; looked in:" + places +
                              "\nGive its path with --plugin PATH or TGAHOST_PLUGIN.");
        return nullptr;
    }
    auto codec = std::make_unique<CodecHost>(path);
    if (!codec->Loaded()) {
        PrintLine(stderr, "tgahost: cannot load the plug-in " + path + ": " + codec->LoadError());
        return nullptr;
    }
    return codec;
}

void PrintLine(std::FILE* stream, const std::string& line) {
    ClearProgress();
    std::fprintf(stream, "%s\n", line.c_str());
    std::fflush(stream);
}

int RunBatch(const std::vector<std::string>& inputs,
             const char* pastTense,
             const std::function<Outcome(const std::string&)>& step) {
    const bool several = inputs.size() > 1;
    const bool showProgress = several && IsTerminal(stderr);
    size_t done = 0, refused = 0, failed = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (showProgress) DrawProgress(i + 1, inputs.size(), inputs[i]);
        switch (step(inputs[i])) {
            case Outcome::Done:
                ++done;
                break;
            case Outcome::Refused:
                ++refused;
                break;
            case Outcome::Failed:
                ++failed;
                break;
        }
    }
    ClearProgress();
    if (several) {
        std::string summary =
            std::to_string(done) + " of " + std::to_string(inputs.size()) + " files " + pastTense;
        if (refused) summary += ", " + std::to_string(refused) + " refused";
        if (failed) summary += ", " + std::to_string(failed) + " failed";
        PrintLine(stdout, summary + ".");
    }
    if (failed) return kExitFailed;
    if (refused) return kExitRefused;
    return kExitOk;
}

std::string OutputPath(const std::string& input,
                       const std::string& outputOption,
                       const std::string& directory,
                       const char* extension) {
    if (!outputOption.empty()) return outputOption;
    fs::path name = fs::path(input).filename();
    name.replace_extension(extension);
    const fs::path where = directory.empty() ? fs::path(input).parent_path() : fs::path(directory);
    return (where / name).string();
}

void EnsureDirectory(const std::string& directory) {
    if (directory.empty()) return;
    std::error_code error;
    if (fs::is_directory(directory, error)) return;
    fs::create_directories(directory, error);
    if (error) throw Failure("cannot create the folder " + directory + ": " + error.message());
}

std::string Bytes(unsigned long long count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

}  // namespace tgahost
