// The child process through fork and exec, its three standard streams on pipes that the
// parent serves with poll().
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "tests/support/process.h"

extern char** environ;

// The parent's side of a child. A descriptor of -1 is closed, and a pid of -1 means not started or
// already waited for.
struct Process::State {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;  // the parent's ends
    std::string input;
    size_t written = 0;
    int timeoutSeconds = 60;
};

namespace {

// The parent's environment with the request's changes, as "NAME=value" strings.
std::vector<std::string> ChildEnvironment(const ProcessRequest& request) {
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) entries.push_back(*e);
    for (const auto& [name, value] : request.environment) {
        const std::string prefix = name + "=";
        std::vector<std::string> kept;
        for (std::string& entry : entries) {
            // The prefix includes the equals sign, so changing PATH leaves PATHEXT alone. Old
            // entries go before the new one is added, so a name set twice keeps its last value.
            if (entry.compare(0, prefix.size(), prefix) != 0) kept.push_back(std::move(entry));
        }
        entries = std::move(kept);
        if (value) entries.push_back(prefix + *value);
    }
    return entries;
}

// The pointers lead into the strings themselves, which must stay alive and unchanged until exec.
// The closing null is what exec expects at the end of both lists.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

void CloseFd(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void BecomeChild(const ProcessRequest& request,
                              const int pipes[3][2],
                              char* const* argv,
                              char* const* envp) {
    // The copies made by dup2 do not carry close-on-exec, so 0, 1 and 2 survive exec while the
    // original pipe ends close.
    dup2(pipes[0][0], 0);
    dup2(pipes[1][1], 1);
    dup2(pipes[2][1], 2);
    // The parent ignores SIGPIPE; the program starts with the default.
    signal(SIGPIPE, SIG_DFL);
    // Failures from here on reach the parent as an ordinary exit status of 127, with started still
    // true.
    if (!request.folder.empty() && chdir(request.folder.c_str()) != 0) _exit(127);
    if (request.fileSizeLimit != 0) {
        const rlimit limit = {request.fileSizeLimit, request.fileSizeLimit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    execvpe(argv[0], argv, envp);
    // Reached only when exec failed. _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
}

}  // namespace

Process::Process(const ProcessRequest& request) : state(std::make_unique<State>()) {
    state->input = request.input;
    state->timeoutSeconds = request.timeoutSeconds;
    // A child that stops reading its input must not end the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    int pipes[3][2];
    for (auto& p : pipes) {
        // Close-on-exec keeps these ends out of other children; a write end held there would keep
        // the reader from seeing the end.
        if (pipe2(p, O_CLOEXEC) != 0) return;
    }
    // The argument and environment lists are built before fork, because the child may not allocate
    // memory afterwards.
    std::vector<std::string> words = {request.program};
    words.insert(words.end(), request.args.begin(), request.args.end());
    std::vector<std::string> environment = ChildEnvironment(request);
    const std::vector<char*> argv = Pointers(words);
    const std::vector<char*> envp = Pointers(environment);
    state->pid = fork();
    if (state->pid == 0) BecomeChild(request, pipes, argv.data(), envp.data());
    // The parent drops the child's ends. If it kept the write ends, the outputs would never reach
    // their end.
    close(pipes[0][0]);
    close(pipes[1][1]);
    close(pipes[2][1]);
    state->in = pipes[0][1];
    state->out = pipes[1][0];
    state->err = pipes[2][0];
    // A blocking write of a large input could stall the parent while the child is itself stalled
    // on a full output pipe.
    fcntl(state->in, F_SETFL, O_NONBLOCK);
    if (state->input.empty()) CloseFd(&state->in);
}

Process::~Process() {
    // True only when Finish has not waited for the child; the wait after the kill leaves no zombie
    // behind.
    if (state->pid > 0) {
        kill(state->pid, SIGKILL);
        waitpid(state->pid, nullptr, 0);
    }
    CloseFd(&state->in);
    CloseFd(&state->out);
    CloseFd(&state->err);
}

bool Process::Started() const {
    return state->pid > 0;
}

unsigned long Process::Id() const {
    return static_cast<unsigned long>(state->pid);
}

namespace {

// Moves what the pipe holds into `into`; closes it at its end.
void Drain(int* fd, std::string* into) {
    char buffer[65536];
    const ssize_t got = read(*fd, buffer, sizeof buffer);
    if (got > 0) {
        into->append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
        // A read of 0 means all writers have closed. An interrupted read leaves the pipe open for
        // the next round.
        CloseFd(fd);
    }
}

// Serves the three pipes until both outputs end or the time is up; false on time-out.
bool Serve(Process::State* s, ProcessResult* result) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(s->timeoutSeconds);
    while (s->out >= 0 || s->err >= 0) {
        // Recomputed each round, so the limit covers the whole run and not a single poll.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // poll skips negative descriptors and reports no events for them, so closed pipes can stay
        // in the array.
        pollfd fds[3] = {{s->in, POLLOUT, 0}, {s->out, POLLIN, 0}, {s->err, POLLIN, 0}};
        if (poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
        // This also catches error events: when the child has closed its input, the write fails and
        // the pipe is closed.
        if (fds[0].revents != 0) {
            const ssize_t put =
                write(s->in, s->input.data() + s->written, s->input.size() - s->written);
            // A write may take only part: if 65536 of 100000 bytes go through, the other 34464
            // follow in later rounds.
            if (put > 0) s->written += static_cast<size_t>(put);
            if ((put < 0 && errno != EAGAIN && errno != EINTR) || s->written == s->input.size()) {
                CloseFd(&s->in);
            }
        }
        if (fds[1].revents != 0) Drain(&s->out, &result->out);
        if (fds[2].revents != 0) Drain(&s->err, &result->err);
    }
    return true;
}

}  // namespace

ProcessResult Process::Finish() {
    ProcessResult result;
    if (state->pid <= 0) return result;
    result.started = true;
    // A child that runs out of time ends with signal SIGKILL and status -1.
    if (!Serve(state.get(), &result)) kill(state->pid, SIGKILL);
    // A child that closed its outputs may still be reading; ending its input lets it finish before
    // the wait.
    CloseFd(&state->in);
    int raw = 0;
    while (waitpid(state->pid, &raw, 0) < 0 && errno == EINTR) {
    }
    // The id may be reused once waited for, so the destructor must not signal it.
    state->pid = -1;
    if (WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) result.signal = WTERMSIG(raw);
    return result;
}

unsigned long CurrentProcessId() {
    return static_cast<unsigned long>(getpid());
}

ProcessResult RunProcess(const ProcessRequest& request) {
    Process process(request);
    return process.Finish();
}
