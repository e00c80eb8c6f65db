// Test access to the module-wide read position of a raw packet carried into the next row.
#pragma once

#include <cstdint>

void ResetCarriedPacketForTest();
const uint8_t* CarriedRawNextForTest();
