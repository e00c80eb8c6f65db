// The parts of the PNG image model every PNG backend shares.
#include "tgahost/png_io.h"

#include <cstring>

namespace tgahost {

// Gives the pixel size of a layout and converts an image of any layout to four bytes per pixel.
// ToRgba reads the source without row padding, so its buffer must hold width times height pixels
// of that size.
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
    // Widened before multiplying: 50000 by 50000 is 2.5 billion, more than a 32-bit int holds.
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
                // An index past the end of the palette becomes black.
                const Rgb8 c = index < image.palette.size() ? image.palette[index] : Rgb8{0, 0, 0};
                d[0] = c.red;
                d[1] = c.green;
                d[2] = c.blue;
                // The alpha table may be shorter than the palette: with two alpha entries, index 5
                // is opaque.
                d[3] = index < image.paletteAlpha.size() ? image.paletteAlpha[index] : 255;
                break;
            }
        }
    }
    return out;
}

}  // namespace tgahost
