// The row kernels for processors with AVX-512 (F, BW, VL, VBMI): byte permutes across a
// whole 64-byte vector (vpermb, vpermt2b) and masked loads and stores, so a row's end needs
// no narrower code. Only the functions marked with the target attribute use these
// instructions, reached only through the table Avx512RowKernels returns, which runs only
// where the processor offers them and the narrower tables' instructions. Whole blocks use
// plain stores, which measured faster than masked ones. 64-bit builds only: 32-bit code
// has a quarter of the vector registers and no 64-bit mask moves.
#include "pixels/row_kernels_internal.h"

#if (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#define TARGA_AVX512_KERNELS 1
#else
#define TARGA_AVX512_KERNELS 0
#endif

#if TARGA_AVX512_KERNELS

#include <immintrin.h>

#include <cstring>

#define TARGA_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

namespace {

// One vector's worth of byte indices for the permutes, built at compile time.
struct alignas(64) ByteIndices {
    uint8_t at[64];
};

TARGA_AVX512 inline __m512i Load(const uint8_t* p) {
    return _mm512_loadu_si512(p);
}
TARGA_AVX512 inline __m512i Load(const ByteIndices& indices) {
    return _mm512_load_si512(indices.at);
}
TARGA_AVX512 inline void Store(uint8_t* p, __m512i v) {
    _mm512_storeu_si512(p, v);
}

// An export's rows come, most often, straight from a host image too large for the caches,
// a row at a time and the rows in either order. The processor's own prefetch stops at
// every 4 KiB page and starts again only after misses there, so a loop reading the
// `stepBytes` bytes from `p` on also asks for the cache lines 1.5 KiB on; past the row
// the requests are harmless (a prefetch never faults).
TARGA_AVX512 inline void PrefetchAhead(const uint8_t* p, int32_t stepBytes) {
    constexpr int32_t kAheadBytes = 1536;
    for (int32_t b = 0; b < stepBytes; b += 64) {
        _mm_prefetch(reinterpret_cast<const char*>(p + kAheadBytes + b), _MM_HINT_T0);
    }
}
// The masked forms of a few instructions stand in for the plain ones, whose intrinsics in
// some compilers pass an undefined vector that the uninitialised-value warnings flag.
constexpr __mmask16 kAll16 = 0xFFFF;

// The first `byteCount` bytes of a vector, for any count (none below 0, all from 64).
TARGA_AVX512 inline __mmask64 FirstBytes(int32_t byteCount) {
    if (byteCount <= 0) return 0;
    if (byteCount >= 64) return ~__mmask64{0};
    return (__mmask64{1} << byteCount) - 1;
}

// Byte g of a row of 3-byte pixels reversed comes from byte g - g % 3 + 2 - g % 3.
constexpr int32_t Reversed3Source(int32_t g) {
    return g - g % 3 + 2 - g % 3;
}
// Output bytes `out`.. `out` + 63 taken from the 128 bytes loaded at `loaded`.
constexpr ByteIndices Reverse3Indices(int32_t out, int32_t loaded) {
    ByteIndices b = {};
    for (int32_t k = 0; k < 64; ++k)
        b.at[k] = static_cast<uint8_t>(Reversed3Source(out + k) - loaded);
    return b;
}
// Sixty-four pixels a block, three output vectors, each permuted from two of the five
// input vectors loaded at byte 0, 32, 64, 96, 128: output bytes 0..63 need input bytes
// 0..65, 64..127 need 63..128 and 128..191 need 126..191.
constexpr ByteIndices kReverse3First = Reverse3Indices(0, 0);
constexpr ByteIndices kReverse3Second = Reverse3Indices(64, 32);
constexpr ByteIndices kReverse3Third = Reverse3Indices(128, 64);

// Up to sixteen pixels (48 bytes) reversed within one vector by the first 48 indices of
// the first block vector, loading and storing only their bytes.
TARGA_AVX512 inline void Reverse3Masked(uint8_t* destination,
                                        const uint8_t* source,
                                        int32_t pixelCount,
                                        __m512i first) {
    for (int32_t i = 0; i < pixelCount; i += 16) {
        const __mmask64 bytes = FirstBytes(3 * (pixelCount - i < 16 ? pixelCount - i : 16));
        const __m512i v = _mm512_maskz_loadu_epi8(bytes, source + 3 * i);
        _mm512_mask_storeu_epi8(destination + 3 * i, bytes,
                                _mm512_maskz_permutexvar_epi8(~__mmask64{0}, first, v));
    }
}

// The pixels before the first cache line boundary of the destination that starts a pixel,
// then whole blocks stored on line boundaries (split stores cost the scratch row of a write
// about a tenth), then the rest. That boundary is -address x 43 pixels on, modulo 64,
// since 3 x 43 is 1 modulo 64.
TARGA_AVX512 void Reverse3(uint8_t* destination, const uint8_t* source, int32_t pixelCount) {
    const __m512i first = Load(kReverse3First);
    const __m512i second = Load(kReverse3Second);
    const __m512i third = Load(kReverse3Third);
    const uintptr_t address = reinterpret_cast<uintptr_t>(destination);
    const int32_t toLine = static_cast<int32_t>((0 - address) * 43 % 64);
    int32_t i = toLine < pixelCount ? toLine : pixelCount;
    Reverse3Masked(destination, source, i, first);
    for (; i + 64 <= pixelCount; i += 64) {
        const uint8_t* in = source + 3 * i;
        const __m512i a = Load(in);
        const __m512i b = Load(in + 32);
        const __m512i c = Load(in + 64);
        const __m512i d = Load(in + 96);
        const __m512i e = Load(in + 128);
        uint8_t* out = destination + 3 * i;
        Store(out, _mm512_permutex2var_epi8(a, first, c));
        Store(out + 64, _mm512_permutex2var_epi8(b, second, d));
        Store(out + 128, _mm512_permutex2var_epi8(c, third, e));
    }
    Reverse3Masked(destination + 3 * i, source + 3 * i, pixelCount - i, first);
}

TARGA_AVX512 void SwapRedBlue4(uint8_t* destination, const uint8_t* source, int32_t pixelCount) {
    const __m512i order = _mm512_set4_epi32(0x0F0C0D0E, 0x0B08090A, 0x07040506, 0x03000102);
    int32_t i = 0;
    for (; i + 32 <= pixelCount; i += 32) {
        const __m512i a = Load(source + 4 * i);
        const __m512i b = Load(source + 4 * i + 64);
        Store(destination + 4 * i, _mm512_shuffle_epi8(a, order));
        Store(destination + 4 * i + 64, _mm512_shuffle_epi8(b, order));
    }
    for (; i < pixelCount; i += 16) {
        const __mmask64 bytes = FirstBytes(4 * (pixelCount - i));
        const __m512i v = _mm512_maskz_loadu_epi8(bytes, source + 4 * i);
        _mm512_mask_storeu_epi8(destination + 4 * i, bytes, _mm512_shuffle_epi8(v, order));
    }
}

// Sixteen pixels a block through one permute of the 64 bytes loaded at the block (48 of
// them for three-byte pixels), with `alpha` ORed in (zero when none is added). Four-byte
// pixels dropping to three store 64 bytes for 48, whose last 16 the next block overwrites;
// either way a whole block's loads and stores lie in the row while 3 x the pixels left
// reach 64. The rest is masked to the row.
template <int32_t InBytes, int32_t OutBytes>
TARGA_AVX512 inline void Permute16Pixels(uint8_t* destination,
                                         const uint8_t* source,
                                         int32_t pixelCount,
                                         const ByteIndices& indices,
                                         __m512i alpha) {
    const __m512i order = Load(indices);
    const __mmask64 all = ~__mmask64{0};
    int32_t i = 0;
    for (; 3 * i + 64 <= 3 * pixelCount; i += 16) {
        const __m512i v = _mm512_maskz_permutexvar_epi8(all, order, Load(source + InBytes * i));
        Store(destination + OutBytes * i, _mm512_or_si512(v, alpha));
    }
    for (; i < pixelCount; i += 16) {
        const int32_t rest = pixelCount - i < 16 ? pixelCount - i : 16;
        const __m512i in =
            _mm512_maskz_loadu_epi8(FirstBytes(InBytes * rest), source + InBytes * i);
        const __m512i v = _mm512_maskz_permutexvar_epi8(all, order, in);
        _mm512_mask_storeu_epi8(destination + OutBytes * i, FirstBytes(OutBytes * rest),
                                _mm512_or_si512(v, alpha));
    }
}

// Three-byte pixels reversed with alpha 255 added: 48 bytes become 64.
constexpr ByteIndices AddAlphaIndices() {
    ByteIndices b = {};
    for (int32_t k = 0; k < 64; ++k) b.at[k] = static_cast<uint8_t>(3 * (k / 4) + 2 - k % 4);
    return b;
}
constexpr ByteIndices kAddAlpha = AddAlphaIndices();

TARGA_AVX512 void Reverse3AddAlpha(uint8_t* destination,
                                   const uint8_t* source,
                                   int32_t pixelCount) {
    Permute16Pixels<3, 4>(destination, source, pixelCount, kAddAlpha,
                          _mm512_set1_epi32(static_cast<int32_t>(0xFF000000u)));
}

// Four-byte pixels to their first three bytes reversed: 64 bytes become 48.
constexpr ByteIndices DropAlphaIndices() {
    ByteIndices b = {};
    for (int32_t k = 0; k < 64; ++k) b.at[k] = static_cast<uint8_t>((4 * (k / 3) + 2 - k % 3) % 64);
    return b;
}
constexpr ByteIndices kDropAlpha = DropAlphaIndices();

TARGA_AVX512 void Reverse4DropAlpha(uint8_t* destination,
                                    const uint8_t* source,
                                    int32_t pixelCount) {
    Permute16Pixels<4, 3>(destination, source, pixelCount, kDropAlpha, _mm512_setzero_si512());
}

// Grey levels repeated: 64 levels a block, each output vector permuted from the levels.
constexpr ByteIndices RepeatIndices(int32_t vector, int32_t stride) {
    ByteIndices b = {};
    for (int32_t k = 0; k < 64; ++k) b.at[k] = static_cast<uint8_t>((64 * vector + k) / stride);
    return b;
}
constexpr ByteIndices kRepeat3[3] = {RepeatIndices(0, 3), RepeatIndices(1, 3), RepeatIndices(2, 3)};
constexpr ByteIndices kRepeat4[4] = {RepeatIndices(0, 4), RepeatIndices(1, 4), RepeatIndices(2, 4),
                                     RepeatIndices(3, 4)};

// Output vectors `Stride` wide of 64 levels, the last block masked to the row; `alpha` is
// ORed in (zero for three-byte pixels).
template <int32_t Stride>
TARGA_AVX512 inline void RepeatLevels(uint8_t* destination,
                                      const uint8_t* levels,
                                      int32_t pixelCount,
                                      const ByteIndices* order,
                                      __m512i alpha) {
    const __mmask64 all = ~__mmask64{0};
    int32_t i = 0;
    for (; i + 64 <= pixelCount; i += 64) {
        const __m512i v = Load(levels + i);
        for (int32_t k = 0; k < Stride; ++k) {
            const __m512i out = _mm512_maskz_permutexvar_epi8(all, Load(order[k]), v);
            Store(destination + Stride * i + 64 * k, _mm512_or_si512(out, alpha));
        }
    }
    if (i == pixelCount) return;
    const int32_t rest = pixelCount - i;
    const __m512i v = _mm512_maskz_loadu_epi8(FirstBytes(rest), levels + i);
    for (int32_t k = 0; k < Stride; ++k) {
        const __m512i out = _mm512_maskz_permutexvar_epi8(all, Load(order[k]), v);
        _mm512_mask_storeu_epi8(destination + Stride * i + 64 * k,
                                FirstBytes(Stride * rest - 64 * k), _mm512_or_si512(out, alpha));
    }
}

TARGA_AVX512 void GrayTo3(uint8_t* destination, const uint8_t* levels, int32_t pixelCount) {
    RepeatLevels<3>(destination, levels, pixelCount, kRepeat3, _mm512_setzero_si512());
}

TARGA_AVX512 void GrayTo4(uint8_t* destination, const uint8_t* levels, int32_t pixelCount) {
    RepeatLevels<4>(destination, levels, pixelCount, kRepeat4,
                    _mm512_set1_epi32(static_cast<int32_t>(0xFF000000u)));
}

// --- 5-5-5 words ------------------------------------------------------------------------
// Thirty-two words a block: each channel widened in its 16-bit lane (a 5-bit value c to
// c << 3 | c >> 2), red and green joined as the two bytes of a lane, then permuted into
// pixels together with the blue bytes.
struct Widened32 {
    __m512i redGreen;  // bytes r0 g0 r1 g1 ...
    __m512i blue;      // blue in the low byte of each lane
};
TARGA_AVX512 inline Widened32 Widen555(__m512i v) {
    const __m512i top = _mm512_set1_epi16(0xF8);
    const __m512i low = _mm512_set1_epi16(7);
    const __m512i red = _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi16(v, 7), top),
                                        _mm512_and_si512(_mm512_srli_epi16(v, 12), low));
    const __m512i green = _mm512_or_si512(_mm512_and_si512(_mm512_srli_epi16(v, 2), top),
                                          _mm512_and_si512(_mm512_srli_epi16(v, 7), low));
    const __m512i blue = _mm512_or_si512(_mm512_and_si512(_mm512_slli_epi16(v, 3), top),
                                         _mm512_and_si512(_mm512_srli_epi16(v, 2), low));
    return {_mm512_or_si512(red, _mm512_slli_epi16(green, 8)), blue};
}

// Output byte k of vector `vector` of `stride`-byte pixels from the widened words: red and
// green bytes 2p and 2p + 1 (0..63), blue byte 2p of the second source (64..127).
constexpr ByteIndices WordPixelIndices(int32_t vector, int32_t stride) {
    ByteIndices b = {};
    for (int32_t k = 0; k < 64; ++k) {
        const int32_t g = 64 * vector + k;
        const int32_t p = (g / stride) % 32;  // past the block's pixels: never stored
        const int32_t c = g % stride;
        b.at[k] = static_cast<uint8_t>(c == 0 ? 2 * p : c == 1 ? 2 * p + 1 : 64 + 2 * p);
    }
    return b;
}
constexpr ByteIndices kWordTo3[2] = {WordPixelIndices(0, 3), WordPixelIndices(1, 3)};
constexpr ByteIndices kWordTo4[2] = {WordPixelIndices(0, 4), WordPixelIndices(1, 4)};

// 32 pixels of `Stride` bytes from the widened words: two vectors (for three-byte pixels
// the second holds 32 bytes), each with `alpha` ORed in.
template <int32_t Stride>
TARGA_AVX512 inline void StoreWordPixels(
    uint8_t* out, const Widened32& w, const ByteIndices* order, __m512i alpha, int32_t pixelCount) {
    for (int32_t k = 0; k < 2; ++k) {
        const __m512i v =
            _mm512_or_si512(_mm512_permutex2var_epi8(w.redGreen, Load(order[k]), w.blue), alpha);
        const int32_t byteCount = Stride * pixelCount - 64 * k;
        if (byteCount >= 64) {
            Store(out + 64 * k, v);
        } else {
            _mm512_mask_storeu_epi8(out + 64 * k, FirstBytes(byteCount), v);
        }
    }
}

template <int32_t Stride>
TARGA_AVX512 inline void WordsTo(uint8_t* destination,
                                 const uint8_t* source,
                                 int32_t pixelCount,
                                 const ByteIndices* order,
                                 __m512i alpha) {
    int32_t i = 0;
    for (; i + 32 <= pixelCount; i += 32) {
        StoreWordPixels<Stride>(destination + Stride * i, Widen555(Load(source + 2 * i)), order,
                                alpha, 32);
    }
    if (i == pixelCount) return;
    const int32_t rest = pixelCount - i;
    const __m512i v = _mm512_maskz_loadu_epi8(FirstBytes(2 * rest), source + 2 * i);
    StoreWordPixels<Stride>(destination + Stride * i, Widen555(v), order, alpha, rest);
}

TARGA_AVX512 void Word555To3(uint8_t* destination, const uint8_t* source, int32_t pixelCount) {
    WordsTo<3>(destination, source, pixelCount, kWordTo3, _mm512_setzero_si512());
}

TARGA_AVX512 void Word555To4(uint8_t* destination, const uint8_t* source, int32_t pixelCount) {
    WordsTo<4>(destination, source, pixelCount, kWordTo4,
               _mm512_set1_epi32(static_cast<int32_t>(0xFF000000u)));
}

// Thirty-two pixels (96 bytes, loaded as bytes 0..63 and 32..95) a block: each channel
// permuted into the low bytes of 16-bit lanes, then packed as bit 15 | red >> 3 << 10 |
// green >> 3 << 5 | blue >> 3.
constexpr ByteIndices ChannelToWordIndices(int32_t channel) {
    ByteIndices b = {};
    for (int32_t k = 0; k < 64; ++k) {
        const int32_t j = 3 * (k / 2) + channel;
        b.at[k] = static_cast<uint8_t>(j < 64 ? j : 64 + j - 32);
    }
    return b;
}
constexpr ByteIndices kRedToWord = ChannelToWordIndices(0);
constexpr ByteIndices kGreenToWord = ChannelToWordIndices(1);
constexpr ByteIndices kBlueToWord = ChannelToWordIndices(2);

TARGA_AVX512 inline __m512i PackWords(__m512i low, __m512i high) {
    const __mmask64 lowBytes = 0x5555555555555555u;
    const __m512i red = _mm512_maskz_permutex2var_epi8(lowBytes, low, Load(kRedToWord), high);
    const __m512i green = _mm512_maskz_permutex2var_epi8(lowBytes, low, Load(kGreenToWord), high);
    const __m512i blue = _mm512_maskz_permutex2var_epi8(lowBytes, low, Load(kBlueToWord), high);
    const __m512i top5 = _mm512_set1_epi16(0xF8);
    const __m512i attribute = _mm512_set1_epi16(static_cast<int16_t>(0x8000));
    return _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(red, top5), 7),
                                           _mm512_slli_epi16(_mm512_and_si512(green, top5), 2)),
                           _mm512_or_si512(_mm512_srli_epi16(blue, 3), attribute));
}

TARGA_AVX512 void RgbTo555(uint8_t* destination, const uint8_t* source, int32_t pixelCount) {
    int32_t i = 0;
    for (; i + 32 <= pixelCount; i += 32) {
        const uint8_t* in = source + 3 * i;
        PrefetchAhead(in, 96);
        Store(destination + 2 * i, PackWords(Load(in), Load(in + 32)));
    }
    if (i == pixelCount) return;
    const int32_t rest = pixelCount - i;
    const uint8_t* in = source + 3 * i;
    const __m512i low = _mm512_maskz_loadu_epi8(FirstBytes(3 * rest), in);
    const __m512i high = _mm512_maskz_loadu_epi8(FirstBytes(3 * rest - 32), in + 32);
    _mm512_mask_storeu_epi8(destination + 2 * i, FirstBytes(2 * rest), PackWords(low, high));
}

// --- colour map lookup ------------------------------------------------------------------
// Each channel of the 256 packed colours becomes a 256-byte table in four vectors; 64
// indices look up one channel with two two-vector permutes (indices 0..127 and 128..255,
// bit 7 choosing between them). The three channels are then interleaved into pixels.

struct ChannelTables {
    __m512i red[4];
    __m512i green[4];
    __m512i blue[4];
};

TARGA_AVX512 inline void SplitChannels(const uint32_t* palette, ChannelTables& tables) {
    alignas(64) uint8_t planes[3][256];
    for (int32_t k = 0; k < 16; ++k) {
        const __m512i colours = _mm512_loadu_si512(palette + 16 * k);
        for (int32_t c = 0; c < 3; ++c) {
            const __m512i shifted =
                _mm512_maskz_srli_epi32(kAll16, colours, static_cast<unsigned>(8 * c));
            const __m128i channel = _mm512_maskz_cvtepi32_epi8(kAll16, shifted);
            _mm_store_si128(reinterpret_cast<__m128i*>(planes[c] + 16 * k), channel);
        }
    }
    for (int32_t q = 0; q < 4; ++q) {
        tables.red[q] = _mm512_load_si512(planes[0] + 64 * q);
        tables.green[q] = _mm512_load_si512(planes[1] + 64 * q);
        tables.blue[q] = _mm512_load_si512(planes[2] + 64 * q);
    }
}

TARGA_AVX512 inline __m512i LookUp(const __m512i* table, __m512i indices, __mmask64 high) {
    const __m512i low = _mm512_permutex2var_epi8(table[0], indices, table[1]);
    const __m512i upper = _mm512_permutex2var_epi8(table[2], indices, table[3]);
    return _mm512_mask_blend_epi8(high, low, upper);
}

// Byte k of output vector `vector` of pixels `stride` bytes wide: for channels 0 and 1 the
// index into the red (0..63) and green (64..127) vectors, for channel 2 into the blue.
constexpr ByteIndices InterleaveIndices(int32_t vector, int32_t stride) {
    ByteIndices b = {};
    for (int32_t k = 0; k < 64; ++k) {
        const int32_t g = 64 * vector + k;
        b.at[k] = static_cast<uint8_t>(g / stride + (g % stride == 1 ? 64 : 0));
    }
    return b;
}
constexpr uint64_t BlueBytes(int32_t vector, int32_t stride) {
    uint64_t mask = 0;
    for (int32_t k = 0; k < 64; ++k) {
        if ((64 * vector + k) % stride == 2) mask |= uint64_t{1} << k;
    }
    return mask;
}
constexpr ByteIndices kInterleave3[3] = {InterleaveIndices(0, 3), InterleaveIndices(1, 3),
                                         InterleaveIndices(2, 3)};
constexpr uint64_t kBlue3[3] = {BlueBytes(0, 3), BlueBytes(1, 3), BlueBytes(2, 3)};
constexpr ByteIndices kInterleave4[4] = {InterleaveIndices(0, 4), InterleaveIndices(1, 4),
                                         InterleaveIndices(2, 4), InterleaveIndices(3, 4)};
constexpr uint64_t kBlue4[4] = {BlueBytes(0, 4), BlueBytes(1, 4), BlueBytes(2, 4), BlueBytes(3, 4)};

struct Channels {
    __m512i red;
    __m512i green;
    __m512i blue;
};
TARGA_AVX512 inline Channels LookUpChannels(const ChannelTables& tables, __m512i indices) {
    const __mmask64 high = _mm512_movepi8_mask(indices);
    return {LookUp(tables.red, indices, high), LookUp(tables.green, indices, high),
            LookUp(tables.blue, indices, high)};
}
TARGA_AVX512 inline __m512i Interleave(const Channels& c,
                                       const ByteIndices& order,
                                       __mmask64 blue) {
    const __m512i indices = Load(order);
    return _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(c.red, indices, c.green), blue,
                                        indices, c.blue);
}

// Sixty-four pixels a block, `Stride` output vectors each with `alpha` ORed in (zero for
// three-byte pixels); the last block loads and stores only the row's bytes.
template <int32_t Stride>
TARGA_AVX512 inline void LookUpRow(uint8_t* destination,
                                   const uint8_t* indices,
                                   int32_t pixelCount,
                                   const uint32_t* palette,
                                   const ByteIndices* order,
                                   const uint64_t* blue,
                                   __m512i alpha) {
    ChannelTables tables;
    SplitChannels(palette, tables);
    int32_t i = 0;
    for (; i + 64 <= pixelCount; i += 64) {
        const Channels c = LookUpChannels(tables, Load(indices + i));
        uint8_t* out = destination + Stride * i;
        for (int32_t v = 0; v < Stride; ++v)
            Store(out + 64 * v, _mm512_or_si512(Interleave(c, order[v], blue[v]), alpha));
    }
    if (i == pixelCount) return;
    const int32_t rest = pixelCount - i;
    const Channels c =
        LookUpChannels(tables, _mm512_maskz_loadu_epi8(FirstBytes(rest), indices + i));
    uint8_t* out = destination + Stride * i;
    for (int32_t v = 0; v < Stride; ++v) {
        _mm512_mask_storeu_epi8(out + 64 * v, FirstBytes(Stride * rest - 64 * v),
                                _mm512_or_si512(Interleave(c, order[v], blue[v]), alpha));
    }
}

TARGA_AVX512 void IndexedTo3(uint8_t* destination,
                             const uint8_t* indices,
                             int32_t pixelCount,
                             const uint32_t* palette) {
    LookUpRow<3>(destination, indices, pixelCount, palette, kInterleave3, kBlue3,
                 _mm512_setzero_si512());
}

TARGA_AVX512 void IndexedTo4(uint8_t* destination,
                             const uint8_t* indices,
                             int32_t pixelCount,
                             const uint32_t* palette) {
    LookUpRow<4>(destination, indices, pixelCount, palette, kInterleave4, kBlue4,
                 _mm512_set1_epi32(static_cast<int32_t>(0xFF000000u)));
}

// Sixteen colours a block, two 64-byte loads permuted into sixteen entries, byte 3 zeroed.
constexpr ByteIndices PackIndices() {
    ByteIndices b = {};
    for (int32_t k = 0; k < 64; ++k) b.at[k] = static_cast<uint8_t>(8 * (k / 4) + 3 + 2 * (k % 4));
    return b;
}
constexpr ByteIndices kPack = PackIndices();

TARGA_AVX512 void PackPalette(uint32_t* palette, const VosColor* colors) {
    const __m512i order = Load(kPack);
    const __mmask64 channels = 0x7777777777777777u;
    const uint8_t* in = reinterpret_cast<const uint8_t*>(colors);
    uint8_t* out = reinterpret_cast<uint8_t*>(palette);
    for (int32_t i = 0; i < kPixelFormatColorCount; i += 16) {
        const __m512i v = _mm512_maskz_permutex2var_epi8(channels, Load(in + 8 * i), order,
                                                         Load(in + 8 * i + 64));
        Store(out + 4 * i, v);
    }
}

#define TARGA_RUNS_INLINE TARGA_AVX512
#define TARGA_RUNS_KERNEL TARGA_AVX512
using RunMask = uint64_t;
constexpr int32_t kRunVectorBytes = 64;
TARGA_AVX512 inline RunMask EqualBytes(const uint8_t* a, const uint8_t* b) {
    return _mm512_cmpeq_epi8_mask(Load(a), Load(b));
}
template <int32_t Bpp>
constexpr int32_t kEqualPixels = 64 / Bpp;
template <int32_t Bpp>
TARGA_AVX512 inline uint64_t EqualPixels(const uint8_t* p) {
    static_assert(Bpp == 2, "2-byte pixels only");
    return _mm512_cmpeq_epi16_mask(Load(p), Load(p + 2));
}
#include "pixels/neighbour_runs_impl.h"

RowKernels MakeAvx512Kernels(const RowKernels& narrower) {
    RowKernels k = narrower;
    k.name = "avx512";
    k.reverse3 = Reverse3;
    k.swapRedBlue4 = SwapRedBlue4;
    k.reverse3AddAlpha = Reverse3AddAlpha;
    k.reverse4DropAlpha = Reverse4DropAlpha;
    k.grayTo3 = GrayTo3;
    k.grayTo4 = GrayTo4;
    k.word555To3 = Word555To3;
    k.word555To4 = Word555To4;
    k.rgbTo555 = RgbTo555;
    k.indexedTo3 = IndexedTo3;
    k.indexedTo4 = IndexedTo4;
    k.packPalette = PackPalette;
    SetRunKernels(k);
    return k;
}

}  // namespace

const RowKernels* Avx512RowKernels() {
    const RowKernels* narrower = Avx2RowKernels();
    if (narrower == nullptr) return nullptr;
    static const RowKernels kernels = MakeAvx512Kernels(*narrower);
    return &kernels;
}

#else

const RowKernels* Avx512RowKernels() {
    return nullptr;
}

#endif
