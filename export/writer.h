// The writer interface object: export options, the export source, and export of one image
// into a host stream or file.
#pragma once

#include "frame/interface_object.h"

class CVosDaxTargaCodec_IVosWriter final
    : public CInterfaceObject<CVosDaxTargaCodec_IVosWriter, IVosWriter> {
public:
    using CInterfaceObject::CInterfaceObject;

    VosResult VOS_CALL CountReceptors(int32_t* count) noexcept override;
    VosResult VOS_CALL GetReceptorID(int32_t index, VosGUID* out) noexcept override;
    VosResult VOS_CALL SetExportSource(IVosReader* source) noexcept override;
    VosResult VOS_CALL SetOptions(IVosDict* options) noexcept override;
    VosResult VOS_CALL GetOptions(IVosDict** out) noexcept override;
    VosResult VOS_CALL GetDefaultOptions(IVosDict** out) noexcept override;
    VosResult VOS_CALL EditOptions(VosWindow parent, IVosDict** options) noexcept override;
    VosResult VOS_CALL GetNullValue(int32_t* out) noexcept override;
    VosResult VOS_CALL WriteToFile(const StreamSpec* spec) noexcept override;
    VosResult VOS_CALL WriteToStream(IVosStream* stream) noexcept override;
};

// Hands the codec's receptor to the export source, which pushes one image into `stream`.
// Called with the export marked as under way.
VosResult ExportIntoStream(CVosDaxTargaCodec* codec, IVosStream* stream);
