// The image files tgahost reads besides Targa, told apart by their first bytes, never by
// their names: PNG, JPEG, BMP, GIF (first frame), TIFF (first image) and Netpbm; and the
// files import writes: PNG, PAM, PPM and PGM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tgahost/png_io.h"

namespace tgahost {

enum class ImageFormat { Unknown, Png, Jpeg, Bmp, Gif, Tiff, Netpbm };

// The format `head` (a file's first bytes, 8 or more when the file has them) starts like.
ImageFormat SniffImageFormat(const uint8_t* head, size_t size);

// Reads the image of `path`, whatever its format. A grey image (or a palette of greys
// only, without alpha) comes back as a grey image; other palettes keep their indices.
// On failure returns false and says why in `error`.
bool ReadImage(const std::string& path, Image* image, PngInfo* info, std::string* error);

// The decoder of one of JPEG, BMP, GIF and TIFF on this system: libjpeg-turbo, stb_image,
// giflib and libtiff elsewhere, the Windows Imaging Component on Windows.
bool ReadWithLibrary(
    ImageFormat format, const std::string& path, Image* image, PngInfo* info, std::string* error);

// What import writes.
enum class OutputFormat { Png, Pam, Ppm, Pgm };

// The format named by `name` ("png", "pam", "ppm", "pgm"; "pnm" is PPM, or PGM for grey
// images, and stays unset here); false for any other word.
bool OutputFormatFromName(const std::string& name, OutputFormat* format);
const char* OutputFormatName(OutputFormat format);  // "PNG", "PAM", ...
const char* OutputExtension(OutputFormat format);   // ".png", ".pam", ...

// What the extension of `path` names: "" for none, "targa", "png", "pam", "ppm", "pgm",
// "pnm", "other" for another image format's extension (jpg, bmp, gif, tif, webp, ...),
// "unknown" for an extension no image format uses.
std::string ExtensionKind(const std::string& path);

}  // namespace tgahost
