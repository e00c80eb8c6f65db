// The child process through CreateProcess. Its standard streams are files in a folder of
// the runner's own: standard input is written before the start, the outputs are read
// after the end, so no thread has to serve a pipe.
#include <windows.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <fstream>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace fs = std::filesystem;

struct Process::State {
    fs::path folder;  // holds stdin, stdout and stderr
    PROCESS_INFORMATION process = {};
    bool started = false;
    int timeoutSeconds = 60;
};

namespace {

// One argument quoted as the C runtime splits a command line: backslashes are taken as
// they stand except before a quote, where each needs another. One that needs no quotes
// gets none, as Windows quotes them, since cmd /c reads a quoted "/c" as a command.
std::string QuoteArgument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

std::wstring Wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

bool SameName(const std::string& entry, const std::string& name) {
    if (entry.size() <= name.size() || entry[name.size()] != '=') return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(entry[i])) !=
            std::toupper(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    return true;
}

// The parent's environment block with the request's changes (names compared without case).
std::string EnvironmentBlock(const ProcessRequest& request) {
    std::vector<std::string> entries;
    char* strings = GetEnvironmentStringsA();
    for (const char* e = strings; *e != '\0'; e += std::strlen(e) + 1) entries.push_back(e);
    FreeEnvironmentStringsA(strings);
    for (const auto& [name, value] : request.environment) {
        std::vector<std::string> kept;
        for (std::string& entry : entries) {
            if (!SameName(entry, name)) kept.push_back(std::move(entry));
        }
        entries = std::move(kept);
        if (value) entries.push_back(name + "=" + *value);
    }
    std::string block;
    for (const std::string& entry : entries) block += entry + '\0';
    return block + '\0';
}

// An inheritable handle for one of the child's standard streams.
HANDLE OpenForChild(const fs::path& path, bool writing) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileA(path.string().c_str(), writing ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

fs::path NewFolder() {
    static std::atomic<unsigned> count{0};
    const fs::path folder =
        fs::temp_directory_path() /
        ("process_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(count++));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

}  // namespace

Process::Process(const ProcessRequest& request) : state(std::make_unique<State>()) {
    state->timeoutSeconds = request.timeoutSeconds;
    if (request.fileSizeLimit != 0) return;
    state->folder = NewFolder();
    std::ofstream(state->folder / "stdin", std::ios::binary) << request.input;
    std::string commandLine = QuoteArgument(request.program);
    for (const std::string& a : request.args) commandLine += " " + QuoteArgument(a);
    // Wide, so that names outside the code page reach the child as they are.
    std::wstring line = Wide(commandLine);
    std::string environment = EnvironmentBlock(request);
    const std::string folder = request.folder.string();
    HANDLE in = OpenForChild(state->folder / "stdin", false);
    HANDLE out = OpenForChild(state->folder / "stdout", true);
    HANDLE err = OpenForChild(state->folder / "stderr", true);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    state->started =
        CreateProcessW(Wide(request.program).c_str(), &line[0], nullptr, nullptr, TRUE, 0,
                       environment.data(), folder.empty() ? nullptr : request.folder.c_str(),
                       &startup, &state->process) != FALSE;
    for (HANDLE h : {in, out, err}) CloseHandle(h);
}

Process::~Process() {
    if (state->started) {
        if (WaitForSingleObject(state->process.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(state->process.hProcess, 99);
            WaitForSingleObject(state->process.hProcess, INFINITE);
        }
        CloseHandle(state->process.hThread);
        CloseHandle(state->process.hProcess);
    }
    std::error_code ignored;
    if (!state->folder.empty()) fs::remove_all(state->folder, ignored);
}

bool Process::Started() const {
    return state->started;
}

unsigned long Process::Id() const {
    return state->process.dwProcessId;
}

ProcessResult Process::Finish() {
    ProcessResult result;
    if (!state->started) return result;
    result.started = true;
    const DWORD waitMs = static_cast<DWORD>(state->timeoutSeconds) * 1000u;
    if (WaitForSingleObject(state->process.hProcess, waitMs) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(state->process.hProcess, &code);
        result.status = static_cast<int>(code);
    } else {
        TerminateProcess(state->process.hProcess, 99);
        WaitForSingleObject(state->process.hProcess, INFINITE);
    }
    result.out = Slurp(state->folder / "stdout");
    result.err = Slurp(state->folder / "stderr");
    return result;
}

unsigned long CurrentProcessId() {
    return GetCurrentProcessId();
}

ProcessResult RunProcess(const ProcessRequest& request) {
    Process process(request);
    return process.Finish();
}
