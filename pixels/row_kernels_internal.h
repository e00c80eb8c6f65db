// The vector tables as this build compiled them, whatever the processor (each null when the
// build lacks its instructions; a wider table keeps the narrower one's kernel wherever its
// own would not be faster), and test access to the process's choice.
#pragma once

#include "pixels/row_kernels.h"

const RowKernels* Ssse3RowKernels();
const RowKernels* Avx2RowKernels();
const RowKernels* Avx512RowKernels();

// Makes `kernels` the process's table; null goes back to the choice from the environment.
void UseRowKernelsForTest(const RowKernels* kernels);
