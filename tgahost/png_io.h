// PNG files in and out of memory images, through libpng (png_io_libpng.cpp) or, on
// Windows, the Windows Imaging Component (png_io_wic.cpp). Reading keeps a palette image's
// indices and colours and a grey image's levels (as indices into the 256 greys); everything
// else becomes 8-bit RGB or RGBA. Writing takes every layout: grey images become grey
// PNGs, other indexed ones palette PNGs. Used by tgahost and by its tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tgahost {

enum class PixelLayout { Rgb, Rgba, Indexed };

struct Rgb8 {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

// An image in memory, top row first, rows back to back with no padding.
struct Image {
    int width = 0;
    int height = 0;
    PixelLayout layout = PixelLayout::Rgb;
    std::vector<uint8_t> pixels;
    std::vector<Rgb8> palette;          // Indexed only: the colours the indices name
    std::vector<uint8_t> paletteAlpha;  // Indexed only: alpha of the first colours (tRNS)
    bool grey = false;  // Indexed only: the palette is the 256 greys, black to white

    int BytesPerPixel() const;
    size_t RowBytes() const {
        return static_cast<size_t>(width) * static_cast<size_t>(BytesPerPixel());
    }
    const uint8_t* Row(int y) const { return pixels.data() + static_cast<size_t>(y) * RowBytes(); }
    uint8_t* Row(int y) { return pixels.data() + static_cast<size_t>(y) * RowBytes(); }
};

// What an image file held before it was turned into an Image, in words ("palette, 16
// colours", "grey + alpha, 16-bit").
struct PngInfo {
    std::string format = "PNG";  // "PNG", "JPEG", "BMP", "GIF", "TIFF", "PGM", "PAM", ...
    std::string colourType;
    int bitDepth = 0;
    size_t colourCount = 0;            // a palette image's colours, as the file has them
    bool paletteTransparency = false;  // a palette image with a tRNS chunk
    bool colourKey = false;            // a grey or RGB image with a tRNS colour key
};

// Reads `path`. On failure returns false and says why in `error`.
bool ReadPng(const std::string& path, Image* image, PngInfo* info, std::string* error);
// The deflate level EncodePng uses when none is asked for: zlib's default, 6.
constexpr int kPngDefaultLevel = -1;

// Encodes an image as a PNG file's bytes: grey as an 8-bit grey PNG, indexed as an 8-bit
// palette PNG (with tRNS for a palette's alpha), RGB and RGBA as they are. `level` (0 to
// 9) is the deflate level through libpng; the Windows Imaging Component has no such
// setting and takes its own. On failure returns false and says why in `error`.
bool EncodePng(const Image& image,
               std::vector<uint8_t>* bytes,
               std::string* error,
               int level = kPngDefaultLevel);

// The image as RGBA, whatever its layout (opaque alpha for RGB pixels, the palette's
// alpha for indexed ones).
Image ToRgba(const Image& image);
// The image as RGB, alpha dropped.
Image ToRgb(const Image& image);

// Gives 8-bit grey levels (the pixels) the 256 greys as their palette.
void UseGreyPalette(Image* image);
// An indexed image without alpha whose colours are all grey becomes a grey image, each
// pixel its colour's level. False (the image untouched) for any other image.
bool PaletteToGrey(Image* image);
// An RGB image whose pixels are all grey becomes a grey image. False (untouched) else.
bool RgbToGrey(Image* image);
// An RGB image whose every colour is in `palette` becomes indexed pixels into it (the
// first entry of a colour that appears twice). False (untouched) when a colour is not there.
bool IndexByPalette(const std::vector<Rgb8>& palette, Image* image);
// Makes every index of an indexed image name a colour: a palette shorter than its largest
// index is lengthened with black entries.
void CoverIndices(Image* image);

}  // namespace tgahost
