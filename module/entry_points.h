// The five entry points of the module, in-process. module/exports.cpp exports them from the
// shared library under their exported names; tests and fuzzers may call these directly.
#pragma once

#include "host/vos_interfaces.h"

VosResult VOS_CALL ModuleGetClassForm(const VosGUID* clsid,
                                      uint32_t* instanceSize,
                                      VosInstanceFn* create,
                                      VosInstanceFn* destroy) noexcept;
VosResult VOS_CALL ModuleGetClassInfo(IVosAllocator* allocator, ClassInfoRecord** table) noexcept;
VosResult VOS_CALL ModuleGetInterface(void* instance,
                                      const VosGUID* clsid,
                                      const VosGUID* iid,
                                      void** out) noexcept;
VosResult VOS_CALL ModuleGetClassObject(const VosGUID* clsid,
                                        const VosGUID* iid,
                                        void** out) noexcept;
VosResult VOS_CALL ModuleCanUnloadNow() noexcept;

// Create and destroy functions of the class entry.
VosResult VOS_CALL InstanceCreate(void* instance) noexcept;
VosResult VOS_CALL InstanceDestroy(void* instance) noexcept;
