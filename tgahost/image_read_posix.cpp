// JPEG, BMP, GIF and TIFF reading through the libraries made for them: libjpeg-turbo,
// stb_image, giflib and libtiff. libjpeg reports errors by longjmp, so the function that
// calls it keeps only trivially destructible locals and takes its containers from its
// caller.
// jpeglib.h needs <cstdio> before it.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on
#include <gif_lib.h>
#include <stb_image.h>
#include <tiffio.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "tgahost/image_formats.h"
#include "tgahost/targa_header.h"

namespace tgahost {

namespace {

// A side of this length also fits an int, so the casts to Image's width and height below lose
// nothing.
constexpr uint32_t kLargestSide = 65535;

// Callers with signed sizes cast them to uint32_t, so a negative one is refused here too: -1
// arrives as 4294967295.
bool SizeFits(uint32_t width, uint32_t height, std::string* error) {
    if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide) {
        *error = "the image size is not valid (1 to 65535 pixels each way)";
        return false;
    }
    return true;
}

// --- JPEG ------------------------------------------------------------------------------

struct JpegErrors {
    // This must stay the first member. libjpeg only keeps a pointer to the manager, and
    // OnJpegError casts it back to the whole JpegErrors, which works only when both start at the
    // same address.
    jpeg_error_mgr manager;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg expects its error handler not to return. The text is formatted first, while the decoder
// still holds the error's details, and the jump then lands at the setjmp in DecodeJpeg.
[[noreturn]] void OnJpegError(j_common_ptr jpeg) {
    JpegErrors* errors = reinterpret_cast<JpegErrors*>(jpeg->err);
    (*jpeg->err->format_message)(jpeg, errors->message);
    std::longjmp(errors->jump, 1);
}

// Warnings are dropped but one: data that ends inside the image, which libjpeg fills with
// grey and Pillow refuses.
void OnJpegMessage(j_common_ptr jpeg, int level) {
    // libjpeg passes -1 for a warning and 0 or more for trace messages. The early end of data is
    // raised to an error here, so it takes the same way out as real damage.
    if (level < 0 && jpeg->err->msg_code == JWRN_JPEG_EOF) OnJpegError(jpeg);
}

// Carries all that DecodeJpeg needs from ReadJpeg. The containers belong to ReadJpeg, whose frame
// the longjmp does not leave, so their destructors still run after an error. errors.message is
// filled only by OnJpegError.
struct JpegJob {
    const std::vector<uint8_t>* file;
    Image* image;
    PngInfo* info;
    std::vector<uint8_t>* row;
    JpegErrors errors;
    bool tooLarge;
};

// CMYK from a JPEG is stored inverted (Adobe's habit, which every writer follows).
void CmykRowToRgb(const uint8_t* cmyk, size_t pixelCount, uint8_t* rgb) {
    for (size_t x = 0; x < pixelCount; ++x) {
        // With inverted values, 255 means no ink, so each colour is simply scaled by k: 200 with k
        // = 128 gives 25600 / 255 = 100. The product is at most 255 * 255, so the result fits a
        // byte.
        const unsigned k = cmyk[x * 4 + 3];
        for (size_t c = 0; c < 3; ++c)
            rgb[x * 3 + c] = static_cast<uint8_t>(cmyk[x * 4 + c] * k / 255);
    }
}

bool DecodeJpeg(JpegJob* job) {
    jpeg_decompress_struct jpeg;
    // jpeg_std_error fills in the whole manager, so the two handlers have to be set after it or
    // they would be overwritten.
    jpeg.err = jpeg_std_error(&job->errors.manager);
    job->errors.manager.error_exit = OnJpegError;
    job->errors.manager.emit_message = OnJpegMessage;
    // Returns 0 when called and 1 after a longjmp from OnJpegError. It must come before the first
    // libjpeg call that can fail, as the jump buffer is not valid until then. The error path
    // releases the decoder here, and ReadJpeg turns the stored message into the caller's error.
    if (setjmp(job->errors.jump)) {
        jpeg_destroy_decompress(&jpeg);
        return false;
    }
    jpeg_create_decompress(&jpeg);
    jpeg_mem_src(&jpeg, job->file->data(), static_cast<unsigned long>(job->file->size()));
    jpeg_read_header(&jpeg, TRUE);
    const bool grey = jpeg.jpeg_color_space == JCS_GRAYSCALE;
    const bool cmyk = jpeg.jpeg_color_space == JCS_CMYK || jpeg.jpeg_color_space == JCS_YCCK;
    // Set between the two calls that matter: jpeg_read_header would overwrite the choice with its
    // default, and jpeg_start_decompress already acts on it. YCCK is requested as CMYK, which
    // leaves one conversion to RGB for CmykRowToRgb.
    jpeg.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    job->info->colourType = grey ? "grey" : cmyk ? "CMYK" : "RGB";
    job->info->bitDepth = 8;
    // Tested before jpeg_start_decompress and the resize below, so an oversized image costs no
    // pixel memory. The flag tells ReadJpeg that no libjpeg message was stored.
    if (jpeg.image_width > kLargestSide || jpeg.image_height > kLargestSide) {
        job->tooLarge = true;
        jpeg_destroy_decompress(&jpeg);
        return false;
    }
    jpeg_start_decompress(&jpeg);
    Image* image = job->image;
    image->width = static_cast<int>(jpeg.output_width);
    image->height = static_cast<int>(jpeg.output_height);
    image->layout = grey ? PixelLayout::Indexed : PixelLayout::Rgb;
    // RowBytes depends on the width and the layout, so both are set before this.
    image->pixels.resize(image->RowBytes() * jpeg.output_height);
    job->row->resize(static_cast<size_t>(jpeg.output_width) * 4);
    while (jpeg.output_scanline < jpeg.output_height) {
        // Noted before the read, because jpeg_read_scanlines advances output_scanline and the CMYK
        // conversion still needs the row just decoded.
        const int y = static_cast<int>(jpeg.output_scanline);
        // Grey and RGB rows are decoded straight into the image. CMYK has four bytes per pixel
        // where the image has three, so it goes through the spare row first.
        JSAMPROW row = cmyk ? job->row->data() : image->Row(y);
        jpeg_read_scanlines(&jpeg, &row, 1);
        if (cmyk) CmykRowToRgb(job->row->data(), jpeg.output_width, image->Row(y));
    }
    jpeg_finish_decompress(&jpeg);
    jpeg_destroy_decompress(&jpeg);
    return true;
}

bool ReadJpeg(const std::string& path, Image* image, PngInfo* info, std::string* error) {
    std::vector<uint8_t> file;
    if (!ReadWholeFile(path, &file)) {
        *error = "cannot read the file";
        return false;
    }
    std::vector<uint8_t> row;
    JpegJob job{&file, image, info, &row, {}, false};
    if (DecodeJpeg(&job)) {
        // A grey JPEG arrives as one byte per pixel in the Indexed layout, which needs a palette
        // before its values mean anything.
        if (image->layout == PixelLayout::Indexed) UseGreyPalette(image);
        return true;
    }
    *error = job.tooLarge ? std::string("the image is larger than 65535 pixels")
                          : std::string("damaged JPEG (libjpeg: ") + job.errors.message + ")";
    return false;
}

// --- BMP -------------------------------------------------------------------------------

uint32_t LoadLe32(const uint8_t* p) {
    // Each byte is widened before the shift, since a value of 128 or more shifted left by 24 would
    // not fit an int. The bytes 28 00 00 00 give 40 on machines of either byte order.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The colour table of a BMP of 8 bits or fewer per pixel (BGR0 entries after the info
// header), so that its decoded pixels can be given their indices again. Empty for other
// files.
std::vector<Rgb8> BmpPalette(const std::vector<uint8_t>& file) {
    // 54 bytes are the file header of 14 and the smallest info header accepted here, of 40. The
    // fixed offsets read below, up to byte 49, lie inside them.
    if (file.size() < 54) return {};
    const uint32_t infoBytes = LoadLe32(&file[14]);
    const unsigned bits = static_cast<unsigned>(file[28] | file[29] << 8);
    if (infoBytes < 40 || bits == 0 || bits > 8) return {};
    uint32_t colourCount = LoadLe32(&file[46]);
    // A count of 0 stands for the full table, and a count beyond what the depth can address is cut
    // to it: 4 bits give 16 entries, 8 bits give 256.
    if (colourCount == 0 || colourCount > (1u << bits)) colourCount = 1u << bits;
    const size_t at = 14 + static_cast<size_t>(infoBytes);
    if (infoBytes > file.size() || file.size() - at < colourCount * 4u) return {};
    std::vector<Rgb8> palette(colourCount);
    for (uint32_t i = 0; i < colourCount; ++i) {
        const uint8_t* e = &file[at + i * 4];
        // The file stores blue, green, red and an unused byte, so the order is turned round.
        palette[i] = {e[2], e[1], e[0]};
    }
    return palette;
}

// True when an uncompressed BMP's rows end before the image does: stb_image would give
// the missing rows as black, where Pillow refuses the file.
bool BmpEndsEarly(const std::vector<uint8_t>& file) {
    if (file.size() < 54 || LoadLe32(&file[14]) < 40) return false;
    const uint32_t compression = LoadLe32(&file[30]);
    // 0 is plain rows and 3 is plain rows with bit masks. Only for these does the size of the data
    // follow from the width, height and depth.
    if (compression != 0 && compression != 3) return false;  // run-length rows: stb checks
    const uint64_t width = LoadLe32(&file[18]);
    // A negative height marks rows stored from top to bottom, and its magnitude is the number of
    // rows. The negation below runs in 64 bits because the lowest int32_t has no positive
    // counterpart in 32.
    const int32_t height = static_cast<int32_t>(LoadLe32(&file[22]));
    const uint64_t rows =
        static_cast<uint64_t>(height < 0 ? -static_cast<int64_t>(height) : height);
    const uint64_t bits = static_cast<uint64_t>(file[28] | file[29] << 8);
    // Rows are padded to a multiple of 4 bytes. Five pixels of 24 bits take 120 bits, so (120 +
    // 31) / 32 = 4 words, or 16 bytes.
    const uint64_t rowBytes = (bits * width + 31) / 32 * 4;
    return LoadLe32(&file[10]) + rowBytes * rows > file.size();
}

bool ReadBmp(const std::string& path, Image* image, PngInfo* info, std::string* error) {
    std::vector<uint8_t> file;
    if (!ReadWholeFile(path, &file)) {
        *error = "cannot read the file";
        return false;
    }
    if (BmpEndsEarly(file)) {
        *error = "damaged BMP: the pixel data ends early";
        return false;
    }
    // stb_image takes the length as an int, so a larger file is presented with the largest length
    // an int can hold.
    const int length = file.size() > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(file.size());
    int width = 0, height = 0, channels = 0;
    // Reads only the header, so that SizeFits can refuse the size before stb_image allocates and
    // decodes the pixels.
    if (!stbi_info_from_memory(file.data(), length, &width, &height, &channels)) {
        *error = std::string("damaged BMP (stb_image: ") + stbi_failure_reason() + ")";
        return false;
    }
    if (!SizeFits(static_cast<uint32_t>(width), static_cast<uint32_t>(height), error)) return false;
    // A 32-bit BMP without bit fields (BI_RGB) holds an unused fourth byte, not alpha, as
    // Pillow and the Windows Imaging Component read it.
    const unsigned bits = file.size() >= 30 ? static_cast<unsigned>(file[28] | file[29] << 8) : 0;
    const bool unusedFourth = bits == 32 && file.size() >= 34 && LoadLe32(&file[30]) == 0;
    // stb_image converts to the number of channels asked for, whatever the file has. The copy
    // below and the layout both depend on this value, so the three must agree.
    const int wanted = channels == 4 && !unusedFourth ? 4 : 3;
    stbi_uc* pixels =
        stbi_load_from_memory(file.data(), length, &width, &height, &channels, wanted);
    if (!pixels) {
        *error = std::string("damaged BMP (stb_image: ") + stbi_failure_reason() + ")";
        return false;
    }
    image->width = width;
    image->height = height;
    image->layout = wanted == 4 ? PixelLayout::Rgba : PixelLayout::Rgb;
    // The pixels belong to stb_image, hence the copy and the free after it. The width and layout
    // are set first because RowBytes is worked out from them.
    image->pixels.assign(pixels, pixels + image->RowBytes() * static_cast<size_t>(height));
    stbi_image_free(pixels);
    info->colourType = wanted == 4 ? "RGBA" : "RGB";
    info->bitDepth = 8;
    const std::vector<Rgb8> palette = BmpPalette(file);
    // stb_image has already replaced the indices by colours. When they can be matched to the
    // file's own table the image becomes indexed again; otherwise it stays as decoded and keeps
    // the name set above.
    if (!palette.empty() && IndexByPalette(palette, image)) info->colourType = "palette";
    return true;
}

// --- GIF -------------------------------------------------------------------------------

// The transparent index of the first frame's graphic control block, or -1.
int TransparentIndex(const SavedImage& frame) {
    GraphicsControlBlock control;
    for (int i = 0; i < frame.ExtensionBlockCount; ++i) {
        const ExtensionBlock& block = frame.ExtensionBlocks[i];
        // DGifExtensionToGCB fails on a block of the wrong length, and the search then goes on. A
        // valid block without a transparent colour already holds NO_TRANSPARENT_COLOR, so it can
        // be returned directly.
        if (block.Function == GRAPHICS_EXT_FUNC_CODE &&
            DGifExtensionToGCB(static_cast<size_t>(block.ByteCount), block.Bytes, &control) ==
                GIF_OK) {
            return control.TransparentColor;
        }
    }
    return NO_TRANSPARENT_COLOR;
}

// giflib's error in words; it has none for some codes.
std::string GifWords(int code) {
    const char* words = GifErrorString(code);
    return std::string("damaged GIF (giflib: ") + (words ? words : "the data ends early") + ")";
}

// The first frame on the logical screen: where the frame does not cover it, the
// transparent index when there is one, else the background colour.
bool ReadGif(const std::string& path, Image* image, PngInfo* info, std::string* error) {
    int code = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &code);
    if (!gif) {
        *error = GifWords(code);
        return false;
    }
    // A file cut short leaves the frame's pixels partly unread: refused, as Pillow does.
    if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1 || !gif->SavedImages[0].RasterBits) {
        *error = GifWords(gif->Error);
        // The message is made from gif->Error before this call, which frees gif. code only
        // receives the result of closing.
        DGifCloseFile(gif, &code);
        return false;
    }
    const SavedImage& frame = gif->SavedImages[0];
    // A frame's own colour table takes precedence over the one shared by the whole file. Either
    // can be absent, and the check below refuses the file when both are.
    const ColorMapObject* map =
        frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
    // Some files give a logical screen of zero size; the frame's own size then stands in for it.
    const GifWord width = gif->SWidth > 0 ? gif->SWidth : frame.ImageDesc.Width;
    const GifWord height = gif->SHeight > 0 ? gif->SHeight : frame.ImageDesc.Height;
    // When there is no colour table, SizeFits is not called, so the message must be set here.
    // Otherwise SizeFits has written it.
    if (!map || !SizeFits(static_cast<uint32_t>(width), static_cast<uint32_t>(height), error)) {
        if (!map) *error = "damaged GIF: no colour table";
        DGifCloseFile(gif, &code);
        return false;
    }
    const int transparent = TransparentIndex(frame);
    image->width = width;
    image->height = height;
    image->layout = PixelLayout::Indexed;
    image->palette.resize(static_cast<size_t>(map->ColorCount));
    for (int i = 0; i < map->ColorCount; ++i) {
        const GifColorType& c = map->Colors[i];
        image->palette[static_cast<size_t>(i)] = {c.Red, c.Green, c.Blue};
    }
    // This is an index, not a colour. With transparent index 5 the uncovered area becomes 5 and
    // therefore transparent; without one it shows the background entry.
    const uint8_t fill =
        static_cast<uint8_t>(transparent >= 0 ? transparent : gif->SBackGroundColor);
    // The whole screen is filled first and the frame copied over it, so no pixel is left unset
    // when the frame is smaller.
    image->pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), fill);
    const GifImageDesc& d = frame.ImageDesc;
    for (int y = 0; y < d.Height; ++y) {
        if (d.Top + y < 0 || d.Top + y >= height) continue;
        for (int x = 0; x < d.Width; ++x) {
            // Parts of the frame outside the screen are skipped. On a screen 10 wide, a frame 5
            // wide at Left 8 writes columns 8 and 9 and drops the other three. The row test above
            // does the same for Top.
            if (d.Left + x < 0 || d.Left + x >= width) continue;
            image->pixels[static_cast<size_t>(d.Top + y) * static_cast<size_t>(width) +
                          static_cast<size_t>(d.Left + x)] =
                frame.RasterBits[static_cast<size_t>(y) * static_cast<size_t>(d.Width) +
                                 static_cast<size_t>(x)];
        }
    }
    image->paletteAlpha.clear();
    if (transparent >= 0 && transparent < 256) {
        // Called before the alpha table is made, because that table takes its length from the
        // palette as it stands after this call.
        CoverIndices(image);
        image->paletteAlpha.assign(std::max(image->palette.size(), size_t{1}), 255);
        // The file can name a transparent index beyond its colour table, so the index is checked
        // before it is used. All other entries keep 255, fully opaque.
        if (static_cast<size_t>(transparent) < image->paletteAlpha.size())
            image->paletteAlpha[static_cast<size_t>(transparent)] = 0;
    }
    info->colourType = "palette";
    info->bitDepth = 8;
    info->paletteTransparency = !image->paletteAlpha.empty();
    DGifCloseFile(gif, &code);
    return true;
}

// --- TIFF ------------------------------------------------------------------------------

// Turns libtiff's premultiplied RGBA (its reading of unassociated alpha) back into the
// unassociated values the file holds.
void Unpremultiply(Image* image) {
    for (size_t i = 0; i + 3 < image->pixels.size(); i += 4) {
        uint8_t* p = &image->pixels[i];
        // At alpha 255 the premultiplied values are already the plain ones, and at 0 there is no
        // colour left to recover and nothing to divide by.
        if (p[3] == 0 || p[3] == 255) continue;
        // Half the alpha is added to round to nearest. A value of 64 at alpha 128 gives (16320 +
        // 64) / 128 = 128. The cap holds back colours greater than their alpha: 200 at alpha 100
        // would give 510.
        for (int c = 0; c < 3; ++c)
            p[c] = static_cast<uint8_t>(std::min(255, (p[c] * 255 + p[3] / 2) / p[3]));
    }
}

// What the first directory of a TIFF file says of its pixels.
struct TiffLayout {
    // TIFFGetField leaves its target alone when a tag is absent, so a file without a width or
    // height keeps 0 here and SizeFits refuses it.
    uint32_t width = 0, height = 0;
    uint16_t photometric = 0, samples = 1, bits = 1, planar = PLANARCONFIG_CONTIG;
    uint16_t extraCount = 0;
    // Points into memory that libtiff owns, so it must not be freed here or used after TIFFClose.
    uint16_t* extra = nullptr;
    bool alpha = false, unassociated = false, grey = false;
};

TiffLayout ReadTiffLayout(TIFF* tiff) {
    TiffLayout l;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &l.height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &l.photometric);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &l.extraCount, &l.extra);
    // Only the first extra sample is considered. The count is tested before extra is followed, as
    // the pointer can be null when there are none.
    l.alpha = l.extraCount > 0 &&
              (l.extra[0] == EXTRASAMPLE_ASSOCALPHA || l.extra[0] == EXTRASAMPLE_UNASSALPHA);
    l.unassociated = l.alpha && l.extra[0] == EXTRASAMPLE_UNASSALPHA;
    l.grey = (l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE) &&
             l.samples == 1;
    return l;
}

// 8-bit RGB, RGBA (unassociated alpha) and black-is-zero grey in strips are read as they
// are; libtiff's RGBA reading would premultiply the alpha.
bool ReadTiffRows(TIFF* tiff, const TiffLayout& l, Image* image) {
    // Associated alpha and white-is-zero grey do not qualify, as both need a conversion that
    // ReadTiffRgba gets from libtiff.
    const bool rgb =
        l.photometric == PHOTOMETRIC_RGB && (l.samples == 3 || (l.samples == 4 && l.unassociated));
    const bool grey = l.photometric == PHOTOMETRIC_MINISBLACK && l.samples == 1;
    if (l.bits != 8 || l.planar != PLANARCONFIG_CONTIG || TIFFIsTiled(tiff) || !(rgb || grey)) {
        return false;
    }
    image->layout = grey             ? PixelLayout::Indexed
                    : l.samples == 4 ? PixelLayout::Rgba
                                     : PixelLayout::Rgb;
    image->pixels.resize(image->RowBytes() * l.height);
    // TIFFReadScanline writes as many bytes as libtiff's row size says, without knowing the size
    // of the target. A row of another length than the image's would be written past its end or
    // left partly unset.
    if (static_cast<size_t>(TIFFScanlineSize(tiff)) != image->RowBytes()) return false;
    for (uint32_t y = 0; y < l.height; ++y) {
        // A failed row gives up this way of reading only. ReadTiff then tries ReadTiffRgba, which
        // sets the layout and the pixel size again.
        if (TIFFReadScanline(tiff, image->Row(static_cast<int>(y)), y, 0) < 0) return false;
    }
    if (grey) UseGreyPalette(image);
    return true;
}

// Anything else through libtiff's RGBA reading.
bool ReadTiffRgba(TIFF* tiff, const TiffLayout& l, Image* image) {
    std::vector<uint32_t> raster(static_cast<size_t>(l.width) * l.height);
    // libtiff fills one 32-bit value per pixel, with the top row first. The final 1 makes it stop
    // at the first error instead of carrying on with a damaged image.
    if (!TIFFReadRGBAImageOriented(tiff, l.width, l.height, raster.data(), ORIENTATION_TOPLEFT,
                                   1)) {
        return false;
    }
    image->layout = l.alpha ? PixelLayout::Rgba : PixelLayout::Rgb;
    image->pixels.resize(image->RowBytes() * l.height);
    const size_t channels = l.alpha ? 4 : 3;
    for (size_t i = 0; i < raster.size(); ++i) {
        const uint32_t p = raster[i];
        uint8_t* d = &image->pixels[i * channels];
        d[0] = static_cast<uint8_t>(TIFFGetR(p));
        d[1] = static_cast<uint8_t>(TIFFGetG(p));
        d[2] = static_cast<uint8_t>(TIFFGetB(p));
        if (l.alpha) d[3] = static_cast<uint8_t>(TIFFGetA(p));
    }
    // Applied only to unassociated alpha, which libtiff multiplied into the colours. Associated
    // alpha was stored multiplied and stays as it is.
    if (l.unassociated) Unpremultiply(image);
    if (l.grey) RgbToGrey(image);
    return true;
}

// A palette file's colour map, 16-bit entries (or 8-bit ones, as some writers store).
std::vector<Rgb8> TiffPalette(TIFF* tiff, const TiffLayout& l) {
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (l.photometric != PHOTOMETRIC_PALETTE || l.bits > 8 || l.samples != 1 ||
        !TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue)) {
        return {};
    }
    // libtiff gives three arrays with one entry for each possible pixel value, so 4 bits mean 16
    // entries in each.
    const size_t count = size_t{1} << l.bits;
    bool eightBit = true;
    for (size_t i = 0; i < count; ++i)
        eightBit = eightBit && red[i] < 256 && green[i] < 256 && blue[i] < 256;
    // The choice is made for the whole map, since one entry of 256 or more proves 16-bit values.
    // There 65535 becomes 255; in an 8-bit map 255 must stay, as shifting would turn it into 0.
    const int shift = eightBit ? 0 : 8;
    std::vector<Rgb8> palette(count);
    for (size_t i = 0; i < count; ++i) {
        palette[i] = {static_cast<uint8_t>(red[i] >> shift),
                      static_cast<uint8_t>(green[i] >> shift),
                      static_cast<uint8_t>(blue[i] >> shift)};
    }
    return palette;
}

bool ReadTiff(const std::string& path, Image* image, PngInfo* info, std::string* error) {
    // libtiff's handlers are process-wide: silenced once, before any thread reads a file.
    static const bool silenced = [] {
        // The initialiser of a static local runs once, even when several threads get here
        // together, and the others wait until it is done.
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)silenced;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) {
        *error = "damaged TIFF: libtiff cannot open it";
        return false;
    }
    const TiffLayout l = ReadTiffLayout(tiff);
    if (!SizeFits(l.width, l.height, error)) {
        TIFFClose(tiff);
        return false;
    }
    image->width = static_cast<int>(l.width);
    image->height = static_cast<int>(l.height);
    // The direct reading is tried first because it keeps the stored values exactly. The second
    // runs when the first does not apply or fails partway.
    const bool read = ReadTiffRows(tiff, l, image) || ReadTiffRgba(tiff, l, image);
    // Read before TIFFClose, since the colour map belongs to libtiff and goes with the file;
    // TiffPalette returns its own copy.
    const std::vector<Rgb8> palette = read ? TiffPalette(tiff, l) : std::vector<Rgb8>();
    TIFFClose(tiff);
    if (!read) {
        *error = "damaged TIFF: libtiff cannot read its image";
        return false;
    }
    info->bitDepth = l.bits;
    // The samples without the extra ones are the colour channels, so two samples with one extra
    // count as grey with alpha, and four with one extra as RGBA.
    info->colourType = l.alpha  ? (l.samples - l.extraCount <= 1 ? "grey + alpha" : "RGBA")
                       : l.grey ? "grey"
                                : "RGB";
    // libtiff has turned the indices into colours. With the file's colour map they can be found
    // again, and only when that works is the image reported as a palette one.
    if (!palette.empty() && IndexByPalette(palette, image)) info->colourType = "palette";
    return true;
}

}  // namespace

bool ReadWithLibrary(
    ImageFormat format, const std::string& path, Image* image, PngInfo* info, std::string* error) {
    // The readers for RGB data do not touch these fields, so leftovers from an image read earlier
    // into the same object would survive without this reset.
    image->palette.clear();
    image->paletteAlpha.clear();
    image->grey = false;
    switch (format) {
        case ImageFormat::Jpeg:
            // Set before the reading starts, so the format is known in info even when the file
            // turns out to be damaged. The other cases do the same.
            info->format = "JPEG";
            return ReadJpeg(path, image, info, error);
        case ImageFormat::Bmp:
            info->format = "BMP";
            return ReadBmp(path, image, info, error);
        case ImageFormat::Gif:
            info->format = "GIF";
            return ReadGif(path, image, info, error);
        case ImageFormat::Tiff:
            info->format = "TIFF";
            return ReadTiff(path, image, info, error);
        default:
            break;
    }
    *error = "not an image file tgahost reads";
    return false;
}

}  // namespace tgahost
