// Test access to the choice of row kernels: force the portable table, or go back to the
// choice made from the processor.
#pragma once

void UsePortableRowKernelsForTest(bool portable);
