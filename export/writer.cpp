// The writer's small slots and the export into a host stream: the codec's own receptor is
// handed to the export source, which pushes one image into it within PushImage.
#include "export/writer.h"

#include "frame/codec_instance.h"
#include "host/holders.h"

VosResult VOS_CALL CVosDaxTargaCodec_IVosWriter::CountReceptors(int32_t* count) noexcept {
    if (count == nullptr) return kVosErr_BadParam;
    *count = 1;
    return kVosResult_Ok;
}

VosResult VOS_CALL CVosDaxTargaCodec_IVosWriter::GetReceptorID(int32_t index,
                                                               VosGUID* out) noexcept {
    if (index != 0 || out == nullptr) return kVosErr_BadParam;
    *out = IID_IVosReceptorPixels;
    return kVosResult_Ok;
}

VosResult VOS_CALL CVosDaxTargaCodec_IVosWriter::SetExportSource(IVosReader* source) noexcept {
    outer->exportSource = source;  // borrowed: no reference taken
    return kVosResult_Ok;
}

VosResult VOS_CALL CVosDaxTargaCodec_IVosWriter::GetNullValue(int32_t* out) noexcept {
    if (out != nullptr) *out = 0;
    return kVosResult_Ok;
}

VosResult ExportIntoStream(CVosDaxTargaCodec* codec, IVosStream* stream) {
    HostRef<IVosReceptorPixels> receptor;
    VOS_RETURN_IF_FAILED(
        Created(InstanceUnknown(codec)->QueryInterface(&IID_IVosReceptorPixels, receptor.PutVoid()),
                &receptor));

    // The stream is borrowed for the export: one reference while it runs, and nothing of
    // it is left in the instance or the file object afterwards.
    stream->AddRef();
    HostRef<IVosStream> streamRef(stream);
    codec->currentStream = stream;
    codec->ownsStream = 0;
    // The receptor's calling sequence belongs to this export alone: it starts afresh and
    // nothing of it is left for receptor calls made after the export returns.
    codec->exportStage = kExportStage_Idle;

    const VosResult result =
        codec->exportSource->PushImage(receptor.Get(), &IID_IVosReceptorPixels);

    codec->exportStage = kExportStage_Idle;
    codec->currentStream = nullptr;
    codec->targa.EndImage();
    receptor.Reset();
    return result;
}

VosResult VOS_CALL CVosDaxTargaCodec_IVosWriter::WriteToStream(IVosStream* stream) noexcept {
    CVosDaxTargaCodec* codec = outer;
    // No export source means no export can start; hosts expect kVosErr_OutOfMem for it.
    if (codec->exportSource == nullptr) return kVosErr_OutOfMem;
    if (stream == nullptr) return kVosErr_BadParam;
    // One operation at a time: an export started from within the export source's PushImage
    // or from any host call of an import or export would take over the stream, the
    // receptor state and the file object of the operation that is running.
    if (codec->exportRunning != 0 || codec->importRunning != 0) return kVosErr_BadParam;
    // Marked from the first step, host calls included: while it is set, the instance
    // starts no other import or export.
    const OperationUnderWay underWay(codec->exportRunning);
    return ExportIntoStream(codec, stream);
}
