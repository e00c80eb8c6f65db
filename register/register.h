// The registration interface object: writes the codec's three registry entries.
#pragma once

#include "frame/interface_object.h"

class CVosDaxTargaCodec_IVosRegister final
    : public CInterfaceObject<CVosDaxTargaCodec_IVosRegister, IVosRegister> {
public:
    using CInterfaceObject::CInterfaceObject;

    VosResult VOS_CALL Register(IVosRegistryCache* cache, IVosDict* moduleDict) noexcept override;
};
