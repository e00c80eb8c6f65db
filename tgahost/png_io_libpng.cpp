// PNG reading and writing with libpng's classic interface. libpng reports
// errors by longjmp, so the functions that call it keep only trivially destructible locals
// and take every container from their caller.
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tgahost/output_file.h"
#include "tgahost/platform.h"
#include "tgahost/png_io.h"
#include "tgahost/png_read.h"

namespace tgahost {

namespace {

struct ErrorSink {
    char message[200];
    std::FILE* file;                // what is read
    std::vector<uint8_t>* encoded;  // what is written
    int systemError;                // errno of a failed read or write of the file
    bool endOfFile;                 // a read found the file at its end
};

// An error handler must not return to libpng, so this one jumps back to the setjmp in
// ReadWithLibpng or WriteWithLibpng. The text is copied first, cut to 199 characters, because it
// may sit in a stack buffer that the jump abandons.
[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
    ErrorSink* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s", message);
    png_longjmp(png, 1);
}

// Warnings are dropped and the work goes on; a null handler would make libpng print them to
// stderr.
void OnPngWarning(png_structp, png_const_charp) {}

// libpng's file callbacks, so that a failure says why: the end of the file, or errno.
void ReadData(png_structp png, png_bytep data, size_t length) {
    ErrorSink* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
    // Cleared so that a stale value is not taken for the reason. fread need not set errno, hence
    // the fallback to EIO, which keeps systemError nonzero after a file error.
    errno = 0;
    if (std::fread(data, 1, length, sink->file) == length) return;
    if (std::feof(sink->file)) {
        sink->endOfFile = true;
    } else {
        sink->systemError = errno ? errno : EIO;
    }
    png_error(png, "read failed");
}

void WriteData(png_structp png, png_bytep data, size_t length) {
    ErrorSink* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
    try {
        sink->encoded->insert(sink->encoded->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        sink->systemError = ENOMEM;
        png_error(png, "out of memory");
    }
}

void FlushData(png_structp) {}

struct MessageText {
    const char* libpng;  // a part of libpng's message
    const char* words;
};

// libpng's messages for damaged files, in plain words.
const MessageText kMessageTexts[] = {
    {"CRC error", "a chunk's checksum does not match its data"},
    {"critical chunk", "a critical chunk of a kind no PNG reader knows"},
    {"Not enough image data", "the image data ends early"},
    {"Too much image data", "the image data runs on past the image"},
    {"incorrect data check", "the compressed data is damaged"},
    {"invalid", "a chunk holds a value that is not allowed"},
    {"IHDR", "the image header is damaged"},
    {"Image width", "the image size is not valid"},
    {"Image height", "the image size is not valid"},
    {"larger than 65535", "the image is larger than 65535 pixels"},
    {"too short to hold", "the image data ends early"},
};

// The file's own trouble comes first, since libpng's text would then just be "read failed". The
// table is searched from the top, case-sensitively, and the first match wins: "IHDR: CRC error" is
// reported as a checksum mismatch, not as a damaged header.
std::string ReadFailureWords(const ErrorSink& sink) {
    if (sink.endOfFile) return "the PNG data ends early";
    if (sink.systemError) return std::string("cannot read: ") + ErrorWords(sink.systemError);
    for (const MessageText& entry : kMessageTexts) {
        if (std::strstr(sink.message, entry.libpng)) {
            return std::string("damaged PNG: ") + entry.words + " (libpng: " + sink.message + ")";
        }
    }
    return std::string("damaged PNG (libpng: ") + sink.message + ")";
}

// Everything libpng touches, kept by the caller so that a longjmp skips no destructor.
struct ReadJob {
    std::FILE* file;
    Image* image;
    PngInfo* info;
    std::vector<png_bytep>* rows;
    ErrorSink sink;
};

// A palette image's colours and, when they are not all opaque, its tRNS alpha.
void TakePalette(png_structp png, png_infop pngInfo, int bitDepth, ReadJob* job) {
    Image* image = job->image;
    if (bitDepth < 8) png_set_packing(png);
    png_colorp colours = nullptr;
    int colourCount = 0;
    png_get_PLTE(png, pngInfo, &colours, &colourCount);
    image->layout = PixelLayout::Indexed;
    image->palette.resize(static_cast<size_t>(colourCount));
    for (int i = 0; i < colourCount; ++i) {
        image->palette[static_cast<size_t>(i)] = {colours[i].red, colours[i].green,
                                                  colours[i].blue};
    }
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    if (png_get_tRNS(png, pngInfo, &alpha, &alphaCount, nullptr) && alpha &&
        std::any_of(alpha, alpha + std::min(alphaCount, colourCount),
                    [](png_byte a) { return a != 255; })) {
        // A tRNS chunk whose entries are all opaque holds no transparency.
        job->info->paletteTransparency = true;
        image->paletteAlpha.assign(alpha, alpha + std::min(alphaCount, colourCount));
    }
}

// Grey without alpha keeps its levels, one byte a pixel, as indices into the 256 greys;
// grey with alpha (a channel or a tRNS colour key) becomes RGBA, colour RGB or RGBA.
void TakeGreyOrColour(
    png_structp png, png_infop pngInfo, int colourType, int bitDepth, ReadJob* job) {
    Image* image = job->image;
    if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    const bool keyed = png_get_valid(png, pngInfo, PNG_INFO_tRNS) != 0;
    if (keyed) {
        png_set_tRNS_to_alpha(png);
        job->info->colourKey = true;
    }
    const bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || keyed;
    const bool grey = (colourType & PNG_COLOR_MASK_COLOR) == 0;
    if (grey && alpha) png_set_gray_to_rgb(png);
    image->layout = alpha ? PixelLayout::Rgba : PixelLayout::Rgb;
    if (grey && !alpha) UseGreyPalette(image);
}

// False when `file` is too short to hold the rows its header claims; true when its size
// is not known.
bool CouldHoldRows(std::FILE* file, png_structp png, png_infop pngInfo) {
    const uint64_t storedRowBytes = png_get_rowbytes(png, pngInfo);  // before any conversion
    return PngFileCouldHold(file, (storedRowBytes + 1) * png_get_image_height(png, pngInfo), true);
}

// Returns false when libpng reported an error (text in job->sink).
bool ReadWithLibpng(ReadJob* job) {
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, &job->sink, OnPngError, OnPngWarning);
    if (!png) {
        std::snprintf(job->sink.message, sizeof job->sink.message, "out of memory");
        return false;
    }
    png_infop pngInfo = png_create_info_struct(png);
    if (!pngInfo || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &pngInfo, nullptr);
        return false;
    }
    png_set_read_fn(png, nullptr, ReadData);
    png_read_info(png, pngInfo);

    const png_uint_32 width = png_get_image_width(png, pngInfo);
    const png_uint_32 height = png_get_image_height(png, pngInfo);
    const int colourType = png_get_color_type(png, pngInfo);
    const int bitDepth = png_get_bit_depth(png, pngInfo);
    job->info->colourType = PngColourTypeName(colourType);
    job->info->bitDepth = bitDepth;
    if (width > 65535 || height > 65535) png_error(png, "image larger than 65535 pixels");
    if (!CouldHoldRows(job->file, png, pngInfo)) png_error(png, "file too short to hold the image");

    Image* image = job->image;
    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
    if (bitDepth == 16) png_set_strip_16(png);
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        TakePalette(png, pngInfo, bitDepth, job);
    } else {
        TakeGreyOrColour(png, pngInfo, colourType, bitDepth, job);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, pngInfo);
    if (png_get_rowbytes(png, pngInfo) != image->RowBytes()) {
        png_error(png, "unexpected row layout after conversion");
    }

    image->pixels.resize(image->RowBytes() * height);
    job->rows->resize(height);
    for (png_uint_32 y = 0; y < height; ++y) (*job->rows)[y] = image->Row(static_cast<int>(y));
    png_read_image(png, job->rows->data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &pngInfo, nullptr);
    return true;
}

struct WriteJob {
    const Image* image;
    std::vector<png_bytep>* rows;
    std::vector<png_color>* colours;  // an indexed image's PLTE entries
    ErrorSink sink;
    int level;  // deflate level, or kPngDefaultLevel
};

int PngColourType(const Image& image) {
    switch (image.layout) {
        case PixelLayout::Indexed:
            return image.grey ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_PALETTE;
        case PixelLayout::Rgba:
            return PNG_COLOR_TYPE_RGB_ALPHA;
        case PixelLayout::Rgb:
            break;
    }
    return PNG_COLOR_TYPE_RGB;
}

bool WriteWithLibpng(WriteJob* job) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &job->sink, OnPngError, OnPngWarning);
    if (!png) {
        std::snprintf(job->sink.message, sizeof job->sink.message, "out of memory");
        return false;
    }
    png_infop pngInfo = png_create_info_struct(png);
    if (!pngInfo || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &pngInfo);
        return false;
    }
    const Image* image = job->image;
    png_set_write_fn(png, nullptr, WriteData, FlushData);
    if (job->level != kPngDefaultLevel) png_set_compression_level(png, job->level);
    png_set_IHDR(png, pngInfo, static_cast<png_uint_32>(image->width),
                 static_cast<png_uint_32>(image->height), 8, PngColourType(*image),
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (image->layout == PixelLayout::Indexed && !image->grey) {
        png_set_PLTE(png, pngInfo, job->colours->data(), static_cast<int>(job->colours->size()));
        if (!image->paletteAlpha.empty()) {
            png_set_tRNS(png, pngInfo, image->paletteAlpha.data(),
                         static_cast<int>(image->paletteAlpha.size()), nullptr);
        }
    }
    png_write_info(png, pngInfo);
    png_write_image(png, job->rows->data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &pngInfo);
    return true;
}

}  // namespace

bool ReadPngWithLibpng(std::FILE* file, Image* image, PngInfo* info, std::string* error) {
    std::vector<png_bytep> rows;
    ReadJob job{file, image, info, &rows, {}};
    job.sink.file = file;
    const bool ok = ReadWithLibpng(&job);
    if (!ok) *error = ReadFailureWords(job.sink);
    return ok;
}

bool ReadPng(const std::string& path, Image* image, PngInfo* info, std::string* error) {
    std::FILE* file = OpenFile(path, "rb");
    if (!file) {
        *error = "cannot open: " + ErrorWords(errno);
        return false;
    }
    uint8_t signature[8] = {};
    const size_t got = std::fread(signature, 1, sizeof signature, file);
    if (got != sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0) {
        std::fclose(file);
        *error = "not a PNG file";
        return false;
    }
    // What the fast reader declines, libpng reads again from the start, and words any fault.
    std::rewind(file);
    bool ok = ReadPngFast(file, image, info);
    if (!ok) {
        std::rewind(file);
        ok = ReadPngWithLibpng(file, image, info, error);
    }
    std::fclose(file);
    return ok;
}

bool EncodePng(const Image& image, std::vector<uint8_t>* bytes, std::string* error, int level) {
    if (image.layout == PixelLayout::Indexed && !image.grey &&
        (image.palette.empty() || image.palette.size() > 256)) {
        *error = "internal: a palette image needs 1 to 256 colours";
        return false;
    }
    std::vector<png_color> colours;
    for (const Rgb8& c : image.palette) colours.push_back({c.red, c.green, c.blue});
    std::vector<png_bytep> rows(static_cast<size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        // libpng takes non-const row pointers but only reads them when writing.
        rows[static_cast<size_t>(y)] = const_cast<png_bytep>(image.Row(y));
    }
    bytes->clear();
    WriteJob job{&image, &rows, &colours, {}, level};
    job.sink.encoded = bytes;
    const bool ok = WriteWithLibpng(&job);
    if (!ok) {
        *error = job.sink.systemError ? ErrorWords(job.sink.systemError)
                                      : std::string("libpng: ") + job.sink.message;
    }
    return ok;
}

}  // namespace tgahost
