// The reader's small slots: its one receptor kind, the import source and the option
// operations, which answer with an empty result because the reader has no options.
#include "import/reader.h"

VosResult VOS_CALL CVosDaxTargaCodec_IVosReader::CountReceptors(int32_t* count) noexcept {
    if (count != nullptr) *count = 1;
    return kVosResult_Ok;
}

VosResult VOS_CALL CVosDaxTargaCodec_IVosReader::GetReceptorID(int32_t index,
                                                               VosGUID* out) noexcept {
    if (index != 0 || out == nullptr) return kVosErr_BadParam;
    *out = IID_IVosReceptorPixels;
    return kVosResult_Ok;
}

VosResult VOS_CALL CVosDaxTargaCodec_IVosReader::SetImportSource(void* source) noexcept {
    outer->importSource = source;  // borrowed: the host keeps it alive
    return kVosResult_Ok;
}

VosResult VOS_CALL CVosDaxTargaCodec_IVosReader::SetOptions(void*) noexcept {
    return kVosResult_Ok;
}

VosResult VOS_CALL CVosDaxTargaCodec_IVosReader::GetOptions(void** out) noexcept {
    if (out != nullptr) *out = nullptr;
    return kVosResult_Ok;
}

VosResult VOS_CALL CVosDaxTargaCodec_IVosReader::GetDefaultOptions(void** out) noexcept {
    if (out != nullptr) *out = nullptr;
    return kVosResult_Ok;
}

VosResult VOS_CALL CVosDaxTargaCodec_IVosReader::EditOptions(int32_t, void** options) noexcept {
    if (options != nullptr) *options = nullptr;
    return kVosResult_Ok;
}

VosResult VOS_CALL CVosDaxTargaCodec_IVosReader::GetNullValue(int32_t* out) noexcept {
    if (out != nullptr) *out = 0;
    return kVosResult_Ok;
}

VosResult VOS_CALL CVosDaxTargaCodec_IVosReader::Reserved12(int32_t, int32_t, int32_t) noexcept {
    return kVosResult_Ok;
}

VosResult VOS_CALL CVosDaxTargaCodec_IVosReader::Reserved13(int32_t) noexcept {
    return kVosResult_Ok;
}
