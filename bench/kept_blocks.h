// Freed blocks kept and handed out again, the way an application's allocator keeps freed
// blocks by size: the benchmarks' allocators (the plug-in's host and stb_image's) go
// through it, so that no one pays the kernel's page faults for fresh memory, nor the C
// library's search of its bins for large blocks, on every row or image.
//
// glibc serves blocks of more than about 1 KiB from bins it sorts and splits: a row-sized
// block taken and given back for every row costs a cache miss on the far end of the free
// chunk it is split from, about a tenth of a raw import's time, in every figure that
// allocates per row, the host calls alone included.
#pragma once

#include <cstddef>

namespace bench {

class KeptBlocks {
public:
    KeptBlocks() = default;
    KeptBlocks(const KeptBlocks&) = delete;
    KeptBlocks& operator=(const KeptBlocks&) = delete;
    ~KeptBlocks();

    // A block of at least `size` bytes, 16-byte aligned: the smallest kept one that is
    // large enough, else a new one; null when none can be had.
    void* Take(size_t size);
    // `block` (from Take, or null) kept for a later Take, or freed when all slots are full.
    void Give(void* block);
    // How many bytes the block from Take holds.
    static size_t Capacity(const void* block);

private:
    static constexpr int kSlots = 8;
    unsigned char* kept[kSlots] = {};
};

}  // namespace bench
