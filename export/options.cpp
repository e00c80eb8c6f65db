// The export options (depth and compression) and their exchange with host dictionaries
// under the keys "PixelFormat_BitsPerPixel" and "PixelFormat_Compression".
#include "export/export_options.h"
#include "export/writer.h"
#include "frame/codec_instance.h"
#include "host/holders.h"

namespace {

// Creates a new host dictionary in *out and puts the two option entries into it, depth
// first. The dictionary is the caller's as soon as NewDict has handed it over; until then,
// and on every failure before, *out is null (whatever it held before is overwritten,
// neither read nor released, and whatever a failing NewDict left is no dictionary).
VosResult PutOptionsIntoNewDict(CVosDaxTargaCodec* codec,
                                IVosDict** out,
                                int32_t depth,
                                int32_t compression) {
    if (out == nullptr) return kVosErr_BadParam;
    *out = nullptr;
    HostRef<IVosDictServices> services;
    VOS_RETURN_IF_FAILED(
        CreateHostService(codec->header.callback, IID_IVosDictServices, &services));
    HostRef<IVosDict> made;
    const VosResult created = Created(services->NewDict(made.Put()), &made);
    services.Reset();
    VOS_RETURN_IF_FAILED(created);
    IVosDict* dict = made.Detach();
    *out = dict;
    VOS_RETURN_IF_FAILED(dict->Put(kVosDictType_Long, &depth, static_cast<int32_t>(sizeof(depth)),
                                   kOptionKey_Depth));
    return dict->Put(kVosDictType_Long, &compression, static_cast<int32_t>(sizeof(compression)),
                     kOptionKey_Compression);
}

}  // namespace

VosResult VOS_CALL CVosDaxTargaCodec_IVosWriter::SetOptions(IVosDict* options) noexcept {
    if (options == nullptr) return kVosErr_BadParam;
    // Both entries are read before any option changes, so a failure changes nothing.
    int32_t depth = 0;
    VOS_RETURN_IF_FAILED(options->Get(kVosDictType_Long, &depth,
                                      static_cast<int32_t>(sizeof(depth)), kOptionKey_Depth));
    int32_t compression = 0;
    VOS_RETURN_IF_FAILED(options->Get(kVosDictType_Long, &compression,
                                      static_cast<int32_t>(sizeof(compression)),
                                      kOptionKey_Compression));
    CVosDaxTargaCodec* codec = outer;
    if (IsExportDepth(depth)) {
        codec->bitsPerPixel = depth;
        codec->depthAutomatic = 0;
    } else {
        codec->depthAutomatic = 1;  // any other value asks for the depth to be chosen again
    }
    codec->compression = (compression == 0 || compression == 1) ? compression : 0;
    return kVosResult_Ok;
}

VosResult VOS_CALL CVosDaxTargaCodec_IVosWriter::GetOptions(IVosDict** out) noexcept {
    return PutOptionsIntoNewDict(outer, out, outer->bitsPerPixel, outer->compression);
}

VosResult VOS_CALL CVosDaxTargaCodec_IVosWriter::GetDefaultOptions(IVosDict** out) noexcept {
    return PutOptionsIntoNewDict(outer, out, kDefaultExportDepth, kDefaultExportCompression);
}
