// The host allocator: blocks from malloc, every block tracked, counters for tests and
// hooks that make chosen Alloc calls fail. New blocks are filled with 0xCD and freed ones
// with 0xDD, so uninitialised or stale reads show up in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "host/vos_interfaces.h"
#include "refhost/ref_count.h"
#include "refhost/trace.h"

namespace refhost {

class Trace;

class Allocator final : public Counted<IVosAllocator> {
public:
    Allocator() = default;
    ~Allocator();  // frees what is still live (after a test has seen it leak)

    VosResult VOS_CALL QueryInterface(const VosGUID* iid, void** out) override;
    void* VOS_CALL Alloc(uint32_t bytes) override;
    VosResult VOS_CALL Free(void* block) override;

    // --- what happened ------------------------------------------------------------
    int LiveBlocks() const { return static_cast<int>(blocks.size()); }
    size_t LiveBytes() const;
    int AllocCalls() const { return allocCalls; }
    int FailedAllocs() const { return failedAllocs; }  // Alloc calls answered with null
    int FreeCalls() const { return freeCalls; }
    int BadFrees() const { return badFrees; }  // Free of a block this allocator never gave
    int NullFrees() const { return nullFrees; }
    // Every request, recording on.
    const std::vector<uint32_t>& AllocSizes() const {
        return Recorded(recording, allocSizes, "allocator AllocSizes()");
    }
    bool Owns(const void* block) const;
    uint32_t BlockSize(const void* block) const;  // 0 for an unknown block

    // --- faults (Alloc calls count from 1) ------------------------------------------
    void FailAllocCall(int n);   // the n-th Alloc returns null
    void FailAllocsFrom(int n);  // every Alloc from the n-th on returns null
    void FailAllocWhen(std::function<bool(uint32_t bytes, int callIndex)> predicate);
    void ClearFaults();

    void SetTrace(Trace* to) { trace = to; }  // events "Alloc <bytes>", "Free <bytes>"
    // The recording layer: AllocSizes() keeps every request while on (off by default).
    void RecordCalls(bool on) { recording = on; }
    // Off: blocks are not filled with 0xCD / 0xDD (a fast host); they are still tracked.
    void FillBlocks(bool on) { fill = on; }

private:
    bool ShouldFail(uint32_t bytes, int callIndex) const;

    std::map<const void*, uint32_t> blocks;
    std::vector<uint32_t> allocSizes;
    int allocCalls = 0;
    int failedAllocs = 0;
    int freeCalls = 0;
    int badFrees = 0;
    int nullFrees = 0;
    std::vector<int> failCalls;
    int failFrom = 0;
    std::function<bool(uint32_t, int)> failWhen;
    Trace* trace = nullptr;
    bool recording = false;
    bool fill = true;
};

}  // namespace refhost
