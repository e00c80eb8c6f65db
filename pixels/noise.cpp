// The dither noise generator. Its state is plain data with a constant initialiser, so
// nothing runs when the module loads; the read position starts at word 0.
#include "pixels/noise.h"

#include <cstring>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <mutex>
#endif

#include "pixels/noise_internal.h"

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

// The lock of NoiseHold, constant-initialised. Windows builds use a slim reader/writer
// lock, which every runtime variant of the compiler offers, unlike std::mutex.
#if defined(_WIN32)
SRWLOCK noiseLock = SRWLOCK_INIT;
void LockNoise() {
    AcquireSRWLockExclusive(&noiseLock);
}
void UnlockNoise() {
    ReleaseSRWLockExclusive(&noiseLock);
}
#else
std::mutex noiseLock;
void LockNoise() {
    noiseLock.lock();
}
void UnlockNoise() {
    noiseLock.unlock();
}
#endif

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

NoiseHold::NoiseHold() {
    LockNoise();
}

NoiseHold::~NoiseHold() {
    UnlockNoise();
}

uint32_t NoiseNext() {
    return Draw(noise.noiseState, noise.noiseIndex);
}

void NoiseSeed(int32_t warmUpCount) {
    // Draw n returns v(n) = v(n - 32) ^ v(n - 17) ^ v(n - 23) from n = 32 on: a word read
    // by draw n was read last by draw n - 32 and changed since by draws n - 17 and n - 23.
    // The first 32 draws read the table, changed by the draws 17 and 23 before them. The
    // warm-up computes that sequence in a window of words, a loop whose steps depend on
    // nothing nearer than 17 steps back, instead of stepping the generator draw by draw.
    constexpr int32_t kWindowWords = 256;
    uint32_t v[kWindowWords];  // v[i] is draw first + i
    const uint32_t start = noise.noiseIndex;
    for (int32_t n = 0; n < kNoiseWords; ++n) {
        uint32_t word = kNoiseSeedTable[(start + static_cast<uint32_t>(n)) & kIndexMask];
        if (n >= 17) word ^= v[n - 17];
        if (n >= 23) word ^= v[n - 23];
        v[n] = word;
    }
    // The draws after the warm-up become the new state.
    const int64_t wanted = static_cast<int64_t>(warmUpCount > 0 ? warmUpCount : 0) + kNoiseWords;
    int64_t first = 0;
    int32_t filled = kNoiseWords;
    while (first + filled < wanted) {
        if (filled == kWindowWords) {  // keep the last 32 draws, which the next ones need
            std::memmove(v, v + kWindowWords - kNoiseWords, sizeof(uint32_t) * kNoiseWords);
            first += kWindowWords - kNoiseWords;
            filled = kNoiseWords;
        }
        const int64_t left = wanted - first;
        const int32_t end = left < kWindowWords ? static_cast<int32_t>(left) : kWindowWords;
        for (int32_t i = filled; i < end; ++i) v[i] = v[i - 32] ^ v[i - 17] ^ v[i - 23];
        filled = end;
    }
    std::memcpy(noise.noiseState, v + (wanted - kNoiseWords - first), sizeof(noise.noiseState));
    noise.noiseIndex = 0;
}

void ResetNoiseForTest() {
    noise = NoiseGenerator{{0}, 0};
}

int32_t NoiseIndexForTest() {
    return static_cast<int32_t>(noise.noiseIndex);
}
