// Telling image files apart by content, and reading any of them into an Image.
#include "tgahost/image_formats.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "tgahost/netpbm_io.h"
#include "tgahost/platform.h"
#include "tgahost/targa_header.h"

namespace tgahost {

namespace {

// The length is stored because the TIFF signatures contain a zero byte, where strlen would stop:
// the one starting with II would count as 3 bytes, not 4.
struct Signature {
    ImageFormat format;
    const char* bytes;
    size_t length;
};

// ReadImage loads 8 bytes, so a longer signature could not match there. Netpbm has no entry
// because SniffImageFormat asks LooksLikeNetpbm after this table.
const Signature kSignatures[] = {
    {ImageFormat::Png, "\x89PNG\r\n\x1a\n", 8},
    {ImageFormat::Jpeg, "\xFF\xD8\xFF", 3},
    {ImageFormat::Gif, "GIF87a", 6},
    {ImageFormat::Gif, "GIF89a", 6},
    {ImageFormat::Bmp, "BM", 2},
    {ImageFormat::Tiff, "II*\0", 4},
    {ImageFormat::Tiff, "MM\0*", 4},
};

struct ExtensionEntry {
    const char* extension;
    const char* kind;
};

// Entries are in lower case and without the dot, the form ExtensionKind compares with. The kind
// pbm gets is other, as OutputFormat has no PBM.
const ExtensionEntry kExtensions[] = {
    {"tga", "targa"},  {"icb", "targa"}, {"vda", "targa"},  {"vst", "targa"},  {"tpic", "targa"},
    {"png", "png"},    {"pam", "pam"},   {"ppm", "ppm"},    {"pgm", "pgm"},    {"pnm", "pnm"},
    {"pbm", "other"},  {"jpg", "other"}, {"jpeg", "other"}, {"jpe", "other"},  {"jfif", "other"},
    {"bmp", "other"},  {"dib", "other"}, {"gif", "other"},  {"tif", "other"},  {"tiff", "other"},
    {"webp", "other"}, {"qoi", "other"}, {"avif", "other"}, {"heic", "other"}, {"jxl", "other"},
    {"ico", "other"},  {"psd", "other"}, {"exr", "other"},  {"hdr", "other"},  {"xpm", "other"},
};

bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    if (!ReadWholeFile(path, bytes)) {
        *error = "cannot read the file";
        return false;
    }
    return true;
}

}  // namespace

ImageFormat SniffImageFormat(const uint8_t* head, size_t size) {
    for (const Signature& s : kSignatures) {
        // The size test comes first, so a short or empty file is not compared beyond the bytes it
        // has.
        if (size >= s.length && std::memcmp(head, s.bytes, s.length) == 0) return s.format;
    }
    if (LooksLikeNetpbm(head, size)) return ImageFormat::Netpbm;
    return ImageFormat::Unknown;
}

bool ReadImage(const std::string& path, Image* image, PngInfo* info, std::string* error) {
    uint8_t head[8] = {};
    std::FILE* file = OpenFile(path, "rb");
    if (!file) {
        *error = "cannot open the file";
        return false;
    }
    // Fewer than 8 bytes is no error here: the count goes to the sniffer, which then skips the
    // signatures that are too long. The file is closed before a decoder opens it again by its
    // path.
    const size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    const ImageFormat format = SniffImageFormat(head, got);
    bool ok = false;
    switch (format) {
        case ImageFormat::Png:
            ok = ReadPng(path, image, info, error);
            break;
        case ImageFormat::Netpbm: {
            std::vector<uint8_t> bytes;
            ok = ReadFile(path, &bytes, error) && ReadNetpbm(bytes, image, info, error);
            break;
        }
        case ImageFormat::Unknown:
            *error = "not an image file tgahost reads";
            return false;
        default:
            ok = ReadWithLibrary(format, path, image, info, error);
            break;
    }
    if (!ok) return false;
    // Counted while the palette is as the decoder left it, since the two calls below get the image
    // by pointer and can change it.
    if (image->layout == PixelLayout::Indexed && !image->grey)
        info->colourCount = image->palette.size();
    CoverIndices(image);
    PaletteToGrey(image);
    return true;
}

// The comparison is exact, so PNG in capitals is not recognised. Without a match the caller's
// format keeps its value.
bool OutputFormatFromName(const std::string& name, OutputFormat* format) {
    static const struct {
        const char* name;
        OutputFormat format;
    } kNames[] = {{"png", OutputFormat::Png},
                  {"pam", OutputFormat::Pam},
                  {"ppm", OutputFormat::Ppm},
                  {"pgm", OutputFormat::Pgm}};
    for (const auto& entry : kNames) {
        if (name == entry.name) {
            *format = entry.format;
            return true;
        }
    }
    return false;
}

const char* OutputFormatName(OutputFormat format) {
    // Without a default case, a compiler can warn when an enumerator is added but not named here.
    // Png leaves the switch for the final return.
    switch (format) {
        case OutputFormat::Pam:
            return "PAM";
        case OutputFormat::Ppm:
            return "PPM";
        case OutputFormat::Pgm:
            return "PGM";
        case OutputFormat::Png:
            break;
    }
    return "PNG";
}

const char* OutputExtension(OutputFormat format) {
    switch (format) {
        case OutputFormat::Pam:
            return ".pam";
        case OutputFormat::Ppm:
            return ".ppm";
        case OutputFormat::Pgm:
            return ".pgm";
        case OutputFormat::Png:
            break;
    }
    return ".png";
}

std::string ExtensionKind(const std::string& path) {
    std::string extension = std::filesystem::u8path(path).extension().u8string();
    // The extension still has its dot here, so this covers both a name without one and a name
    // ending in a bare dot. For photo.TGA the steps are .TGA, TGA, tga and finally targa.
    if (extension.size() < 2) return "";
    extension.erase(0, 1);
    // The lambda takes an unsigned char because tolower is not defined for the negative values
    // that UTF-8 bytes can have as plain char.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const ExtensionEntry& entry : kExtensions) {
        if (extension == entry.extension) return entry.kind;
    }
    return "unknown";
}

}  // namespace tgahost
