// The stb single-header libraries used as the benchmarks' in-process peers, compiled once
// (Targa only) outside our warning flags.
//
// stb_image allocates a new output image for every load. The blocks it frees are kept and
// handed out again, as the plug-in's host keeps its image buffer from one import to the
// next: neither pays the kernel's page faults for fresh memory on every iteration.
#include <cstddef>
#include <cstring>

#include "bench/kept_blocks.h"

namespace {

bench::KeptBlocks& Kept() {
    static bench::KeptBlocks kept;
    return kept;
}

void* BenchMalloc(size_t size) {
    return Kept().Take(size);
}

void BenchFree(void* p) {
    Kept().Give(p);
}

void* BenchRealloc(void* p, size_t size) {
    if (!p) return BenchMalloc(size);
    const size_t capacity = bench::KeptBlocks::Capacity(p);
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
