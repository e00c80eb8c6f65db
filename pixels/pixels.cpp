// Row conversions. What varies per image (file depth, host pixel kind) is decided once per
// row, before the pixel loop; each loop reads one row and writes one row.
#include "pixels/pixels.h"

#include <cstring>

#include "pixels/dither.h"
#include "pixels/pixel_layout.h"

namespace {

// Each channel keeps its top five bits, red in bits 14..10, green in 9..5 and blue in 4..0, and
// alpha shrinks to the attribute bit: 0x80 and up sets it, 0x7F and below clears it. Red 255,
// green 128, blue 7, alpha 255 gives 0x7C00 | 0x0200 | 0 | 0x8000 = 0xFE00, stored as the bytes 00
// FE.
template <class Source>
void PackTo16(const Source& source, int32_t pixelCount, uint8_t* destination) {
    for (int32_t i = 0; i < pixelCount; ++i) {
        const uint32_t word = (static_cast<uint32_t>(source.Red(i) >> 3) << 10) |
                              (static_cast<uint32_t>(source.Green(i) >> 3) << 5) |
                              static_cast<uint32_t>(source.Blue(i) >> 3) |
                              (source.Alpha(i) >= 0x80 ? kWord555Opaque : 0u);
        // Two single-byte stores keep the low byte first on any processor and ask no alignment of
        // the row.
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

// A source without alpha of its own answers 0xFF here, so its file pixels come out opaque.
template <class Source>
void PackTo32(const Source& source, int32_t pixelCount, uint8_t* destination) {
    for (int32_t i = 0; i < pixelCount; ++i) {
        destination[4 * i] = source.Blue(i);
        destination[4 * i + 1] = source.Green(i);
        destination[4 * i + 2] = source.Red(i);
        destination[4 * i + 3] = source.Alpha(i);
    }
}

// The channel-by-channel path, for indexed and RGBA host rows that have no kernel of their own.
// The type of `source` selects the DitherRow overload, and `row` matters only to the dither, as
// its noise seed.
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
        // Any width other than 1, 2 or 3 is written as four bytes per pixel, so the destination
        // must have room for that.
        default:
            PackTo32(source, pixelCount, destination);
            break;
    }
}

// Host RGB rows, the common export: whole-pixel conversions.
void PackRgbRow(const RowKernels& kernels,
                const uint8_t* rgb,
                int32_t fileBytesPerPixel,
                int32_t pixelCount,
                int32_t row,
                uint8_t* destination) {
    switch (fileBytesPerPixel) {
        case 1:
            DitherRow(PackedPixels<3>{rgb}, pixelCount, row, destination);
            break;
        case 2:
            kernels.rgbTo555(destination, rgb, pixelCount);
            break;
        case 3:
            kernels.reverse3(destination, rgb, pixelCount);
            break;
        default:
            kernels.reverse3AddAlpha(destination, rgb, pixelCount);
            break;
    }
}

// The host colours packed once per row as the kernels take them (red, green, blue in
// bytes 0, 1, 2), then looked up by the kernel.
template <int32_t Stride>
void IndexedTo(const RowKernels& kernels,
               uint8_t* destination,
               const uint8_t* indices,
               int32_t pixelCount,
               const VosColor* colors) {
    // The palette carries red in its lowest byte and the kernels store it in that order, so a
    // change to the host channel masks must stop the build here rather than swap colours.
    static_assert(
        kHostRedByte == 0 && kHostGreenByte == 1 && kHostBlueByte == 2 && kHostAlphaByte == 3,
        "host pixels are red, green, blue, alpha");
    uint32_t palette[kPixelFormatColorCount];
    kernels.packPalette(palette, colors);
    (Stride == 3 ? kernels.indexedTo3 : kernels.indexedTo4)(destination, indices, pixelCount,
                                                            palette);
}

}  // namespace

// Callers must read the file pixels through the returned pointer: when indices pass through
// unchanged, `destination` is never written and the result lives only as long as the host row.
const uint8_t* HostToFileRow(const RowKernels& kernels,
                             const uint8_t* hostRow,
                             const PixelFormat& format,
                             int32_t fileBytesPerPixel,
                             int32_t pixelCount,
                             int32_t row,
                             uint8_t* destination) {
    const int32_t n = pixelCount;
    // Leaving before the dither also keeps an empty row from reseeding the shared noise generator,
    // whose read position carries over into the next seeding.
    if (n <= 0) return destination;
    switch (format.pixelKind) {
        case kPixelKind_Indexed:
            // The indices are the file's pixels as they stand: nothing to copy.
            if (fileBytesPerPixel == 1) return hostRow;
            PackRow(IndexedPixels{hostRow, format.colors}, fileBytesPerPixel, n, row, destination);
            break;
        case kPixelKind_RGBA:
            if (fileBytesPerPixel == 4) {
                kernels.swapRedBlue4(destination, hostRow, n);
            } else if (fileBytesPerPixel == 3) {
                kernels.reverse4DropAlpha(destination, hostRow, n);
            } else {
                // Widths 1 and 2 arrive here. Alpha survives only as the attribute bit of a 16-bit
                // pixel; the dither does not read it.
                PackRow(PackedPixels<4>{hostRow}, fileBytesPerPixel, n, row, destination);
            }
            break;
        // Every kind other than indexed and RGBA is read as 3-byte RGB.
        default:
            PackRgbRow(kernels, hostRow, fileBytesPerPixel, n, row, destination);
            break;
    }
    return destination;
}

void FileToHostRow(const RowKernels& kernels,
                   const uint8_t* fileRow,
                   int32_t fileBytesPerPixel,
                   bool greyLevels,
                   const PixelFormat& format,
                   int32_t pixelCount,
                   uint8_t* destination) {
    const int32_t n = pixelCount;
    // A negative count must not get past this point, as the cast to size_t below would turn it
    // into a huge copy length.
    if (n <= 0) return;
    const bool rgba = format.pixelKind == kPixelKind_RGBA;
    switch (fileBytesPerPixel) {
        case 1:
            // The host kind is tested before `greyLevels`, so an indexed host row receives grey
            // levels as plain bytes too. memcpy requires that the two rows do not overlap.
            if (format.pixelKind == kPixelKind_Indexed) {
                std::memcpy(destination, fileRow, static_cast<size_t>(n));
            } else if (greyLevels) {
                (rgba ? kernels.grayTo4 : kernels.grayTo3)(destination, fileRow, n);
            } else {
                // The template argument is the width of a host pixel, not of a file pixel: 4 for
                // RGBA, else 3.
                rgba ? IndexedTo<4>(kernels, destination, fileRow, n, format.colors)
                     : IndexedTo<3>(kernels, destination, fileRow, n, format.colors);
            }
            break;
        // From here on only RGBA is told apart: any other host kind receives three bytes per
        // pixel.
        case 2:
            (rgba ? kernels.word555To4 : kernels.word555To3)(destination, fileRow, n);
            break;
        case 3:
            (rgba ? kernels.reverse3AddAlpha : kernels.reverse3)(destination, fileRow, n);
            break;
        // Exchanging red and blue undoes itself, so the RGBA case uses the same kernel as the
        // export.
        default:
            (rgba ? kernels.swapRedBlue4 : kernels.reverse4DropAlpha)(destination, fileRow, n);
            break;
    }
}
