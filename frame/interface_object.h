// The three IVosUnknown slots, written once for the five interface classes: each object
// leads QueryInterface to its instance and mirrors its own reference counting onto it.
#pragma once

#include <cstdint>
#include <new>

#include "frame/codec_instance.h"
#include "frame/frame_internal.h"
#include "frame/module_state.h"

template <class Derived, class Interface>
class CInterfaceObject : public Interface {
public:
    typedef Interface InterfaceType;

    explicit CInterfaceObject(CVosDaxTargaCodec* instance) : outer(instance), refCount(1) {}
    CInterfaceObject(const CInterfaceObject&) = delete;
    CInterfaceObject& operator=(const CInterfaceObject&) = delete;

    // Answered by the host's instance, never by the object itself.
    VosResult VOS_CALL QueryInterface(const VosGUID* iid, void** out) noexcept override {
        return InstanceUnknown(outer)->QueryInterface(iid, out);
    }

    uint32_t VOS_CALL AddRef() noexcept override {
        InstanceUnknown(outer)->AddRef();
        return ++refCount;
    }

    uint32_t VOS_CALL Release() noexcept override {
        const uint32_t count = --refCount;
        CVosDaxTargaCodec* instance = outer;  // the object may be gone below
        if (count == 0) {
            // The memory goes back before the instance loses the references, because the
            // host may free the instance as a result of them.
            IVosAllocator* allocator = instance->header.allocator;
            Derived* self = static_cast<Derived*>(this);
            self->~Derived();
            FreeToAllocator(static_cast<void*>(self), allocator);
            CountObjectDestroyed();
            InstanceUnknown(instance)->Release();  // the reference that stood for its life
        }
        InstanceUnknown(instance)->Release();  // the reference this call gives back
        return count;
    }

    CVosDaxTargaCodec* Outer() const { return outer; }

protected:
    ~CInterfaceObject() = default;

    CVosDaxTargaCodec* outer;
    uint32_t refCount;
};

// The create function of an interface entry: a new object with one reference handed out
// and two references on the instance (one for its life, one for the caller's reference).
template <class T>
VosResult CreateInterfaceObject(void* instance, void** out) {
    if (instance == nullptr || out == nullptr) return kVosErr_BadParam;
    CVosDaxTargaCodec* codec = AsCodec(instance);
    void* memory = AllocWithRetry(static_cast<uint32_t>(sizeof(T)), codec->header.allocator);
    if (memory == nullptr) {
        *out = nullptr;
        return kVosErr_OutOfMem;
    }
    InstanceUnknown(codec)->AddRef();
    InstanceUnknown(codec)->AddRef();
    CountObjectCreated();
    T* object = new (memory) T(codec);
    *out = static_cast<typename T::InterfaceType*>(object);
    return kVosResult_Ok;
}
