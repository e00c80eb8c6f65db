// The row kernels for processors with AVX2: 32-byte shuffles where they beat the 16-byte
// ones; the other conversions keep the SSSE3 kernels (the colour map lookup through
// gathers measured slower than the portable loads, so it stays portable). As in the SSSE3
// file, only the functions marked with the target attribute use these instructions,
// reached only through the table Avx2RowKernels returns after checking the processor.
// Each kernel takes whole blocks of pixels while a block's loads and stores lie inside the
// rows, and hands the rest of the row to the portable kernel.
#include "targa/row_kernels.h"

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define TARGA_AVX2_KERNELS 1
#else
#define TARGA_AVX2_KERNELS 0
#endif

#if TARGA_AVX2_KERNELS

#include <immintrin.h>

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

RowKernels MakeAvx2Kernels(const RowKernels& narrower) {
    RowKernels k = narrower;
    k.name = "avx2";
    k.swapRedBlue4 = SwapRedBlue4;
    k.reverse3 = Reverse3;
    return k;
}

}  // namespace

const RowKernels* Avx2RowKernels() {
    __builtin_cpu_init();
    const RowKernels* narrower = Ssse3RowKernels();
    if (narrower == nullptr || !__builtin_cpu_supports("avx2")) return nullptr;
    static const RowKernels kernels = MakeAvx2Kernels(*narrower);
    return &kernels;
}

#else

const RowKernels* Avx2RowKernels() {
    return nullptr;
}

#endif
