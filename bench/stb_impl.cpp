// The stb single-header libraries used as the benchmarks' in-process peers, compiled once
// (Targa only) outside our warning flags.
//
// stb_image allocates a new output image for every load. The blocks it frees are kept and
// handed out again, as the plug-in's host keeps its image buffer from one import to the
// next: neither pays the kernel's page faults for fresh memory on every iteration.
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// Each block starts with its capacity; the caller's bytes follow, 16-byte aligned.
constexpr size_t kHeader = 16;
constexpr int kKeptBlocks = 8;
unsigned char* kept[kKeptBlocks];

size_t Capacity(const unsigned char* block) {
    size_t capacity;
    std::memcpy(&capacity, block, sizeof(capacity));
    return capacity;
}

void* BenchMalloc(size_t size) {
    int best = -1;
    for (int i = 0; i < kKeptBlocks; ++i) {
        if (kept[i] && Capacity(kept[i]) >= size &&
            (best < 0 || Capacity(kept[i]) < Capacity(kept[best]))) {
            best = i;
        }
    }
    unsigned char* block = nullptr;
    if (best >= 0) {
        block = kept[best];
        kept[best] = nullptr;
    } else {
        block = static_cast<unsigned char*>(std::malloc(size + kHeader));
        if (!block) return nullptr;
        std::memcpy(block, &size, sizeof(size));
    }
    return block + kHeader;
}

void BenchFree(void* p) {
    if (!p) return;
    unsigned char* block = static_cast<unsigned char*>(p) - kHeader;
    for (unsigned char*& slot : kept) {
        if (!slot) {
            slot = block;
            return;
        }
    }
    std::free(block);
}

void* BenchRealloc(void* p, size_t size) {
    if (!p) return BenchMalloc(size);
    const size_t capacity = Capacity(static_cast<unsigned char*>(p) - kHeader);
    if (capacity >= size) return p;
    void* grown = BenchMalloc(size);
    if (grown) {
        std::memcpy(grown, p, capacity);
        BenchFree(p);
    }
    return grown;
}

}  // namespace

#define STBI_MALLOC(size) BenchMalloc(size)
#define STBI_REALLOC(p, size) BenchRealloc(p, size)
#define STBI_FREE(p) BenchFree(p)
#define STBI_ONLY_TGA
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image.h>
#include <stb_image_write.h>
