// The portable row kernels: plain C++ for any processor, the reference every vector table
// is checked against.
#include <cstring>
#include <type_traits>

#include "pixels/byte_order.h"
#include "pixels/pixel_layout.h"
#include "pixels/row_kernels.h"

namespace {

// --- whole-pixel helpers -------------------------------------------------------------
// Whether the processor has 8-byte registers: a 32-bit build works on 4-byte words
// instead, since its compiler keeps the halves of 8-byte ones on the stack.
constexpr bool kWideWords = sizeof(void*) >= 8;

// Pixels move as whole 4- and 8-byte words (blocks of eight 3-byte pixels are three
// words, or one 3-byte pixel is stored as four bytes that the next one partly overwrites);
// the end of a row goes byte by byte, so no load or store reaches past a row.

inline uint32_t ByteSwap32(uint32_t v) {  // compiles to one instruction
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}
// Bytes b0 b1 b2 b3 as b0 << 24 | b1 << 16 | b2 << 8 | b3; shifted right by 8, the first
// three bytes come out reversed in the low 24 bits.
inline uint32_t LoadBe32(const uint8_t* p) {
    return ByteSwap32(LoadLe32(p));
}
inline uint32_t LoadReversed24(const uint8_t* p) {  // LoadBe32(p) >> 8, reading 3 bytes
    return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]);
}
inline void StoreLe24(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
}

// Bytes 0 and 2 of a 4-byte pixel exchanged, 1 and 3 kept: BGRA <-> RGBA.
inline uint32_t SwapRedBlue(uint32_t v) {  // the bytes reversed, rotated back by one
    const uint32_t reversed = ByteSwap32(v);
    return reversed >> 8 | reversed << 24;
}

// Writes `pixelCount` 3-byte pixels, pixel(i) holding pixel i in its low 24 bits: each as
// a 4-byte store whose fourth byte the next pixel overwrites, the last byte by byte.
template <class Pixel>
inline void Store3ByteRow(uint8_t* destination, int32_t pixelCount, const Pixel& pixel) {
    if (pixelCount <= 0) return;
    const int32_t last = pixelCount - 1;
    for (int32_t i = 0; i < last; ++i) StoreLe32(destination + 3 * i, pixel(i));
    StoreLe24(destination + 3 * last, pixel(last));
}

// Writes `pixelCount` 3-byte pixels, pixel(i) holding pixel i in its low 24 bits and 0 in
// the high byte: eight pixels at a time as three 8-byte words (four as three 4-byte words
// in 32-bit builds), the rest byte by byte. The
// faster form for pixels computed from the source bytes (grey levels); for pixels looked up
// in a table Store3ByteRow is faster, since the compiler turns the lookups of this loop into
// vector code that costs more than the stores it saves.
template <class Pixel>
inline void Store3ByteBlocks(uint8_t* destination, int32_t pixelCount, const Pixel& pixel) {
    int32_t i = 0;
    if constexpr (!kWideWords) {
        for (; i + 4 <= pixelCount; i += 4) {
            const uint32_t p0 = pixel(i), p1 = pixel(i + 1), p2 = pixel(i + 2), p3 = pixel(i + 3);
            uint8_t* out = destination + 3 * i;
            StoreLe32(out, p0 | p1 << 24);
            StoreLe32(out + 4, p1 >> 8 | p2 << 16);
            StoreLe32(out + 8, p2 >> 16 | p3 << 8);
        }
    }
    for (; kWideWords && i + 8 <= pixelCount; i += 8) {
        const uint64_t p0 = pixel(i), p1 = pixel(i + 1), p2 = pixel(i + 2), p3 = pixel(i + 3);
        const uint64_t p4 = pixel(i + 4), p5 = pixel(i + 5), p6 = pixel(i + 6), p7 = pixel(i + 7);
        uint8_t* out = destination + 3 * i;
        StoreLe64(out, p0 | p1 << 24 | p2 << 48);
        StoreLe64(out + 8, p2 >> 16 | p3 << 8 | p4 << 32 | p5 << 56);
        StoreLe64(out + 16, p5 >> 8 | p6 << 16 | p7 << 40);
    }
    for (; i < pixelCount; ++i) StoreLe24(destination + 3 * i, pixel(i));
}

// Byte masks of a 24-byte block of 3-byte pixels, one bit pattern per 8-byte word: the
// first, second and third byte of each pixel.
struct PixelByteMasks {
    uint64_t first[3];
    uint64_t middle[3];
    uint64_t last[3];
};
constexpr PixelByteMasks MakePixelByteMasks() {
    PixelByteMasks m = {};
    for (uint32_t k = 0; k < 24; ++k) {
        const uint64_t byte = uint64_t{0xFF} << (8 * (k % 8));
        uint64_t* word = k % 3 == 0 ? m.first : k % 3 == 1 ? m.middle : m.last;
        word[k / 8] |= byte;
    }
    return m;
}
constexpr PixelByteMasks kPixelBytes = MakePixelByteMasks();

// Blue, green, red <-> red, green, blue (the same exchange both ways). Eight pixels are
// three 8-byte words; shifted two bytes down, each pixel's third byte lands on its first,
// shifted two bytes up, its first lands on its third. 32-bit builds take four pixels as
// three 4-byte words, the first and last reversed whole.
void Reverse3ByteRow(uint8_t* destination, const uint8_t* source, int32_t pixelCount) {
    int32_t i = 0;
    if constexpr (!kWideWords) {
        // Four pixels are three 4-byte words: b0 g0 r0 b1 | g1 r1 b2 g2 | r2 b3 g3 r3.
        for (; i + 4 <= pixelCount; i += 4) {
            const uint8_t* in = source + 3 * i;
            const uint32_t a = LoadLe32(in), b = LoadLe32(in + 4), c = LoadLe32(in + 8);
            uint8_t* out = destination + 3 * i;
            StoreLe32(out, ByteSwap32(a) >> 8 | (b & 0xFF00u) << 16);
            StoreLe32(out + 4, (b & 0xFF0000FFu) | (a >> 24) << 8 | (c & 0xFFu) << 16);
            StoreLe32(out + 8, ByteSwap32(c) << 8 | ((b >> 16) & 0xFFu));
        }
    }
    for (; kWideWords && i + 8 <= pixelCount; i += 8) {
        const uint8_t* in = source + 3 * i;
        const uint64_t a = LoadLe64(in), b = LoadLe64(in + 8), c = LoadLe64(in + 16);
        const uint64_t downA = (a >> 16) | (b << 48), downB = (b >> 16) | (c << 48),
                       downC = c >> 16;
        const uint64_t upA = a << 16, upB = (b << 16) | (a >> 48), upC = (c << 16) | (b >> 48);
        const PixelByteMasks& m = kPixelBytes;
        uint8_t* out = destination + 3 * i;
        StoreLe64(out, (a & m.middle[0]) | (downA & m.first[0]) | (upA & m.last[0]));
        StoreLe64(out + 8, (b & m.middle[1]) | (downB & m.first[1]) | (upB & m.last[1]));
        StoreLe64(out + 16, (c & m.middle[2]) | (downC & m.first[2]) | (upC & m.last[2]));
    }
    for (; i < pixelCount; ++i) StoreLe24(destination + 3 * i, LoadReversed24(source + 3 * i));
}

// BGRA <-> RGBA: bytes 0 and 2 of every 4-byte pixel exchanged, two pixels per word (one
// in 32-bit builds).
void SwapRedBlueRow(uint8_t* destination, const uint8_t* source, int32_t pixelCount) {
    constexpr uint64_t kKept = 0xFF00FF00FF00FF00u;
    constexpr uint64_t kLow = 0x000000FF000000FFu;
    int32_t i = 0;
    if constexpr (!kWideWords) {
        for (; i < pixelCount; ++i)
            StoreLe32(destination + 4 * i, SwapRedBlue(LoadLe32(source + 4 * i)));
    }
    for (; i + 2 <= pixelCount; i += 2) {
        const uint64_t v = LoadLe64(source + 4 * i);
        StoreLe64(destination + 4 * i, (v & kKept) | ((v >> 16) & kLow) | ((v & kLow) << 16));
    }
    if (i < pixelCount) StoreLe32(destination + 4 * i, SwapRedBlue(LoadLe32(source + 4 * i)));
}

// 5-5-5 words, low byte first, the attribute bit set: other readers take that bit as
// alpha, and an RGB pixel is opaque.
constexpr uint16_t Word555(uint32_t rgb) {  // red in bits 7..0, green 15..8, blue 23..16
    return static_cast<uint16_t>(((rgb << 7) & 0x7C00u) | ((rgb >> 6) & 0x03E0u) |
                                 ((rgb >> 19) & 0x001Fu) | kWord555Opaque);
}
// Each channel's part of a 5-5-5 word by table (the attribute bit with red): three byte
// loads, three table loads and two ORs a pixel, fewer operations than shifts and masks.
struct Pack555Tables {
    uint16_t red[256];
    uint16_t green[256];
    uint16_t blue[256];
};
constexpr Pack555Tables MakePack555Tables() {
    Pack555Tables t = {};
    for (uint32_t v = 0; v < 256; ++v) {
        t.red[v] = Word555(v);
        t.green[v] = static_cast<uint16_t>(Word555(v << 8) & ~kWord555Opaque);
        t.blue[v] = static_cast<uint16_t>(Word555(v << 16) & ~kWord555Opaque);
    }
    return t;
}
constexpr Pack555Tables kPack555 = MakePack555Tables();
inline uint32_t Packed555(const uint8_t* rgb) {
    return static_cast<uint32_t>(kPack555.red[rgb[0]] | kPack555.green[rgb[1]] |
                                 kPack555.blue[rgb[2]]);
}
// Two pixels' words as one 4-byte store, the first in the low half.
void RgbTo16(uint8_t* destination, const uint8_t* rgb, int32_t pixelCount) {
    int32_t i = 0;
    for (; i + 1 < pixelCount; i += 2) {
        const uint8_t* pair = rgb + 3 * i;
        StoreLe32(destination + 2 * i, Packed555(pair) | Packed555(pair + 3) << 16);
    }
    if (i < pixelCount)
        StoreLe16(destination + 2 * i, static_cast<uint16_t>(Packed555(rgb + 3 * i)));
}

// RGB to blue, green, red, 255 (and blue, green, red to RGBA): the reversed 3 bytes of
// each pixel, then opaque alpha.
void RgbTo32(uint8_t* destination, const uint8_t* rgb, int32_t pixelCount) {
    if (pixelCount <= 0) return;
    constexpr uint32_t kOpaqueAlpha = uint32_t{kAlphaOpaque} << 24;
    const int32_t last = pixelCount - 1;
    for (int32_t i = 0; i < last; ++i)
        StoreLe32(destination + 4 * i, (LoadBe32(rgb + 3 * i) >> 8) | kOpaqueAlpha);
    StoreLe32(destination + 4 * last, LoadReversed24(rgb + 3 * last) | kOpaqueAlpha);
}
// Host pixels of `Stride` bytes; an RGBA pixel gets `alpha`.
template <int32_t Stride>
inline void StorePixel(
    uint8_t* destination, int32_t i, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
    uint8_t* pixel = destination + i * Stride;
    pixel[kHostRedByte] = red;
    pixel[kHostGreenByte] = green;
    pixel[kHostBlueByte] = blue;
    if constexpr (Stride == 4) {
        pixel[kHostAlphaByte] = alpha;
    } else {
        static_cast<void>(alpha);
    }
}

template <int32_t Stride>
void GrayTo(uint8_t* destination, const uint8_t* levels, int32_t pixelCount) {
    if constexpr (Stride == 3) {
        Store3ByteBlocks(destination, pixelCount,
                         [levels](int32_t i) { return levels[i] * 0x010101u; });
    } else {
        for (int32_t i = 0; i < pixelCount; ++i) {
            const uint8_t g = levels[i];
            StorePixel<Stride>(destination, i, g, g, g, kAlphaOpaque);
        }
    }
}

// Colour map indices through a packed palette: one table load and one store per pixel.
void IndexedTo3ByteRow(uint8_t* destination,
                       const uint8_t* indices,
                       int32_t pixelCount,
                       const uint32_t* palette) {
    Store3ByteRow(destination, pixelCount,
                  [indices, palette](int32_t i) { return palette[indices[i]]; });
}

void IndexedTo4ByteRow(uint8_t* destination,
                       const uint8_t* indices,
                       int32_t pixelCount,
                       const uint32_t* palette) {
    constexpr uint32_t kOpaqueAlpha = uint32_t{kAlphaOpaque} << 24;
    for (int32_t i = 0; i < pixelCount; ++i)
        StoreLe32(destination + 4 * i, (palette[indices[i]] & 0xFFFFFFu) | kOpaqueAlpha);
}

void PackPalette(uint32_t* palette, const VosColor* colors) {
    for (int32_t i = 0; i < kPixelFormatColorCount; ++i) {
        const VosColor& c = colors[i];
        palette[i] = static_cast<uint32_t>(c.red >> 8) | static_cast<uint32_t>(c.green >> 8) << 8 |
                     static_cast<uint32_t>(c.blue >> 8) << 16;
    }
}

// The host colours packed once per row as the kernels take them (red, green, blue in

inline constexpr uint8_t Widen5(uint32_t c5) {
    return static_cast<uint8_t>((c5 << 3) | (c5 >> 2));
}

// A 5-5-5 word widened to red, green, blue (red in the low byte) is the OR of a part that
// depends only on the low byte and a part that depends only on the high byte: the widened
// green takes bits 7, 6, 2, 1 from the high byte and 5, 4, 3, 0 from the low byte.
constexpr uint32_t Widened555(uint32_t word) {
    return static_cast<uint32_t>(Widen5((word >> 10) & 31u)) |
           static_cast<uint32_t>(Widen5((word >> 5) & 31u)) << 8 |
           static_cast<uint32_t>(Widen5(word & 31u)) << 16;
}
struct Widen555Tables {
    uint32_t low[256];
    uint32_t high[256];
};
constexpr Widen555Tables MakeWiden555Tables() {
    Widen555Tables t = {};
    for (uint32_t b = 0; b < 256; ++b) {
        t.low[b] = Widened555(b);
        t.high[b] = Widened555(b << 8);
    }
    return t;
}
constexpr Widen555Tables kWiden555 = MakeWiden555Tables();
static_assert(Widened555(0x7E00) == (kWiden555.low[0x00] | kWiden555.high[0x7E]), "split");
static_assert(Widened555(0x5A5A) == (kWiden555.low[0x5A] | kWiden555.high[0x5A]), "split");
static_assert(Widened555(0x03E0) == (kWiden555.low[0xE0] | kWiden555.high[0x03]), "split");

template <int32_t Stride>
void Unpack16(uint8_t* destination, const uint8_t* fileRow, int32_t pixelCount) {
    // Bit 15, the attribute, is ignored.
    if constexpr (Stride == 3) {
        Store3ByteRow(destination, pixelCount, [fileRow](int32_t i) {
            return kWiden555.low[fileRow[2 * i]] | kWiden555.high[fileRow[2 * i + 1]];
        });
    } else {
        for (int32_t i = 0; i < pixelCount; ++i) {
            const uint32_t word = LoadLe16(fileRow + 2 * i);
            StorePixel<Stride>(destination, i, Widen5((word >> 10) & 31u),
                               Widen5((word >> 5) & 31u), Widen5(word & 31u), kAlphaOpaque);
        }
    }
}

// Blue, green, red reversed; the alpha byte is dropped.
void Bgra32ToRgb(uint8_t* destination, const uint8_t* fileRow, int32_t pixelCount) {
    Store3ByteRow(destination, pixelCount,
                  [fileRow](int32_t i) { return LoadBe32(fileRow + 4 * i) >> 8; });
}

void CopyByteRow(uint8_t* destination, const uint8_t* source, int32_t byteCount) {
    std::memcpy(destination, source, static_cast<size_t>(byteCount));
}

template <int32_t Bpp>
inline bool SamePixel(const uint8_t* a, const uint8_t* b) {
    return std::memcmp(a, b, Bpp) == 0;
}

template <int32_t Bpp>
int32_t RawRun(const uint8_t* pixel, int32_t pixelCount) {
    if (pixelCount == 1) return 1;
    const int32_t last = pixelCount - 1;
    int32_t count = 0;
    while (count < last && !SamePixel<Bpp>(pixel + count * Bpp, pixel + (count + 1) * Bpp)) {
        ++count;
    }
    return count;
}

template <int32_t Bpp>
int32_t RepeatRun(const uint8_t* pixel, int32_t pixelCount) {
    int32_t count = 1;
    while (count < pixelCount && SamePixel<Bpp>(pixel, pixel + count * Bpp)) ++count;
    return count;
}

// Bit k set where lane k of `v` (lanes of 16 or 32 bits) is zero; exact, as no lane borrows
// from the next.
template <class Word, int32_t LaneBits>
inline uint32_t ZeroLanes(Word v) {
    constexpr int32_t kWordBits = 8 * static_cast<int32_t>(sizeof(Word));
    constexpr int32_t kLanes = kWordBits / LaneBits;
    Word low = 0;     // every bit of each lane but its top one
    Word gather = 0;  // moves bit k x LaneBits to bit kWordBits - kLanes + k; no products overlap
    for (int32_t k = 0; k < kLanes; ++k) {
        low |= static_cast<Word>(((Word{1} << (LaneBits - 1)) - 1) << (k * LaneBits));
        gather |= static_cast<Word>(Word{1} << (kWordBits - kLanes + k - k * LaneBits));
    }
    const Word zeroTops = static_cast<Word>(~(((v & low) + low) | v) & ~low);
    return static_cast<uint32_t>(static_cast<Word>((zeroTops >> (LaneBits - 1)) * gather) >>
                                 (kWordBits - kLanes));
}

// Whole words of pixels: 8 bytes, or 4 in 32-bit builds.
using PixelWord = std::conditional_t<kWideWords, uint64_t, uint32_t>;
inline PixelWord LoadWord(const uint8_t* p) {
    if constexpr (kWideWords) {
        return LoadLe64(p);
    } else {
        return LoadLe32(p);
    }
}

// Eight pixels a byte of bits, compared as words of whole pixels while the second word
// ends at the last pixel at most; the rest pixel by pixel.
template <int32_t Bpp>
void EqualBits(uint8_t* bits, const uint8_t* pixel, int32_t pixelCount) {
    constexpr int32_t kPerWord = static_cast<int32_t>(sizeof(PixelWord)) / Bpp;
    static_assert(kPerWord * Bpp == static_cast<int32_t>(sizeof(PixelWord)), "whole pixels");
    const int32_t pairs = pixelCount - 1;  // pixels with a successor
    int32_t j = 0;
    for (; j + 8 <= pairs; j += 8) {
        uint32_t byte = 0;
        for (int32_t w = 0; w < 8 / kPerWord; ++w) {
            const uint8_t* at = pixel + (j + w * kPerWord) * Bpp;
            byte |= ZeroLanes<PixelWord, 8 * Bpp>(LoadWord(at) ^ LoadWord(at + Bpp))
                    << (w * kPerWord);
        }
        bits[j >> 3] = static_cast<uint8_t>(byte);
    }
    for (; j < pairs; j += 8) {
        uint32_t byte = 0;
        for (int32_t k = 0; k < 8; ++k) {
            const int32_t q = j + k;
            const bool equal = q >= pairs || SamePixel<Bpp>(pixel + q * Bpp, pixel + (q + 1) * Bpp);
            byte |= static_cast<uint32_t>(equal) << k;
        }
        bits[j >> 3] = static_cast<uint8_t>(byte);
    }
}

const RowKernels kPortable = {
    "portable",
    Reverse3ByteRow,
    SwapRedBlueRow,
    RgbTo32,
    Bgra32ToRgb,
    GrayTo<3>,
    GrayTo<4>,
    Unpack16<3>,
    Unpack16<4>,
    RgbTo16,
    IndexedTo3ByteRow,
    IndexedTo4ByteRow,
    PackPalette,
    CopyByteRow,
    {RawRun<1>, RawRun<2>, RawRun<3>, RawRun<4>},
    {RepeatRun<1>, RepeatRun<2>, RepeatRun<3>, RepeatRun<4>},
    EqualBits<2>,
};

}  // namespace

const RowKernels& PortableRowKernels() {
    return kPortable;
}
