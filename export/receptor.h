// The export receptor: the pixel receptor the codec offers the host's export source. It
// agrees a pixel layout, takes the image row by row and writes the Targa data.
#pragma once

#include "frame/interface_object.h"

class CVosDaxTargaCodec_IVosReceptorPixels final
    : public CInterfaceObject<CVosDaxTargaCodec_IVosReceptorPixels, IVosReceptorPixels> {
public:
    using CInterfaceObject::CInterfaceObject;

    VosResult VOS_CALL Reserved3(int32_t value) noexcept override;
    VosResult VOS_CALL Reserved4(int32_t value) noexcept override;
    VosResult VOS_CALL ChooseFormat(int32_t kindCount,
                                    int32_t* kinds,
                                    int32_t unusedA,
                                    int32_t* size,
                                    int32_t unusedB,
                                    int32_t orderCount,
                                    int32_t* orders) noexcept override;
    VosResult VOS_CALL BeginImage(PixelFormat* format) noexcept override;
    VosResult VOS_CALL PutRow(int32_t row, const void* pixels, int32_t bytes) noexcept override;
    VosResult VOS_CALL EndImage() noexcept override;
};
