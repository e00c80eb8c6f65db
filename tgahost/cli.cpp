// Argument scanning, plug-in location, output naming and the batch runner.
#include "tgahost/cli.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "tgahost/output_file.h"
#include "tgahost/platform.h"

namespace tgahost {

namespace fs = std::filesystem;

namespace {

// The progress line currently drawn on stderr (a terminal), so it can be cleared before
// anything else is printed.
struct ProgressLine {
    // Set by DrawProgress and reset by ClearProgress, which does nothing while this is false.
    bool drawn = false;
    // Length in bytes of the text last drawn, after shortening; ClearProgress blanks that many
    // columns.
    size_t width = 0;
};
// Has no lock. While RunBatch's workers run, the printing thread is the one that draws and clears
// it, so a step hands its lines to its FileReport instead of calling PrintLine.
ProgressLine progress;

void ClearProgress() {
    if (!progress.drawn) return;
    WriteText(stderr, "\r" + std::string(progress.width, ' ') + "\r");
    progress.drawn = false;
}

void DrawProgress(size_t done, size_t total, const std::string& name) {
    std::string line = "[" + std::to_string(done) + "/" + std::to_string(total) + "] " + name;
    if (line.size() > 78) line = line.substr(0, 75) + "...";
    ClearProgress();
    WriteText(stderr, "\r" + line);
    progress.drawn = true;
    progress.width = line.size();
}

bool IsFile(const std::string& path) {
    return KindOfPath(path) == PathKind::File;
}

}  // namespace

// Not a pure test: on "--" it steps past that argument and ends the options. After a false result
// the caller must ask Done() again before TakeOperand, because "--" may have been the last
// argument.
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

// Needs an argument at `index`, so call it after AtOption returned true. A short name is its first
// two characters, whatever follows them.
std::string ArgScanner::OptionName() const {
    const std::string& a = args[index];
    const size_t equals = a.find('=');
    if (a.compare(0, 2, "--") == 0) return equals != std::string::npos ? a.substr(0, equals) : a;
    return a.substr(0, 2);  // "-j4" is -j with the value 4
}

void ArgScanner::SkipFlag() {
    std::string& a = args[index];
    if (a.compare(0, 2, "--") != 0) {
        // "-qn" is -q then -n: the letters after a flag are the next options.
        if (a.size() > 2) {
            a.erase(1, 1);
        } else {
            ++index;
        }
        return;
    }
    if (a.find('=') != std::string::npos) {
        throw UsageError("option " + OptionName() + " takes no value");
    }
    ++index;
}

// An attached value wins: "--depth=8" gives "8", "-j4" gives "4", and "--dir=" gives an empty
// string without touching the next argument. Otherwise the next argument is taken even when it
// starts with a dash, which is what lets "-o -" work.
std::string ArgScanner::TakeValue() {
    const std::string a = args[index++];
    const size_t equals = a.find('=');
    if (a.compare(0, 2, "--") == 0) {
        if (equals != std::string::npos) return a.substr(equals + 1);
    } else if (a.size() > 2) {
        return a.substr(2);
    }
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
    const fs::path here = fs::u8path(self).parent_path();
    const fs::path candidates[] = {here / PluginFileName(),
                                   here.parent_path() / "lib" / PluginFileName()};
    for (const fs::path& candidate : candidates) {
        tried->push_back(candidate.u8string());
        if (IsFile(tried->back())) return tried->back();
    }
    return std::string();
}

namespace {

// Removes every "PATH: " and "cannot load PATH: " the loader put before its reason, so
// the path is said once.
std::string WithoutPath(std::string text, const std::string& path) {
    // For the path p.so, "cannot load p.so: p.so: bad format" loses the longer prefix first and
    // then the shorter one, leaving "bad format".
    for (const std::string& prefix : {"cannot load " + path + ": ", path + ": "}) {
        while (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
    }
    return text;
}

}  // namespace

// Each null return sets `error`; on success it is left alone.
std::unique_ptr<CodecHost> LoadPlugin(const std::string& explicitPath, std::string* error) {
    std::vector<std::string> tried;
    const std::string path = FindPlugin(explicitPath, &tried);
    if (path.empty()) {
        std::string places;
        for (const std::string& t : tried) places += "\n  " + t;
        *error = "cannot find the plug-in " + std::string(PluginFileName()) +
                 "; looked in:" + places + "\nGive its path with --plugin PATH or TGAHOST_PLUGIN.";
        return nullptr;
    }
    // Tested before the loader runs, so that a mistyped path or a folder gets a plain reason.
    switch (KindOfPath(path)) {
        case PathKind::Missing:
            *error = "cannot load the plug-in " + path + ": no such file";
            return nullptr;
        case PathKind::Directory:
            *error = "cannot load the plug-in " + path + ": it is a folder";
            return nullptr;
        default:
            break;
    }
    auto codec = std::make_unique<CodecHost>(path);
    if (!codec->Loaded()) {
        *error = "cannot load the plug-in " + path + ": " + WithoutPath(codec->LoadError(), path);
        return nullptr;
    }
    return codec;
}

std::unique_ptr<CodecHost> OpenPlugin(const std::string& explicitPath) {
    std::string error;
    std::unique_ptr<CodecHost> codec = LoadPlugin(explicitPath, &error);
    if (!codec) PrintLine(stderr, "tgahost: " + error);
    return codec;
}

void PrintLine(std::FILE* stream, const std::string& line) {
    ClearProgress();
    WriteOrExit(stream, line + "\n");
}

unsigned ParseJobs(const std::string& text) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    // strtoul accepts a minus sign and wraps the number, hence the test for '-'. "4x" fails
    // because `end` stops at the x, and a number too large for unsigned long comes back as its
    // maximum, which is over 1024.
    if (text.empty() || *end != '\0' || text[0] == '-' || value < 1 || value > 1024) {
        throw UsageError("-j takes a number of threads from 1 to 1024, not '" + text + "'");
    }
    return static_cast<unsigned>(value);
}

// Prints each file's lines once the files before it are printed, and counts outcomes.
class BatchPrinter {
public:
    BatchPrinter(const std::vector<std::string>& names, const BatchOptions& batchOptions)
        : inputs(names),
          options(batchOptions),
          reports(names.size()),
          outcomes(names.size()),
          finished(names.size(), false),
          showProgress(names.size() > 1 && !batchOptions.quiet && IsTerminal(stderr)) {}

    // Called by a worker when file `index` is finished.
    void Finish(size_t index, Outcome outcome, FileReport report) {
        // Needed even though each worker has its own index: vector<bool> packs neighbouring flags
        // together, and PrintAll reads the counters.
        std::lock_guard<std::mutex> lock(mutex);
        reports[index] = std::move(report);
        outcomes[index] = outcome;
        finished[index] = true;
        ++finishedCount;
        lastFinished = index;
        // PrintAll is the one waiter, so waking one thread is enough.
        changed.notify_one();
    }

    // Called by the main thread: prints as files finish, until all have.
    void PrintAll() {
        std::unique_lock<std::mutex> lock(mutex);
        while (printed < inputs.size()) {
            // Wakes for any newly finished file, not just the next to print, so that the progress
            // line moves. If files 2, 0 and 1 of three finish in that order, the first wake prints
            // no file, the second prints 0, and the third prints 1 and 2.
            changed.wait(lock, [&] { return finishedCount > shownCount; });
            shownCount = finishedCount;
            while (printed < inputs.size() && finished[printed]) Print(printed++);
            if (showProgress) DrawProgress(finishedCount, inputs.size(), inputs[lastFinished]);
        }
        ClearProgress();
    }

    // Takes no lock, so call it after the workers are joined, as RunBatch does.
    size_t Count(Outcome outcome) const {
        size_t count = 0;
        for (Outcome o : outcomes) count += o == outcome;
        return count;
    }

private:
    void Print(size_t index) {
        for (const FileReport::Line& line : reports[index].lines) {
            if (options.quiet && !line.evenQuiet) continue;
            PrintLine(line.result && !options.resultsOnStderr ? stdout : stderr, line.text);
        }
        reports[index] = FileReport();  // frees the lines: a batch keeps none it printed
    }

    const std::vector<std::string>& inputs;
    const BatchOptions& options;
    std::vector<FileReport> reports;
    std::vector<Outcome> outcomes;
    std::vector<bool> finished;
    const bool showProgress;
    std::mutex mutex;
    std::condition_variable changed;
    size_t finishedCount = 0;
    // The value of finishedCount at the last wake; a larger finishedCount means there is news.
    size_t shownCount = 0;
    // Index of the first file whose lines are not out yet.
    size_t printed = 0;
    size_t lastFinished = 0;
};

namespace {

// The work in list order of tasks: the serial inputs as one task, run first since it is
// the longest, then every other input as a task of its own. One index per input.
struct BatchTasks {
    BatchTasks(size_t inputCount, const std::function<bool(size_t)>& serial) {
        std::vector<bool> inSerial(inputCount, false);
        for (size_t i = 0; i < inputCount; ++i) inSerial[i] = serial && serial(i);
        order.reserve(inputCount);
        for (size_t i = 0; i < inputCount; ++i) {
            if (inSerial[i]) order.push_back(i);
        }
        serialCount = order.size();
        for (size_t i = 0; i < inputCount; ++i) {
            if (!inSerial[i]) order.push_back(i);
        }
    }
    size_t Count() const { return order.size() - serialCount + (serialCount ? 1 : 0); }
    // The inputs of task `t`, as positions [*begin, *end) in `order`.
    void Span(size_t t, size_t* begin, size_t* end) const {
        if (serialCount && t == 0) {
            *begin = 0;
            *end = serialCount;
            return;
        }
        *begin = serialCount + t - (serialCount ? 1 : 0);
        *end = *begin + 1;
    }

    std::vector<size_t> order;
    size_t serialCount = 0;
};

// The summary line of a batch, then its exit status.
int Summarize(const BatchPrinter& printer,
              size_t inputCount,
              const char* pastTense,
              const BatchOptions& options) {
    const size_t done = printer.Count(Outcome::Done);
    const size_t skipped = printer.Count(Outcome::Skipped);
    const size_t refused = printer.Count(Outcome::Refused);
    const size_t failed = printer.Count(Outcome::Failed);
    if (inputCount > 1 && !options.quiet) {
        std::string summary =
            std::to_string(done) + " of " + std::to_string(inputCount) + " files " + pastTense;
        if (skipped) summary += ", " + std::to_string(skipped) + " skipped";
        if (refused) summary += ", " + std::to_string(refused) + " refused";
        if (failed) summary += ", " + std::to_string(failed) + " failed";
        PrintLine(options.resultsOnStderr ? stderr : stdout, summary + ".");
    }
    if (failed) return kExitFailed;
    if (refused) return kExitRefused;
    return kExitOk;
}

}  // namespace

int RunBatch(const std::vector<std::string>& inputs,
             const char* pastTense,
             const BatchOptions& options,
             const std::function<bool(size_t)>& serial,
             const BatchStep& step) {
    const BatchTasks tasks(inputs.size(), serial);
    const unsigned wanted = options.jobs ? options.jobs : ProcessorCount();
    const size_t laneCount = std::max<size_t>(1, std::min<size_t>(wanted, tasks.Count()));
    std::vector<std::unique_ptr<CodecHost>> codecs;
    for (size_t lane = 0; lane < laneCount; ++lane) {
        std::string error;
        codecs.push_back(LoadPlugin(options.plugin, &error));
        if (!codecs.back()) {
            PrintLine(stderr, "tgahost: " + error);
            return kExitFailed;
        }
    }

    BatchPrinter printer(inputs, options);
    std::atomic<size_t> nextTask{0};
    auto work = [&](CodecHost& codec) {
        for (size_t t = nextTask++; t < tasks.Count(); t = nextTask++) {
            size_t begin, end;
            tasks.Span(t, &begin, &end);
            for (size_t position = begin; position < end; ++position) {
                const size_t index = tasks.order[position];
                FileReport report;
                Outcome outcome;
                try {
                    outcome = step(index, codec, report);
                } catch (const std::exception& e) {
                    report.Message("tgahost: " + inputs[index] + ": " + e.what());
                    outcome = Outcome::Failed;
                }
                printer.Finish(index, outcome, std::move(report));
            }
        }
    };
    std::vector<std::thread> threads;
    for (size_t lane = 1; lane < laneCount; ++lane) {
        threads.emplace_back(work, std::ref(*codecs[lane]));
    }
    std::thread printing([&] { printer.PrintAll(); });
    work(*codecs[0]);
    for (std::thread& t : threads) t.join();
    printing.join();
    return Summarize(printer, inputs.size(), pastTense, options);
}

std::string OutputPath(const std::string& input,
                       const std::string& outputOption,
                       const std::string& directory,
                       const char* extension) {
    if (!outputOption.empty()) return outputOption;
    fs::path name = fs::u8path(input).filename();
    name.replace_extension(extension);
    const fs::path where =
        directory.empty() ? fs::u8path(input).parent_path() : fs::u8path(directory);
    return (where / name).u8string();
}

void EnsureDirectory(const std::string& directory) {
    // The nearest part of the path that exists must be a folder to make the rest in.
    for (std::string part = directory; !part.empty();) {
        const PathKind kind = KindOfPath(part);
        if (kind == PathKind::File || kind == PathKind::Other) {
            throw Failure("cannot make the folder " + directory + ": " + part +
                          " is a file, not a folder");
        }
        if (kind == PathKind::Directory) break;
        const size_t slash = part.find_last_of("/\\", part.size() - 1);
        part = slash == std::string::npos || slash == 0 ? std::string() : part.substr(0, slash);
    }
    const int code = MakeFolders(directory);
    if (code != 0) throw Failure("cannot create the folder " + directory + ": " + ErrorWords(code));
}

std::vector<std::string> ExpandInputs(std::vector<std::string> operands) {
    std::vector<std::string> inputs;
    inputs.reserve(operands.size());
    for (std::string& operand : operands) {
        // Only a pattern can match nothing: its text is kept for the message.
        const std::string shown = operand.find_first_of("*?") == std::string::npos ? "" : operand;
        std::vector<std::string> names = ExpandWildcards(std::move(operand));
        if (names.empty()) throw Failure("no file matches " + shown);
        inputs.insert(inputs.end(), std::make_move_iterator(names.begin()),
                      std::make_move_iterator(names.end()));
    }
    return inputs;
}

std::vector<std::string> ReadNameList(const std::string& source, bool nulSeparated) {
    std::FILE* file = source == "-" ? stdin : OpenFile(source, "rb");
    if (!file) throw Failure("cannot read the list " + source + ": " + ErrorWords(errno));
    if (file == stdin) SetBinaryMode(stdin);
    std::string text;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    const bool failed = std::ferror(file) != 0;
    if (file != stdin) std::fclose(file);
    if (failed) throw Failure("cannot read the list " + source + ": input/output error");
    const char separator = nulSeparated ? '\0' : '\n';
    std::vector<std::string> names;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        std::string name = text.substr(start, end - start);
        // A list written on Windows ends its lines with CR LF.
        if (!nulSeparated && !name.empty() && name.back() == '\r') name.pop_back();
        if (!name.empty()) names.push_back(name);
        start = end + 1;
    }
    return names;
}

std::string Bytes(unsigned long long count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

}  // namespace tgahost
