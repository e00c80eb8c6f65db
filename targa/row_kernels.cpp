// The choice of row kernels, made once: the first caller looks at the processor and the
// environment and publishes the table; a caller that races it computes the same choice.
#include "targa/row_kernels.h"

#include <atomic>
#include <cstdlib>
#include <initializer_list>

#include "targa/row_kernels_internal.h"

namespace {

std::atomic<const RowKernels*> chosen{nullptr};

bool PortableRequested() {
    const char* value = std::getenv("TARGA_PORTABLE_PIXELS");
    return value != nullptr && value[0] != '\0' && !(value[0] == '0' && value[1] == '\0');
}

const RowKernels* Choose() {
    if (PortableRequested()) return &PortableRowKernels();
    for (const RowKernels* vector : {Avx512RowKernels(), Avx2RowKernels(), Ssse3RowKernels()}) {
        if (vector != nullptr) return vector;
    }
    return &PortableRowKernels();
}

}  // namespace

const RowKernels& RowKernelsInUse() {
    const RowKernels* kernels = chosen.load(std::memory_order_acquire);
    if (kernels == nullptr) {
        kernels = Choose();
        chosen.store(kernels, std::memory_order_release);
    }
    return *kernels;
}

void UsePortableRowKernelsForTest(bool portable) {
    chosen.store(portable ? &PortableRowKernels() : Choose(), std::memory_order_release);
}
