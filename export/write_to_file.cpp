// Export into the file or stream a host StreamSpec names. A file target is deleted and
// created again, empty, before the host stream on it is opened, so the Targa data never
// shares the file with what was there before.
#include <cstdio>

#include "export/writer.h"
#include "frame/codec_instance.h"
#include "host/holders.h"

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

// Empties the file a StreamSpec names, when it names one.
VosResult EmptyTargetFile(IVosStreamServices* services, const StreamSpec& spec) {
    if (spec.kind != kStreamSpecKind_File) return kVosResult_Ok;
    char path[kPathBytes];
    path[0] = '\0';
    VOS_RETURN_IF_FAILED(services->SpecToPath(spec.ref, kPathBytes, path));
    path[kPathBytes - 1] = '\0';  // a path that fills the buffer still ends inside it
    RecreateEmpty(path);
    return kVosResult_Ok;
}

}  // namespace

VosResult VOS_CALL CVosDaxTargaCodec_IVosWriter::WriteToFile(const StreamSpec* spec) noexcept {
    if (spec == nullptr) return kVosErr_BadParam;
    CVosDaxTargaCodec* codec = outer;
    // Without an export source nothing could be written, so the user's file is not
    // touched at all: no services, no path, no re-creation.
    if (codec->exportSource == nullptr) return kVosErr_OutOfMem;
    // Nor while this instance runs an import or an export: the export would be refused
    // after the file had been emptied.
    if (codec->exportRunning != 0 || codec->importRunning != 0) return kVosErr_BadParam;
    // Marked from the first step, host calls included: while it is set, the instance
    // starts no other import or export.
    const OperationUnderWay underWay(codec->exportRunning);

    // Released in reverse order: the stream before the services.
    HostRef<IVosStreamServices> services;
    VOS_RETURN_IF_FAILED(
        CreateHostService(codec->header.callback, IID_IVosStreamServices, &services));
    VOS_RETURN_IF_FAILED(EmptyTargetFile(services.Get(), *spec));
    HostRef<IVosStream> target;
    VOS_RETURN_IF_FAILED(Created(services->StreamFromSpec(spec, target.Put()), &target));
    VosResult result = target->Open(kVosStreamMode_Write, kOpenFlags);
    if (!VosFailed(result)) result = ExportIntoStream(codec, target.Get());
    // The stream is finished also when Open failed. What the host gets is Open's or the
    // export's result, so Flush's and Close's are not looked at.
    target->Flush();
    target->Close();
    return result;
}
