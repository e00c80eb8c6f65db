// Scalar types, calling convention, result codes and identifiers of the host's plug-in
// architecture. Everything here is part of the binary contract with the host: sizes and
// values are fixed, and both the plug-in and any host built against it use this header.
#pragma once

#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define VOS_CALL __stdcall
#else
#define VOS_CALL
#endif

#if defined(_WIN32)
struct HINSTANCE__;
struct HWND__;
typedef HINSTANCE__* VosModule;  // the module instance handle (HINSTANCE)
typedef HWND__* VosWindow;       // a window handle (HWND)
#else
typedef void* VosModule;  // opaque on platforms without Windows handles
typedef void* VosWindow;
#endif

typedef int32_t VosResult;

inline constexpr VosResult kVosResult_Ok = 0;
inline constexpr VosResult kVosResult_False = 1;
inline constexpr VosResult kVosErr_BadParam = static_cast<VosResult>(0x80040001u);
inline constexpr VosResult kVosErr_OutOfMem = static_cast<VosResult>(0x80040002u);
inline constexpr VosResult kVosErr_InUse = static_cast<VosResult>(0x80040003u);
inline constexpr VosResult kVosErr_NoInterface = static_cast<VosResult>(0x80040004u);
inline constexpr VosResult kVosErr_NotFound = static_cast<VosResult>(0x80040005u);
inline constexpr VosResult kVosErr_EndOfStream = static_cast<VosResult>(0x80040054u);
inline constexpr VosResult kVosErr_Cancelled = static_cast<VosResult>(0x80045208u);

// Most steps stop at any non-zero result; kVosResult_False from a probe is an answer, and
// callers that expect it test for it before using this.
inline constexpr bool VosFailed(VosResult r) {
    return r != 0;
}

#define VOS_RETURN_IF_FAILED(expr)                    \
    do {                                              \
        const VosResult vosResult_ = (expr);          \
        if (VosFailed(vosResult_)) return vosResult_; \
    } while (0)

// Dictionary value types.
inline constexpr int32_t kVosDictType_Long = 3;     // 4 bytes, signed
inline constexpr int32_t kVosDictType_Bool = 6;     // 1 byte
inline constexpr int32_t kVosDictType_Guid = 8;     // 16 bytes
inline constexpr int32_t kVosDictType_CString = 9;  // zero-terminated, passed with size 0

// 16-byte identifier in the standard GUID layout, compared byte for byte.
struct VosGUID {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(VosGUID) == 16, "VosGUID is 16 bytes");

// The module's class and its five interfaces.
inline constexpr VosGUID CLSID_CVosDaxTargaCodec = {
    0x4AE4FFFF, 0x703F, 0x11CF, {0xA1, 0xBA, 0x00, 0xAA, 0x00, 0x60, 0xCA, 0xA5}};
inline constexpr VosGUID IID_IVosAgent = {
    0x0FA45856, 0x33C1, 0x11CF, {0xB9, 0x6E, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3}};
inline constexpr VosGUID IID_IVosWriter = {
    0xB8B0D2C4, 0x7356, 0x11CF, {0x89, 0x5C, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3}};
inline constexpr VosGUID IID_IVosReceptorPixels = {
    0xBCC00E6A, 0xB303, 0x11CF, {0x94, 0x32, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3}};
inline constexpr VosGUID IID_IVosReader = {
    0x573C95EA, 0x8C6B, 0x11CF, {0x8B, 0x95, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3}};
inline constexpr VosGUID IID_IVosRegister = {
    0xAC3E7803, 0x0002, 0x8FE5, {0x00, 0x00, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3}};

// Stands in the interface position of the class's own record in the class-info table
// (the identifier COM gives its class-factory interface).
inline constexpr VosGUID kVosClassEntryMarker = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// Ends the class-info table.
inline constexpr VosGUID kVosNullID = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// The host's services class and the three interfaces the plug-in asks it for.
inline constexpr VosGUID CLSID_CVosDaxServices = {
    0xF3C0E046, 0x33C0, 0x11CF, {0xB9, 0x6E, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3}};
inline constexpr VosGUID IID_IVosDictServices = {
    0x45F459C4, 0x4B54, 0x11CF, {0x92, 0x44, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3}};
inline constexpr VosGUID IID_IVosStreamServices = {
    0x2253DDA6, 0xCA88, 0x11CF, {0xAD, 0x29, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3}};
inline constexpr VosGUID IID_IVosFormatServices = {
    0x0DC991D2, 0xCA88, 0x11CF, {0xAD, 0x29, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3}};

// True when all 16 bytes are equal.
inline bool SameID(const VosGUID& a, const VosGUID& b) {
    const uint8_t* pa = reinterpret_cast<const uint8_t*>(&a);
    const uint8_t* pb = reinterpret_cast<const uint8_t*>(&b);
    for (int i = 0; i < 16; ++i) {
        if (pa[i] != pb[i]) return false;
    }
    return true;
}
