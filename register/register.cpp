// The codec's registry entries (agent, writer, reader) as one table of steps, written in
// order; the first failing host call ends the registration with its code.
#include "register/register.h"

namespace {

enum StepKind { kStep_AddEntry, kStep_PutString, kStep_PutGuid, kStep_PutBool };

struct RegistryStep {
    StepKind kind;
    const VosGUID* interfaceID;  // kStep_AddEntry: the entry's interface
    const char* key;
    const char* text;  // kStep_PutString
    uint8_t flag;      // kStep_PutBool
};

// "Format" is the same host format name that import turns into a format identifier.
const RegistryStep kRegistrySteps[] = {
    {kStep_AddEntry, &IID_IVosAgent, nullptr, nullptr, 0},
    {kStep_PutString, nullptr, "Name", "Targa", 0},
    {kStep_PutString, nullptr, "FileExts", "*.tga", 0},
    {kStep_PutString, nullptr, "FileTypes", "TPIC", 0},
    {kStep_PutString, nullptr, "MimeType", "image/tga", 0},
    {kStep_PutString, nullptr, "MacScrapTypes", "TPIC", 0},
    {kStep_PutString, nullptr, "Format", "kVosCfFormat_TGA", 0},
    {kStep_AddEntry, &IID_IVosWriter, nullptr, nullptr, 0},
    {kStep_PutGuid, nullptr, "ProvidedReceptors", nullptr, 0},
    {kStep_PutBool, nullptr, "HasUI", nullptr, 1},
    {kStep_AddEntry, &IID_IVosReader, nullptr, nullptr, 0},
    {kStep_PutGuid, nullptr, "UnderstoodReceptors", nullptr, 0},
    {kStep_PutBool, nullptr, "HasUI", nullptr, 0},
};

VosResult RunStep(const RegistryStep& step,
                  IVosRegistryCache* cache,
                  IVosDict* moduleDict,
                  IVosDict** entry) {
    switch (step.kind) {
        case kStep_AddEntry:
            *entry = nullptr;
            return cache->AddRegistryEntry(moduleDict, &CLSID_CVosDaxTargaCodec, step.interfaceID,
                                           entry);
        case kStep_PutString:
            return (*entry)->Put(kVosDictType_CString, step.text, 0, step.key);
        case kStep_PutGuid:
            return (*entry)->Put(kVosDictType_Guid, &IID_IVosReceptorPixels,
                                 static_cast<int32_t>(sizeof(VosGUID)), step.key);
        case kStep_PutBool:
            return (*entry)->Put(kVosDictType_Bool, &step.flag, 1, step.key);
    }
    return kVosErr_BadParam;
}

}  // namespace

VosResult VOS_CALL CVosDaxTargaCodec_IVosRegister::Register(IVosRegistryCache* cache,
                                                            IVosDict* moduleDict) noexcept {
    if (cache == nullptr) return kVosErr_BadParam;
    IVosDict* entry = nullptr;  // belongs to the cache: never released here
    for (const RegistryStep& step : kRegistrySteps) {
        VOS_RETURN_IF_FAILED(RunStep(step, cache, moduleDict, &entry));
        // A cache that reports success without an entry cannot take the values.
        if (entry == nullptr) return kVosErr_BadParam;
    }
    return kVosResult_Ok;
}
