// The agent interface object: a marker with no operations beyond the three of IVosUnknown.
// The description of the format lives in the agent's registry entry.
#pragma once

#include "frame/interface_object.h"

class CVosDaxTargaCodec_IVosAgent final
    : public CInterfaceObject<CVosDaxTargaCodec_IVosAgent, IVosAgent> {
public:
    using CInterfaceObject::CInterfaceObject;
};
