// The part of Google Benchmark's interface that targa_bench uses, for builds where the
// library is not available (mingw-w64: the 32-bit Windows benchmark run under Wine).
//
// Every benchmark uses manual time: it runs once, its State iterating until the times given
// to SetIterationTime add up to --benchmark_min_time (default 0.5 s; at least one
// iteration). --benchmark_filter takes a regular expression searched in the names, as the
// library's does. One line per benchmark goes to standard output: the name, the iteration
// count, the mean time and the counters.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace benchmark {

enum TimeUnit { kNanosecond, kMicrosecond, kMillisecond, kSecond };

class State {
public:
    explicit State(double minimumSeconds) : minSeconds(minimumSeconds) {}

    // What `for (auto _ : state)` binds; its destructor keeps the unused name unwarned.
    struct Value {
        ~Value() {}
    };
    struct Iterator {
        State* state;
        bool operator!=(const Iterator&) const { return state->KeepRunning(); }
        void operator++() {}
        Value operator*() const { return {}; }
    };
    Iterator begin() { return {this}; }
    Iterator end() { return {this}; }

    void SetIterationTime(double seconds) { totalSeconds += seconds; }
    void SkipWithError(const char* message) {
        if (error.empty()) error = message ? message : "error";
    }

    std::map<std::string, double> counters;
    int64_t iterations = 0;
    double totalSeconds = 0;
    std::string error;

private:
    bool KeepRunning() {
        if (!error.empty() || (iterations > 0 && totalSeconds >= minSeconds)) return false;
        ++iterations;
        return true;
    }
    double minSeconds;
};

class Benchmark {
public:
    Benchmark(std::string benchmarkName, std::function<void(State&)> benchmarkRun)
        : name(std::move(benchmarkName)), run(std::move(benchmarkRun)) {}
    Benchmark* UseManualTime() { return this; }
    Benchmark* Unit(TimeUnit) { return this; }

    std::string name;
    std::function<void(State&)> run;
};

namespace shim {
struct Registry {
    std::vector<std::unique_ptr<Benchmark>> benchmarks;
    std::string filter = ".";
    double minSeconds = 0.5;
    std::vector<std::pair<std::string, std::string>> context;
};
inline Registry& Get() {
    static Registry registry;
    return registry;
}
}  // namespace shim

template <class Fn, class... Args>
Benchmark* RegisterBenchmark(const char* name, Fn fn, Args&&... args) {
    auto run = [fn, args...](State& state) { fn(state, args...); };
    shim::Get().benchmarks.push_back(std::make_unique<Benchmark>(name, run));
    return shim::Get().benchmarks.back().get();
}

// Takes --benchmark_filter= and --benchmark_min_time= (seconds, with or without a trailing
// "s") out of the arguments; the others stay for ReportUnrecognizedArguments.
inline void Initialize(int* argc, char** argv) {
    int kept = 0;
    for (int i = 0; i < *argc; ++i) {
        const char* arg = argv[i];
        if (std::strncmp(arg, "--benchmark_filter=", 19) == 0) {
            shim::Get().filter = arg + 19;
        } else if (std::strncmp(arg, "--benchmark_min_time=", 21) == 0) {
            shim::Get().minSeconds = std::atof(arg + 21);
        } else {
            argv[kept++] = argv[i];
        }
    }
    *argc = kept;
}

// The program's name is the one argument expected.
inline bool ReportUnrecognizedArguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) std::fprintf(stderr, "unrecognized argument: %s\n", argv[i]);
    return argc > 1;
}

inline void AddCustomContext(const std::string& key, const std::string& value) {
    shim::Get().context.emplace_back(key, value);
}

inline size_t RunSpecifiedBenchmarks() {
    shim::Registry& registry = shim::Get();
    for (const auto& [key, value] : registry.context) {
        std::printf("%s: %s\n", key.c_str(), value.c_str());
    }
    const std::regex filter(registry.filter);
    size_t ran = 0;
    for (const auto& benchmark : registry.benchmarks) {
        if (!std::regex_search(benchmark->name, filter)) continue;
        State state(registry.minSeconds);
        benchmark->run(state);
        ++ran;
        std::printf("%-44s %8lld it", benchmark->name.c_str(),
                    static_cast<long long>(state.iterations));
        if (!state.error.empty()) {
            std::printf("  ERROR: %s\n", state.error.c_str());
            continue;
        }
        if (state.iterations > 0) {
            std::printf(" %10.3f ms",
                        1e3 * state.totalSeconds / static_cast<double>(state.iterations));
        }
        for (const auto& [key, value] : state.counters)
            std::printf("  %s=%.4g", key.c_str(), value);
        std::printf("\n");
        std::fflush(stdout);
    }
    return ran;
}

inline void Shutdown() {
    shim::Get().benchmarks.clear();
}

template <class T>
inline void DoNotOptimize(T const& value) {
    asm volatile("" : : "r,m"(value) : "memory");
}

inline void ClobberMemory() {
    asm volatile("" : : : "memory");
}

}  // namespace benchmark
