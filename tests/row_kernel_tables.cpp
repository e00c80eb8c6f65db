// Prints the row kernel tables this build has and this processor runs, one name a line,
// widest first: the first is the one the plug-in takes when the environment names none.
// scripts/test.sh runs the suite once more on each of the others (TARGA_ROW_KERNELS).
#include <cstdio>

#include "pixels/row_kernels.h"

int main() {
    const ProcessorFeatures features = DetectProcessorFeatures();
    for (const char* name : kRowKernelTableNames) {
        if (RowKernelsNamed(name, features) != nullptr) std::printf("%s\n", name);
    }
    return 0;
}
