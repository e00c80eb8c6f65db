// A program run as a child process, for end-to-end tests: its arguments, the bytes of its
// standard input, changes to its environment and its working folder go in; its exit
// status and what it wrote to standard output and standard error come out. One interface,
// built on fork and exec (process_posix.cpp) or CreateProcess (process_win32.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ProcessRequest {
    std::string program;  // a path, or (POSIX) a name looked up in PATH
    std::vector<std::string> args;
    std::string input;  // standard input's bytes, then its end
    // Changes to the parent's environment: a value sets the variable, none removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    std::filesystem::path folder;  // the working folder; empty: the parent's
    // The largest file the child may write, in bytes (POSIX RLIMIT_FSIZE); 0: no limit.
    // Windows has no such limit: a request with one does not start.
    uint64_t fileSizeLimit = 0;
    int timeoutSeconds = 60;  // a child still running then is ended, with status -1
};

struct ProcessResult {
    bool started = false;
    int status = -1;  // the exit status; -1 when it did not start, end in time, or exit
    int signal = 0;   // POSIX: the signal that ended it
    std::string out;
    std::string err;
};

// A child started at construction. Its standard streams are pipes on POSIX and files on
// Windows, where the tests check that tgahost's streams are binary.
class Process {
public:
    explicit Process(const ProcessRequest& request);
    ~Process();  // a child still running is ended
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Started() const;
    unsigned long Id() const;  // the system's process id
    // Feeds the input, collects both outputs and waits for the end.
    ProcessResult Finish();

    struct State;

private:
    std::unique_ptr<State> state;
};

// Starts the program and finishes it.
ProcessResult RunProcess(const ProcessRequest& request);

// The id of the process that calls it.
unsigned long CurrentProcessId();

// Whether this system is Windows (or Wine), for cases that make sense on one system only.
constexpr bool kWindows =
#ifdef _WIN32
    true;
#else
    false;
#endif
