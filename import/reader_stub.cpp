// Placeholder slots until the reader is built; every slot refuses.
#include "import/reader.h"

// Answers the reader's calls with fixed results and touches neither arguments nor instance. These
// bodies define the same members as reader.cpp, probe.cpp and push_image.cpp, so a program can
// link only one set.
VosResult VOS_CALL CVosDaxTargaCodec_IVosReader::CountReceptors(int32_t*) noexcept {
    return kVosErr_BadParam;
}
VosResult VOS_CALL CVosDaxTargaCodec_IVosReader::GetReceptorID(int32_t, VosGUID*) noexcept {
    return kVosErr_BadParam;
}
VosResult VOS_CALL CVosDaxTargaCodec_IVosReader::SetImportSource(void*) noexcept {
    return kVosErr_BadParam;
}
VosResult VOS_CALL CVosDaxTargaCodec_IVosReader::SetOptions(void*) noexcept {
    return kVosErr_BadParam;
}
// The out slot stays unwritten, so a caller must test the result before reading it.
VosResult VOS_CALL CVosDaxTargaCodec_IVosReader::GetOptions(void**) noexcept {
    return kVosErr_BadParam;
}
VosResult VOS_CALL CVosDaxTargaCodec_IVosReader::GetDefaultOptions(void**) noexcept {
    return kVosErr_BadParam;
}
VosResult VOS_CALL CVosDaxTargaCodec_IVosReader::EditOptions(int32_t, void**) noexcept {
    return kVosErr_BadParam;
}
// An error, not kVosResult_False, so this is no verdict on the stream's format.
VosResult VOS_CALL CVosDaxTargaCodec_IVosReader::Probe(const StreamSpec*, int32_t) noexcept {
    return kVosErr_BadParam;
}
VosResult VOS_CALL CVosDaxTargaCodec_IVosReader::GetNullValue(int32_t*) noexcept {
    return kVosErr_BadParam;
}
// Unlike the slots above, this one and Reserved13 report success, 0 being kVosResult_Ok.
VosResult VOS_CALL CVosDaxTargaCodec_IVosReader::Reserved12(int32_t, int32_t, int32_t) noexcept {
    return 0;
}
VosResult VOS_CALL CVosDaxTargaCodec_IVosReader::Reserved13(int32_t) noexcept {
    return 0;
}
VosResult VOS_CALL CVosDaxTargaCodec_IVosReader::PushImage(IVosReceptorPixels*,
                                                           const VosGUID*) noexcept {
    return kVosErr_BadParam;
}

// Fails before any header field is set, so dimensions must not be read afterwards.
VosResult CTargaFile::ReadHeader() {
    return kVosErr_BadParam;
}
VosResult CTargaFile::ReadRow(int32_t, uint8_t*, const PixelFormat&) {
    return kVosErr_BadParam;
}
