// Holders for what an import step must undo on every return path: a reference on a host
// object and a block from the host allocator.
#pragma once

#include <cstdint>

#include "host/vos_interfaces.h"

// One reference on a host interface, released when the holder goes.
template <class T>
class HostRef {
public:
    HostRef() = default;
    ~HostRef() { Reset(); }
    HostRef(const HostRef&) = delete;
    HostRef& operator=(const HostRef&) = delete;

    T* Get() const { return ptr; }
    T* operator->() const { return ptr; }
    // The slot for an out-parameter of a creating call.
    void** PutVoid() { return reinterpret_cast<void**>(&ptr); }
    T** Put() { return &ptr; }
    void Reset() {
        T* old = ptr;
        ptr = nullptr;
        if (old != nullptr) old->Release();
    }
    // After a creating call failed: whatever it left in the slot is not a reference.
    void Forget() { ptr = nullptr; }

private:
    T* ptr = nullptr;
};

// A block from the host allocator, handed back when the holder goes.
class HostBlock {
public:
    // A count of 0 asks for nothing and leaves the holder empty.
    HostBlock(IVosAllocator* from, uint32_t byteCount)
        : allocator(from), block(byteCount != 0 ? from->Alloc(byteCount) : nullptr) {}
    ~HostBlock() { Reset(); }
    HostBlock(const HostBlock&) = delete;
    HostBlock& operator=(const HostBlock&) = delete;

    bool Empty() const { return block == nullptr; }
    uint8_t* Bytes() const { return static_cast<uint8_t*>(block); }
    void* Get() const { return block; }
    void Reset() {
        void* old = block;
        block = nullptr;
        if (old != nullptr) allocator->Free(old);
    }

private:
    IVosAllocator* allocator;
    void* block;
};
