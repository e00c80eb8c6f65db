// Module-wide values of the frame: the module's own handle and the number of live
// interface objects. Plain data with a constant initialiser, so nothing runs at load time.
#pragma once

#include <cstdint>

#include "host/vos_types.h"

struct ModuleState {
    VosModule moduleHandle;  // stored by the module entry notification
    int32_t liveObjects;     // interface objects alive in the whole module
};

extern ModuleState gModuleState;

inline void SetModuleHandle(VosModule handle) {
    gModuleState.moduleHandle = handle;
}
inline VosModule ModuleHandle() {
    return gModuleState.moduleHandle;
}
inline int32_t LiveObjects() {
    return gModuleState.liveObjects;
}

void ResetModuleStateForTest();
