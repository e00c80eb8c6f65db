// Run-length packets of 1- and 2-byte pixels from the row's equal neighbours as a
// string of bits: bit j set where pixel j equals pixel j + 1, and every bit from the last pixel on
// set, since the last pixel has no successor and a raw count must stop there. A packet's
// count is then the run of clear (raw) or set (repeat) bits from its first pixel, found
// with a shift and a bit scan instead of a loop over its pixels, whose exit the processor
// cannot predict on dithered rows (a few pixels per packet).
#include "targa/rle_bytes.h"

#include "pixels/byte_order.h"
#include "pixels/row_kernels.h"
#include "targa/rle_packet.h"
#include "targa/targa_format.h"

namespace {

// Pixels are compared eight at a time, as 64-bit words taken in little-endian order (the
// lowest address in the lowest byte).
constexpr int32_t kWordBytes = 8;
constexpr int32_t kWordBits = 64;

// Bit k set where byte k of `v` is zero (exact: no borrow between the bytes).
inline uint8_t ZeroBytes(uint64_t v) {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
    constexpr uint64_t kHigh = 0x8080808080808080u;
    const uint64_t zeroFlags = ~(((v & kLow7) + kLow7) | v) & kHigh;
    // Moves bit 8k to bit 56 + k for every k; the products do not overlap.
    return static_cast<uint8_t>(((zeroFlags >> 7) * 0x0102040810204080u) >> 56);
}

template <int32_t Bpp>
class EqualNeighbours {
public:
    EqualNeighbours(const uint8_t* pixel, int32_t pixelCount, const RowKernels& kernels);
    // The bits from bit `at` on, bit `at` lowest; 56 of them at least are the row's.
    uint64_t From(int32_t at) const { return LoadLe64(bits + (at >> 3)) >> (at & 7); }
    // Bits clear (or set) from bit `at` on, at most `cap`.
    int32_t Clear(int32_t at, int32_t cap) const { return Run(at, cap, 0); }
    int32_t Set(int32_t at, int32_t cap) const { return Run(at, cap, ~uint64_t{0}); }

private:
    static constexpr int32_t kRunBits = 56;
    int32_t Run(int32_t at, int32_t cap, uint64_t flip) const {
        int32_t count = 0;
        while (true) {
            const uint64_t w = (From(at + count) ^ flip) | (uint64_t{1} << kRunBits);
            const int32_t k = __builtin_ctzll(w);
            count += k;
            if (k < kRunBits || count >= cap) return count < cap ? count : cap;
        }
    }
    // A run scan reads the word at the byte of its last pixel at most: room for that word
    // at the widest row.
    uint8_t bits[(kRleBitsMaxPixels - 1) / 8 + kWordBytes];
};

// One-byte pixels are compared here, eight at a time as 64-bit words, the rest pixel by
// pixel; wider ones by the kernel. Then the set bytes beyond the last pixel.
template <int32_t Bpp>
EqualNeighbours<Bpp>::EqualNeighbours(const uint8_t* pixel,
                                      int32_t pixelCount,
                                      const RowKernels& kernels) {
    const int32_t pairs = pixelCount - 1;  // pixels with a successor
    if constexpr (Bpp == 1) {
        int32_t j = 0;
        // The second load ends at pixel j + 8, at most the last.
        for (; j + kWordBytes <= pairs; j += kWordBytes) {
            bits[j >> 3] = ZeroBytes(LoadLe64(pixel + j) ^ LoadLe64(pixel + j + 1));
        }
        for (; j < pairs; j += 8) {
            uint32_t byte = 0;
            for (int32_t k = 0; k < 8; ++k) {
                const int32_t q = j + k;
                byte |= static_cast<uint32_t>(q >= pairs || pixel[q] == pixel[q + 1]) << k;
            }
            bits[j >> 3] = static_cast<uint8_t>(byte);
        }
    } else {
        kernels.equalBits2(bits, pixel, pixelCount);
    }
    const int32_t written = (pairs + 7) / 8;
    std::memset(bits + written, 0xFF, static_cast<size_t>(pairs / 8 + kWordBytes - written));
}

// Counts that run past the word, from the whole string. For pixels of 2 bytes or more the
// table's run kernels find them sooner (most such runs are whole packets of 128) with the
// same capped values: the raw scan looks at one pixel more than a packet holds, and a
// repeat is one pixel more than the set bits.
template <int32_t Bpp>
int32_t LongRawRun(const EqualNeighbours<Bpp>& equal,
                   const uint8_t* pixel,
                   int32_t at,
                   int32_t pixelsLeft,
                   const RowKernels& kernels) {
    if constexpr (Bpp == 1) return equal.Clear(at, kTargaMaxPacketPixels);
    constexpr int32_t kScan = kTargaMaxPacketPixels + 1;
    return kernels.rawRun[Bpp - 1](pixel, pixelsLeft < kScan ? pixelsLeft : kScan);
}

template <int32_t Bpp>
int32_t LongSetRun(const EqualNeighbours<Bpp>& equal,
                   const uint8_t* pixel,
                   int32_t at,
                   int32_t cap,
                   const RowKernels& kernels) {
    if constexpr (Bpp == 1) return equal.Set(at, cap);
    return kernels.repeatRun[Bpp - 1](pixel, cap + 1) - 1;
}

// The packets the pixel-comparing encoder chooses: a raw count is the clear bits from the
// pixel (at most 128, and at most pixelsLeft - 1 through the set bits from the last pixel
// on); where the bit is set, the repeat count is one more than the set bits, at most one
// packet and the pixels left. The last pixel alone is a raw packet of its own.
template <int32_t Bpp>
int32_t EncodeRow(const uint8_t* source,
                  uint8_t* output,
                  int32_t pixelCount,
                  const RowKernels& kernels) {
    if (pixelCount <= 0) return 0;
    const RawCopy copy = kernels.copyBytes;
    const EqualNeighbours<Bpp> equal(source, pixelCount, kernels);
    uint8_t* out = output;
    const int32_t last = pixelCount - 1;
    int32_t at = 0;
    // A word of 64 bits from `base` (a multiple of 8) on, moved on once the packets have
    // used 48 of them: most packets' counts come from it.
    constexpr int32_t kUsedBits = 48;
    int32_t base = 0;
    uint64_t word = equal.From(0);
    while (at < last) {
        if (at - base >= kUsedBits) {
            base = at & ~7;
            word = equal.From(base);
        }
        const int32_t shift = at - base;
        const uint64_t bits = word >> shift;
        // Bit `known` of `bits` stands for the bits beyond it, not looked at: a count that
        // reaches it is taken again from the whole string.
        const int32_t known = kWordBits - 1 - shift;
        const uint64_t stop = uint64_t{1} << known;
        const int32_t pixelsLeft = pixelCount - at;
        const uint8_t* pixel = source + at * Bpp;
        if ((bits & 1u) == 0) {
            int32_t rawPixels = __builtin_ctzll(bits | stop);
            if (rawPixels == known)
                rawPixels = LongRawRun<Bpp>(equal, pixel, at, pixelsLeft, kernels);
            *out++ = static_cast<uint8_t>(rawPixels - 1);
            CopyRawBytes(out, pixel, rawPixels * Bpp, pixelsLeft * Bpp, copy);
            out += rawPixels * Bpp;
            at += rawPixels;
        } else {
            const int32_t cap =
                (pixelsLeft < kTargaMaxPacketPixels ? pixelsLeft : kTargaMaxPacketPixels) - 1;
            int32_t setBits = __builtin_ctzll(~bits | stop);
            if (setBits == known) setBits = LongSetRun<Bpp>(equal, pixel, at, cap, kernels);
            const int32_t repeatPixels = 1 + (setBits < cap ? setBits : cap);
            *out++ = static_cast<uint8_t>((repeatPixels - 1) | kRlePacketRepeatFlag);
            std::memcpy(out, pixel, Bpp);
            out += Bpp;
            at += repeatPixels;
        }
    }
    if (at == last) {
        *out++ = 0;
        std::memcpy(out, source + last * Bpp, Bpp);
        out += Bpp;
    }
    return static_cast<int32_t>(out - output);
}

}  // namespace

int32_t EncodeRowFromBits(const uint8_t* source,
                          uint8_t* output,
                          int32_t pixelCount,
                          int32_t bytesPerPixel,
                          const RowKernels& kernels) {
    switch (bytesPerPixel) {
        case 1:
            return EncodeRow<1>(source, output, pixelCount, kernels);
        default:
            return EncodeRow<2>(source, output, pixelCount, kernels);
    }
}
