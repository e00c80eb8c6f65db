// The class table (one class, five interfaces) and the entry points that read it. Every
// entry point looks the class and its interfaces up in the same const table, so they
// cannot disagree.
#include <cstring>

#include "export/receptor.h"
#include "export/writer.h"
#include "frame/codec_instance.h"
#include "frame/interface_object.h"
#include "frame/module_state.h"
#include "import/reader.h"
#include "module/entry_points.h"
#include "register/agent.h"
#include "register/register.h"

namespace {

// Two const tables, one for the class and one for its interfaces, answer the module's queries.
// ModuleGetClassForm hands out the record size with the set-up and teardown functions,
// ModuleGetClassInfo renders the tables as an array closed by a zeroed record, and
// ModuleGetInterface finds an entry and calls its create function. Nothing here writes to the
// tables; the one changing value consulted is the live-object count behind ModuleCanUnloadNow.
constexpr uint32_t kClassVersion = 0x0A0103C0u;
constexpr uint32_t kInterfaceFlags = 1;

// Each of these wrappers fixes the template argument, giving the table a plain function with the
// VosInterfaceCreateFn signature.
VosResult VOS_CALL CreateAgent(void* instance, void** out) {
    return CreateInterfaceObject<CVosDaxTargaCodec_IVosAgent>(instance, out);
}
VosResult VOS_CALL CreateWriter(void* instance, void** out) {
    return CreateInterfaceObject<CVosDaxTargaCodec_IVosWriter>(instance, out);
}
VosResult VOS_CALL CreateReceptorPixels(void* instance, void** out) {
    return CreateInterfaceObject<CVosDaxTargaCodec_IVosReceptorPixels>(instance, out);
}
VosResult VOS_CALL CreateReader(void* instance, void** out) {
    return CreateInterfaceObject<CVosDaxTargaCodec_IVosReader>(instance, out);
}
VosResult VOS_CALL CreateRegister(void* instance, void** out) {
    return CreateInterfaceObject<CVosDaxTargaCodec_IVosRegister>(instance, out);
}

struct InterfaceEntry {
    const VosGUID* interfaceID;
    uint32_t interfaceFlags;
    VosInterfaceCreateFn create;
};

// The order here is the order of the interface records in WriteClassInfo. A new row needs no other
// change in this file, because the record count and both loops follow the array.
const InterfaceEntry kInterfaceEntries[] = {
    {&IID_IVosAgent, kInterfaceFlags, CreateAgent},
    {&IID_IVosWriter, kInterfaceFlags, CreateWriter},
    {&IID_IVosReceptorPixels, kInterfaceFlags, CreateReceptorPixels},
    {&IID_IVosReader, kInterfaceFlags, CreateReader},
    {&IID_IVosRegister, kInterfaceFlags, CreateRegister},
};

struct ClassEntry {
    const VosGUID* classID;
    uint32_t version;
    uint32_t instanceSize;
    VosInstanceFn create;
    VosInstanceFn destroy;
};

// The size is that of the whole codec record, which InstanceCreate fills in place through the
// pointer it is given.
const ClassEntry kCodecClass = {&CLSID_CVosDaxTargaCodec, kClassVersion,
                                static_cast<uint32_t>(sizeof(CVosDaxTargaCodec)), InstanceCreate,
                                InstanceDestroy};

// The class a caller's filter names: null names every class, so our one class.
const ClassEntry* FindClass(const VosGUID* filter) {
    if (filter != nullptr && !SameID(*filter, *kCodecClass.classID)) return nullptr;
    return &kCodecClass;
}

// Returns a pointer into the static table, so the caller has nothing to free; null means the
// interface is not offered.
const InterfaceEntry* FindInterface(const VosGUID& interfaceID) {
    for (const InterfaceEntry& entry : kInterfaceEntries) {
        if (SameID(*entry.interfaceID, interfaceID)) return &entry;
    }
    return nullptr;
}

ClassInfoRecord MakeRecord(const ClassEntry& entry,
                           const VosGUID& interfaceID,
                           uint32_t interfaceFlags) {
    ClassInfoRecord record;
    // Clears padding and any field not assigned below, since the record is later copied out byte
    // for byte.
    std::memset(&record, 0, sizeof(record));
    record.classID = *entry.classID;
    record.version = entry.version;
    record.interfaceID = interfaceID;
    record.interfaceFlags = interfaceFlags;
    return record;
}

// The class record, then one record per interface in table order.
constexpr int32_t kInfoRecordCount =
    1 + static_cast<int32_t>(sizeof(kInterfaceEntries) / sizeof(kInterfaceEntries[0]));

// `out` must have room for kInfoRecordCount + 1 records. With five interfaces that is 1 + 5 + 1 =
// 7: six copies advance `out`, and the final memset clears the seventh.
void WriteClassInfo(ClassInfoRecord* out) {
    // The marker takes the place of an interface identifier, which sets the class record apart
    // from the interface records after it.
    const ClassInfoRecord classRecord = MakeRecord(kCodecClass, kVosClassEntryMarker, 1);
    std::memcpy(out++, &classRecord, sizeof(classRecord));
    for (const InterfaceEntry& entry : kInterfaceEntries) {
        const ClassInfoRecord record =
            MakeRecord(kCodecClass, *entry.interfaceID, entry.interfaceFlags);
        std::memcpy(out++, &record, sizeof(record));
    }
    // Terminating record: only its two identifiers carry meaning; the rest is cleared.
    std::memset(out, 0, sizeof(ClassInfoRecord));
}

}  // namespace

VosResult VOS_CALL ModuleGetClassForm(const VosGUID* clsid,
                                      uint32_t* instanceSize,
                                      VosInstanceFn* create,
                                      VosInstanceFn* destroy) noexcept {
    // Checked before anything is stored, so on either failure the caller's three outputs keep
    // their old values.
    if (instanceSize == nullptr || create == nullptr || destroy == nullptr) return kVosErr_BadParam;
    const ClassEntry* entry = FindClass(clsid);
    if (entry == nullptr) return kVosErr_NotFound;
    *instanceSize = entry->instanceSize;
    *create = entry->create;
    *destroy = entry->destroy;
    return kVosResult_Ok;
}

VosResult VOS_CALL ModuleGetClassInfo(IVosAllocator* allocator, ClassInfoRecord** table) noexcept {
    if (allocator == nullptr || table == nullptr) return kVosErr_BadParam;
    // The extra record is the terminator, which kInfoRecordCount leaves out.
    const uint32_t byteCount = static_cast<uint32_t>(kInfoRecordCount + 1) *
                               static_cast<uint32_t>(sizeof(ClassInfoRecord));
    // One attempt, no retry: the caller's allocator is asked directly.
    ClassInfoRecord* block = static_cast<ClassInfoRecord*>(allocator->Alloc(byteCount));
    *table = block;
    // By now *table is already null, so a caller sees no stale pointer. On success the block is
    // the caller's; the module keeps no reference to it.
    if (block == nullptr) return kVosErr_OutOfMem;
    WriteClassInfo(block);
    return kVosResult_Ok;
}

VosResult VOS_CALL ModuleGetInterface(void* instance,
                                      const VosGUID* clsid,
                                      const VosGUID* iid,
                                      void** out) noexcept {
    // A null clsid passes, as FindClass takes it for the one class, but a null iid is refused. An
    // unknown class gives kVosErr_NoInterface here, whereas ModuleGetClassForm answers
    // kVosErr_NotFound.
    if (iid == nullptr || FindClass(clsid) == nullptr) return kVosErr_NoInterface;
    const InterfaceEntry* entry = FindInterface(*iid);
    if (entry == nullptr) return kVosErr_NoInterface;
    return entry->create(instance, out);
}

VosResult VOS_CALL ModuleGetClassObject(const VosGUID*, const VosGUID*, void**) noexcept {
    return kVosErr_NotFound;
}

VosResult VOS_CALL ModuleCanUnloadNow() noexcept {
    // A single live object is enough to refuse the unload.
    return LiveObjects() == 0 ? kVosResult_Ok : kVosErr_InUse;
}
