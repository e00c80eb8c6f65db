// PNG reading and writing through the Windows Imaging Component, which every Windows (and
// Wine) carries, so tgahost.exe needs no library beside it. The file is read and written
// with the C library, the codec working on memory; the colour type, bit depth and tRNS
// chunk are taken from the file's own chunks, since the decoder's pixel format does not
// tell grey + alpha from RGBA.
#include <wincodec.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "host/holders.h"
#include "tgahost/image_formats.h"
#include "tgahost/output_file.h"
#include "tgahost/platform.h"
#include "tgahost/png_io.h"

namespace tgahost {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t kLargestSide = 65535;

// PNG stores numbers with the highest byte first: 00 00 01 00 is 256. Each byte is widened before
// its shift, since a set top bit in p[0] would not fit a signed int after a shift by 24.
uint32_t LoadBe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint16_t LoadBe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// What the chunks before the image data say.
struct PngHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    int bitDepth = 0;
    int colourType = 0;  // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
    bool hasTransparency = false;
    uint16_t key[3] = {};               // grey and RGB: the tRNS colour (grey in key[0])
    std::vector<uint8_t> paletteAlpha;  // palette: the tRNS entries
    bool complete = false;              // the chunks run whole up to IEND
    std::string badChecksum;            // a critical chunk whose CRC does not match its data
    std::string unknownCritical;        // the type of a critical chunk no reader knows
    bool png = true;                    // false: another format, none of the above read
};

// The CRC-32 of PNG chunks (the polynomial 0xEDB88320, reflected).
uint32_t Crc32(const uint8_t* bytes, size_t length) {
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) c = table[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Checks a critical chunk (type, data and CRC at `chunk`) the way libpng does: a CRC that
// does not match, or a critical type other than the four PNG defines, is an error.
void CheckCriticalChunk(const uint8_t* chunk, uint32_t length, PngHeader* header) {
    const uint8_t* type = chunk + 4;
    if ((type[0] & 0x20) != 0) return;  // ancillary: a reader may skip it
    if (LoadBe32(chunk + 8 + length) != Crc32(type, length + 4) && header->badChecksum.empty()) {
        header->badChecksum.assign(reinterpret_cast<const char*>(type), 4);
    }
    static const char* const kKnown[] = {"IHDR", "PLTE", "IDAT", "IEND"};
    bool known = false;
    for (const char* k : kKnown) known = known || std::memcmp(type, k, 4) == 0;
    if (!known && header->unknownCritical.empty()) {
        header->unknownCritical.assign(reinterpret_cast<const char*>(type), 4);
    }
}

// Reads IHDR, the tRNS chunk before the first IDAT, and whether the chunks run whole to
// IEND. False when the header is unusable.
bool ReadHeader(const std::vector<uint8_t>& file, PngHeader* header) {
    size_t at = sizeof kSignature;
    if (file.size() < at + 8 + 13 + 4 || std::memcmp(&file[at + 4], "IHDR", 4) != 0 ||
        LoadBe32(&file[at]) != 13) {
        return false;
    }
    const uint8_t* ihdr = &file[at + 8];
    header->width = LoadBe32(ihdr);
    header->height = LoadBe32(ihdr + 4);
    header->bitDepth = ihdr[8];
    header->colourType = ihdr[9];
    CheckCriticalChunk(&file[at], 13, header);
    at += 8 + 13 + 4;
    bool imageData = false;
    while (file.size() - at >= 12) {
        const uint32_t length = LoadBe32(&file[at]);
        const uint8_t* type = &file[at + 4];
        if (length > file.size() - at - 12) break;
        const uint8_t* data = &file[at + 8];
        CheckCriticalChunk(&file[at], length, header);
        if (std::memcmp(type, "IEND", 4) == 0) {
            header->complete = true;
            break;
        }
        if (std::memcmp(type, "IDAT", 4) == 0) imageData = true;
        if (!imageData && std::memcmp(type, "tRNS", 4) == 0) {
            switch (header->colourType) {
                case 0:
                    header->hasTransparency = length >= 2;
                    if (header->hasTransparency) header->key[0] = LoadBe16(data);
                    break;
                case 2:
                    header->hasTransparency = length >= 6;
                    for (int c = 0; c < 3 && header->hasTransparency; ++c) {
                        header->key[c] = LoadBe16(data + 2 * c);
                    }
                    break;
                case 3:
                    header->hasTransparency = true;
                    header->paletteAlpha.assign(data, data + length);
                    break;
                default:
                    break;  // not allowed with an alpha channel; ignored
            }
        }
        at += 12 + length;
    }
    return true;
}

// Uses the same words as the libpng reader, so PngInfo reads alike on both. The number is the raw
// byte from IHDR, so values outside the five types can arrive here and give "unknown".
const char* ColourTypeName(int colourType) {
    switch (colourType) {
        case 0:
            return "grey";
        case 4:
            return "grey + alpha";
        case 3:
            return "palette";
        case 2:
            return "RGB";
        case 6:
            return "RGBA";
        default:
            return "unknown";
    }
}

// The codec's failure in words, with its code.
std::string Words(HRESULT hr) {
    const char* what = "the codec failed";
    switch (static_cast<uint32_t>(hr)) {
        case 0x88982F61u:  // WINCODEC_ERR_BADHEADER
            what = "bad header";
            break;
        case 0x88982F60u:  // WINCODEC_ERR_BADIMAGE
            what = "bad image data";
            break;
        case 0x88982F62u:  // WINCODEC_ERR_FRAMEMISSING
            what = "no image in the file";
            break;
        case 0x88982F50u:  // WINCODEC_ERR_COMPONENTNOTFOUND
            what = "no codec for this format on this system";
            break;
        case 0x88982F8Bu:  // WINCODEC_ERR_BADSTREAMDATA
        case 0x80070026u:  // end of the stream
        case 0x8007000Du:  // invalid data
            what = "the data is damaged or ends early";
            break;
        case 0x80004005u:  // E_FAIL, what the codecs say of most damage
            what = "the codec cannot read it: it is damaged or ends early";
            break;
        case 0x8007000Eu:  // E_OUTOFMEMORY
            what = "out of memory";
            break;
        default:
            break;
    }
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return std::string(what) + " (" + code + ")";
}

// COM for the calling thread while it lives: tgahost converts on several threads, each
// entering the multithreaded apartment; a thread already in another apartment keeps it.
class ComScope {
public:
    ComScope() : result(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComScope() {
        // S_FALSE, for a thread that had already entered COM, counts as success and needs its own
        // CoUninitialize. RPC_E_CHANGED_MODE added no entry, so undoing one would take COM away
        // from the thread's other user.
        if (SUCCEEDED(result)) CoUninitialize();
    }
    // A copy would leave COM twice for one entry.
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    bool Usable() const { return SUCCEEDED(result) || result == RPC_E_CHANGED_MODE; }
    HRESULT Result() const { return result; }

private:
    HRESULT result;
};

HRESULT NewFactory(HostRef<IWICImagingFactory>* factory) {
    return CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                            IID_IWICImagingFactory, factory->PutVoid());
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    std::FILE* file = OpenFile(path, "rb");
    if (!file) {
        *error = "cannot open: " + ErrorWords(errno);
        return false;
    }
    uint8_t chunk[65536];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes->insert(bytes->end(), chunk, chunk + got);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) *error = "cannot read: " + ErrorWords(errno);
    return !failed;
}

// How the decoder's pixels of one format become ours: samples per pixel, bits per sample,
// and which of them are red, green, blue and alpha (-1: none; grey repeats sample 0).
struct SourceFormat {
    const GUID* format;
    size_t samples;
    int bitsPerSample;
    // Offsets within one pixel, counted in samples, not bytes: 24bppBGR has red at 2 and blue at
    // 0.
    size_t red, green, blue;
    int alpha;
    // The single sample is then a palette index, and the colour offsets are not used.
    bool indexed;
};

const SourceFormat kSourceFormats[] = {
    {&GUID_WICPixelFormatBlackWhite, 1, 1, 0, 0, 0, -1, false},
    {&GUID_WICPixelFormat2bppGray, 1, 2, 0, 0, 0, -1, false},
    {&GUID_WICPixelFormat4bppGray, 1, 4, 0, 0, 0, -1, false},
    {&GUID_WICPixelFormat8bppGray, 1, 8, 0, 0, 0, -1, false},
    {&GUID_WICPixelFormat16bppGray, 1, 16, 0, 0, 0, -1, false},
    {&GUID_WICPixelFormat24bppBGR, 3, 8, 2, 1, 0, -1, false},
    {&GUID_WICPixelFormat24bppRGB, 3, 8, 0, 1, 2, -1, false},
    {&GUID_WICPixelFormat48bppRGB, 3, 16, 0, 1, 2, -1, false},
    {&GUID_WICPixelFormat32bppBGR, 4, 8, 2, 1, 0, -1, false},
    {&GUID_WICPixelFormat32bppBGRA, 4, 8, 2, 1, 0, 3, false},
    {&GUID_WICPixelFormat32bppRGBA, 4, 8, 0, 1, 2, 3, false},
    {&GUID_WICPixelFormat64bppRGBA, 4, 16, 0, 1, 2, 3, false},
    {&GUID_WICPixelFormat1bppIndexed, 1, 1, 0, 0, 0, -1, true},
    {&GUID_WICPixelFormat2bppIndexed, 1, 2, 0, 0, 0, -1, true},
    {&GUID_WICPixelFormat4bppIndexed, 1, 4, 0, 0, 0, -1, true},
    {&GUID_WICPixelFormat8bppIndexed, 1, 8, 0, 0, 0, -1, true},
};

const SourceFormat* FindSourceFormat(const GUID& format) {
    for (const SourceFormat& f : kSourceFormats) {
        if (IsEqualGUID(*f.format, format)) return &f;
    }
    return nullptr;
}

// Sample `index` of a row at the source's depth (16-bit samples are little-endian in the
// codec's formats).
uint32_t Sample(const uint8_t* row, size_t index, int bits) {
    switch (bits) {
        case 16:
            return static_cast<uint32_t>(row[index * 2] | row[index * 2 + 1] << 8);
        case 8:
            return row[index];
        default: {
            // Small samples are packed from the high bits down. For 4-bit sample 3, bit is 12, so
            // the byte is row[1] and the shift is 8 - 4 - 4 = 0: its low half. Sample 2 has shift
            // 4, the high half.
            const size_t bit = index * static_cast<size_t>(bits);
            const int shift = 8 - bits - static_cast<int>(bit % 8);
            return static_cast<uint32_t>(row[bit / 8] >> shift) & ((1u << bits) - 1);
        }
    }
}

// A sample scaled to 8 bits: bit replication for small depths (1 -> 255, 4-bit 15 -> 255),
// the high byte of 16-bit samples.
uint8_t To8(uint32_t sample, int bits) {
    if (bits == 16) return static_cast<uint8_t>(sample >> 8);
    if (bits == 8) return static_cast<uint8_t>(sample);
    // The division is exact, since 1, 3 and 15 all divide 255: 2-bit 2 becomes 170 and 4-bit 9
    // becomes 153.
    return static_cast<uint8_t>(sample * 255 / ((1u << bits) - 1));
}

// Copies the decoded rows into `image`, whose size and layout are set.
HRESULT CopyRows(IWICBitmapSource* source,
                 const SourceFormat& from,
                 const PngHeader& header,
                 Image* image) {
    const size_t samplesPerRow = static_cast<size_t>(image->width) * from.samples;
    const size_t stride = (samplesPerRow * static_cast<size_t>(from.bitsPerSample) + 7) / 8;
    std::vector<uint8_t> row(stride);
    // The colour key applies only when the codec left the transparency to us.
    const bool keyed = header.hasTransparency && from.alpha < 0 && !from.indexed &&
                       image->layout == PixelLayout::Rgba;
    const size_t channels = static_cast<size_t>(image->BytesPerPixel());
    for (int y = 0; y < image->height; ++y) {
        const WICRect rect = {0, y, image->width, 1};
        const HRESULT hr = source->CopyPixels(&rect, static_cast<UINT>(stride),
                                              static_cast<UINT>(stride), row.data());
        if (FAILED(hr)) return hr;
        uint8_t* out = image->Row(y);
        for (int x = 0; x < image->width; ++x) {
            const size_t first = static_cast<size_t>(x) * from.samples;
            uint8_t* d = out + static_cast<size_t>(x) * channels;
            if (from.indexed) {
                d[0] = static_cast<uint8_t>(Sample(row.data(), first, from.bitsPerSample));
                continue;
            }
            if (image->grey) {
                d[0] = To8(Sample(row.data(), first, from.bitsPerSample), from.bitsPerSample);
                continue;
            }
            const int bits = from.bitsPerSample;
            const uint32_t r = Sample(row.data(), first + from.red, bits);
            const uint32_t g = Sample(row.data(), first + from.green, bits);
            const uint32_t b = Sample(row.data(), first + from.blue, bits);
            d[0] = To8(r, bits);
            d[1] = To8(g, bits);
            d[2] = To8(b, bits);
            if (channels == 4) {
                if (from.alpha >= 0) {
                    d[3] = To8(Sample(row.data(), first + static_cast<size_t>(from.alpha), bits),
                               bits);
                } else if (keyed) {
                    const bool grey = from.samples == 1;
                    const bool match =
                        grey ? r == header.key[0]
                             : r == header.key[0] && g == header.key[1] && b == header.key[2];
                    d[3] = match ? 0 : 255;
                } else {
                    d[3] = 255;
                }
            }
        }
    }
    return S_OK;
}

HRESULT ReadPalette(IWICImagingFactory* factory,
                    IWICBitmapFrameDecode* frame,
                    Image* image,
                    std::vector<uint8_t>* alpha) {
    HostRef<IWICPalette> palette;
    HRESULT hr = factory->CreatePalette(palette.Put());
    if (SUCCEEDED(hr)) hr = frame->CopyPalette(palette.Get());
    UINT count = 0;
    if (SUCCEEDED(hr)) hr = palette->GetColorCount(&count);
    if (FAILED(hr)) return hr;
    std::vector<WICColor> colours(count);
    hr = palette->GetColors(count, colours.data(), &count);
    if (FAILED(hr)) return hr;
    image->palette.resize(count);
    alpha->resize(count);
    for (UINT i = 0; i < count; ++i) {
        const WICColor c = colours[i];  // 0xAARRGGBB
        image->palette[i] = {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                             static_cast<uint8_t>(c)};
        (*alpha)[i] = static_cast<uint8_t>(c >> 24);
    }
    return S_OK;
}

// The palette's alpha (a PNG's tRNS entries, another format's palette colours), when any
// of it is less than opaque (an all-opaque tRNS chunk holds no transparency).
std::vector<uint8_t> PaletteAlpha(const std::vector<uint8_t>& entries, size_t colourCount) {
    std::vector<uint8_t> alpha(
        entries.begin(),
        entries.begin() + static_cast<std::ptrdiff_t>(std::min(entries.size(), colourCount)));
    for (uint8_t a : alpha) {
        if (a != 255) return alpha;
    }
    return {};
}

// The first frame of `file` through the decoder of `container`; `stream` and `decoder`
// hold what the frame reads from.
HRESULT OpenFirstFrame(IWICImagingFactory* factory,
                       const std::vector<uint8_t>& file,
                       const GUID& container,
                       HostRef<IWICStream>* stream,
                       HostRef<IWICBitmapDecoder>* decoder,
                       HostRef<IWICBitmapFrameDecode>* frame) {
    HRESULT hr = factory->CreateStream(stream->Put());
    if (SUCCEEDED(hr)) {
        hr = (*stream)->InitializeFromMemory(const_cast<BYTE*>(file.data()),
                                             static_cast<DWORD>(file.size()));
    }
    if (SUCCEEDED(hr)) hr = factory->CreateDecoder(container, nullptr, decoder->Put());
    if (SUCCEEDED(hr)) hr = (*decoder)->Initialize(stream->Get(), WICDecodeMetadataCacheOnDemand);
    if (SUCCEEDED(hr)) hr = (*decoder)->GetFrame(0, frame->Put());
    return hr;
}

// The image's layout for pixels of `from`, and an indexed image's palette: grey without
// alpha stays grey; a PNG's alpha and palette alpha come from its own chunks, another
// format's from the decoded pixels and palette.
HRESULT SetLayout(IWICImagingFactory* factory,
                  IWICBitmapFrameDecode* frame,
                  const SourceFormat& from,
                  const PngHeader& header,
                  Image* image) {
    image->palette.clear();
    image->paletteAlpha.clear();
    image->grey = false;
    if (from.indexed) {
        image->layout = PixelLayout::Indexed;
        std::vector<uint8_t> alpha;
        const HRESULT hr = ReadPalette(factory, frame, image, &alpha);
        if (FAILED(hr)) return hr;
        image->paletteAlpha =
            PaletteAlpha(header.png ? header.paletteAlpha : alpha, image->palette.size());
        return S_OK;
    }
    const bool alpha =
        from.alpha >= 0 || (header.png && ((header.colourType & 4) != 0 ||
                                           (header.hasTransparency && header.colourType != 3)));
    image->layout = alpha ? PixelLayout::Rgba : PixelLayout::Rgb;
    if (from.samples == 1 && !alpha) UseGreyPalette(image);
    return S_OK;
}

bool AllOpaque(const Image& image) {
    for (size_t i = 3; i < image.pixels.size(); i += 4) {
        if (image.pixels[i] != 255) return false;
    }
    return true;
}

// A frame's position, from its image descriptor; 0 when the codec does not say.
UINT FrameOffset(IWICMetadataQueryReader* query, const wchar_t* name) {
    PROPVARIANT value;
    PropVariantInit(&value);
    UINT offset = 0;
    if (SUCCEEDED(query->GetMetadataByName(name, &value)) && value.vt == VT_UI2) {
        offset = value.uiVal;
    }
    PropVariantClear(&value);
    return offset;
}

// A GIF's first frame placed on its logical screen, as giflib's reading shows it: where
// the frame does not cover the screen, the transparent colour (a palette entry of alpha 0)
// or else the screen's background colour. The codec gives the frame alone.
void PlaceOnScreen(IWICBitmapFrameDecode* frame, const std::vector<uint8_t>& file, Image* image) {
    if (file.size() < 13 || image->layout != PixelLayout::Indexed) return;
    const UINT width = static_cast<UINT>(file[6] | file[7] << 8);
    const UINT height = static_cast<UINT>(file[8] | file[9] << 8);
    if (width == 0 || height == 0 ||
        (width == static_cast<UINT>(image->width) && height == static_cast<UINT>(image->height))) {
        return;
    }
    HostRef<IWICMetadataQueryReader> query;
    UINT left = 0, top = 0;
    if (SUCCEEDED(frame->GetMetadataQueryReader(query.Put()))) {
        left = FrameOffset(query.Get(), L"/imgdesc/Left");
        top = FrameOffset(query.Get(), L"/imgdesc/Top");
    }
    const auto clear = std::find(image->paletteAlpha.begin(), image->paletteAlpha.end(), 0);
    const uint8_t fill = clear != image->paletteAlpha.end()
                             ? static_cast<uint8_t>(clear - image->paletteAlpha.begin())
                             : file[11];
    std::vector<uint8_t> screen(static_cast<size_t>(width) * height, fill);
    for (UINT y = 0; y < static_cast<UINT>(image->height) && top + y < height; ++y) {
        for (UINT x = 0; x < static_cast<UINT>(image->width) && left + x < width; ++x) {
            screen[static_cast<size_t>(top + y) * width + left + x] =
                image->pixels[static_cast<size_t>(y) * static_cast<size_t>(image->width) + x];
        }
    }
    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
    image->pixels = std::move(screen);
}

// Decodes `file` (for a PNG, one whose header is read) into `image`.
HRESULT Decode(const std::vector<uint8_t>& file,
               const GUID& container,
               const PngHeader& header,
               Image* image) {
    ComScope com;
    if (!com.Usable()) return com.Result();
    HostRef<IWICImagingFactory> factory;
    HRESULT hr = NewFactory(&factory);
    HostRef<IWICStream> stream;
    HostRef<IWICBitmapDecoder> decoder;
    HostRef<IWICBitmapFrameDecode> frame;
    if (SUCCEEDED(hr))
        hr = OpenFirstFrame(factory.Get(), file, container, &stream, &decoder, &frame);
    UINT width = 0, height = 0;
    if (SUCCEEDED(hr)) hr = frame->GetSize(&width, &height);
    WICPixelFormatGUID format = {};
    if (SUCCEEDED(hr)) hr = frame->GetPixelFormat(&format);
    if (FAILED(hr)) return hr;
    if (header.png && (width != header.width || height != header.height)) {
        return WINCODEC_ERR_BADIMAGE;
    }
    if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide) {
        return WINCODEC_ERR_BADIMAGE;
    }
    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
    const SourceFormat* from = FindSourceFormat(format);
    HostRef<IWICBitmapSource> converted;
    IWICBitmapSource* source = frame.Get();
    const bool convert = from == nullptr || (header.png && from->indexed && header.colourType != 3);
    if (convert) {
        // A format this table does not know: the codec converts it to 8-bit BGRA.
        hr = WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.Get(), converted.Put());
        if (FAILED(hr)) return hr;
        source = converted.Get();
        from = FindSourceFormat(GUID_WICPixelFormat32bppBGRA);
    }
    hr = SetLayout(factory.Get(), frame.Get(), *from, header, image);
    if (FAILED(hr)) return hr;
    image->pixels.assign(image->RowBytes() * height, 0);
    hr = CopyRows(source, *from, header, image);
    // Another format converted from pixels without alpha (CMYK, say) is opaque RGB.
    if (SUCCEEDED(hr) && convert && !header.png && AllOpaque(*image)) *image = ToRgb(*image);
    if (SUCCEEDED(hr) && IsEqualGUID(container, GUID_ContainerFormatGif)) {
        PlaceOnScreen(frame.Get(), file, image);
    }
    return hr;
}

// The encoder's pixel format for `image`: 8-bit grey, 8-bit indexed, BGR or BGRA.
const GUID& EncodedFormat(const Image& image) {
    switch (image.layout) {
        case PixelLayout::Indexed:
            return image.grey ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat8bppIndexed;
        case PixelLayout::Rgba:
            return GUID_WICPixelFormat32bppBGRA;
        case PixelLayout::Rgb:
            break;
    }
    return GUID_WICPixelFormat24bppBGR;
}

// Gives the frame an indexed image's palette, with its alpha (the encoder writes tRNS).
HRESULT SetFramePalette(IWICImagingFactory* factory,
                        IWICBitmapFrameEncode* frame,
                        const Image& image) {
    std::vector<WICColor> colours(image.palette.size());
    for (size_t i = 0; i < colours.size(); ++i) {
        const Rgb8 c = image.palette[i];
        const uint32_t alpha = i < image.paletteAlpha.size() ? image.paletteAlpha[i] : 255;
        colours[i] = alpha << 24 | static_cast<uint32_t>(c.red) << 16 |
                     static_cast<uint32_t>(c.green) << 8 | c.blue;
    }
    HostRef<IWICPalette> palette;
    HRESULT hr = factory->CreatePalette(palette.Put());
    if (SUCCEEDED(hr))
        hr = palette->InitializeCustom(colours.data(), static_cast<UINT>(colours.size()));
    if (SUCCEEDED(hr)) hr = frame->SetPalette(palette.Get());
    return hr;
}

// Rows go to the encoder in bands, colour ones turned from RGB(A) to BGR(A).
HRESULT WriteRows(IWICBitmapFrameEncode* frame, const Image& image) {
    const int channels = image.BytesPerPixel();
    const size_t rowBytes = image.RowBytes();
    const int bandRows = 64;
    std::vector<uint8_t> band(rowBytes * bandRows);
    HRESULT hr = S_OK;
    for (int y = 0; y < image.height && SUCCEEDED(hr); y += bandRows) {
        const int rowCount = image.height - y < bandRows ? image.height - y : bandRows;
        const size_t byteCount = rowBytes * static_cast<size_t>(rowCount);
        std::memcpy(band.data(), image.Row(y), byteCount);
        for (size_t i = 0; channels >= 3 && i < byteCount; i += static_cast<size_t>(channels)) {
            const uint8_t red = band[i];
            band[i] = band[i + 2];
            band[i + 2] = red;
        }
        hr = frame->WritePixels(static_cast<UINT>(rowCount), static_cast<UINT>(rowBytes),
                                static_cast<UINT>(byteCount), band.data());
    }
    return hr;
}

// Copies what `memory` holds into `bytes`.
HRESULT TakeBytes(IStream* memory, std::vector<uint8_t>* bytes) {
    STATSTG stat = {};
    HRESULT hr = memory->Stat(&stat, STATFLAG_NONAME);
    HGLOBAL global = nullptr;
    if (SUCCEEDED(hr)) hr = GetHGlobalFromStream(memory, &global);
    if (FAILED(hr)) return hr;
    const size_t size = static_cast<size_t>(stat.cbSize.QuadPart);
    const void* data = GlobalLock(global);
    if (data == nullptr) return E_OUTOFMEMORY;
    bytes->assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    GlobalUnlock(global);
    return S_OK;
}

// Encodes `image` as a PNG in memory.
HRESULT Encode(const Image& image, std::vector<uint8_t>* bytes) {
    ComScope com;
    if (!com.Usable()) return com.Result();
    HostRef<IWICImagingFactory> factory;
    HRESULT hr = NewFactory(&factory);
    HostRef<IStream> memory;
    if (SUCCEEDED(hr)) hr = CreateStreamOnHGlobal(nullptr, TRUE, memory.Put());
    HostRef<IWICBitmapEncoder> encoder;
    if (SUCCEEDED(hr)) hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.Put());
    if (SUCCEEDED(hr)) hr = encoder->Initialize(memory.Get(), WICBitmapEncoderNoCache);
    HostRef<IWICBitmapFrameEncode> frame;
    if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(frame.Put(), nullptr);
    if (SUCCEEDED(hr)) hr = frame->Initialize(nullptr);
    if (SUCCEEDED(hr)) {
        hr = frame->SetSize(static_cast<UINT>(image.width), static_cast<UINT>(image.height));
    }
    const GUID& wanted = EncodedFormat(image);
    WICPixelFormatGUID format = wanted;
    if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&format);
    if (SUCCEEDED(hr) && !IsEqualGUID(format, wanted)) hr = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    if (SUCCEEDED(hr) && image.layout == PixelLayout::Indexed && !image.grey) {
        hr = SetFramePalette(factory.Get(), frame.Get(), image);
    }
    if (SUCCEEDED(hr)) hr = WriteRows(frame.Get(), image);
    if (SUCCEEDED(hr)) hr = frame->Commit();
    if (SUCCEEDED(hr)) hr = encoder->Commit();
    if (SUCCEEDED(hr)) hr = TakeBytes(memory.Get(), bytes);
    return hr;
}

}  // namespace

bool ReadPng(const std::string& path, Image* image, PngInfo* info, std::string* error) {
    std::vector<uint8_t> file;
    if (!ReadWholeFile(path, &file, error)) return false;
    if (file.size() < sizeof kSignature ||
        std::memcmp(file.data(), kSignature, sizeof kSignature) != 0) {
        *error = "not a PNG file";
        return false;
    }
    PngHeader header;
    if (!ReadHeader(file, &header)) {
        *error = "damaged PNG: the image header is damaged";
        return false;
    }
    info->colourType = ColourTypeName(header.colourType);
    info->bitDepth = header.bitDepth;
    if (header.width > kLargestSide || header.height > kLargestSide) {
        *error = "damaged PNG: the image is larger than 65535 pixels";
        return false;
    }
    if (!header.badChecksum.empty()) {
        *error =
            "damaged PNG: a chunk's checksum does not match its data (" + header.badChecksum + ")";
        return false;
    }
    if (!header.unknownCritical.empty()) {
        *error = "damaged PNG: a critical chunk of a kind no PNG reader knows (" +
                 header.unknownCritical + ")";
        return false;
    }
    if (!header.complete) {
        *error = "the PNG data ends early";
        return false;
    }
    const HRESULT hr = Decode(file, GUID_ContainerFormatPng, header, image);
    if (FAILED(hr)) {
        *error = "damaged PNG: " + Words(hr);
        return false;
    }
    info->paletteTransparency = !image->paletteAlpha.empty();
    info->colourKey = header.hasTransparency && (header.colourType == 0 || header.colourType == 2);
    return true;
}

bool EncodePng(const Image& image, std::vector<uint8_t>* bytes, std::string* error, int) {
    if (image.layout == PixelLayout::Indexed && !image.grey &&
        (image.palette.empty() || image.palette.size() > 256)) {
        *error = "internal: a palette image needs 1 to 256 colours";
        return false;
    }
    const HRESULT hr = Encode(image, bytes);
    if (FAILED(hr)) {
        *error = "the PNG encoder failed: " + Words(hr);
        return false;
    }
    return true;
}

bool ReadWithLibrary(
    ImageFormat format, const std::string& path, Image* image, PngInfo* info, std::string* error) {
    static const struct {
        ImageFormat format;
        const GUID* container;
        const char* name;
    } kContainers[] = {{ImageFormat::Jpeg, &GUID_ContainerFormatJpeg, "JPEG"},
                       {ImageFormat::Bmp, &GUID_ContainerFormatBmp, "BMP"},
                       {ImageFormat::Gif, &GUID_ContainerFormatGif, "GIF"},
                       {ImageFormat::Tiff, &GUID_ContainerFormatTiff, "TIFF"}};
    const GUID* container = nullptr;
    for (const auto& entry : kContainers) {
        if (entry.format == format) {
            container = entry.container;
            info->format = entry.name;
        }
    }
    std::vector<uint8_t> file;
    if (container == nullptr) {
        *error = "not an image file tgahost reads";
        return false;
    }
    if (!ReadWholeFile(path, &file, error)) return false;
    PngHeader header;
    header.png = false;
    const HRESULT hr = Decode(file, *container, header, image);
    if (FAILED(hr)) {
        *error = "damaged " + info->format + ": " + Words(hr);
        return false;
    }
    info->bitDepth = 8;
    info->colourType = image->layout == PixelLayout::Indexed ? (image->grey ? "grey" : "palette")
                       : image->layout == PixelLayout::Rgba  ? "RGBA"
                                                             : "RGB";
    info->paletteTransparency = !image->paletteAlpha.empty();
    return true;
}

}  // namespace tgahost
