// The dither noise generator shared by every codec instance: a 32-word lagged XOR
// generator, reset to a fixed table and warmed up by a caller-chosen number of draws.
// NoiseSeed and NoiseNext are called only while the caller holds a NoiseHold.
#pragma once

#include <cstdint>

inline constexpr int32_t kNoiseWords = 32;
extern const uint32_t kNoiseSeedTable[kNoiseWords];

// Returns the next noise word.
uint32_t NoiseNext();
// Resets the state to kNoiseSeedTable, discards `warmUpCount` draws (none when it is 0 or
// less), then takes the next 32 draws as the new state and starts again at word 0. The
// read position is not reset before the warm-up, so it continues from the previous use.
void NoiseSeed(int32_t warmUpCount);

// Holds the generator for one caller, from its NoiseSeed to its last NoiseNext: instances
// that dither rows on several threads at once each take an unbroken stretch of the one
// module-wide sequence, the same stretch a row would take with the rows one after another.
class NoiseHold {
public:
    NoiseHold();
    ~NoiseHold();
    NoiseHold(const NoiseHold&) = delete;
    NoiseHold& operator=(const NoiseHold&) = delete;
};
