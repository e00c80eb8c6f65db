// The row kernels for processors with SSSE3, whose byte shuffle (pshufb) moves the bytes of
// four or five pixels at once. The file is compiled for any processor of its family: only
// the functions marked with the target attribute use SSSE3 instructions, and they are
// reached only through the table Ssse3RowKernels returns, which runs only where the processor
// offers SSSE3.
// Each kernel takes whole blocks of pixels while a block's loads and stores lie inside the
// rows, and hands the rest of the row to the portable kernel.
#include "pixels/row_kernels_internal.h"

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define TARGA_SSSE3_KERNELS 1
#else
#define TARGA_SSSE3_KERNELS 0
#endif

#if TARGA_SSSE3_KERNELS

#include <immintrin.h>

#include <cstring>

// Helpers inlined into the kernels carry the target alone; the kernels, called from code
// that may keep the stack only 4-byte aligned (32-bit Windows hosts), also realign it,
// since the compiler may keep vectors on the stack.
#define TARGA_SSSE3 __attribute__((target("ssse3")))
#if defined(__i386__)
#define TARGA_SSSE3_KERNEL __attribute__((target("ssse3"), force_align_arg_pointer))
#else
#define TARGA_SSSE3_KERNEL TARGA_SSSE3
#endif

namespace {

TARGA_SSSE3 inline __m128i Load(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
TARGA_SSSE3 inline void Store(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
TARGA_SSSE3 inline void Store8(uint8_t* p, __m128i v) {  // the low 8 bytes
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

constexpr char kZero = static_cast<char>(0x80);  // a shuffle index that yields 0

// Blocks of sixteen pixels, four groups of four pixels (12 bytes) each reversed by one
// shuffle of a 16-byte load: groups 0 to 2 loaded at their own offsets (0, 12, 24), group
// 3 at 32, so that no load passes the block (its pixels are bytes 4 to 15 of that load).
// Groups 0 and 1 are stored as 16 bytes, their last 4 rewritten by the next group's store;
// group 3 as 16 bytes at 32, then group 2 as 8 bytes at 24 and 4 at 32, ending where group
// 3's pixels begin. Every load of a block comes before its stores, so the kernel also works
// in place.
TARGA_SSSE3_KERNEL void Reverse3(uint8_t* destination, const uint8_t* source, int32_t pixelCount) {
    const __m128i low =
        _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, kZero, kZero, kZero, kZero);
    const __m128i high =
        _mm_setr_epi8(kZero, kZero, kZero, kZero, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13);
    int32_t i = 0;
    for (; i + 16 <= pixelCount; i += 16) {
        const uint8_t* in = source + 3 * i;
        const __m128i g0 = _mm_shuffle_epi8(Load(in), low);
        const __m128i g1 = _mm_shuffle_epi8(Load(in + 12), low);
        const __m128i g2 = _mm_shuffle_epi8(Load(in + 24), low);
        const __m128i g3 = _mm_shuffle_epi8(Load(in + 32), high);
        uint8_t* out = destination + 3 * i;
        Store(out, g0);
        Store(out + 12, g1);
        Store(out + 32, g3);
        Store8(out + 24, g2);
        const int32_t g2High = _mm_cvtsi128_si32(_mm_srli_si128(g2, 8));
        std::memcpy(out + 32, &g2High, 4);
    }
    PortableRowKernels().reverse3(destination + 3 * i, source + 3 * i, pixelCount - i);
}

TARGA_SSSE3_KERNEL void SwapRedBlue4(uint8_t* destination,
                                     const uint8_t* source,
                                     int32_t pixelCount) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    int32_t i = 0;
    for (; i + 8 <= pixelCount; i += 8) {
        const __m128i a = Load(source + 4 * i);
        const __m128i b = Load(source + 4 * i + 16);
        Store(destination + 4 * i, _mm_shuffle_epi8(a, order));
        Store(destination + 4 * i + 16, _mm_shuffle_epi8(b, order));
    }
    if (i + 4 <= pixelCount) {
        Store(destination + 4 * i, _mm_shuffle_epi8(Load(source + 4 * i), order));
        i += 4;
    }
    PortableRowKernels().swapRedBlue4(destination + 4 * i, source + 4 * i, pixelCount - i);
}

// Four pixels a block: 12 of the 16 bytes loaded become 16.
TARGA_SSSE3_KERNEL void Reverse3AddAlpha(uint8_t* destination,
                                         const uint8_t* source,
                                         int32_t pixelCount) {
    const __m128i order =
        _mm_setr_epi8(2, 1, 0, kZero, 5, 4, 3, kZero, 8, 7, 6, kZero, 11, 10, 9, kZero);
    const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
    int32_t i = 0;
    for (; 3 * i + 16 <= 3 * pixelCount; i += 4) {
        Store(destination + 4 * i,
              _mm_or_si128(_mm_shuffle_epi8(Load(source + 3 * i), order), alpha));
    }
    PortableRowKernels().reverse3AddAlpha(destination + 4 * i, source + 3 * i, pixelCount - i);
}

// Four pixels a block: 16 bytes become 12, stored as 16 whose last four the next block
// (or the rest of the row) overwrites.
TARGA_SSSE3_KERNEL void Reverse4DropAlpha(uint8_t* destination,
                                          const uint8_t* source,
                                          int32_t pixelCount) {
    const __m128i order =
        _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, kZero, kZero, kZero, kZero);
    int32_t i = 0;
    for (; 3 * i + 16 <= 3 * pixelCount; i += 4) {
        Store(destination + 3 * i, _mm_shuffle_epi8(Load(source + 4 * i), order));
    }
    PortableRowKernels().reverse4DropAlpha(destination + 3 * i, source + 4 * i, pixelCount - i);
}

// Sixteen levels a block, each repeated three times.
TARGA_SSSE3_KERNEL void GrayTo3(uint8_t* destination, const uint8_t* source, int32_t pixelCount) {
    const __m128i first = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i second = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i third =
        _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    int32_t i = 0;
    for (; i + 16 <= pixelCount; i += 16) {
        const __m128i levels = Load(source + i);
        uint8_t* out = destination + 3 * i;
        Store(out, _mm_shuffle_epi8(levels, first));
        Store(out + 16, _mm_shuffle_epi8(levels, second));
        Store(out + 32, _mm_shuffle_epi8(levels, third));
    }
    PortableRowKernels().grayTo3(destination + 3 * i, source + i, pixelCount - i);
}

TARGA_SSSE3_KERNEL void GrayTo4(uint8_t* destination, const uint8_t* source, int32_t pixelCount) {
    const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
    // Levels 4k..4k+3 of a block to pixels 4k..4k+3, for k = 0..3.
    const __m128i spread =
        _mm_setr_epi8(0, 0, 0, kZero, 1, 1, 1, kZero, 2, 2, 2, kZero, 3, 3, 3, kZero);
    int32_t i = 0;
    for (; i + 16 <= pixelCount; i += 16) {
        const __m128i levels = Load(source + i);
        uint8_t* out = destination + 4 * i;
        Store(out, _mm_or_si128(_mm_shuffle_epi8(levels, spread), alpha));
        Store(out + 16, _mm_or_si128(_mm_shuffle_epi8(_mm_srli_si128(levels, 4), spread), alpha));
        Store(out + 32, _mm_or_si128(_mm_shuffle_epi8(_mm_srli_si128(levels, 8), spread), alpha));
        Store(out + 48, _mm_or_si128(_mm_shuffle_epi8(_mm_srli_si128(levels, 12), spread), alpha));
    }
    PortableRowKernels().grayTo4(destination + 4 * i, source + i, pixelCount - i);
}

// Eight 5-5-5 words widened to red and green (bytes r0 g0 r1 g1 ...) and blue (b0 .. b7
// in the low 8 bytes); a 5-bit value c widens to c << 3 | c >> 2.
struct Widened8 {
    __m128i redGreen;
    __m128i blue;
};
TARGA_SSSE3 inline __m128i Widen5(__m128i c) {
    return _mm_or_si128(_mm_slli_epi16(c, 3), _mm_srli_epi16(c, 2));
}
TARGA_SSSE3 inline Widened8 Widen555(const uint8_t* words) {
    const __m128i v = Load(words);
    const __m128i five = _mm_set1_epi16(31);
    const __m128i red = Widen5(_mm_and_si128(_mm_srli_epi16(v, 10), five));
    const __m128i green = Widen5(_mm_and_si128(_mm_srli_epi16(v, 5), five));
    const __m128i blue = Widen5(_mm_and_si128(v, five));
    return {_mm_or_si128(red, _mm_slli_epi16(green, 8)), _mm_packus_epi16(blue, blue)};
}

TARGA_SSSE3_KERNEL void Word555To3(uint8_t* destination,
                                   const uint8_t* source,
                                   int32_t pixelCount) {
    // Byte 3p + c of the output is red/green byte 2p + c for c < 2, blue byte p for c = 2.
    const __m128i redGreenLow =
        _mm_setr_epi8(0, 1, kZero, 2, 3, kZero, 4, 5, kZero, 6, 7, kZero, 8, 9, kZero, 10);
    const __m128i blueLow = _mm_setr_epi8(kZero, kZero, 0, kZero, kZero, 1, kZero, kZero, 2, kZero,
                                          kZero, 3, kZero, kZero, 4, kZero);
    const __m128i redGreenHigh = _mm_setr_epi8(11, kZero, 12, 13, kZero, 14, 15, kZero, kZero,
                                               kZero, kZero, kZero, kZero, kZero, kZero, kZero);
    const __m128i blueHigh = _mm_setr_epi8(kZero, 5, kZero, kZero, 6, kZero, kZero, 7, kZero, kZero,
                                           kZero, kZero, kZero, kZero, kZero, kZero);
    int32_t i = 0;
    for (; i + 8 <= pixelCount; i += 8) {
        const Widened8 w = Widen555(source + 2 * i);
        uint8_t* out = destination + 3 * i;
        Store(out, _mm_or_si128(_mm_shuffle_epi8(w.redGreen, redGreenLow),
                                _mm_shuffle_epi8(w.blue, blueLow)));
        Store8(out + 16, _mm_or_si128(_mm_shuffle_epi8(w.redGreen, redGreenHigh),
                                      _mm_shuffle_epi8(w.blue, blueHigh)));
    }
    PortableRowKernels().word555To3(destination + 3 * i, source + 2 * i, pixelCount - i);
}

TARGA_SSSE3_KERNEL void Word555To4(uint8_t* destination,
                                   const uint8_t* source,
                                   int32_t pixelCount) {
    const __m128i opaque = _mm_set1_epi8(static_cast<char>(0xFF));
    int32_t i = 0;
    for (; i + 8 <= pixelCount; i += 8) {
        const Widened8 w = Widen555(source + 2 * i);
        const __m128i blueAlpha = _mm_unpacklo_epi8(w.blue, opaque);
        uint8_t* out = destination + 4 * i;
        Store(out, _mm_unpacklo_epi16(w.redGreen, blueAlpha));
        Store(out + 16, _mm_unpackhi_epi16(w.redGreen, blueAlpha));
    }
    PortableRowKernels().word555To4(destination + 4 * i, source + 2 * i, pixelCount - i);
}

// Eight pixels a block: the red, green and blue bytes gathered into 16-bit lanes, then
// packed as bit 15 | red >> 3 << 10 | green >> 3 << 5 | blue >> 3.
TARGA_SSSE3_KERNEL void RgbTo555(uint8_t* destination, const uint8_t* source, int32_t pixelCount) {
    // Pixels 0..4 and the red of 5 lie in the first 16 bytes, the rest in the next 8.
    const __m128i redLow = _mm_setr_epi8(0, kZero, 3, kZero, 6, kZero, 9, kZero, 12, kZero, 15,
                                         kZero, kZero, kZero, kZero, kZero);
    const __m128i redHigh = _mm_setr_epi8(kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero,
                                          kZero, kZero, kZero, kZero, 2, kZero, 5, kZero);
    const __m128i greenLow = _mm_setr_epi8(1, kZero, 4, kZero, 7, kZero, 10, kZero, 13, kZero,
                                           kZero, kZero, kZero, kZero, kZero, kZero);
    const __m128i greenHigh = _mm_setr_epi8(kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero,
                                            kZero, kZero, 0, kZero, 3, kZero, 6, kZero);
    const __m128i blueLow = _mm_setr_epi8(2, kZero, 5, kZero, 8, kZero, 11, kZero, 14, kZero, kZero,
                                          kZero, kZero, kZero, kZero, kZero);
    const __m128i blueHigh = _mm_setr_epi8(kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero,
                                           kZero, kZero, 1, kZero, 4, kZero, 7, kZero);
    const __m128i top5 = _mm_set1_epi16(0xF8);
    const __m128i attribute = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    int32_t i = 0;
    for (; i + 8 <= pixelCount; i += 8) {
        const uint8_t* in = source + 3 * i;
        const __m128i low = Load(in);
        const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 16));
        const __m128i red =
            _mm_or_si128(_mm_shuffle_epi8(low, redLow), _mm_shuffle_epi8(high, redHigh));
        const __m128i green =
            _mm_or_si128(_mm_shuffle_epi8(low, greenLow), _mm_shuffle_epi8(high, greenHigh));
        const __m128i blue =
            _mm_or_si128(_mm_shuffle_epi8(low, blueLow), _mm_shuffle_epi8(high, blueHigh));
        const __m128i words =
            _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_and_si128(red, top5), 7),
                                      _mm_slli_epi16(_mm_and_si128(green, top5), 2)),
                         _mm_or_si128(_mm_srli_epi16(blue, 3), attribute));
        Store(destination + 2 * i, words);
    }
    PortableRowKernels().rgbTo555(destination + 2 * i, source + 3 * i, pixelCount - i);
}

// --- colour map lookup ------------------------------------------------------------------
// SSSE3 has no table lookup wider than 16 entries, so the colours are loaded one by one,
// four into a vector, and the vector work is in storing them: three-byte pixels shuffled
// together into whole 16-byte stores, four-byte ones given their alpha in one OR.

TARGA_SSSE3 inline __m128i Colour(const uint32_t* palette, uint8_t index) {
    return _mm_cvtsi32_si128(static_cast<int32_t>(palette[index]));
}
// The colours of the four indices at `indices`, one per 32-bit lane.
TARGA_SSSE3 inline __m128i Colours4(const uint32_t* palette, const uint8_t* indices) {
    return _mm_unpacklo_epi64(
        _mm_unpacklo_epi32(Colour(palette, indices[0]), Colour(palette, indices[1])),
        _mm_unpacklo_epi32(Colour(palette, indices[2]), Colour(palette, indices[3])));
}

// Sixteen pixels a block: four vectors of colours packed to 12 bytes each, then joined into
// three 16-byte stores.
TARGA_SSSE3_KERNEL void IndexedTo3(uint8_t* destination,
                                   const uint8_t* indices,
                                   int32_t pixelCount,
                                   const uint32_t* palette) {
    const __m128i pack =
        _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, kZero, kZero, kZero, kZero);
    int32_t i = 0;
    for (; i + 16 <= pixelCount; i += 16) {
        const __m128i a = _mm_shuffle_epi8(Colours4(palette, indices + i), pack);
        const __m128i b = _mm_shuffle_epi8(Colours4(palette, indices + i + 4), pack);
        const __m128i c = _mm_shuffle_epi8(Colours4(palette, indices + i + 8), pack);
        const __m128i d = _mm_shuffle_epi8(Colours4(palette, indices + i + 12), pack);
        uint8_t* out = destination + 3 * i;
        Store(out, _mm_or_si128(a, _mm_slli_si128(b, 12)));
        Store(out + 16, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
        Store(out + 32, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
    }
    PortableRowKernels().indexedTo3(destination + 3 * i, indices + i, pixelCount - i, palette);
}

// Four pixels a store: the colours' fourth bytes replaced by 255.
TARGA_SSSE3_KERNEL void IndexedTo4(uint8_t* destination,
                                   const uint8_t* indices,
                                   int32_t pixelCount,
                                   const uint32_t* palette) {
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
    int32_t i = 0;
    for (; i + 4 <= pixelCount; i += 4) {
        const __m128i c = Colours4(palette, indices + i);
        Store(destination + 4 * i, _mm_or_si128(_mm_and_si128(c, colour), alpha));
    }
    PortableRowKernels().indexedTo4(destination + 4 * i, indices + i, pixelCount - i, palette);
}

// Four colours a block: the high bytes of red, green and blue of two 8-byte colours per
// 16-byte load, picked into two 4-byte entries.
TARGA_SSSE3_KERNEL void PackPalette(uint32_t* palette, const VosColor* colors) {
    const __m128i low = _mm_setr_epi8(3, 5, 7, kZero, 11, 13, 15, kZero, kZero, kZero, kZero, kZero,
                                      kZero, kZero, kZero, kZero);
    const __m128i high = _mm_setr_epi8(kZero, kZero, kZero, kZero, kZero, kZero, kZero, kZero, 3, 5,
                                       7, kZero, 11, 13, 15, kZero);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(colors);
    uint8_t* out = reinterpret_cast<uint8_t*>(palette);
    for (int32_t i = 0; i < kPixelFormatColorCount; i += 4) {
        const __m128i a = Load(in + 8 * i);
        const __m128i b = Load(in + 8 * i + 16);
        Store(out + 4 * i, _mm_or_si128(_mm_shuffle_epi8(a, low), _mm_shuffle_epi8(b, high)));
    }
}

#if defined(__i386__)
// Blocks of 32 bytes as two 16-byte loads and stores, then one more block of 16 where 16
// or more are left; the last 16 bytes end where the copy ends (rewriting bytes already
// written). Shorter copies go to the portable kernel. 32-bit builds only: there the C
// library is the Windows host's, and the one a 64-bit build gets copies faster than this.
TARGA_SSSE3_KERNEL void CopyBytes(uint8_t* destination, const uint8_t* source, int32_t byteCount) {
    if (byteCount < 16) {
        PortableRowKernels().copyBytes(destination, source, byteCount);
        return;
    }
    int32_t i = 0;
    for (; i + 32 <= byteCount; i += 32) {
        const __m128i a = Load(source + i);
        const __m128i b = Load(source + i + 16);
        Store(destination + i, a);
        Store(destination + i + 16, b);
    }
    if (i + 16 <= byteCount) {
        Store(destination + i, Load(source + i));
        i += 16;
    }
    if (i < byteCount) Store(destination + byteCount - 16, Load(source + byteCount - 16));
}
#endif

#define TARGA_RUNS_INLINE TARGA_SSSE3
#define TARGA_RUNS_KERNEL TARGA_SSSE3_KERNEL
using RunMask = uint32_t;
constexpr int32_t kRunVectorBytes = 16;
TARGA_SSSE3 inline RunMask EqualBytes(const uint8_t* a, const uint8_t* b) {
    return static_cast<RunMask>(_mm_movemask_epi8(_mm_cmpeq_epi8(Load(a), Load(b))));
}
template <int32_t Bpp>
constexpr int32_t kEqualPixels = 16;
template <int32_t Bpp>
TARGA_SSSE3 inline uint64_t EqualPixels(const uint8_t* p) {
    static_assert(Bpp == 2, "2-byte pixels only");
    const __m128i low = _mm_cmpeq_epi16(Load(p), Load(p + 2));
    const __m128i high = _mm_cmpeq_epi16(Load(p + 16), Load(p + 18));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
}
#include "pixels/neighbour_runs_impl.h"

// The portable table with the kernels above in place of its own.
RowKernels MakeSsse3Kernels() {
    RowKernels k = PortableRowKernels();
    k.name = "ssse3";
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
#if defined(__i386__)
    k.copyBytes = CopyBytes;
#endif
    SetRunKernels(k);
    return k;
}

}  // namespace

const RowKernels* Ssse3RowKernels() {
    static const RowKernels kernels = MakeSsse3Kernels();
    return &kernels;
}

#else

const RowKernels* Ssse3RowKernels() {
    return nullptr;
}

#endif
