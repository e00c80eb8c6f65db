// Import of one image: a stream over the import source, the header, the pixel layout
// agreed with the host's receptor, the announced image and every row, bottom row first.
// Whatever the import takes is given back on every path; after a failure the image is
// not ended.
#include <cstring>

#include "import/host_holders.h"
#include "import/import_rules.h"
#include "import/reader.h"
#include "import/row_index.h"
#include "targa/targa_format.h"

namespace {

const char kTargaFormatName[] = "kVosCfFormat_TGA";
constexpr int32_t kHostResolution = 72;

// The instance's import stream for the length of one import: closed (once it opened) and
// released when the import ends, leaving currentStream null and ownsStream 0.
class ImportStream {
public:
    explicit ImportStream(CVosDaxTargaCodec* owner) : codec(owner) {}
    ~ImportStream() {
        IVosStream* stream = codec->currentStream;
        codec->currentStream = nullptr;
        codec->ownsStream = 0;
        if (stream == nullptr) return;
        if (opened) stream->Close();
        stream->Release();
    }
    ImportStream(const ImportStream&) = delete;
    ImportStream& operator=(const ImportStream&) = delete;

    void MarkOpened() { opened = true; }

private:
    CVosDaxTargaCodec* codec;
    bool opened = false;
};

bool KindOffered(int32_t kind, const int32_t* offered, int32_t offeredCount) {
    for (int32_t i = 0; i < offeredCount; ++i) {
        if (offered[i] == kind) return true;
    }
    return false;
}

void FillPixelFormat(CTargaFile& targa,
                     const int32_t size[2],
                     int32_t pixelKind,
                     PixelFormat* format) {
    std::memset(format, 0, sizeof(*format));
    format->height = size[0];
    format->width = size[1];
    format->xResolution = kHostResolution;
    format->yResolution = kHostResolution;
    format->pixelKind = pixelKind;
    format->colorComponents = 3;
    format->componentBits = 8;
    if (targa.colorMap != nullptr && ColorMapGoesToHost(targa.imageKind, targa.colorMapEntryBits)) {
        format->colorCount = targa.ColorMapToHost(format);
    }
}

}  // namespace

VosResult VOS_CALL CVosDaxTargaCodec_IVosReader::PushImage(IVosReceptorPixels* receptor,
                                                           const VosGUID* receptorIID) noexcept {
    if (receptor == nullptr || receptorIID == nullptr ||
        !SameID(*receptorIID, IID_IVosReceptorPixels)) {
        return kVosErr_BadParam;
    }
    CVosDaxTargaCodec* codec = outer;
    IVosCallback* callback = codec->header.callback;

    // Released in reverse order of declaration: the format services before the stream
    // services, both after the stream.
    HostRef<IVosStreamServices> streamServices;
    HostRef<IVosFormatServices> formatServices;
    VosResult r = callback->CreateInstance(&CLSID_CVosDaxServices, &IID_IVosFormatServices,
                                           formatServices.PutVoid());
    if (VosFailed(r)) {
        formatServices.Forget();
        return r;
    }
    r = callback->CreateInstance(&CLSID_CVosDaxServices, &IID_IVosStreamServices,
                                 streamServices.PutVoid());
    if (VosFailed(r)) {
        streamServices.Forget();
        return r;
    }

    // A stream the instance owns goes; one it only borrowed is forgotten.
    if (codec->currentStream != nullptr && codec->ownsStream != 0) codec->currentStream->Release();
    codec->currentStream = nullptr;
    codec->ownsStream = 0;

    StreamAccess access = {};
    VOS_RETURN_IF_FAILED(formatServices->FormatFromName(kTargaFormatName, &access.format));
    access.values[0] = 0;
    access.values[1] = 1;
    access.values[2] = -1;
    access.values[3] = 2;

    IVosStream* opened = nullptr;
    r = streamServices->OpenSourceStream(codec->importSource, &access, &opened);
    if (VosFailed(r)) return r;
    if (opened == nullptr) return kVosErr_BadParam;  // success without a stream
    ImportStream streamGuard(codec);
    codec->currentStream = opened;
    codec->ownsStream = 1;
    VOS_RETURN_IF_FAILED(opened->Open(kVosStreamMode_Read, 2));
    streamGuard.MarkOpened();

    CTargaFile& targa = codec->targa;
    VOS_RETURN_IF_FAILED(targa.SetStream(opened));
    VOS_RETURN_IF_FAILED(targa.ReadHeader());

    const int32_t offeredCount = targa.pixelBits == 32 ? 2 : 1;
    int32_t kinds[2] = {kPixelKind_RGB, kPixelKind_RGBA};
    const int32_t offered[2] = {kPixelKind_RGB, kPixelKind_RGBA};
    int32_t orders[1] = {kRowOrder_BottomUp};
    int32_t size[2] = {targa.height, targa.width};
    VOS_RETURN_IF_FAILED(receptor->ChooseFormat(offeredCount, kinds, 1, size, 0, 1, orders));
    // The row buffer and the conversion are sized for the kinds offered; any other choice
    // would have rows converted into a layout nobody allocated for.
    const int32_t chosenKind = kinds[0];
    if (!KindOffered(chosenKind, offered, offeredCount)) return kVosErr_BadParam;

    // The host receives its own copy: what it writes into the record during BeginImage
    // does not change how the rows are converted.
    PixelFormat format;
    FillPixelFormat(targa, size, chosenKind, &format);
    PixelFormat announced = format;
    VOS_RETURN_IF_FAILED(receptor->BeginImage(&announced));

    const int32_t hostBytesPerPixel = chosenKind == kPixelKind_RGBA ? 4 : 3;
    const int32_t rowBytes = static_cast<int32_t>(targa.width) * hostBytesPerPixel;
    HostBlock rowBuffer(targa.allocator, static_cast<uint32_t>(rowBytes));
    if (rowBuffer.Empty()) return kVosErr_OutOfMem;

    // An 8-bit run-length image stored top row first: record each stored row's start in
    // one pass, then decode the rows in the order the host takes them.
    const bool indexRows =
        TargaKindIsRle(targa.imageKind) && (targa.imageOrigin & kTargaDescriptor_TopToBottom) != 0;
    HostBlock rowIndex(targa.allocator, indexRows ? static_cast<uint32_t>(targa.height) *
                                                        static_cast<uint32_t>(sizeof(RleRowStart))
                                                  : 0u);
    if (indexRows) {
        if (rowIndex.Empty()) return kVosErr_OutOfMem;
        RleRowStart* index = static_cast<RleRowStart*>(rowIndex.Get());
        VOS_RETURN_IF_FAILED(
            BuildRleRowIndex(opened, targa.width, targa.height, targa.BytesPerPixel(), index));
        targa.rleRowIndex = index;
    }

    for (int32_t row = targa.height - 1; row >= 0; --row) {
        r = targa.ReadRow(row, rowBuffer.Bytes(), format);
        if (VosFailed(r)) break;
        r = receptor->PutRow(row, rowBuffer.Bytes(), rowBytes);
        if (VosFailed(r)) break;
    }
    targa.rleRowIndex = nullptr;
    rowIndex.Reset();
    rowBuffer.Reset();
    if (VosFailed(r)) return r;
    return receptor->EndImage();
}
