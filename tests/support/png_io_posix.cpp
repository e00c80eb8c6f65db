// PNG reading and writing with libpng.
#include <png.h>

#include <cstring>

#include "tests/support/png_io.h"

// Reads and writes PNG files through libpng's png_image structure, which carries the size, the
// format and any error message between the begin and finish steps. Reading always asks for RGBA,
// so libpng expands grey, palette and RGB files itself. Writing first passes the shared argument
// check and then hands over the pixels in one call.
bool ReadPngRgba(const std::string& path, PngImage* image, std::string* error) {
    png_image png;
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        if (error) *error = png.message;
        return false;
    }
    png.format = PNG_FORMAT_RGBA;
    image->width = static_cast<int32_t>(png.width);
    image->height = static_cast<int32_t>(png.height);
    // The buffer must be sized before the finish call fills it: a 2 x 3 image needs 2 * 3 * 4 = 24
    // bytes.
    image->rgba.assign(static_cast<size_t>(png.width) * png.height * 4u, 0);
    // A row stride of 0 means tightly packed rows, top row first.
    if (!png_image_finish_read(&png, nullptr, image->rgba.data(), 0, nullptr)) {
        if (error) *error = png.message;
        png_image_free(&png);
        return false;
    }
    return true;
}

bool WritePng(const std::string& path,
              int32_t width,
              int32_t height,
              int32_t channels,
              const std::vector<uint8_t>& pixels,
              std::string* error) {
    if (!PngWriteArgumentsFit(width, height, channels, pixels, error)) return false;
    png_image png;
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(width);
    png.height = static_cast<png_uint_32>(height);
    png.format = channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&png, path.c_str(), 0, pixels.data(), 0, nullptr)) {
        if (error) *error = png.message;
        return false;
    }
    return true;
}
