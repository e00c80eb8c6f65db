// Row conversions. What varies per image (file depth, host pixel kind) is decided once per
// row, before the pixel loop; each loop reads one row and writes one row.
#include "targa/pixels.h"

#include <cstring>

#include "targa/byte_order.h"
#include "targa/noise.h"
#include "targa/row_kernels.h"
#include "targa/targa_file.h"

namespace {

constexpr int32_t kRedByte = MaskToShift(kHostRedMask) / 8;
constexpr int32_t kGreenByte = MaskToShift(kHostGreenMask) / 8;
constexpr int32_t kBlueByte = MaskToShift(kHostBlueMask) / 8;
constexpr int32_t kAlphaByte = MaskToShift(kHostAlphaMask) / 8;

// Alpha of every pixel that carries none of its own: host RGBA pixels of files without
// alpha, and file pixels written from host pixels without alpha.
constexpr uint8_t kOpaque = 0xFF;
// The attribute bit of a 16-bit file pixel: set for an opaque pixel.
constexpr uint32_t kWord555Opaque = 0x8000u;

// Host pixels of `Stride` bytes (RGB 3, RGBA 4) as a source of channels; RGB pixels are
// opaque.
template <int32_t Stride>
struct PackedPixels {
    const uint8_t* bytes;
    uint8_t Red(int32_t i) const { return bytes[i * Stride + kRedByte]; }
    uint8_t Green(int32_t i) const { return bytes[i * Stride + kGreenByte]; }
    uint8_t Blue(int32_t i) const { return bytes[i * Stride + kBlueByte]; }
    uint8_t Alpha(int32_t i) const {
        if constexpr (Stride == 4) {
            return bytes[i * Stride + kAlphaByte];
        } else {
            static_cast<void>(i);
            return kOpaque;
        }
    }
};

// Indexed host pixels looked up in the host colour table; they carry no alpha, so they
// are opaque.
struct IndexedPixels {
    const uint8_t* indices;
    const VosColor* colors;
    uint8_t Red(int32_t i) const { return static_cast<uint8_t>(colors[indices[i]].red >> 8); }
    uint8_t Green(int32_t i) const { return static_cast<uint8_t>(colors[indices[i]].green >> 8); }
    uint8_t Blue(int32_t i) const { return static_cast<uint8_t>(colors[indices[i]].blue >> 8); }
    uint8_t Alpha(int32_t) const { return kOpaque; }
};

// Both comparisons look at v itself, so they run side by side in the dither's error chain.
constexpr int32_t Clamp255(int32_t v) {
    const int32_t atLeastZero = v < 0 ? 0 : v;
    return v > 255 ? 255 : atLeastZero;
}

// The bit replications of the 3-3-2 colour map, taken straight from a clamped channel
// value c: E3(c >> 5) and E2(c >> 6). Bit operations keep the error feedback from one
// pixel to the next free of table loads.
constexpr int32_t Expanded3Of(int32_t c) {
    return (c & 0xE0) | ((c >> 3) & 0x1C) | (c >> 6);
}
constexpr int32_t Expanded2Of(int32_t c) {
    return (c & 0xC0) | ((c >> 2) & 0x30) | ((c >> 4) & 0x0C) | (c >> 6);
}
static_assert(Expand3(5) == 182 && Expand2(2) == 170, "bit replication");

// The error diffusion's step for every value t = channel + error, one 8-byte entry for all
// three channels: the error passed on, t - E(clamp(t)), and the channel's bits of the
// 3-3-2 index, for the 3-bit steps of red and green and the 2-bit step of blue. A table
// load is the shortest path from one pixel's error to the next. The errors are kept offset
// by -kDitherLow (so 0..2 x kDitherErrorBound): the next channel value plus the error then
// indexes the one table as it stands, one add and one load on each channel's chain.
struct DitherStep {
    int16_t error3;  // red and green
    uint8_t redBits;
    uint8_t greenBits;
    int16_t error2;  // blue
    uint8_t blueBits;
    uint8_t unused;
};
// The error a pixel passes on stays within +-kDitherErrorBound (checked below for every
// table entry, and the noise that starts a stretch is within it), so t = channel + error
// stays within [kDitherLow, kDitherHigh] and is looked up without a range check.
constexpr int32_t kDitherErrorBound = 63;
constexpr int32_t kDitherLow = -kDitherErrorBound;
constexpr int32_t kDitherHigh = 255 + kDitherErrorBound;
constexpr int32_t kDitherSpan = kDitherHigh - kDitherLow + 1;
struct DitherTable {
    DitherStep steps[kDitherSpan];
};
constexpr DitherTable MakeDitherTable() {
    DitherTable t = {};
    for (int32_t i = 0; i < kDitherSpan; ++i) {
        const int32_t c = Clamp255(i + kDitherLow);
        t.steps[i] = {static_cast<int16_t>(i - Expanded3Of(c)),
                      static_cast<uint8_t>(c & 0xE0),
                      static_cast<uint8_t>((c >> 3) & 0x1C),
                      static_cast<int16_t>(i - Expanded2Of(c)),
                      static_cast<uint8_t>(c >> 6),
                      0};
    }
    return t;
}
constexpr DitherTable kDither = MakeDitherTable();
constexpr bool ErrorsWithinBound(const DitherTable& t) {
    for (int32_t i = 0; i < kDitherSpan; ++i) {
        if (t.steps[i].error3 < 0 || t.steps[i].error3 > 2 * kDitherErrorBound ||
            t.steps[i].error2 < 0 || t.steps[i].error2 > 2 * kDitherErrorBound) {
            return false;
        }
    }
    return true;
}
static_assert(ErrorsWithinBound(kDither), "a passed-on error leaves the table's range");

// A stretch of 16 to 31 pixels that fresh noise starts: its pixels and starting errors,
// offset by -kDitherLow as the tables keep them.
struct DitherStretch {
    int32_t begin;
    int32_t end;
    int32_t red;  // noise within +-31
    int32_t green;
    int32_t blue;  // noise within +-63
};
static_assert(31 <= kDitherErrorBound && 63 <= kDitherErrorBound, "noise within the bound");

// The errors carried along one stretch, pointer-sized so that they index the tables as
// they stand.
struct DitherErrors {
    intptr_t red;
    intptr_t green;
    intptr_t blue;
};

template <class Source>
inline void DitherPixel(const Source source, int32_t i, DitherErrors& e, uint8_t* destination) {
    // The whole error of a pixel, clamping included, passes to the next one.
    const DitherStep& red = kDither.steps[source.Red(i) + e.red];
    const DitherStep& green = kDither.steps[source.Green(i) + e.green];
    const DitherStep& blue = kDither.steps[source.Blue(i) + e.blue];
    e = {red.error3, green.error3, blue.error2};
    destination[i] = static_cast<uint8_t>(red.redBits | green.greenBits | blue.blueBits);
}

// Each stretch's errors depend only on its own pixels, so two stretches are diffused side
// by side, one from each half of the list: two independent chains of table loads per
// channel instead of one. The source is taken by value, so that the stores into the row
// do not make the compiler read its pointers again for every pixel.
template <class Source>
void DitherStretches(const Source source,
                     const DitherStretch* stretches,
                     int32_t count,
                     uint8_t* destination) {
    const DitherStretch* a = stretches;
    const DitherStretch* const aEnd = stretches + (count + 1) / 2;
    const DitherStretch* b = aEnd;
    const DitherStretch* const bEnd = stretches + count;
    int32_t ai = 0, aStop = 0, bi = 0, bStop = 0;
    DitherErrors ae = {0, 0, 0}, be = {0, 0, 0};
    while (true) {
        if (ai == aStop) {
            if (a == aEnd) break;
            ai = a->begin;
            aStop = a->end;
            ae = {a->red, a->green, a->blue};
            ++a;
        }
        if (bi == bStop) {
            if (b == bEnd) break;
            bi = b->begin;
            bStop = b->end;
            be = {b->red, b->green, b->blue};
            ++b;
        }
        const int32_t steps = aStop - ai < bStop - bi ? aStop - ai : bStop - bi;
        for (int32_t k = 0; k < steps; ++k) {
            DitherPixel(source, ai + k, ae, destination);
            DitherPixel(source, bi + k, be, destination);
        }
        ai += steps;
        bi += steps;
    }
    // What is left of one half runs alone.
    while (true) {
        for (; ai < aStop; ++ai) DitherPixel(source, ai, ae, destination);
        for (; bi < bStop; ++bi) DitherPixel(source, bi, be, destination);
        if (a != aEnd) {
            ai = a->begin;
            aStop = a->end;
            ae = {a->red, a->green, a->blue};
            ++a;
        } else if (b != bEnd) {
            bi = b->begin;
            bStop = b->end;
            be = {b->red, b->green, b->blue};
            ++b;
        } else {
            break;
        }
    }
}

template <class Source>
void DitherRow(const Source& source, int32_t pixelCount, int32_t row, uint8_t* destination) {
    const NoiseHold hold;  // the row's whole stretch of noise, whatever runs beside it
    NoiseSeed(row);
    // The noise of a group of stretches is drawn in row order, then the group is diffused.
    constexpr int32_t kGroup = 64;
    DitherStretch stretches[kGroup];
    int32_t i = 0;
    while (i < pixelCount) {
        int32_t count = 0;
        for (; count < kGroup && i < pixelCount; ++count) {
            // Fresh noise replaces the accumulated error every 16 to 31 pixels.
            const uint32_t w1 = NoiseNext();
            const uint32_t w2 = NoiseNext();
            const uint32_t w3 = NoiseNext();
            const uint32_t w4 = NoiseNext();
            const int32_t period = static_cast<int32_t>(w4 & 15u) + 16;
            const int32_t end = pixelCount - i > period ? i + period : pixelCount;
            stretches[count] = {i, end, static_cast<int32_t>(w1 % 63u) - 31 - kDitherLow,
                                static_cast<int32_t>(w2 % 63u) - 31 - kDitherLow,
                                static_cast<int32_t>(w3 % 127u) - 63 - kDitherLow};
            i = end;
        }
        DitherStretches(source, stretches, count, destination);
    }
}

// --- whole-pixel helpers -------------------------------------------------------------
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
inline uint32_t LoadLe24(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16;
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
inline uint32_t SwapRedBlue(uint32_t v) {
    return (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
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
// the high byte: eight pixels at a time as three 8-byte words, the rest byte by byte. The
// faster form for pixels computed from the source bytes (grey levels); for pixels looked up
// in a table Store3ByteRow is faster, since the compiler turns the lookups of this loop into
// vector code that costs more than the stores it saves.
template <class Pixel>
inline void Store3ByteBlocks(uint8_t* destination, int32_t pixelCount, const Pixel& pixel) {
    int32_t i = 0;
    for (; i + 8 <= pixelCount; i += 8) {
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
// shifted two bytes up, its first lands on its third.
void Reverse3ByteRow(uint8_t* destination, const uint8_t* source, int32_t pixelCount) {
    int32_t i = 0;
    for (; i + 8 <= pixelCount; i += 8) {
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

// BGRA <-> RGBA: bytes 0 and 2 of every 4-byte pixel exchanged, two pixels per word.
void SwapRedBlueRow(uint8_t* destination, const uint8_t* source, int32_t pixelCount) {
    constexpr uint64_t kKept = 0xFF00FF00FF00FF00u;
    constexpr uint64_t kLow = 0x000000FF000000FFu;
    int32_t i = 0;
    for (; i + 2 <= pixelCount; i += 2) {
        const uint64_t v = LoadLe64(source + 4 * i);
        StoreLe64(destination + 4 * i, (v & kKept) | ((v >> 16) & kLow) | ((v & kLow) << 16));
    }
    if (i < pixelCount) StoreLe32(destination + 4 * i, SwapRedBlue(LoadLe32(source + 4 * i)));
}

// 5-5-5 words, low byte first, the attribute bit set: other readers take that bit as
// alpha, and an RGB pixel is opaque.
inline uint32_t Word555(uint32_t rgb) {  // red in bits 7..0, green 15..8, blue 23..16
    return ((rgb << 7) & 0x7C00u) | ((rgb >> 6) & 0x03E0u) | ((rgb >> 19) & 0x001Fu) |
           kWord555Opaque;
}

template <class Source>
void PackTo16(const Source& source, int32_t pixelCount, uint8_t* destination) {
    for (int32_t i = 0; i < pixelCount; ++i) {
        const uint32_t word = (static_cast<uint32_t>(source.Red(i) >> 3) << 10) |
                              (static_cast<uint32_t>(source.Green(i) >> 3) << 5) |
                              static_cast<uint32_t>(source.Blue(i) >> 3) |
                              (source.Alpha(i) >= 0x80 ? kWord555Opaque : 0u);
        destination[2 * i] = static_cast<uint8_t>(word);
        destination[2 * i + 1] = static_cast<uint8_t>(word >> 8);
    }
}

void RgbTo16(uint8_t* destination, const uint8_t* rgb, int32_t pixelCount) {
    if (pixelCount <= 0) return;
    const int32_t last = pixelCount - 1;
    for (int32_t i = 0; i < last; ++i)
        StoreWord16(destination + 2 * i, Word555(LoadLe32(rgb + 3 * i)));
    StoreWord16(destination + 2 * last, Word555(LoadLe24(rgb + 3 * last)));
}

template <class Source>
void PackTo24(const Source& source, int32_t pixelCount, uint8_t* destination) {
    for (int32_t i = 0; i < pixelCount; ++i) {
        destination[3 * i] = source.Blue(i);
        destination[3 * i + 1] = source.Green(i);
        destination[3 * i + 2] = source.Red(i);
    }
}

template <class Source>
void PackTo32(const Source& source, int32_t pixelCount, uint8_t* destination) {
    for (int32_t i = 0; i < pixelCount; ++i) {
        destination[4 * i] = source.Blue(i);
        destination[4 * i + 1] = source.Green(i);
        destination[4 * i + 2] = source.Red(i);
        destination[4 * i + 3] = source.Alpha(i);
    }
}

// RGB to blue, green, red, 255 (and blue, green, red to RGBA): the reversed 3 bytes of
// each pixel, then opaque alpha.
void RgbTo32(uint8_t* destination, const uint8_t* rgb, int32_t pixelCount) {
    if (pixelCount <= 0) return;
    constexpr uint32_t kOpaqueAlpha = uint32_t{kOpaque} << 24;
    const int32_t last = pixelCount - 1;
    for (int32_t i = 0; i < last; ++i)
        StoreLe32(destination + 4 * i, (LoadBe32(rgb + 3 * i) >> 8) | kOpaqueAlpha);
    StoreLe32(destination + 4 * last, LoadReversed24(rgb + 3 * last) | kOpaqueAlpha);
}

template <class Source>
void PackRow(const Source& source,
             int32_t fileBytesPerPixel,
             int32_t pixelCount,
             int32_t row,
             uint8_t* destination) {
    switch (fileBytesPerPixel) {
        case 1:
            DitherRow(source, pixelCount, row, destination);
            break;
        case 2:
            PackTo16(source, pixelCount, destination);
            break;
        case 3:
            PackTo24(source, pixelCount, destination);
            break;
        default:
            PackTo32(source, pixelCount, destination);
            break;
    }
}

// Host RGB rows, the common export: whole-pixel conversions.
void PackRgbRow(const uint8_t* rgb,
                int32_t fileBytesPerPixel,
                int32_t pixelCount,
                int32_t row,
                uint8_t* destination) {
    switch (fileBytesPerPixel) {
        case 1:
            DitherRow(PackedPixels<3>{rgb}, pixelCount, row, destination);
            break;
        case 2:
            RowKernelsInUse().rgbTo555(destination, rgb, pixelCount);
            break;
        case 3:
            RowKernelsInUse().reverse3(destination, rgb, pixelCount);
            break;
        default:
            RowKernelsInUse().reverse3AddAlpha(destination, rgb, pixelCount);
            break;
    }
}

// Host pixels of `Stride` bytes; an RGBA pixel gets `alpha`.
template <int32_t Stride>
inline void StorePixel(
    uint8_t* destination, int32_t i, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
    uint8_t* pixel = destination + i * Stride;
    pixel[kRedByte] = red;
    pixel[kGreenByte] = green;
    pixel[kBlueByte] = blue;
    if constexpr (Stride == 4) {
        pixel[kAlphaByte] = alpha;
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
            StorePixel<Stride>(destination, i, g, g, g, kOpaque);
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
    constexpr uint32_t kOpaqueAlpha = uint32_t{kOpaque} << 24;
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
// bytes 0, 1, 2), then looked up by the kernel.
template <int32_t Stride>
void IndexedTo(uint8_t* destination,
               const uint8_t* indices,
               int32_t pixelCount,
               const VosColor* colors) {
    static_assert(kRedByte == 0 && kGreenByte == 1 && kBlueByte == 2 && kAlphaByte == 3,
                  "host pixels are red, green, blue, alpha");
    const RowKernels& kernels = RowKernelsInUse();
    uint32_t palette[kPixelFormatColorCount];
    kernels.packPalette(palette, colors);
    (Stride == 3 ? kernels.indexedTo3 : kernels.indexedTo4)(destination, indices, pixelCount,
                                                            palette);
}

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
                               Widen5((word >> 5) & 31u), Widen5(word & 31u), kOpaque);
        }
    }
}

// Blue, green, red reversed; the alpha byte is dropped.
void Bgra32ToRgb(uint8_t* destination, const uint8_t* fileRow, int32_t pixelCount) {
    Store3ByteRow(destination, pixelCount,
                  [fileRow](int32_t i) { return LoadBe32(fileRow + 4 * i) >> 8; });
}

const RowKernels kPortable = {
    "portable",        Reverse3ByteRow,   SwapRedBlueRow, RgbTo32,     Bgra32ToRgb,
    GrayTo<3>,         GrayTo<4>,         Unpack16<3>,    Unpack16<4>, RgbTo16,
    IndexedTo3ByteRow, IndexedTo4ByteRow, PackPalette,
};

}  // namespace

const RowKernels& PortableRowKernels() {
    return kPortable;
}

void DitherTo332(uint8_t* destination, const uint8_t* rgb, int32_t pixelCount, int32_t row) {
    DitherRow(PackedPixels<3>{rgb}, pixelCount, row, destination);
}

void IndexedToRgb(uint8_t* destination,
                  const uint8_t* indices,
                  int32_t pixelCount,
                  const VosColor* colors) {
    IndexedTo<3>(destination, indices, pixelCount, colors);
}

void GrayToRgb(uint8_t* destination, const uint8_t* levels, int32_t pixelCount) {
    RowKernelsInUse().grayTo3(destination, levels, pixelCount > 0 ? pixelCount : 0);
}

const uint8_t* CTargaFile::HostToFilePixels(int32_t pixelCount,
                                            const uint8_t* hostRow,
                                            const PixelFormat& format,
                                            int32_t row,
                                            uint8_t* destination,
                                            int32_t* byteCount) const {
    const int32_t n = pixelCount > 0 ? pixelCount : 0;
    const int32_t fileBytesPerPixel = BytesPerPixel();
    if (byteCount != nullptr) *byteCount = n * fileBytesPerPixel;
    if (n == 0) return destination;
    switch (format.pixelKind) {
        case kPixelKind_Indexed:
            // The indices are the file's pixels as they stand: nothing to copy.
            if (fileBytesPerPixel == 1) return hostRow;
            PackRow(IndexedPixels{hostRow, format.colors}, fileBytesPerPixel, n, row, destination);
            break;
        case kPixelKind_RGBA:
            if (fileBytesPerPixel == 4) {
                RowKernelsInUse().swapRedBlue4(destination, hostRow, n);
            } else if (fileBytesPerPixel == 3) {
                RowKernelsInUse().reverse4DropAlpha(destination, hostRow, n);
            } else {
                PackRow(PackedPixels<4>{hostRow}, fileBytesPerPixel, n, row, destination);
            }
            break;
        default:
            PackRgbRow(hostRow, fileBytesPerPixel, n, row, destination);
            break;
    }
    return destination;
}

void CTargaFile::FileToHostPixels(int32_t pixelCount,
                                  const uint8_t* fileRow,
                                  const PixelFormat& format,
                                  uint8_t* destination) const {
    const int32_t n = pixelCount > 0 ? pixelCount : 0;
    if (n == 0) return;
    const bool rgba = format.pixelKind == kPixelKind_RGBA;
    const RowKernels& kernels = RowKernelsInUse();
    switch (BytesPerPixel()) {
        case 1:
            if (format.pixelKind == kPixelKind_Indexed) {
                std::memcpy(destination, fileRow, static_cast<size_t>(n));
            } else if (imageKind == kTargaKind_Gray || imageKind == kTargaKind_RleGray) {
                (rgba ? kernels.grayTo4 : kernels.grayTo3)(destination, fileRow, n);
            } else {
                rgba ? IndexedTo<4>(destination, fileRow, n, format.colors)
                     : IndexedTo<3>(destination, fileRow, n, format.colors);
            }
            break;
        case 2:
            (rgba ? kernels.word555To4 : kernels.word555To3)(destination, fileRow, n);
            break;
        case 3:
            (rgba ? kernels.reverse3AddAlpha : kernels.reverse3)(destination, fileRow, n);
            break;
        default:
            (rgba ? kernels.swapRedBlue4 : kernels.reverse4DropAlpha)(destination, fileRow, n);
            break;
    }
}
