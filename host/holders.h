// The holders every part of the plug-in uses on host objects, so that no return path can
// miss a release: a reference on a host interface, a block from the host allocator, and
// the one way a host service is created. Reading and writing exact byte counts on a host
// stream is host/stream_io.h.
#pragma once

#include <cstdint>

#include "host/vos_interfaces.h"

// One reference on a host interface, released when the holder goes.
template <class T>
class HostRef {
public:
    HostRef() = default;
    explicit HostRef(T* adopted) : ptr(adopted) {}
    ~HostRef() { Reset(); }
    HostRef(const HostRef&) = delete;
    HostRef& operator=(const HostRef&) = delete;
    HostRef(HostRef&& other) noexcept : ptr(other.Detach()) {}
    HostRef& operator=(HostRef&& other) noexcept {
        if (this != &other) {
            Reset();
            ptr = other.Detach();
        }
        return *this;
    }

    T* Get() const { return ptr; }
    T* operator->() const { return ptr; }
    explicit operator bool() const { return ptr != nullptr; }
    // The slot for an out-parameter of a creating call; a reference held is released
    // first.
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }
    T** Put() {
        Reset();
        return &ptr;
    }
    void Reset() {
        T* old = ptr;
        ptr = nullptr;
        if (old != nullptr) old->Release();
    }
    // Hands the reference on to the caller, who releases it; the holder is left empty.
    T* Detach() {
        T* out = ptr;
        ptr = nullptr;
        return out;
    }
    // After a creating call failed: whatever it left in the slot is not a reference.
    void Forget() { ptr = nullptr; }

private:
    T* ptr = nullptr;
};

// A block from the host allocator, handed back when the holder goes.
class HostBlock {
public:
    // A count of 0, or no allocator, asks for nothing and leaves the holder empty.
    HostBlock(IVosAllocator* from, uint32_t byteCount)
        : allocator(from),
          block(byteCount != 0 && from != nullptr ? from->Alloc(byteCount) : nullptr) {}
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
    // Hands the block on to the caller, who frees it to the same allocator; the holder is
    // left empty.
    void* Detach() {
        void* out = block;
        block = nullptr;
        return out;
    }

private:
    IVosAllocator* allocator;
    void* block;
};

// The result `r` of a call that handed a new reference into `ref` (through Put or
// PutVoid): a failure code passes back unchanged and leaves the holder empty, since what
// a failing call left in the slot is no reference; success without an object is
// kVosErr_BadParam.
template <class T>
VosResult Created(VosResult r, HostRef<T>* ref) {
    if (VosFailed(r)) {
        ref->Forget();
        return r;
    }
    return *ref ? kVosResult_Ok : kVosErr_BadParam;
}

// Creates one of the host's services (the dictionary, stream or format services) through
// the instance's callback into `service`; results as for Created.
template <class T>
VosResult CreateHostService(IVosCallback* callback, const VosGUID& iid, HostRef<T>* service) {
    service->Reset();
    return Created(callback->CreateInstance(&CLSID_CVosDaxServices, &iid, service->PutVoid()),
                   service);
}
