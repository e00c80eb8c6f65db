// PNG row filters undone: the portable byte loops, and SSE2 forms of the ones that matter
// for speed (Paeth above all: photographic images are stored with it on nearly every row).
#include "tgahost/png_unfilter.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tgahost {

namespace {

// Turns filtered row bytes back into samples by adding to each byte a prediction made from rebuilt
// neighbours: the byte one pixel left, the one above, and the one above left. UnfilterRowPair
// takes the joint Paeth loop when both rows and the pixel size suit it, and otherwise calls
// UnfilterRow twice, feeding the first result to the second. UnfilterRow tries the vector forms
// and falls back to UnfilterRowPortable, which also rejects unknown filter types. No state
// outlives a call, so rows must be rebuilt from the top down, with the caller supplying the row
// above.
enum Filter { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// Works left to right because out[i - bpp] must already be rebuilt. The first bpp bytes have no
// left neighbour and count it as 0. Sums wrap modulo 256: raw 250 with left 10 gives 260, stored
// as 4.
void SubPortable(const uint8_t* raw, uint8_t* out, size_t rowBytes, size_t bpp) {
    for (size_t i = 0; i < rowBytes; ++i) {
        out[i] = static_cast<uint8_t>(raw[i] + (i >= bpp ? out[i - bpp] : 0));
    }
}

void UpPortable(const uint8_t* raw, const uint8_t* prior, uint8_t* out, size_t rowBytes) {
    for (size_t i = 0; i < rowBytes; ++i) out[i] = static_cast<uint8_t>(raw[i] + prior[i]);
}

void AveragePortable(
    const uint8_t* raw, const uint8_t* prior, uint8_t* out, size_t rowBytes, size_t bpp) {
    for (size_t i = 0; i < rowBytes; ++i) {
        // Kept as unsigned so that left + prior can reach 510 without wrapping before it is
        // halved; only the final sum is cut to a byte.
        const unsigned left = i >= bpp ? out[i - bpp] : 0;
        out[i] = static_cast<uint8_t>(raw[i] + ((left + prior[i]) >> 1));
    }
}

// Picks whichever of a (left), b (above) and c (above left) lies nearest to a + b - c. The order
// of the tests settles ties and must stay a, b, c. With a = 2, b = 14, c = 10 the distances are pa
// = 4, pb = 8, pc = 4, so a wins the tie and the result is 2, not 10.
uint8_t PaethPredictor(int a, int b, int c) {
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

void PaethPortable(
    const uint8_t* raw, const uint8_t* prior, uint8_t* out, size_t rowBytes, size_t bpp) {
    for (size_t i = 0; i < rowBytes; ++i) {
        // In the first pixel a and c are both 0, which makes the predictor return b, so those
        // bytes are rebuilt as Up would rebuild them.
        const int a = i >= bpp ? out[i - bpp] : 0;
        const int c = i >= bpp ? prior[i - bpp] : 0;
        out[i] = static_cast<uint8_t>(raw[i] + PaethPredictor(a, prior[i], c));
    }
}

#if defined(__SSE2__)

// One pixel of BPP bytes in the low lanes of a register, and back.
template <size_t BPP>
__m128i LoadPixel(const uint8_t* p) {
    // Zeroed first because a 3-byte pixel fills only part of v. Copying exactly BPP bytes also
    // keeps the last pixel's load inside the row.
    uint32_t v = 0;
    std::memcpy(&v, p, BPP);
    return _mm_cvtsi32_si128(static_cast<int>(v));
}

template <size_t BPP>
void StorePixel(uint8_t* p, __m128i v) {
    const uint32_t bits = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    // Writes BPP bytes and no more: when out is raw itself, a fourth byte written for a 3-byte
    // pixel would destroy the next pixel's stored data before it is read.
    std::memcpy(p, &bits, BPP);
}

// `left` carries the rebuilt pixel from one step to the next, starting at zero for the missing
// left neighbour. rowBytes must be a multiple of BPP, here and in the other pixel loops, or the
// last step would run past the row.
template <size_t BPP>
void SubVector(const uint8_t* raw, uint8_t* out, size_t rowBytes) {
    __m128i left = _mm_setzero_si128();
    for (size_t i = 0; i < rowBytes; i += BPP) {
        left = _mm_add_epi8(left, LoadPixel<BPP>(raw + i));
        StorePixel<BPP>(out + i, left);
    }
}

void UpVector(const uint8_t* raw, const uint8_t* prior, uint8_t* out, size_t rowBytes) {
    size_t i = 0;
    for (; i + 16 <= rowBytes; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(raw + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi8(x, b));
    }
    // Finishes the up to 15 bytes that do not fill a register: a 50-byte row takes three steps of
    // 16 and leaves 2 bytes here. A row under 16 bytes is done here entirely.
    UpPortable(raw + i, prior + i, out + i, rowBytes - i);
}

template <size_t BPP>
void AverageVector(const uint8_t* raw, const uint8_t* prior, uint8_t* out, size_t rowBytes) {
    const __m128i one = _mm_set1_epi8(1);
    __m128i left = _mm_setzero_si128();
    for (size_t i = 0; i < rowBytes; i += BPP) {
        const __m128i b = LoadPixel<BPP>(prior + i);
        // _mm_avg_epu8 rounds up; the filter rounds down, so take back the odd sums' 1.
        const __m128i mean =
            _mm_sub_epi8(_mm_avg_epu8(left, b), _mm_and_si128(_mm_xor_si128(left, b), one));
        left = _mm_add_epi8(LoadPixel<BPP>(raw + i), mean);
        StorePixel<BPP>(out + i, left);
    }
}

// SSE2 has no absolute value for 16-bit lanes, so this takes the larger of v and -v. The
// differences passed in stay within -510 to 510, well clear of -32768, whose negation would
// overflow.
__m128i Abs16(__m128i v) {
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

// Chooses lane by lane without branching; each mask lane must be all ones or all zeros, as the
// compare instructions produce.
__m128i Select(__m128i mask, __m128i ifSet, __m128i ifClear) {
    return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
}

// One pixel through the predictor, in 16-bit lanes: a left, b above, c above left.
// pa = |b - c|, pb = |a - c|, pc = |a + b - 2c|; a wins ties, then b. Returns the rebuilt
// pixel's bytes.
// Inlined: a call per pixel would cost as much as the work.
__attribute__((always_inline)) inline __m128i PaethPixel(__m128i a,
                                                         __m128i b,
                                                         __m128i c,
                                                         __m128i raw) {
    const __m128i bc = _mm_sub_epi16(b, c);
    const __m128i ac = _mm_sub_epi16(a, c);
    const __m128i pa = Abs16(bc);
    const __m128i pb = Abs16(ac);
    // (b - c) + (a - c) equals a + b - 2c, so the two differences already at hand are reused.
    const __m128i pc = Abs16(_mm_add_epi16(bc, ac));
    const __m128i smallest = _mm_min_epi16(_mm_min_epi16(pa, pb), pc);
    const __m128i predictor =
        Select(_mm_cmpeq_epi16(smallest, pa), a, Select(_mm_cmpeq_epi16(smallest, pb), b, c));
    // The predictor is one of a, b or c, so each lane is within 0 to 255 and the saturating pack
    // changes nothing. The byte-wise add then gives the wrap modulo 256.
    return _mm_add_epi8(raw, _mm_packus_epi16(predictor, predictor));
}

template <size_t BPP>
void PaethVector(const uint8_t* raw, const uint8_t* prior, uint8_t* out, size_t rowBytes) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero;
    __m128i c = zero;
    for (size_t i = 0; i < rowBytes; i += BPP) {
        // Widened to 16 bits because the differences can be negative and would not fit in byte
        // lanes.
        const __m128i b = _mm_unpacklo_epi8(LoadPixel<BPP>(prior + i), zero);
        const __m128i pixel = PaethPixel(a, b, c, LoadPixel<BPP>(raw + i));
        StorePixel<BPP>(out + i, pixel);
        a = _mm_unpacklo_epi8(pixel, zero);
        c = b;
    }
}

// Two Paeth rows at once, the second a pixel behind the first: each pixel waits for the
// one on its left, so one row is a single chain of dependent steps, and two rows are two
// chains the processor runs side by side.
template <size_t BPP>
void PaethPairVector(const uint8_t* raw0,
                     const uint8_t* raw1,
                     const uint8_t* prior,
                     uint8_t* out0,
                     uint8_t* out1,
                     size_t rowBytes) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a0 = zero;
    __m128i c0 = zero;
    __m128i a1 = zero;
    __m128i c1 = zero;
    for (size_t i = 0; i < rowBytes; i += BPP) {
        const __m128i b0 = _mm_unpacklo_epi8(LoadPixel<BPP>(prior + i), zero);
        const __m128i pixel0 = PaethPixel(a0, b0, c0, LoadPixel<BPP>(raw0 + i));
        StorePixel<BPP>(out0 + i, pixel0);
        // The first row's new pixel is the second row's pixel above, so it is used straight from
        // the register instead of being read back from out0.
        const __m128i b1 = _mm_unpacklo_epi8(pixel0, zero);
        const __m128i pixel1 = PaethPixel(a1, b1, c1, LoadPixel<BPP>(raw1 + i));
        StorePixel<BPP>(out1 + i, pixel1);
        // Both rows shift along one pixel: b1 becomes the first row's left and the second row's
        // above left. c0 is taken from prior's pixel, b0.
        a0 = b1;
        c0 = b0;
        a1 = _mm_unpacklo_epi8(pixel1, zero);
        c1 = b1;
    }
}

// The vector forms for 3- and 4-byte pixels; false where the portable one is used.
template <size_t BPP>
bool UnfilterVector(
    int filter, const uint8_t* raw, const uint8_t* prior, uint8_t* out, size_t rowBytes) {
    switch (filter) {
        case kSub:
            SubVector<BPP>(raw, out, rowBytes);
            return true;
        case kAverage:
            AverageVector<BPP>(raw, prior, out, rowBytes);
            return true;
        case kPaeth:
            PaethVector<BPP>(raw, prior, out, rowBytes);
            return true;
        default:
            return false;
    }
}

#endif

}  // namespace

bool UnfilterRowPortable(int filter,
                         const uint8_t* raw,
                         const uint8_t* prior,
                         uint8_t* out,
                         size_t rowBytes,
                         int bytesPerPixel) {
    const size_t bpp = static_cast<size_t>(bytesPerPixel);
    switch (filter) {
        case kNone:
            // memcpy must not be given overlapping buffers, so a row rebuilt in place is left as
            // it is.
            if (out != raw) std::memcpy(out, raw, rowBytes);
            return true;
        case kSub:
            SubPortable(raw, out, rowBytes, bpp);
            return true;
        case kUp:
            UpPortable(raw, prior, out, rowBytes);
            return true;
        case kAverage:
            AveragePortable(raw, prior, out, rowBytes, bpp);
            return true;
        case kPaeth:
            PaethPortable(raw, prior, out, rowBytes, bpp);
            return true;
        default:
            return false;
    }
}

bool UnfilterRow(int filter,
                 const uint8_t* raw,
                 const uint8_t* prior,
                 uint8_t* out,
                 size_t rowBytes,
                 int bytesPerPixel) {
#if defined(__SSE2__)
    // Up never looks at the left neighbour, so it needs no pixel size and is vectorised for 1- and
    // 2-byte pixels too.
    if (filter == kUp) {
        UpVector(raw, prior, out, rowBytes);
        return true;
    }
    if (bytesPerPixel == 4 && UnfilterVector<4>(filter, raw, prior, out, rowBytes)) return true;
    if (bytesPerPixel == 3 && UnfilterVector<3>(filter, raw, prior, out, rowBytes)) return true;
#endif
    // Reached by None, by other pixel sizes and by unknown filter types, for which the portable
    // switch returns false.
    return UnfilterRowPortable(filter, raw, prior, out, rowBytes, bytesPerPixel);
}

bool UnfilterRowPair(int filter0,
                     int filter1,
                     const uint8_t* raw0,
                     const uint8_t* raw1,
                     const uint8_t* prior,
                     uint8_t* out0,
                     uint8_t* out1,
                     size_t rowBytes,
                     int bytesPerPixel) {
#if defined(__SSE2__)
    if (filter0 == kPaeth && filter1 == kPaeth) {
        if (bytesPerPixel == 4) {
            PaethPairVector<4>(raw0, raw1, prior, out0, out1, rowBytes);
            return true;
        }
        if (bytesPerPixel == 3) {
            PaethPairVector<3>(raw0, raw1, prior, out0, out1, rowBytes);
            return true;
        }
    }
#endif
    // The second row reads out0 as its row above, so the order matters. A bad filter0 stops before
    // out1 is touched; a bad filter1 returns false with out0 already written.
    return UnfilterRow(filter0, raw0, prior, out0, rowBytes, bytesPerPixel) &&
           UnfilterRow(filter1, raw1, out0, out1, rowBytes, bytesPerPixel);
}

}  // namespace tgahost
