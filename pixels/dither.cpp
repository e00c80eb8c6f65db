// The 3-3-2 error diffusion: the error of each pixel passes to the next, and fresh noise
// replaces it every 16 to 31 pixels.
#include "pixels/dither.h"

#include "pixels/noise.h"

namespace {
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
void DitherSourceRow(const Source& source, int32_t pixelCount, int32_t row, uint8_t* destination) {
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

}  // namespace

void DitherRow(const PackedPixels<3>& source,
               int32_t pixelCount,
               int32_t row,
               uint8_t* destination) {
    DitherSourceRow(source, pixelCount, row, destination);
}

void DitherRow(const PackedPixels<4>& source,
               int32_t pixelCount,
               int32_t row,
               uint8_t* destination) {
    DitherSourceRow(source, pixelCount, row, destination);
}

void DitherRow(const IndexedPixels& source, int32_t pixelCount, int32_t row, uint8_t* destination) {
    DitherSourceRow(source, pixelCount, row, destination);
}

void DitherTo332(uint8_t* destination, const uint8_t* rgb, int32_t pixelCount, int32_t row) {
    DitherSourceRow(PackedPixels<3>{rgb}, pixelCount, row, destination);
}
