// The row kernels for processors with AVX2: 32-byte shuffles where they beat the 16-byte
// ones; the other conversions keep the SSSE3 kernels (the colour map lookup through
// gathers measured slower than the portable loads, so it stays portable). As in the SSSE3
// file, only the functions marked with the target attribute use these instructions,
// reached only through the table Avx2RowKernels returns, which runs only where the
// processor offers SSSE3 and AVX2.
// Each kernel takes whole blocks of pixels while a block's loads and stores lie inside the
// rows, and hands the rest of the row to the portable kernel.
#include "pixels/row_kernels_internal.h"

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define TARGA_AVX2_KERNELS 1
#else
#define TARGA_AVX2_KERNELS 0
#endif

#if TARGA_AVX2_KERNELS

#include <immintrin.h>

#include <cstring>

// The kernels realign the stack on i386, as the SSSE3 ones do.
#define TARGA_AVX2 __attribute__((target("avx2")))
#if defined(__i386__)
#define TARGA_AVX2_KERNEL __attribute__((target("avx2"), force_align_arg_pointer))
#else
#define TARGA_AVX2_KERNEL TARGA_AVX2
#endif

namespace {

TARGA_AVX2 inline __m256i Load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
TARGA_AVX2 inline void Store(uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

TARGA_AVX2_KERNEL void SwapRedBlue4(uint8_t* destination,
                                    const uint8_t* source,
                                    int32_t pixelCount) {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2,
                                           1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    int32_t i = 0;
    for (; i + 16 <= pixelCount; i += 16) {
        const __m256i a = Load(source + 4 * i);
        const __m256i b = Load(source + 4 * i + 32);
        Store(destination + 4 * i, _mm256_shuffle_epi8(a, order));
        Store(destination + 4 * i + 32, _mm256_shuffle_epi8(b, order));
    }
    if (i + 8 <= pixelCount) {
        Store(destination + 4 * i, _mm256_shuffle_epi8(Load(source + 4 * i), order));
        i += 8;
    }
    PortableRowKernels().swapRedBlue4(destination + 4 * i, source + 4 * i, pixelCount - i);
}

// Two 16-byte vectors as one: `low` in lane 0, `high` in lane 1.
TARGA_AVX2 inline __m256i Load2(const uint8_t* low, const uint8_t* high) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}
TARGA_AVX2 inline void Store2(uint8_t* low, uint8_t* high, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(low), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(high), _mm256_extracti128_si256(v, 1));
}

constexpr char kZero = static_cast<char>(0x80);

// The SSSE3 reversal of 48-byte blocks on two blocks at once, one in each lane.
TARGA_AVX2_KERNEL void Reverse3(uint8_t* destination, const uint8_t* source, int32_t pixelCount) {
    const __m256i first0 =
        _mm256_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, kZero, 2, 1, 0, 5, 4, 3,
                         8, 7, 6, 11, 10, 9, 14, 13, 12, kZero);
    const __m256i first1 =
        _mm256_setr_epi8(kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero,
                         kZero, kZero, kZero, kZero, kZero, 1, kZero, kZero, kZero, kZero, kZero,
                         kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero, 1);
    const __m256i second0 =
        _mm256_setr_epi8(kZero, 15, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero,
                         kZero, kZero, kZero, kZero, kZero, kZero, 15, kZero, kZero, kZero, kZero,
                         kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero);
    const __m256i second1 =
        _mm256_setr_epi8(0, kZero, 4, 3, 2, 7, 6, 5, 10, 9, 8, 13, 12, 11, kZero, 15, 0, kZero, 4,
                         3, 2, 7, 6, 5, 10, 9, 8, 13, 12, 11, kZero, 15);
    const __m256i second2 =
        _mm256_setr_epi8(kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero,
                         kZero, kZero, kZero, kZero, 0, kZero, kZero, kZero, kZero, kZero, kZero,
                         kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero, 0, kZero);
    const __m256i third1 =
        _mm256_setr_epi8(14, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero,
                         kZero, kZero, kZero, kZero, kZero, 14, kZero, kZero, kZero, kZero, kZero,
                         kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero);
    const __m256i third2 =
        _mm256_setr_epi8(kZero, 3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13, kZero, 3, 2, 1,
                         6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13);
    int32_t i = 0;
    for (; i + 32 <= pixelCount; i += 32) {
        const uint8_t* in = source + 3 * i;
        const __m256i a = Load2(in, in + 48);
        const __m256i b = Load2(in + 16, in + 64);
        const __m256i c = Load2(in + 32, in + 80);
        uint8_t* out = destination + 3 * i;
        Store2(out, out + 48,
               _mm256_or_si256(_mm256_shuffle_epi8(a, first0), _mm256_shuffle_epi8(b, first1)));
        Store2(out + 16, out + 64,
               _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(a, second0),
                                               _mm256_shuffle_epi8(b, second1)),
                               _mm256_shuffle_epi8(c, second2)));
        Store2(out + 32, out + 80,
               _mm256_or_si256(_mm256_shuffle_epi8(b, third1), _mm256_shuffle_epi8(c, third2)));
    }
    PortableRowKernels().reverse3(destination + 3 * i, source + 3 * i, pixelCount - i);
}

// --- 5-5-5 words ------------------------------------------------------------------------
// Sixteen words a block, eight per lane: each channel widened in its 16-bit lane (a 5-bit
// value c to c << 3 | c >> 2), red and green joined as the two bytes of a lane.
struct Widened16 {
    __m256i redGreen;  // bytes r0 g0 r1 g1 ... in each lane
    __m256i blue;      // blue in the low byte of each 16-bit lane
};
TARGA_AVX2 inline Widened16 Widen555(__m256i v) {
    const __m256i top = _mm256_set1_epi16(0xF8);
    const __m256i low = _mm256_set1_epi16(7);
    const __m256i red = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(v, 7), top),
                                        _mm256_and_si256(_mm256_srli_epi16(v, 12), low));
    const __m256i green = _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(v, 2), top),
                                          _mm256_and_si256(_mm256_srli_epi16(v, 7), low));
    const __m256i blue = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(v, 3), top),
                                         _mm256_and_si256(_mm256_srli_epi16(v, 2), low));
    return {_mm256_or_si256(red, _mm256_slli_epi16(green, 8)), blue};
}

// Shuffle indices, the same in both lanes, built at compile time.
struct LaneIndices {
    uint8_t at[32];
};
TARGA_AVX2 inline __m256i Load(const LaneIndices& indices) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(indices.at));
}
constexpr uint8_t kZeroIndex = 0x80;

// Bytes `first`.. `first` + 15 of a lane's eight 3-byte pixels: from red/green (bytes 2p,
// 2p + 1) when `blue` is false, else from the blue lanes (byte 2p); other bytes zero.
constexpr LaneIndices WordTo3Indices(int32_t first, bool blue) {
    LaneIndices b = {};
    for (int32_t k = 0; k < 32; ++k) {
        const int32_t g = first + k % 16;
        const int32_t p = g / 3;
        const int32_t c = g % 3;
        const bool wanted = g < 24 && (c == 2) == blue;
        b.at[k] = wanted ? static_cast<uint8_t>(2 * p + (blue ? 0 : c)) : kZeroIndex;
    }
    return b;
}
constexpr LaneIndices kRedGreenLow = WordTo3Indices(0, false);
constexpr LaneIndices kBlueLow = WordTo3Indices(0, true);
constexpr LaneIndices kRedGreenHigh = WordTo3Indices(16, false);
constexpr LaneIndices kBlueHigh = WordTo3Indices(16, true);

TARGA_AVX2_KERNEL void Word555To3(uint8_t* destination, const uint8_t* source, int32_t pixelCount) {
    const __m256i redGreenLow = Load(kRedGreenLow);
    const __m256i blueLow = Load(kBlueLow);
    const __m256i redGreenHigh = Load(kRedGreenHigh);
    const __m256i blueHigh = Load(kBlueHigh);
    int32_t i = 0;
    for (; i + 16 <= pixelCount; i += 16) {
        const Widened16 w = Widen555(Load(source + 2 * i));
        // Each lane's 24 bytes as 16 and 8: lane 0 to bytes 0..23, lane 1 to 24..47.
        const __m256i low = _mm256_or_si256(_mm256_shuffle_epi8(w.redGreen, redGreenLow),
                                            _mm256_shuffle_epi8(w.blue, blueLow));
        const __m256i high = _mm256_or_si256(_mm256_shuffle_epi8(w.redGreen, redGreenHigh),
                                             _mm256_shuffle_epi8(w.blue, blueHigh));
        uint8_t* out = destination + 3 * i;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(low));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_castsi256_si128(high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(low, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 40), _mm256_extracti128_si256(high, 1));
    }
    PortableRowKernels().word555To3(destination + 3 * i, source + 2 * i, pixelCount - i);
}

// The words' 8-byte quarters reordered 0, 2, 1, 3 first, so that the in-lane unpacking
// yields pixels 0..7 and then 8..15 in order.
TARGA_AVX2_KERNEL void Word555To4(uint8_t* destination, const uint8_t* source, int32_t pixelCount) {
    const __m256i opaque = _mm256_set1_epi16(static_cast<int16_t>(0xFF00));
    int32_t i = 0;
    for (; i + 16 <= pixelCount; i += 16) {
        const __m256i words = _mm256_permute4x64_epi64(Load(source + 2 * i), 0xD8);
        const Widened16 w = Widen555(words);
        const __m256i blueAlpha = _mm256_or_si256(w.blue, opaque);
        uint8_t* out = destination + 4 * i;
        Store(out, _mm256_unpacklo_epi16(w.redGreen, blueAlpha));
        Store(out + 32, _mm256_unpackhi_epi16(w.redGreen, blueAlpha));
    }
    PortableRowKernels().word555To4(destination + 4 * i, source + 2 * i, pixelCount - i);
}

// Sixteen pixels a block, eight per lane: lane 0 from bytes 0..23, lane 1 from 24..47,
// each as a 16-byte vector and the 8 bytes after it; the channels gathered into 16-bit
// lanes and packed as bit 15 | red >> 3 << 10 | green >> 3 << 5 | blue >> 3.
constexpr LaneIndices ChannelToWordIndices(int32_t channel, bool high) {
    LaneIndices b = {};
    for (int32_t k = 0; k < 32; ++k) {
        const int32_t j = 3 * ((k % 16) / 2) + channel;  // the byte within the lane's 24
        const bool wanted = k % 2 == 0 && (j >= 16) == high;
        b.at[k] = wanted ? static_cast<uint8_t>(high ? j - 16 : j) : kZeroIndex;
    }
    return b;
}
constexpr LaneIndices kRedLow = ChannelToWordIndices(0, false);
constexpr LaneIndices kRedHigh = ChannelToWordIndices(0, true);
constexpr LaneIndices kGreenLow = ChannelToWordIndices(1, false);
constexpr LaneIndices kGreenHigh = ChannelToWordIndices(1, true);
constexpr LaneIndices kBlueLowBytes = ChannelToWordIndices(2, false);
constexpr LaneIndices kBlueHighBytes = ChannelToWordIndices(2, true);

TARGA_AVX2 inline __m256i Gathered(__m256i low,
                                   __m256i high,
                                   const LaneIndices& fromLow,
                                   const LaneIndices& fromHigh) {
    return _mm256_or_si256(_mm256_shuffle_epi8(low, Load(fromLow)),
                           _mm256_shuffle_epi8(high, Load(fromHigh)));
}

TARGA_AVX2_KERNEL void RgbTo555(uint8_t* destination, const uint8_t* source, int32_t pixelCount) {
    const __m256i top5 = _mm256_set1_epi16(0xF8);
    const __m256i attribute = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
    int32_t i = 0;
    // The last 16-byte load of a block reads 8 bytes past it.
    for (; 3 * i + 56 <= 3 * pixelCount; i += 16) {
        const uint8_t* in = source + 3 * i;
        const __m256i low = Load2(in, in + 24);
        const __m256i high = Load2(in + 16, in + 40);
        const __m256i red = Gathered(low, high, kRedLow, kRedHigh);
        const __m256i green = Gathered(low, high, kGreenLow, kGreenHigh);
        const __m256i blue = Gathered(low, high, kBlueLowBytes, kBlueHighBytes);
        const __m256i words =
            _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(red, top5), 7),
                                            _mm256_slli_epi16(_mm256_and_si256(green, top5), 2)),
                            _mm256_or_si256(_mm256_srli_epi16(blue, 3), attribute));
        Store(destination + 2 * i, words);
    }
    PortableRowKernels().rgbTo555(destination + 2 * i, source + 3 * i, pixelCount - i);
}

#define TARGA_RUNS_INLINE TARGA_AVX2
#define TARGA_RUNS_KERNEL TARGA_AVX2_KERNEL
using RunMask = uint32_t;
constexpr int32_t kRunVectorBytes = 32;
TARGA_AVX2 inline RunMask EqualBytes(const uint8_t* a, const uint8_t* b) {
    return static_cast<RunMask>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(Load(a), Load(b))));
}
// Two vectors of lane masks packed to bytes (the pack works per 128-bit half, so the
// middle quarters are exchanged to put them in pixel order).
template <int32_t Bpp>
constexpr int32_t kEqualPixels = 32;
template <int32_t Bpp>
TARGA_AVX2 inline uint64_t EqualPixels(const uint8_t* p) {
    static_assert(Bpp == 2, "2-byte pixels only");
    const __m256i low = _mm256_cmpeq_epi16(Load(p), Load(p + 2));
    const __m256i high = _mm256_cmpeq_epi16(Load(p + 32), Load(p + 34));
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(low, high), 0xD8);
    return static_cast<uint32_t>(_mm256_movemask_epi8(bytes));
}
#include "pixels/neighbour_runs_impl.h"

RowKernels MakeAvx2Kernels(const RowKernels& narrower) {
    RowKernels k = narrower;
    k.name = "avx2";
    k.swapRedBlue4 = SwapRedBlue4;
    k.reverse3 = Reverse3;
    k.word555To3 = Word555To3;
    k.word555To4 = Word555To4;
    k.rgbTo555 = RgbTo555;
    SetRunKernels(k);
    return k;
}

}  // namespace

const RowKernels* Avx2RowKernels() {
    const RowKernels* narrower = Ssse3RowKernels();
    if (narrower == nullptr) return nullptr;
    static const RowKernels kernels = MakeAvx2Kernels(*narrower);
    return &kernels;
}

#else

const RowKernels* Avx2RowKernels() {
    return nullptr;
}

#endif
