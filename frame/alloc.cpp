// Allocation for interface objects: the host allocator, retried through the C++ runtime's
// new-handler so that a host whose allocator is momentarily exhausted can make room.
#include <new>

#include "frame/frame_internal.h"

void* AllocWithRetry(uint32_t bytes, IVosAllocator* allocator) {
    for (;;) {
        void* block = allocator->Alloc(bytes);
        if (block != nullptr) return block;
        // Read the handler without changing it; the standard handler takes no byte count.
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) return nullptr;
        try {
            handler();
        } catch (...) {
            return nullptr;  // a handler that gives up by throwing: nothing crosses our slots
        }
    }
}

VosResult FreeToAllocator(void* block, IVosAllocator* allocator) {
    return allocator->Free(block);
}
