// Frame helpers other folders call: allocation with the runtime's new-handler retry, and
// the create function type of the interface entries.
#pragma once

#include <cstdint>

#include "host/vos_interfaces.h"

// Asks the allocator for `bytes`; while it fails and the process has a new-handler, calls
// the handler and asks again. Returns null when there is no handler.
void* AllocWithRetry(uint32_t bytes, IVosAllocator* allocator);

// Hands a block back to the allocator it came from and returns the allocator's result.
VosResult FreeToAllocator(void* block, IVosAllocator* allocator);

typedef VosResult(VOS_CALL* VosInterfaceCreateFn)(void* instance, void** out);
