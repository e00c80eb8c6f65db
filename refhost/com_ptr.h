// A smart pointer for host-interface references: releases on destruction, Put() for out
// parameters (releasing what it held first).
#pragma once

#include <utility>

namespace refhost {

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    explicit ComPtr(T* adopt) : ptr(adopt) {}  // takes over one reference, adds none
    ~ComPtr() { Reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& other) noexcept : ptr(other.Detach()) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) Reset(other.Detach());
        return *this;
    }

    T* Get() const { return ptr; }
    T* operator->() const { return ptr; }
    explicit operator bool() const { return ptr != nullptr; }

    // For an out parameter: releases the current reference, then hands out the slot.
    T** Put() {
        Reset();
        return &ptr;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }

    void Reset(T* adopt = nullptr) {
        T* old = ptr;
        ptr = adopt;
        if (old) old->Release();
    }
    T* Detach() { return std::exchange(ptr, nullptr); }

private:
    T* ptr = nullptr;
};

}  // namespace refhost
