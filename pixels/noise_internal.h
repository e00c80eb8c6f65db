// Test access to the module-wide noise generator: put it back into the state the module
// is loaded with, and read the position of the next word.
#pragma once

#include <cstdint>

void ResetNoiseForTest();
int32_t NoiseIndexForTest();
