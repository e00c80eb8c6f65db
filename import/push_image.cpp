// Import of one image: a stream over the import source, the header, the pixel layout
// agreed with the host's receptor, the announced image and every row, bottom row first.
// Whatever the import takes is given back on every path; after a failure the image is
// not ended.
#include <cstring>

#include "host/holders.h"
#include "import/reader.h"
#include "targa/acceptance.h"
#include "targa/targa_format.h"

namespace {

const char kTargaFormatName[] = "kVosCfFormat_TGA";
constexpr int32_t kHostResolution = 72;

// The instance's import stream for the length of one import; the instance holds its one
// reference while the import runs.
struct ImportStream {
    IVosStream* stream = nullptr;
    bool opened = false;
};

// Ends the import's stream on every path: closed once it opened (the import's own result
// is what the host gets, so Close's is not looked at) and released, leaving currentStream
// null, ownsStream 0 and the file object without a stream.
void EndImportStream(CVosDaxTargaCodec* codec, const ImportStream& import) {
    codec->currentStream = nullptr;
    codec->ownsStream = 0;
    codec->targa.EndImage();
    if (import.stream == nullptr) return;
    if (import.opened) import.stream->Close();
    import.stream->Release();
}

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

// Opens a read stream over the instance's import source into `import`, also when a later
// step fails, so that EndImportStream finishes what was begun.
VosResult OpenImportStream(CVosDaxTargaCodec* codec,
                           IVosFormatServices* formatServices,
                           IVosStreamServices* streamServices,
                           ImportStream* import) {
    StreamAccess access = {};
    VOS_RETURN_IF_FAILED(formatServices->FormatFromName(kTargaFormatName, &access.format));
    access.values[0] = 0;
    access.values[1] = 1;
    access.values[2] = -1;
    access.values[3] = 2;

    IVosStream* opened = nullptr;
    VOS_RETURN_IF_FAILED(streamServices->OpenSourceStream(codec->importSource, &access, &opened));
    if (opened == nullptr) return kVosErr_BadParam;  // success without a stream
    import->stream = opened;
    codec->currentStream = opened;
    codec->ownsStream = 1;
    VOS_RETURN_IF_FAILED(opened->Open(kVosStreamMode_Read, 2));
    import->opened = true;
    return codec->targa.SetStream(opened);
}

// Agrees the pixel layout with the receptor and announces the image; `format` is what the
// rows are converted to.
VosResult AnnounceImage(IVosReceptorPixels* receptor, CTargaFile& targa, PixelFormat* format) {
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
    FillPixelFormat(targa, size, chosenKind, format);
    PixelFormat announced = *format;
    return receptor->BeginImage(&announced);
}

// Every row, bottom row first, read, converted and handed to the receptor.
VosResult PushRows(IVosReceptorPixels* receptor, CTargaFile& targa, const PixelFormat& format) {
    const int32_t rowBytes =
        static_cast<int32_t>(targa.width) * HostBytesPerPixel(format.pixelKind);
    HostBlock rowBuffer(targa.allocator, static_cast<uint32_t>(rowBytes));
    if (rowBuffer.Empty()) return kVosErr_OutOfMem;
    VOS_RETURN_IF_FAILED(targa.BeginRows());

    VosResult r = kVosResult_Ok;
    for (int32_t row = targa.height - 1; row >= 0 && !VosFailed(r); --row) {
        r = targa.ReadRow(row, rowBuffer.Bytes(), format);
        if (!VosFailed(r)) r = receptor->PutRow(row, rowBuffer.Bytes(), rowBytes);
    }
    targa.ReleaseRowIndex();
    return r;
}

// The header, the announced image and every row; then the image's end. After a failure the
// image is not ended.
VosResult DeliverImage(IVosReceptorPixels* receptor, CTargaFile& targa) {
    VOS_RETURN_IF_FAILED(targa.ReadHeader());
    PixelFormat format;
    VOS_RETURN_IF_FAILED(AnnounceImage(receptor, targa, &format));
    VOS_RETURN_IF_FAILED(PushRows(receptor, targa, format));
    return receptor->EndImage();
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
    // One operation at a time: an import started from within a host call of another
    // import, or while an export runs, would take over the stream and the file object
    // that operation is using. It is refused before anything of the instance changes.
    if (codec->importRunning != 0 || codec->exportRunning != 0) return kVosErr_BadParam;
    const OperationUnderWay underWay(codec->importRunning);

    // Released in reverse order of declaration: the format services before the stream
    // services, both after the stream.
    HostRef<IVosStreamServices> streamServices;
    HostRef<IVosFormatServices> formatServices;
    VOS_RETURN_IF_FAILED(CreateHostService(callback, IID_IVosFormatServices, &formatServices));
    VOS_RETURN_IF_FAILED(CreateHostService(callback, IID_IVosStreamServices, &streamServices));

    // A stream the instance owns goes; one it only borrowed is forgotten.
    if (codec->currentStream != nullptr && codec->ownsStream != 0) codec->currentStream->Release();
    codec->currentStream = nullptr;
    codec->ownsStream = 0;

    // One way out: the stream is ended whatever step failed.
    ImportStream import;
    VosResult r = OpenImportStream(codec, formatServices.Get(), streamServices.Get(), &import);
    if (!VosFailed(r)) r = DeliverImage(receptor, codec->targa);
    EndImportStream(codec, import);
    return r;
}
