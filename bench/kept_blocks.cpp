/*
 * Recycles heap blocks through a small table: Give parks a block in an empty slot, Take empties
 * that slot again, and the capacity stored ahead of the caller's bytes lets both reuse and
 * Capacity know its size.
 */
#include "bench/kept_blocks.h"

#include <cstdlib>
#include <cstring>

namespace bench {

namespace {

// Each block starts with its capacity; the caller's bytes follow, 16-byte aligned.
constexpr size_t kHeader = 16;

size_t StoredCapacity(const unsigned char* start) {
    size_t capacity;
    std::memcpy(&capacity, start, sizeof(capacity));
    return capacity;
}

}  // namespace

KeptBlocks::~KeptBlocks() {
    // Blocks still out with callers are in no slot, so they are not freed here.
    for (unsigned char* start : kept) std::free(start);
}

void* KeptBlocks::Take(size_t size) {
    int best = -1;
    for (int i = 0; i < kSlots; ++i) {
        // Best fit: with 100, 400 and 200 kept, a request for 150 takes the 200.
        if (kept[i] && StoredCapacity(kept[i]) >= size &&
            (best < 0 || StoredCapacity(kept[i]) < StoredCapacity(kept[best]))) {
            best = i;
        }
    }
    unsigned char* start = nullptr;
    if (best >= 0) {
        start = kept[best];
        kept[best] = nullptr;
    } else {
        // Otherwise the sum below could wrap round to a tiny allocation.
        if (size > static_cast<size_t>(-1) - kHeader) return nullptr;
        start = static_cast<unsigned char*>(std::malloc(size + kHeader));
        if (!start) return nullptr;
        // Written only here, so a block reused for a smaller request keeps its full capacity.
        std::memcpy(start, &size, sizeof(size));
    }
    return start + kHeader;
}

void KeptBlocks::Give(void* block) {
    if (!block) return;
    unsigned char* start = static_cast<unsigned char*>(block) - kHeader;
    for (unsigned char*& slot : kept) {
        if (!slot) {
            slot = start;
            return;
        }
    }
    std::free(start);
}

size_t KeptBlocks::Capacity(const void* block) {
    return StoredCapacity(static_cast<const unsigned char*>(block) - kHeader);
}

}  // namespace bench
