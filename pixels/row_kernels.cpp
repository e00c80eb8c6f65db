// The choice of row kernels: a function of the processor's instruction sets and of the
// environment, made once per process. The first caller of RowKernelsInUse publishes the
// table; a caller that races it computes the same choice.
#include "pixels/row_kernels.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "pixels/row_kernels_internal.h"

namespace {

// Walks the tables from widest to narrowest and settles on the first that both processor and build
// provide, unless the environment names another or asks for the portable one. The result is cached
// in one atomic pointer, null until a first request or a test override fills it. A lookup by name
// may yield null, but a choice ends at the portable table at worst.
std::atomic<const RowKernels*> chosen{nullptr};

bool Ssse3Runs(const ProcessorFeatures& f) {
    return f.ssse3;
}
// AVX2 without SSSE3 is refused, because the AVX2 table starts as a copy of the SSSE3 one and
// still calls some of its kernels.
bool Avx2Runs(const ProcessorFeatures& f) {
    return Ssse3Runs(f) && f.avx2;
}
bool Avx512Runs(const ProcessorFeatures& f) {
    return Avx2Runs(f) && f.avx512f && f.avx512bw && f.avx512vl && f.avx512vbmi;
}

// A table, how this build provides it and what it needs of the processor; widest first.
struct TableEntry {
    const char* name;
    const RowKernels* (*built)();
    bool (*runs)(const ProcessorFeatures&);
};

const RowKernels* PortableBuilt() {
    return &PortableRowKernels();
}
bool PortableRuns(const ProcessorFeatures&) {
    return true;
}

// The order decides which table WidestRowKernels picks, and each index must match the name's place
// in kRowKernelTableNames.
const TableEntry kTables[kRowKernelTableCount] = {
    {kRowKernelTableNames[0], Avx512RowKernels, Avx512Runs},
    {kRowKernelTableNames[1], Avx2RowKernels, Avx2Runs},
    {kRowKernelTableNames[2], Ssse3RowKernels, Ssse3Runs},
    {kRowKernelTableNames[3], PortableBuilt, PortableRuns},
};

// Null means either that the processor lacks an instruction set or that the build lacks the table;
// built() is called only after the processor passes.
const RowKernels* Runnable(const TableEntry& table, const ProcessorFeatures& features) {
    return table.runs(features) ? table.built() : nullptr;
}

bool IsSet(const char* value) {
    return value != nullptr && value[0] != '\0';
}

const RowKernels* ChooseFromEnvironment() {
    return &ChooseRowKernels(std::getenv("TARGA_ROW_KERNELS"), std::getenv("TARGA_PORTABLE_PIXELS"),
                             DetectProcessorFeatures());
}

}  // namespace

ProcessorFeatures DetectProcessorFeatures() {
    ProcessorFeatures f;
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
    __builtin_cpu_init();
    f.ssse3 = __builtin_cpu_supports("ssse3");
    f.avx2 = __builtin_cpu_supports("avx2");
    f.avx512f = __builtin_cpu_supports("avx512f");
    f.avx512bw = __builtin_cpu_supports("avx512bw");
    f.avx512vl = __builtin_cpu_supports("avx512vl");
    f.avx512vbmi = __builtin_cpu_supports("avx512vbmi");
#endif
    // With other compilers or processors the flags keep their false defaults, so only the portable
    // table runs.
    return f;
}

const RowKernels* RowKernelsNamed(const char* name, const ProcessorFeatures& features) {
    if (name == nullptr) return nullptr;
    for (const TableEntry& table : kTables) {
        if (std::strcmp(table.name, name) == 0) return Runnable(table, features);
    }
    return nullptr;
}

const RowKernels& WidestRowKernels(const ProcessorFeatures& features) {
    for (const TableEntry& table : kTables) {
        if (const RowKernels* kernels = Runnable(table, features)) return *kernels;
    }
    return PortableRowKernels();
}

const RowKernels& ChooseRowKernels(const char* forced,
                                   const char* portable,
                                   const ProcessorFeatures& features) {
    if (IsSet(forced)) {
        // With "avx512" forced on a processor that stops at AVX2, this gives null and the rules
        // below decide.
        if (const RowKernels* kernels = RowKernelsNamed(forced, features)) return *kernels;
    }
    // Only the exact text "0" declines; "00" or "no" still selects the portable table.
    if (IsSet(portable) && std::strcmp(portable, "0") != 0) return PortableRowKernels();
    return WidestRowKernels(features);
}

const RowKernels& RowKernelsInUse() {
    // Acquire pairs with the release stores, so a thread that sees the pointer also sees the
    // filled table.
    const RowKernels* kernels = chosen.load(std::memory_order_acquire);
    if (kernels == nullptr) {
        kernels = ChooseFromEnvironment();
        chosen.store(kernels, std::memory_order_release);
    }
    return *kernels;
}

void UseRowKernelsForTest(const RowKernels* kernels) {
    // Null reads the environment again instead of clearing the pointer; references handed out
    // earlier still name the old table.
    chosen.store(kernels != nullptr ? kernels : ChooseFromEnvironment(), std::memory_order_release);
}
