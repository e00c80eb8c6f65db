// The export receptor: agrees the host's pixel layout and row order, sets up the Targa
// file object when the image is announced and writes each row as it arrives. The calling
// sequence is kept in exportStage, so a host that skips a step gets kVosErr_BadParam.
#include "export/receptor.h"

#include <cstring>

#include "frame/codec_instance.h"

namespace {

// The largest width and height the header's signed 16-bit fields can carry.
constexpr int32_t kMaxImageSide = 32767;

bool Offers(int32_t count, const int32_t* values, int32_t wanted) {
    for (int32_t i = 0; i < count; ++i) {
        if (values[i] == wanted) return true;
    }
    return false;
}

// Automatic depth: the first recognised kind decides, and fixes the depth with it.
bool ChooseKindAndDepth(int32_t count, const int32_t* kinds, int32_t* kind, int32_t* depth) {
    for (int32_t i = 0; i < count; ++i) {
        switch (kinds[i]) {
            case kPixelKind_Indexed:
                *kind = kinds[i];
                *depth = 8;
                return true;
            case kPixelKind_RGBA:
                *kind = kinds[i];
                *depth = 32;
                return true;
            case kPixelKind_RGB:
                *kind = kinds[i];
                *depth = 24;
                return true;
            default:
                break;  // unknown kinds are skipped
        }
    }
    return false;
}

// Fixed depth: 8 bits prefers indexed pixels and 32 bits RGBA, wherever they stand in the
// list; otherwise RGB, which every depth can write.
bool ChooseKindForDepth(int32_t count, const int32_t* kinds, int32_t depth, int32_t* kind) {
    const int32_t preferred = depth == 8 ? kPixelKind_Indexed : depth == 32 ? kPixelKind_RGBA : -1;
    if (preferred >= 0 && Offers(count, kinds, preferred)) {
        *kind = preferred;
        return true;
    }
    if (Offers(count, kinds, kPixelKind_RGB)) {
        *kind = kPixelKind_RGB;
        return true;
    }
    return false;
}

bool IsHostPixelKind(int32_t kind) {
    return kind == kPixelKind_RGB || kind == kPixelKind_RGBA || kind == kPixelKind_Indexed;
}

// What the header and the row buffers can hold: sides within the signed 16-bit fields,
// and no more colours than the host's colour table has entries.
bool IsWritableImage(const PixelFormat& format) {
    if (format.width < 1 || format.width > kMaxImageSide) return false;
    if (format.height < 1 || format.height > kMaxImageSide) return false;
    if (format.pixelKind == kPixelKind_Indexed &&
        (format.colorCount < 0 || format.colorCount > kPixelFormatColorCount)) {
        return false;
    }
    return true;
}

int32_t ImageKindFor(int32_t depth, int32_t compression) {
    if (depth == 8) return compression == 1 ? kTargaKind_RleMapped : kTargaKind_Mapped;
    return compression == 1 ? kTargaKind_RleTrueColor : kTargaKind_TrueColor;
}

}  // namespace

VosResult VOS_CALL CVosDaxTargaCodec_IVosReceptorPixels::Reserved3(int32_t) noexcept {
    return kVosResult_Ok;
}

VosResult VOS_CALL CVosDaxTargaCodec_IVosReceptorPixels::Reserved4(int32_t) noexcept {
    return kVosResult_Ok;
}

VosResult VOS_CALL CVosDaxTargaCodec_IVosReceptorPixels::ChooseFormat(int32_t kindCount,
                                                                      int32_t* kinds,
                                                                      int32_t,
                                                                      int32_t*,
                                                                      int32_t,
                                                                      int32_t orderCount,
                                                                      int32_t* orders) noexcept {
    CVosDaxTargaCodec* codec = outer;
    // Both lists must hold an element for the choice to be written into.
    if (kinds == nullptr || kindCount < 1) return kVosErr_BadParam;
    if (orders == nullptr || orderCount < 1) return kVosErr_BadParam;

    // Without a usable kind nothing changes. Once a kind is found it is written back and,
    // in automatic mode, fixes the depth, even when the row order is then refused: a host
    // may offer the orders again without offering the kinds again.
    int32_t kind = 0;
    int32_t depth = codec->bitsPerPixel;
    if (codec->depthAutomatic == 1) {
        if (!ChooseKindAndDepth(kindCount, kinds, &kind, &depth)) return kVosErr_BadParam;
    } else if (!ChooseKindForDepth(kindCount, kinds, depth, &kind)) {
        return kVosErr_BadParam;
    }
    kinds[0] = kind;
    codec->bitsPerPixel = depth;
    codec->depthAutomatic = 0;

    int32_t order = orders[0];  // raw rows are placed by position: any order will do
    if (codec->compression == 1) {
        // Run-length rows can only be written in file order, bottom row first.
        if (!Offers(orderCount, orders, kRowOrder_BottomUp)) return kVosErr_BadParam;
        order = kRowOrder_BottomUp;
    }
    orders[0] = order;
    codec->rowOrder = order;
    codec->chosenKind = kind;
    // A new negotiation: whatever image was under way is no longer open for rows.
    codec->exportStage = kExportStage_FormatChosen;
    return kVosResult_Ok;
}

VosResult VOS_CALL CVosDaxTargaCodec_IVosReceptorPixels::BeginImage(PixelFormat* format) noexcept {
    CVosDaxTargaCodec* codec = outer;
    if (format == nullptr || codec->exportStage == kExportStage_Idle) return kVosErr_BadParam;
    // Only within an export: outside one there is no stream to write to, and during an
    // import the file object is the import's.
    if (codec->currentStream == nullptr || codec->exportRunning == 0 || codec->importRunning != 0) {
        return kVosErr_BadParam;
    }
    if (!IsHostPixelKind(format->pixelKind)) return kVosErr_BadParam;
    // The rows must have the layout that was agreed, or each row would be read with the
    // wrong pixel size.
    if (format->pixelKind != codec->chosenKind) return kVosErr_BadParam;
    if (!IsWritableImage(*format)) return kVosErr_BadParam;

    // From here on the file object is set up again; until the header is written the
    // image is not open for rows.
    codec->exportStage = kExportStage_FormatChosen;
    codec->expectedRow = codec->rowOrder == kRowOrder_BottomUp ? format->height - 1 : 0;
    codec->rowCount = format->height;
    codec->rowsWritten = 0;
    CTargaFile& targa = codec->targa;
    targa.BeginWriting(codec->currentStream, static_cast<int16_t>(format->width),
                       static_cast<int16_t>(format->height),
                       ImageKindFor(codec->bitsPerPixel, codec->compression),
                       static_cast<uint8_t>(codec->bitsPerPixel));
    if (codec->bitsPerPixel == 8) {
        const VosResult mapped = format->pixelKind == kPixelKind_Indexed
                                     ? targa.ColorMapFromHost(*format)
                                     : targa.MakeDefaultColorMap();
        // The only way to fail here is a colour map buffer the allocator cannot supply.
        if (VosFailed(mapped)) return kVosErr_OutOfMem;
    }
    if (VosFailed(targa.WriteHeader())) return kVosErr_BadParam;

    std::memcpy(&codec->exportFormat, format, sizeof(PixelFormat));
    codec->exportStage = kExportStage_ImageBegun;
    return kVosResult_Ok;
}

VosResult VOS_CALL CVosDaxTargaCodec_IVosReceptorPixels::PutRow(int32_t row,
                                                                const void* pixels,
                                                                int32_t bytes) noexcept {
    CVosDaxTargaCodec* codec = outer;
    if (codec->exportStage != kExportStage_ImageBegun || pixels == nullptr) {
        return kVosErr_BadParam;
    }
    if (row != codec->expectedRow || row >= codec->rowCount) return kVosErr_BadParam;
    // The conversion reads a whole row of the agreed layout: a host row that says it is
    // shorter is refused before a byte of it is read. A longer (padded) row is fine.
    const int64_t rowBytes =
        int64_t{codec->exportFormat.width} * HostBytesPerPixel(codec->exportFormat.pixelKind);
    if (bytes < rowBytes) return kVosErr_BadParam;
    // Moved on before writing: a row whose writing fails is not offered again.
    codec->expectedRow += codec->rowOrder == kRowOrder_BottomUp ? -1 : 1;
    const VosResult written = codec->targa.WriteRow(row, pixels, codec->exportFormat);
    if (written == kVosResult_Ok) {
        ++codec->rowsWritten;
        return kVosResult_Ok;
    }
    // A row buffer the allocator cannot supply is told apart from a row that failed.
    return written == kVosErr_OutOfMem ? kVosErr_OutOfMem : kVosErr_BadParam;
}

VosResult VOS_CALL CVosDaxTargaCodec_IVosReceptorPixels::EndImage() noexcept {
    CVosDaxTargaCodec* codec = outer;
    // The Targa data is complete after the last row. An image that ends with rows missing
    // or failed would leave a file whose header claims rows it lacks.
    if (codec->exportStage == kExportStage_ImageBegun && codec->rowsWritten != codec->rowCount) {
        return kVosErr_BadParam;
    }
    return kVosResult_Ok;
}
