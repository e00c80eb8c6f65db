// The dither noise generator. Its state is plain data with a constant initialiser, so
// nothing runs when the module loads; the read position starts at word 0.
#include "targa/noise.h"

#include "targa/noise_internal.h"

const uint32_t kNoiseSeedTable[kNoiseWords] = {
    0x4c849220, 0x87144b93, 0x4120128f, 0x0f143130, 0xb2dfe624, 0x8623df73, 0xbe40c9ef, 0xa16fdf94,
    0x07dd08df, 0xb43f7ae4, 0xa840a66f, 0x2e749e13, 0x1ac37693, 0x94607d14, 0x3453ea60, 0x67147c90,
    0x3ddf3144, 0x6723af13, 0x8dc0e314, 0x947312e0, 0x2e2fea14, 0x6790a3e4, 0x3140ea34, 0x6b3393c3,
    0xb17055a4, 0xf4a0ec34, 0x92d09dc4, 0x07580d54, 0x2ef34ae0, 0xd96f938f, 0x4b9410f3, 0x19a0ecf4,
};

namespace {

struct NoiseGenerator {
    uint32_t noiseState[kNoiseWords];
    uint32_t noiseIndex;  // 0..31
};

NoiseGenerator noise = {{0}, 0};

constexpr uint32_t kIndexMask = kNoiseWords - 1;

// One draw from `state` at `index` (advanced); the generator's step on any copy of it.
inline uint32_t Draw(uint32_t (&state)[kNoiseWords], uint32_t& index) {
    const uint32_t v = state[index];
    // (index - 15) and (index - 9) modulo 32.
    state[(index + 17) & kIndexMask] ^= v;
    state[(index + 23) & kIndexMask] ^= v;
    index = (index + 1) & kIndexMask;
    return v;
}

}  // namespace

uint32_t NoiseNext() {
    return Draw(noise.noiseState, noise.noiseIndex);
}

void NoiseSeed(int32_t warmUpCount) {
    // The warm-up runs on a local copy, which the compiler keeps out of global memory.
    uint32_t state[kNoiseWords];
    for (int32_t i = 0; i < kNoiseWords; ++i) state[i] = kNoiseSeedTable[i];
    uint32_t index = noise.noiseIndex;
    for (int32_t i = 0; i < warmUpCount; ++i) Draw(state, index);
    uint32_t drawn[kNoiseWords];
    for (int32_t i = 0; i < kNoiseWords; ++i) drawn[i] = Draw(state, index);
    for (int32_t i = 0; i < kNoiseWords; ++i) noise.noiseState[i] = drawn[i];
    noise.noiseIndex = 0;
}

void ResetNoiseForTest() {
    noise = NoiseGenerator{{0}, 0};
}

int32_t NoiseIndexForTest() {
    return static_cast<int32_t>(noise.noiseIndex);
}
