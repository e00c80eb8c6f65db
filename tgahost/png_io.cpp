// The parts of the PNG image model every PNG backend shares.
#include "tgahost/png_io.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace tgahost {

// Converts images between RGB, RGBA and indexed pixels and keeps layout, palette and grey flag in
// step with the pixel bytes. ToRgba and ToRgb return new images, while the other conversions
// change the image in place and report by their result whether it qualified. Grey images are
// indexed ones whose pixel values are the levels themselves, which UseGreyPalette sets up for both
// PaletteToGrey and RgbToGrey.
int Image::BytesPerPixel() const {
    switch (layout) {
        case PixelLayout::Rgb:
            return 3;
        case PixelLayout::Rgba:
            return 4;
        case PixelLayout::Indexed:
            return 1;
    }
    return 4;
}

Image ToRgba(const Image& image) {
    Image out;
    out.width = image.width;
    out.height = image.height;
    out.layout = PixelLayout::Rgba;
    const size_t pixelCount = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
    out.pixels.resize(pixelCount * 4);
    for (size_t i = 0; i < pixelCount; ++i) {
        uint8_t* d = &out.pixels[i * 4];
        switch (image.layout) {
            case PixelLayout::Rgb:
                std::memcpy(d, &image.pixels[i * 3], 3);
                d[3] = 255;
                break;
            case PixelLayout::Rgba:
                std::memcpy(d, &image.pixels[i * 4], 4);
                break;
            case PixelLayout::Indexed: {
                const uint8_t index = image.pixels[i];
                // An index past the palette reads as black, and one past paletteAlpha as opaque,
                // since that list may cover just the first colours.
                const Rgb8 c = index < image.palette.size() ? image.palette[index] : Rgb8{0, 0, 0};
                d[0] = c.red;
                d[1] = c.green;
                d[2] = c.blue;
                d[3] = index < image.paletteAlpha.size() ? image.paletteAlpha[index] : 255;
                break;
            }
        }
    }
    return out;
}

Image ToRgb(const Image& image) {
    if (image.layout == PixelLayout::Rgb) return image;
    Image out = ToRgba(image);
    const size_t pixelCount = out.pixels.size() / 4;
    // Packs in place from the front: pixel 2 moves from bytes 8-10 to 6-8. The ranges overlap,
    // hence memmove, and the target never reaches pixels still to be read.
    for (size_t i = 0; i < pixelCount; ++i) std::memmove(&out.pixels[i * 3], &out.pixels[i * 4], 3);
    out.pixels.resize(pixelCount * 3);
    out.layout = PixelLayout::Rgb;
    return out;
}

void UseGreyPalette(Image* image) {
    image->layout = PixelLayout::Indexed;
    image->grey = true;
    image->paletteAlpha.clear();
    image->palette.resize(256);
    for (int level = 0; level < 256; ++level) {
        const uint8_t v = static_cast<uint8_t>(level);
        image->palette[static_cast<size_t>(level)] = {v, v, v};
    }
}

bool PaletteToGrey(Image* image) {
    if (image->layout != PixelLayout::Indexed || !image->paletteAlpha.empty()) return false;
    if (image->grey) return true;
    // Makes the palette lookups below stay in range. The entries it adds are black and so pass the
    // grey test.
    CoverIndices(image);
    const bool allGrey = std::all_of(image->palette.begin(), image->palette.end(),
                                     [](Rgb8 c) { return c.red == c.green && c.green == c.blue; });
    if (!allGrey) return false;
    // Must run before UseGreyPalette, which overwrites the colours read here.
    for (uint8_t& pixel : image->pixels) pixel = image->palette[pixel].red;
    UseGreyPalette(image);
    return true;
}

bool RgbToGrey(Image* image) {
    if (image->layout != PixelLayout::Rgb) return false;
    const size_t pixelCount = image->pixels.size() / 3;
    // The whole image is checked before a byte changes, so a coloured pixel near the end still
    // leaves it intact.
    for (size_t i = 0; i < pixelCount; ++i) {
        const uint8_t* p = &image->pixels[i * 3];
        if (p[0] != p[1] || p[1] != p[2]) return false;
    }
    for (size_t i = 0; i < pixelCount; ++i) image->pixels[i] = image->pixels[i * 3];
    image->pixels.resize(pixelCount);
    UseGreyPalette(image);
    return true;
}

bool IndexByPalette(const std::vector<Rgb8>& palette, Image* image) {
    if (image->layout != PixelLayout::Rgb || palette.empty() || palette.size() > 256) return false;
    const auto key = [](const uint8_t* p) {
        return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    };
    std::unordered_map<uint32_t, uint8_t> indexOf;
    // Runs backwards so that the lowest index wins: with one colour at 2 and 5, entry 5 is stored
    // first and then replaced by 2.
    for (size_t i = palette.size(); i-- > 0;) {
        const uint8_t c[3] = {palette[i].red, palette[i].green, palette[i].blue};
        indexOf[key(c)] = static_cast<uint8_t>(i);
    }
    const size_t pixelCount = image->pixels.size() / 3;
    std::vector<uint8_t> indices(pixelCount);
    for (size_t i = 0; i < pixelCount; ++i) {
        const auto found = indexOf.find(key(&image->pixels[i * 3]));
        if (found == indexOf.end()) return false;
        indices[i] = found->second;
    }
    image->pixels = std::move(indices);
    image->palette = palette;
    image->paletteAlpha.clear();
    image->grey = false;
    image->layout = PixelLayout::Indexed;
    return true;
}

void CoverIndices(Image* image) {
    if (image->layout != PixelLayout::Indexed) return;
    const uint8_t largest =
        image->pixels.empty() ? 0 : *std::max_element(image->pixels.begin(), image->pixels.end());
    // With 3 colours and a largest index of 5 the palette grows to 6. An empty palette gets one
    // entry even without pixels.
    if (image->palette.size() <= largest) image->palette.resize(largest + 1u, Rgb8{0, 0, 0});
}

}  // namespace tgahost
