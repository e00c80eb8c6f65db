// The host allocator with block tracking and fault hooks.
#include "refhost/allocator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "refhost/trace.h"

namespace refhost {

// Serves blocks from malloc and keeps each live one, with its requested size, in a map keyed by
// address; Free, LiveBytes, Owns and BlockSize all answer from that map. Alloc numbers the call
// first and asks ShouldFail before it touches the heap. Whatever is left in the map is freed on
// destruction, so pointers to those blocks dangle from then on.
Allocator::~Allocator() {
    for (const auto& entry : blocks) std::free(const_cast<void*>(entry.first));
}

VosResult VOS_CALL Allocator::QueryInterface(const VosGUID* /*iid*/, void** out) {
    if (out) *out = nullptr;
    return kVosErr_NoInterface;
}

void* VOS_CALL Allocator::Alloc(uint32_t bytes) {
    const int callIndex = ++allocCalls;
    if (recording) allocSizes.push_back(bytes);
    if (ShouldFail(bytes, callIndex)) {
        ++failedAllocs;
        if (trace) trace->Add("Alloc " + std::to_string(bytes) + " failed");
        return nullptr;
    }
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (!block) {
        ++failedAllocs;
        return nullptr;
    }
    if (fill) std::memset(block, 0xCD, bytes);
    blocks[block] = bytes;
    if (trace) trace->Add("Alloc " + std::to_string(bytes));
    return block;
}

VosResult VOS_CALL Allocator::Free(void* block) {
    ++freeCalls;
    if (!block) {
        ++nullFrees;
        return kVosResult_Ok;
    }
    auto it = blocks.find(block);
    if (it == blocks.end()) {
        ++badFrees;
        if (trace) trace->Add("Free unknown block");
        return kVosErr_BadParam;
    }
    const uint32_t bytes = it->second;
    blocks.erase(it);
    if (fill) std::memset(block, 0xDD, bytes);
    std::free(block);
    if (trace) trace->Add("Free " + std::to_string(bytes));
    return kVosResult_Ok;
}

size_t Allocator::LiveBytes() const {
    size_t total = 0;
    for (const auto& entry : blocks) total += entry.second;
    return total;
}

bool Allocator::Owns(const void* block) const {
    return blocks.count(block) != 0;
}

uint32_t Allocator::BlockSize(const void* block) const {
    auto it = blocks.find(block);
    return it == blocks.end() ? 0 : it->second;
}

void Allocator::FailAllocCall(int n) {
    failCalls.push_back(n);
}
void Allocator::FailAllocsFrom(int n) {
    failFrom = n;
}
void Allocator::FailAllocWhen(std::function<bool(uint32_t, int)> predicate) {
    failWhen = std::move(predicate);
}
void Allocator::ClearFaults() {
    failCalls.clear();
    failFrom = 0;
    failWhen = nullptr;
}

// The predicate runs only when neither fixed plan matches. A failFrom of 0 means off; 3 lets calls
// 1 and 2 through.
bool Allocator::ShouldFail(uint32_t bytes, int callIndex) const {
    if (std::find(failCalls.begin(), failCalls.end(), callIndex) != failCalls.end()) return true;
    if (failFrom > 0 && callIndex >= failFrom) return true;
    return failWhen && failWhen(bytes, callIndex);
}

}  // namespace refhost
