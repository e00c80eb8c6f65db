// Storage for the module-wide frame values.
#include "frame/module_state.h"

ModuleState gModuleState = {nullptr, {0}};

void ResetModuleStateForTest() {
    gModuleState.moduleHandle = nullptr;
    gModuleState.liveObjects.store(0);
}
