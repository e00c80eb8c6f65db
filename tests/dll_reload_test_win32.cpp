// A host that unloads idle plug-ins and loads them again: the DLL loaded with LoadLibrary,
// used for one import and one EditOptions (whose dialog cannot be created, so no display
// is needed, but which sets up what a dialog needs) and freed, 2000 times in one process.
// Every cycle must work and unload the module, and the process must not grow: the lowest
// free thread-local-storage index (a TlsAlloc probe) and the working set stay where the
// first cycles left them.
#include <gtest/gtest.h>
// psapi.h needs windows.h first.
// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/holders.h"
#include "refhost/host.h"
#include "refhost/receptor.h"
#include "refhost/services.h"
#include "tests/support/targa_bytes.h"

namespace {

constexpr int kCycles = 2000;
// The first cycle loads user32 and gdi32 with the DLL; they stay in the process, and
// user32 takes a thread-local-storage index of its own. The working set settles over the
// first cycles (the C runtime's and Wine's own first allocations).
constexpr int kWarmUpCycles = 100;

// The index TlsAlloc hands out next: the lowest free one.
DWORD LowestFreeTlsIndex() {
    const DWORD index = TlsAlloc();
    if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
    return index;
}

size_t WorkingSetBytes() {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) return 0;
    return counters.WorkingSetSize;
}

std::string DllName() {
    const std::string path = TARGA_PLUGIN_PATH;
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One cycle: load, one import of a small image, one EditOptions, unload. Empty when all
// went well.
std::string LoadUseFree(const std::vector<uint8_t>& file) {
    std::string problem;
    {
        refhost::Host host(TARGA_PLUGIN_PATH);
        if (!host.Loaded()) return "not loaded: " + host.LoadError();
        host.callback.SetResourceModule(GetModuleHandleA(nullptr));  // the test: no dialog
        std::unique_ptr<refhost::Instance> instance = host.NewInstance();
        if (!instance) return "no instance";
        HostRef<IVosReader> reader = instance->Get<IVosReader>(IID_IVosReader);
        HostRef<IVosWriter> writer = instance->Get<IVosWriter>(IID_IVosWriter);
        if (!reader || !writer) return "no reader or writer";
        HostRef<IVosDict> options;
        if (writer->EditOptions(nullptr, options.Put()) != kVosErr_Cancelled) {
            problem = "EditOptions without a dialog is not a cancel";
        }
        writer.Reset();
        refhost::Receptor receptor;
        refhost::ImportSource source = refhost::ImportSource::FromBytes(file);
        reader->SetImportSource(&source);
        const VosResult r = reader->PushImage(&receptor, &IID_IVosReceptorPixels);
        reader->SetImportSource(nullptr);
        if (problem.empty() && (r != kVosResult_Ok || !receptor.Complete())) {
            problem = "import failed";
        }
        reader.Reset();
        instance->Destroy();
        if (problem.empty() && host.plugin->CanUnloadNow() != kVosResult_Ok) {
            problem = "DllCanUnloadNow refuses";
        }
    }
    if (problem.empty() && GetModuleHandleA(DllName().c_str()) != nullptr) {
        problem = "still loaded after FreeLibrary";
    }
    return problem;
}

TEST(DllReload, TwoThousandLoadUseFreeCyclesKeepTheProcessFlat) {
    ASSERT_EQ(GetModuleHandleA(DllName().c_str()), nullptr) << "loaded before the test";
    const std::vector<uint8_t> file =
        TargaBytes().Size(4, 3).Pixels(std::vector<uint8_t>(4 * 3 * 3, 0x5A)).Build();

    const DWORD tlsBefore = LowestFreeTlsIndex();
    DWORD tlsAfterOne = 0;
    size_t workingSetAfterWarmUp = 0;
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        const std::string problem = LoadUseFree(file);
        ASSERT_EQ(problem, "") << "cycle " << cycle;
        if (cycle == 1) tlsAfterOne = LowestFreeTlsIndex();
        if (cycle == kWarmUpCycles) workingSetAfterWarmUp = WorkingSetBytes();
    }
    const DWORD tlsAfter = LowestFreeTlsIndex();
    const size_t workingSetAfter = WorkingSetBytes();
    std::printf("lowest free TLS index: %lu before, %lu after 1 cycle, %lu after %d\n",
                static_cast<unsigned long>(tlsBefore), static_cast<unsigned long>(tlsAfterOne),
                static_cast<unsigned long>(tlsAfter), kCycles);
    std::printf("working set: %zu KiB after %d cycles, %zu KiB after %d\n",
                workingSetAfterWarmUp / 1024, kWarmUpCycles, workingSetAfter / 1024, kCycles);

    EXPECT_EQ(tlsAfter, tlsAfterOne) << "thread-local-storage indices used up by the cycles";
    // 1900 cycles that kept even 1 KiB each would add almost 2 MiB.
    EXPECT_LT(workingSetAfter, workingSetAfterWarmUp + 512 * 1024)
        << "the working set grew from " << workingSetAfterWarmUp << " to " << workingSetAfter;
}

}  // namespace
