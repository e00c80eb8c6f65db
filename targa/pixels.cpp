// Row conversions. What varies per image (file depth, host pixel kind) is decided once per
// row, before the pixel loop; each loop reads one row and writes one row.
#include "targa/pixels.h"

#include <cstring>

#include "targa/noise.h"
#include "targa/targa_file.h"

namespace {

constexpr int32_t kRedByte = MaskToShift(kHostRedMask) / 8;
constexpr int32_t kGreenByte = MaskToShift(kHostGreenMask) / 8;
constexpr int32_t kBlueByte = MaskToShift(kHostBlueMask) / 8;
constexpr int32_t kAlphaByte = MaskToShift(kHostAlphaMask) / 8;

constexpr uint8_t kOpaque = 0xFF;  // alpha given to host RGBA pixels of files without alpha

constexpr int32_t kExpand3[8] = {Expand3(0), Expand3(1), Expand3(2), Expand3(3),
                                 Expand3(4), Expand3(5), Expand3(6), Expand3(7)};
constexpr int32_t kExpand2[4] = {Expand2(0), Expand2(1), Expand2(2), Expand2(3)};

// Host pixels of `Stride` bytes (RGB 3, RGBA 4) as a source of channels.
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
            return 0;
        }
    }
};

// Indexed host pixels looked up in the host colour table; they carry no alpha.
struct IndexedPixels {
    const uint8_t* indices;
    const VosColor* colors;
    uint8_t Red(int32_t i) const { return static_cast<uint8_t>(colors[indices[i]].red >> 8); }
    uint8_t Green(int32_t i) const { return static_cast<uint8_t>(colors[indices[i]].green >> 8); }
    uint8_t Blue(int32_t i) const { return static_cast<uint8_t>(colors[indices[i]].blue >> 8); }
    uint8_t Alpha(int32_t) const { return 0; }
};

inline int32_t Clamp255(int32_t v) {
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

template <class Source>
void DitherRow(const Source& source, int32_t pixelCount, int32_t row, uint8_t* destination) {
    NoiseSeed(row);
    int32_t period = 0;
    int32_t errorRed = 0;
    int32_t errorGreen = 0;
    int32_t errorBlue = 0;
    for (int32_t i = 0; i < pixelCount; ++i) {
        if (period == 0) {
            // Fresh noise replaces the accumulated error every 16 to 31 pixels.
            const uint32_t w1 = NoiseNext();
            const uint32_t w2 = NoiseNext();
            const uint32_t w3 = NoiseNext();
            const uint32_t w4 = NoiseNext();
            errorRed = static_cast<int32_t>(w1 % 63u) - 31;
            errorGreen = static_cast<int32_t>(w2 % 63u) - 31;
            errorBlue = static_cast<int32_t>(w3 % 127u) - 63;
            period = static_cast<int32_t>(w4 & 15u) + 16;
        }
        --period;
        const int32_t red = source.Red(i);
        const int32_t green = source.Green(i);
        const int32_t blue = source.Blue(i);
        const int32_t red3 = Clamp255(red + errorRed) >> 5;
        const int32_t green3 = Clamp255(green + errorGreen) >> 5;
        const int32_t blue2 = Clamp255(blue + errorBlue) >> 6;
        errorRed += red - kExpand3[red3];
        errorGreen += green - kExpand3[green3];
        errorBlue += blue - kExpand2[blue2];
        destination[i] = static_cast<uint8_t>((red3 << 5) | (green3 << 2) | blue2);
    }
}

// 5-5-5 words, low byte first, attribute bit 0.
template <class Source>
void PackTo16(const Source& source, int32_t pixelCount, uint8_t* destination) {
    for (int32_t i = 0; i < pixelCount; ++i) {
        const uint32_t word = (static_cast<uint32_t>(source.Red(i) >> 3) << 10) |
                              (static_cast<uint32_t>(source.Green(i) >> 3) << 5) |
                              static_cast<uint32_t>(source.Blue(i) >> 3);
        destination[2 * i] = static_cast<uint8_t>(word);
        destination[2 * i + 1] = static_cast<uint8_t>(word >> 8);
    }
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
    for (int32_t i = 0; i < pixelCount; ++i) {
        const uint8_t g = levels[i];
        StorePixel<Stride>(destination, i, g, g, g, kOpaque);
    }
}

template <int32_t Stride>
void IndexedTo(uint8_t* destination,
               const uint8_t* indices,
               int32_t pixelCount,
               const VosColor* colors) {
    for (int32_t i = 0; i < pixelCount; ++i) {
        const VosColor& c = colors[indices[i]];
        StorePixel<Stride>(destination, i, static_cast<uint8_t>(c.red >> 8),
                           static_cast<uint8_t>(c.green >> 8), static_cast<uint8_t>(c.blue >> 8),
                           kOpaque);
    }
}

inline uint8_t Widen5(uint32_t c5) {
    return static_cast<uint8_t>((c5 << 3) | (c5 >> 2));
}

template <int32_t Stride>
void Unpack16(uint8_t* destination, const uint8_t* fileRow, int32_t pixelCount) {
    for (int32_t i = 0; i < pixelCount; ++i) {
        const uint32_t word = LoadLe16(fileRow + 2 * i);  // bit 15, the attribute, is ignored
        StorePixel<Stride>(destination, i, Widen5((word >> 10) & 31u), Widen5((word >> 5) & 31u),
                           Widen5(word & 31u), kOpaque);
    }
}

template <int32_t Stride>
void Unpack24(uint8_t* destination, const uint8_t* fileRow, int32_t pixelCount) {
    for (int32_t i = 0; i < pixelCount; ++i) {
        const uint8_t* p = fileRow + 3 * i;
        StorePixel<Stride>(destination, i, p[2], p[1], p[0], kOpaque);
    }
}

template <int32_t Stride>
void Unpack32(uint8_t* destination, const uint8_t* fileRow, int32_t pixelCount) {
    for (int32_t i = 0; i < pixelCount; ++i) {
        const uint8_t* p = fileRow + 4 * i;
        StorePixel<Stride>(destination, i, p[2], p[1], p[0], p[3]);
    }
}

}  // namespace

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
    GrayTo<3>(destination, levels, pixelCount);
}

void CTargaFile::HostToFilePixels(int32_t pixelCount,
                                  const uint8_t* hostRow,
                                  const PixelFormat& format,
                                  int32_t row,
                                  uint8_t* destination,
                                  int32_t* byteCount) const {
    const int32_t n = pixelCount > 0 ? pixelCount : 0;
    const int32_t fileBytesPerPixel = BytesPerPixel();
    if (byteCount != nullptr) *byteCount = n * fileBytesPerPixel;
    if (n == 0) return;
    switch (format.pixelKind) {
        case kPixelKind_Indexed:
            if (fileBytesPerPixel == 1) {
                std::memcpy(destination, hostRow, static_cast<size_t>(n));
            } else {
                PackRow(IndexedPixels{hostRow, format.colors}, fileBytesPerPixel, n, row,
                        destination);
            }
            break;
        case kPixelKind_RGBA:
            PackRow(PackedPixels<4>{hostRow}, fileBytesPerPixel, n, row, destination);
            break;
        default:
            PackRow(PackedPixels<3>{hostRow}, fileBytesPerPixel, n, row, destination);
            break;
    }
}

void CTargaFile::FileToHostPixels(int32_t pixelCount,
                                  const uint8_t* fileRow,
                                  const PixelFormat& format,
                                  uint8_t* destination) const {
    const int32_t n = pixelCount > 0 ? pixelCount : 0;
    if (n == 0) return;
    const bool rgba = format.pixelKind == kPixelKind_RGBA;
    switch (BytesPerPixel()) {
        case 1:
            if (format.pixelKind == kPixelKind_Indexed) {
                std::memcpy(destination, fileRow, static_cast<size_t>(n));
            } else if (imageKind == kTargaKind_Gray || imageKind == kTargaKind_RleGray) {
                rgba ? GrayTo<4>(destination, fileRow, n) : GrayTo<3>(destination, fileRow, n);
            } else {
                rgba ? IndexedTo<4>(destination, fileRow, n, format.colors)
                     : IndexedTo<3>(destination, fileRow, n, format.colors);
            }
            break;
        case 2:
            rgba ? Unpack16<4>(destination, fileRow, n) : Unpack16<3>(destination, fileRow, n);
            break;
        case 3:
            rgba ? Unpack24<4>(destination, fileRow, n) : Unpack24<3>(destination, fileRow, n);
            break;
        default:
            rgba ? Unpack32<4>(destination, fileRow, n) : Unpack32<3>(destination, fileRow, n);
            break;
    }
}
