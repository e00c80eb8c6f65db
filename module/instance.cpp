// Set-up and teardown of the module's part of a codec instance record. The host does not
// clear the record, so every field is assigned here, including those that later
// operations set again before reading them.
#include <cstring>

#include "frame/codec_instance.h"
#include "module/entry_points.h"

VosResult VOS_CALL InstanceCreate(void* instance) noexcept {
    if (instance == nullptr) return kVosErr_BadParam;
    CVosDaxTargaCodec* codec = AsCodec(instance);
    codec->exportSource = nullptr;
    codec->importSource = nullptr;
    codec->currentStream = nullptr;
    codec->ownsStream = 0;
    codec->expectedRow = 0;
    codec->rowCount = 0;
    codec->rowsWritten = 0;
    codec->targa.InitForInstance(codec->header.allocator);
    codec->bitsPerPixel = 24;
    codec->depthAutomatic = 1;
    codec->compression = 0;
    codec->rowOrder = kRowOrder_BottomUp;
    std::memset(&codec->exportFormat, 0, sizeof(codec->exportFormat));
    codec->chosenKind = -1;
    codec->exportStage = kExportStage_Idle;
    codec->exportRunning = 0;
    codec->importRunning = 0;
    return kVosResult_Ok;
}

VosResult VOS_CALL InstanceDestroy(void* instance) noexcept {
    if (instance == nullptr) return kVosErr_BadParam;
    CVosDaxTargaCodec* codec = AsCodec(instance);
    if (codec->currentStream != nullptr && codec->ownsStream == 1) codec->currentStream->Release();
    codec->currentStream = nullptr;
    codec->ownsStream = 0;
    codec->targa.ReleaseColorMap();
    return kVosResult_Ok;
}
