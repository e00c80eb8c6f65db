// Placeholder slots until the writer is built; every slot refuses.
#include "export/receptor.h"
#include "export/writer.h"

// Nothing is written through the count pointer, so a caller must check the result before reading
// it.
VosResult VOS_CALL CVosDaxTargaCodec_IVosWriter::CountReceptors(int32_t*) noexcept {
    return kVosErr_BadParam;
}
VosResult VOS_CALL CVosDaxTargaCodec_IVosWriter::GetReceptorID(int32_t, VosGUID*) noexcept {
    return kVosErr_BadParam;
}
// The source pointer is dropped: it is neither stored in the instance nor given a reference.
VosResult VOS_CALL CVosDaxTargaCodec_IVosWriter::SetExportSource(IVosReader*) noexcept {
    return kVosErr_BadParam;
}
VosResult VOS_CALL CVosDaxTargaCodec_IVosWriter::SetOptions(IVosDict*) noexcept {
    return kVosErr_BadParam;
}
VosResult VOS_CALL CVosDaxTargaCodec_IVosWriter::GetOptions(IVosDict**) noexcept {
    return kVosErr_BadParam;
}
VosResult VOS_CALL CVosDaxTargaCodec_IVosWriter::GetDefaultOptions(IVosDict**) noexcept {
    return kVosErr_BadParam;
}
// Answers as a cancelled dialog, not as a bad parameter; no window opens and the caller's
// dictionary pointer stays as it was.
VosResult VOS_CALL CVosDaxTargaCodec_IVosWriter::EditOptions(VosWindow, IVosDict**) noexcept {
    return kVosErr_Cancelled;
}
VosResult VOS_CALL CVosDaxTargaCodec_IVosWriter::GetNullValue(int32_t*) noexcept {
    return kVosErr_BadParam;
}
// Returns before looking at the spec, so a file it names is neither deleted nor emptied.
VosResult VOS_CALL CVosDaxTargaCodec_IVosWriter::WriteToFile(const StreamSpec*) noexcept {
    return kVosErr_BadParam;
}
VosResult VOS_CALL CVosDaxTargaCodec_IVosWriter::WriteToStream(IVosStream*) noexcept {
    return kVosErr_BadParam;
}

VosResult VOS_CALL CVosDaxTargaCodec_IVosReceptorPixels::Reserved3(int32_t) noexcept {
    return 0;
}
VosResult VOS_CALL CVosDaxTargaCodec_IVosReceptorPixels::Reserved4(int32_t) noexcept {
    return 0;
}
// Neither list is reordered and exportStage does not advance.
VosResult VOS_CALL CVosDaxTargaCodec_IVosReceptorPixels::ChooseFormat(
    int32_t, int32_t*, int32_t, int32_t*, int32_t, int32_t, int32_t*) noexcept {
    return kVosErr_BadParam;
}
VosResult VOS_CALL CVosDaxTargaCodec_IVosReceptorPixels::BeginImage(PixelFormat*) noexcept {
    return kVosErr_BadParam;
}
VosResult VOS_CALL CVosDaxTargaCodec_IVosReceptorPixels::PutRow(int32_t,
                                                                const void*,
                                                                int32_t) noexcept {
    return kVosErr_BadParam;
}
// Unlike BeginImage and PutRow this returns 0 without checking any row count, so the result does
// not show that an image was written.
VosResult VOS_CALL CVosDaxTargaCodec_IVosReceptorPixels::EndImage() noexcept {
    return 0;
}

// No bytes reach the stream; the failure code makes BeginImage return before it opens the image
// for rows.
VosResult CTargaFile::WriteHeader() {
    return kVosErr_BadParam;
}
VosResult CTargaFile::WriteColorMap() {
    return kVosErr_BadParam;
}
// Neither the row number nor the pixels are read, so even a null pointer gets this same result.
VosResult CTargaFile::WriteRow(int32_t, const void*, const PixelFormat&) {
    return kVosErr_BadParam;
}
