// The five exported entry points of the shared library. Everything else stays hidden
// (a linker version script on ELF targets, a .def file on Windows).
#include "module/entry_points.h"

#if defined(_WIN32)
#define VOS_EXPORT
#else
#define VOS_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

VOS_EXPORT VosResult VOS_CALL DllGetClassForm(const VosGUID* clsid,
                                              uint32_t* instanceSize,
                                              VosInstanceFn* create,
                                              VosInstanceFn* destroy) {
    return ModuleGetClassForm(clsid, instanceSize, create, destroy);
}

VOS_EXPORT VosResult VOS_CALL DllGetClassInfo(IVosAllocator* allocator, ClassInfoRecord** table) {
    return ModuleGetClassInfo(allocator, table);
}

VOS_EXPORT VosResult VOS_CALL DllGetInterface(void* instance,
                                              const VosGUID* clsid,
                                              const VosGUID* iid,
                                              void** out) {
    return ModuleGetInterface(instance, clsid, iid, out);
}

VOS_EXPORT VosResult VOS_CALL DllGetClassObject(const VosGUID* clsid,
                                                const VosGUID* iid,
                                                void** out) {
    return ModuleGetClassObject(clsid, iid, out);
}

VOS_EXPORT VosResult VOS_CALL DllCanUnloadNow(void) {
    return ModuleCanUnloadNow();
}

}  // extern "C"
