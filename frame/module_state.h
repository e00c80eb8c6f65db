// Module-wide values of the frame: the module's own handle and the number of live
// interface objects. Constant-initialised, so nothing runs at load time.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/vos_types.h"

struct ModuleState {
    VosModule moduleHandle;  // stored once by the module entry notification
    // Interface objects alive in the whole module. Instances on several threads create and
    // release objects at the same time, and DllCanUnloadNow may ask from yet another one.
    std::atomic<int32_t> liveObjects;
};

extern ModuleState gModuleState;

inline void SetModuleHandle(VosModule handle) {
    gModuleState.moduleHandle = handle;
}
inline VosModule ModuleHandle() {
    return gModuleState.moduleHandle;
}
inline int32_t LiveObjects() {
    return gModuleState.liveObjects.load(std::memory_order_acquire);
}
inline void CountObjectCreated() {
    gModuleState.liveObjects.fetch_add(1, std::memory_order_relaxed);
}
inline void CountObjectDestroyed() {
    // Release: whoever then reads 0 sees everything the last object did before it went.
    gModuleState.liveObjects.fetch_sub(1, std::memory_order_release);
}

void ResetModuleStateForTest();
