// PNG reading and writing for the Windows test build, where no libpng is at hand: stb's
// single-header decoder and encoder, compiled into this file alone.
#include <cstring>

#include "tests/support/png_io.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO_UTF8
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image.h"
#include "stb_image_write.h"

// Reads and writes PNG files with stb, giving the same packed top-down rows as PngImage describes.
// Reading copies the decoder's own buffer into the vector and then frees it; writing passes the
// shared argument check before the encoder runs.
bool ReadPngRgba(const std::string& path, PngImage* image, std::string* error) {
    int width = 0;
    int height = 0;
    int channels = 0;
    // The last argument makes stb deliver four channels whatever the file holds; `channels` only
    // receives the file's own count, so the byte count below uses 4.
    stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
    if (pixels == nullptr) {
        if (error) *error = stbi_failure_reason();
        return false;
    }
    image->width = width;
    image->height = height;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4u;
    image->rgba.assign(pixels, pixels + bytes);
    stbi_image_free(pixels);
    return true;
}

bool WritePng(const std::string& path,
              int32_t width,
              int32_t height,
              int32_t channels,
              const std::vector<uint8_t>& pixels,
              std::string* error) {
    if (!PngWriteArgumentsFit(width, height, channels, pixels, error)) return false;
    // The final argument is the row stride in bytes, so 5 RGB pixels give 15. A result of 0 means
    // failure.
    if (stbi_write_png(path.c_str(), width, height, channels, pixels.data(), width * channels) ==
        0) {
        if (error) *error = "cannot write " + path;
        return false;
    }
    return true;
}
