// The Windows module entry notification: on every process or thread attach or detach the
// module stores its own instance handle (the options dialog hands it to the host to reach
// the module's resources) and reports success. When a host frees the DLL, the module gives
// back what would otherwise stay behind in the process after every unload: the options
// dialog's thread-local storage index and the C++ runtime's emergency exception buffer.
#include <windows.h>

#include "export/options_dialog.h"
#include "frame/module_state.h"

#if defined(__GLIBCXX__)
// libstdc++'s hook that frees its emergency exception buffer (a few KiB taken when the
// DLL's static objects are set up, not freed at unload otherwise).
namespace __gnu_cxx {
void __freeres() noexcept;
}
#endif

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    SetModuleHandle(instance);
    // A process that ends (reserved not null) takes everything with it; its other threads
    // may have stopped anywhere, holding the heap's lock, so nothing is freed then.
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        ReleaseOptionsDialogSlot();
#if defined(__GLIBCXX__)
        __gnu_cxx::__freeres();
#endif
    }
    return TRUE;
}
