// The Windows module entry notification: on every process or thread attach or detach the
// module stores its own instance handle (the options dialog hands it to the host to reach
// the module's resources) and reports success. Nothing else happens at load or unload.
#include <windows.h>

#include "frame/module_state.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    static_cast<void>(reason);
    static_cast<void>(reserved);
    SetModuleHandle(instance);
    return TRUE;
}
