// The reader interface object: the format probe and import of one image into the host's
// pixel receptor. The reader has no options.
#pragma once

#include "frame/interface_object.h"

// Serves the host's import calls through the codec instance in outer. SetImportSource stores a
// borrowed pointer there and PushImage opens its stream over it, so the source must be set first
// and outlive the import. Probe uses only the StreamSpec it is given.
class CVosDaxTargaCodec_IVosReader final
    : public CInterfaceObject<CVosDaxTargaCodec_IVosReader, IVosReader> {
public:
    using CInterfaceObject::CInterfaceObject;

    VosResult VOS_CALL CountReceptors(int32_t* count) noexcept override;
    VosResult VOS_CALL GetReceptorID(int32_t index, VosGUID* out) noexcept override;
    VosResult VOS_CALL SetImportSource(void* source) noexcept override;
    VosResult VOS_CALL SetOptions(void* options) noexcept override;
    VosResult VOS_CALL GetOptions(void** out) noexcept override;
    VosResult VOS_CALL GetDefaultOptions(void** out) noexcept override;
    VosResult VOS_CALL EditOptions(int32_t unused, void** options) noexcept override;
    // kVosResult_False answers a short or unaccepted header; other non-zero results are errors.
    VosResult VOS_CALL Probe(const StreamSpec* spec, int32_t unused) noexcept override;
    VosResult VOS_CALL GetNullValue(int32_t* out) noexcept override;
    VosResult VOS_CALL Reserved12(int32_t a, int32_t b, int32_t c) noexcept override;
    VosResult VOS_CALL Reserved13(int32_t a) noexcept override;
    // Returns kVosErr_BadParam while the instance is already importing or exporting.
    VosResult VOS_CALL PushImage(IVosReceptorPixels* receptor,
                                 const VosGUID* receptorIID) noexcept override;
};
