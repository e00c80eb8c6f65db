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

#include "refhost/com_ptr.h"
#include "tgahost/output_file.h"
#include "tgahost/platform.h"
#include "tgahost/png_io.h"

namespace tgahost {

namespace {

using refhost::ComPtr;

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t kLargestSide = 65535;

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
};

// Reads IHDR, the tRNS chunk before the first IDAT, and whether the chunks run whole to
// IEND. False when the header is unusable.
bool ReadHeader(const std::vector<uint8_t>& file, PngHeader* header) {
    size_t at = sizeof kSignature;
    if (file.size() < at + 8 + 13 || std::memcmp(&file[at + 4], "IHDR", 4) != 0 ||
        LoadBe32(&file[at]) != 13) {
        return false;
    }
    const uint8_t* ihdr = &file[at + 8];
    header->width = LoadBe32(ihdr);
    header->height = LoadBe32(ihdr + 4);
    header->bitDepth = ihdr[8];
    header->colourType = ihdr[9];
    at += 8 + 13 + 4;
    bool imageData = false;
    while (file.size() - at >= 12) {
        const uint32_t length = LoadBe32(&file[at]);
        const uint8_t* type = &file[at + 4];
        if (length > file.size() - at - 12) break;
        const uint8_t* data = &file[at + 8];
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
            what = "no PNG codec on this system";
            break;
        case 0x88982F8Bu:  // WINCODEC_ERR_BADSTREAMDATA
        case 0x80070026u:  // end of the stream
        case 0x8007000Du:  // invalid data
            what = "the data is damaged or ends early";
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
        if (SUCCEEDED(result)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    bool Usable() const { return SUCCEEDED(result) || result == RPC_E_CHANGED_MODE; }
    HRESULT Result() const { return result; }

private:
    HRESULT result;
};

HRESULT NewFactory(ComPtr<IWICImagingFactory>* factory) {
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
    size_t red, green, blue;
    int alpha;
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

HRESULT ReadPalette(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame, Image* image) {
    ComPtr<IWICPalette> palette;
    HRESULT hr = factory->CreatePalette(palette.Put());
    if (SUCCEEDED(hr)) hr = frame->CopyPalette(palette.Get());
    UINT count = 0;
    if (SUCCEEDED(hr)) hr = palette->GetColorCount(&count);
    if (FAILED(hr)) return hr;
    std::vector<WICColor> colours(count);
    hr = palette->GetColors(count, colours.data(), &count);
    if (FAILED(hr)) return hr;
    image->palette.resize(count);
    for (UINT i = 0; i < count; ++i) {
        const WICColor c = colours[i];  // 0xAARRGGBB
        image->palette[i] = {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                             static_cast<uint8_t>(c)};
    }
    return S_OK;
}

// The palette's tRNS entries, when any of them is less than opaque (an all-opaque tRNS
// chunk holds no transparency).
std::vector<uint8_t> PaletteAlpha(const PngHeader& header, size_t colourCount) {
    std::vector<uint8_t> alpha(
        header.paletteAlpha.begin(),
        header.paletteAlpha.begin() +
            static_cast<std::ptrdiff_t>(std::min(header.paletteAlpha.size(), colourCount)));
    for (uint8_t a : alpha) {
        if (a != 255) return alpha;
    }
    return {};
}

// Decodes `file` (a PNG whose header is read) into `image`.
HRESULT Decode(const std::vector<uint8_t>& file, const PngHeader& header, Image* image) {
    ComScope com;
    if (!com.Usable()) return com.Result();
    ComPtr<IWICImagingFactory> factory;
    HRESULT hr = NewFactory(&factory);
    ComPtr<IWICStream> stream;
    if (SUCCEEDED(hr)) hr = factory->CreateStream(stream.Put());
    if (SUCCEEDED(hr)) {
        hr = stream->InitializeFromMemory(const_cast<BYTE*>(file.data()),
                                          static_cast<DWORD>(file.size()));
    }
    ComPtr<IWICBitmapDecoder> decoder;
    if (SUCCEEDED(hr)) hr = factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, decoder.Put());
    if (SUCCEEDED(hr)) hr = decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand);
    ComPtr<IWICBitmapFrameDecode> frame;
    if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, frame.Put());
    UINT width = 0, height = 0;
    if (SUCCEEDED(hr)) hr = frame->GetSize(&width, &height);
    WICPixelFormatGUID format = {};
    if (SUCCEEDED(hr)) hr = frame->GetPixelFormat(&format);
    if (FAILED(hr)) return hr;
    if (width != header.width || height != header.height) return WINCODEC_ERR_BADIMAGE;

    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
    const SourceFormat* from = FindSourceFormat(format);
    ComPtr<IWICBitmapSource> converted;
    IWICBitmapSource* source = frame.Get();
    if (from == nullptr || (from->indexed && header.colourType != 3)) {
        // A format this table does not know: the codec converts it to 8-bit BGRA.
        hr = WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.Get(), converted.Put());
        if (FAILED(hr)) return hr;
        source = converted.Get();
        from = FindSourceFormat(GUID_WICPixelFormat32bppBGRA);
    }
    if (from->indexed) {
        image->layout = PixelLayout::Indexed;
        hr = ReadPalette(factory.Get(), frame.Get(), image);
        if (FAILED(hr)) return hr;
        image->paletteAlpha = PaletteAlpha(header, image->palette.size());
    } else {
        image->paletteAlpha.clear();
        const bool alpha = from->alpha >= 0 || (header.colourType & 4) != 0 ||
                           (header.hasTransparency && header.colourType != 3);
        image->layout = alpha ? PixelLayout::Rgba : PixelLayout::Rgb;
        image->palette.clear();
    }
    image->pixels.assign(image->RowBytes() * height, 0);
    return CopyRows(source, *from, header, image);
}

// Encodes `image` (RGB or RGBA) as a PNG in memory.
HRESULT Encode(const Image& image, std::vector<uint8_t>* bytes) {
    ComScope com;
    if (!com.Usable()) return com.Result();
    ComPtr<IWICImagingFactory> factory;
    HRESULT hr = NewFactory(&factory);
    ComPtr<IStream> memory;
    if (SUCCEEDED(hr)) hr = CreateStreamOnHGlobal(nullptr, TRUE, memory.Put());
    ComPtr<IWICBitmapEncoder> encoder;
    if (SUCCEEDED(hr)) hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.Put());
    if (SUCCEEDED(hr)) hr = encoder->Initialize(memory.Get(), WICBitmapEncoderNoCache);
    ComPtr<IWICBitmapFrameEncode> frame;
    if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(frame.Put(), nullptr);
    if (SUCCEEDED(hr)) hr = frame->Initialize(nullptr);
    if (SUCCEEDED(hr)) {
        hr = frame->SetSize(static_cast<UINT>(image.width), static_cast<UINT>(image.height));
    }
    const bool alpha = image.layout == PixelLayout::Rgba;
    const GUID wanted = alpha ? GUID_WICPixelFormat32bppBGRA : GUID_WICPixelFormat24bppBGR;
    WICPixelFormatGUID format = wanted;
    if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&format);
    if (SUCCEEDED(hr) && !IsEqualGUID(format, wanted)) hr = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    if (FAILED(hr)) return hr;

    // Rows go to the encoder in bands, turned from RGB(A) to BGR(A).
    const int channels = image.BytesPerPixel();
    const size_t rowBytes = image.RowBytes();
    const int bandRows = 64;
    std::vector<uint8_t> band(rowBytes * bandRows);
    for (int y = 0; y < image.height && SUCCEEDED(hr); y += bandRows) {
        const int rowCount = image.height - y < bandRows ? image.height - y : bandRows;
        const size_t byteCount = rowBytes * static_cast<size_t>(rowCount);
        std::memcpy(band.data(), image.Row(y), byteCount);
        for (size_t i = 0; i < byteCount; i += static_cast<size_t>(channels)) {
            const uint8_t red = band[i];
            band[i] = band[i + 2];
            band[i + 2] = red;
        }
        hr = frame->WritePixels(static_cast<UINT>(rowCount), static_cast<UINT>(rowBytes),
                                static_cast<UINT>(byteCount), band.data());
    }
    if (SUCCEEDED(hr)) hr = frame->Commit();
    if (SUCCEEDED(hr)) hr = encoder->Commit();
    STATSTG stat = {};
    if (SUCCEEDED(hr)) hr = memory->Stat(&stat, STATFLAG_NONAME);
    HGLOBAL global = nullptr;
    if (SUCCEEDED(hr)) hr = GetHGlobalFromStream(memory.Get(), &global);
    if (FAILED(hr)) return hr;
    const size_t size = static_cast<size_t>(stat.cbSize.QuadPart);
    const void* data = GlobalLock(global);
    if (data == nullptr) return E_OUTOFMEMORY;
    bytes->assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    GlobalUnlock(global);
    return S_OK;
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
    if (!header.complete) {
        *error = "the PNG data ends early";
        return false;
    }
    const HRESULT hr = Decode(file, header, image);
    if (FAILED(hr)) {
        *error = "damaged PNG: " + Words(hr);
        return false;
    }
    info->paletteTransparency = !image->paletteAlpha.empty();
    info->colourKey = header.hasTransparency && (header.colourType == 0 || header.colourType == 2);
    return true;
}

bool EncodePng(const Image& image, std::vector<uint8_t>* bytes, std::string* error) {
    if (image.layout == PixelLayout::Indexed) {
        *error = "internal: indexed images are written as RGB";
        return false;
    }
    const HRESULT hr = Encode(image, bytes);
    if (FAILED(hr)) {
        *error = "the PNG encoder failed: " + Words(hr);
        return false;
    }
    return true;
}

}  // namespace tgahost
