// Export into the file or stream a host StreamSpec names. A file target is deleted and
// created again, empty, before the host stream on it is opened, so the Targa data never
// shares the file with what was there before.
#include <cstdio>

#include "export/writer.h"
#include "frame/codec_instance.h"

namespace {

constexpr int32_t kPathBytes = 260;
constexpr int32_t kOpenFlags = 2;

// Deletes the file and creates it again, empty; failures are not looked at (a missing
// file cannot be deleted, and the host stream reports what really cannot be written).
void RecreateEmpty(const char* path) {
    std::remove(path);
    std::FILE* file = std::fopen(path, "w");
    if (file != nullptr) std::fclose(file);
}

}  // namespace

VosResult VOS_CALL CVosDaxTargaCodec_IVosWriter::WriteToFile(const StreamSpec* spec) noexcept {
    if (spec == nullptr) return kVosErr_BadParam;
    CVosDaxTargaCodec* codec = outer;
    // Without an export source nothing could be written, so the user's file is not
    // touched at all: no services, no path, no re-creation.
    if (codec->exportSource == nullptr) return kVosErr_OutOfMem;

    VosResult result = kVosResult_Ok;
    void* servicesOut = nullptr;
    IVosStreamServices* services = nullptr;
    IVosStream* stream = nullptr;

    result = codec->header.callback->CreateInstance(&CLSID_CVosDaxServices, &IID_IVosStreamServices,
                                                    &servicesOut);
    if (!VosFailed(result)) {
        services = static_cast<IVosStreamServices*>(servicesOut);
        if (services == nullptr) result = kVosErr_BadParam;
    }
    if (!VosFailed(result) && spec->kind == kStreamSpecKind_File) {
        char path[kPathBytes];
        path[0] = '\0';
        result = services->SpecToPath(spec->ref, kPathBytes, path);
        path[kPathBytes - 1] = '\0';  // a path that fills the buffer still ends inside it
        if (!VosFailed(result)) RecreateEmpty(path);
    }
    if (!VosFailed(result)) {
        result = services->StreamFromSpec(spec, &stream);
        if (VosFailed(result)) stream = nullptr;  // nothing handed over on failure
    }
    if (!VosFailed(result) && stream == nullptr) result = kVosErr_BadParam;
    if (!VosFailed(result)) result = stream->Open(kVosStreamMode_Write, kOpenFlags);
    if (!VosFailed(result)) result = WriteToStream(stream);

    // The stream is finished also when Open failed; their results are not looked at.
    if (stream != nullptr) {
        stream->Flush();
        stream->Close();
        stream->Release();
    }
    if (services != nullptr) services->Release();
    return result;
}
