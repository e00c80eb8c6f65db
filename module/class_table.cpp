// The class table (one class, five interfaces) and the entry points that read it. Every
// entry point walks the same const table, so they cannot disagree.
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

constexpr uint32_t kClassVersion = 0x0A0103C0u;
constexpr uint32_t kInterfaceFlags = 1;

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

const InterfaceEntry kInterfaceEntries[] = {
    {&IID_IVosAgent, kInterfaceFlags, CreateAgent},
    {&IID_IVosWriter, kInterfaceFlags, CreateWriter},
    {&IID_IVosReceptorPixels, kInterfaceFlags, CreateReceptorPixels},
    {&IID_IVosReader, kInterfaceFlags, CreateReader},
    {&IID_IVosRegister, kInterfaceFlags, CreateRegister},
};

typedef VosResult (*ClassVisitor)(const VosGUID& classID,
                                  uint32_t version,
                                  uint32_t instanceSize,
                                  VosInstanceFn create,
                                  VosInstanceFn destroy,
                                  void* context);
typedef VosResult (*InterfaceVisitor)(const VosGUID& classID,
                                      uint32_t version,
                                      const VosGUID& interfaceID,
                                      uint32_t interfaceFlags,
                                      VosInterfaceCreateFn create,
                                      void* context);

// Visits the class entry, then the interface entries in table order; a non-zero visitor
// result stops the walk and is returned. A filter other than our class visits nothing.
VosResult WalkClassTable(const VosGUID* filter,
                         ClassVisitor classVisitor,
                         InterfaceVisitor interfaceVisitor,
                         void* context) {
    if (filter != nullptr && !SameID(*filter, CLSID_CVosDaxTargaCodec)) return kVosResult_Ok;
    if (classVisitor != nullptr) {
        VOS_RETURN_IF_FAILED(classVisitor(CLSID_CVosDaxTargaCodec, kClassVersion,
                                          static_cast<uint32_t>(sizeof(CVosDaxTargaCodec)),
                                          InstanceCreate, InstanceDestroy, context));
    }
    if (interfaceVisitor != nullptr) {
        for (const InterfaceEntry& entry : kInterfaceEntries) {
            VOS_RETURN_IF_FAILED(interfaceVisitor(CLSID_CVosDaxTargaCodec, kClassVersion,
                                                  *entry.interfaceID, entry.interfaceFlags,
                                                  entry.create, context));
        }
    }
    return kVosResult_Ok;
}

// --- DllGetClassForm ----------------------------------------------------------------------

struct ClassFormOut {
    uint32_t* instanceSize;
    VosInstanceFn* create;
    VosInstanceFn* destroy;
};

VosResult StoreClassForm(const VosGUID&,
                         uint32_t,
                         uint32_t instanceSize,
                         VosInstanceFn create,
                         VosInstanceFn destroy,
                         void* context) {
    ClassFormOut* out = static_cast<ClassFormOut*>(context);
    *out->instanceSize = instanceSize;
    *out->create = create;
    *out->destroy = destroy;
    return 1;  // stop: the one class was found
}

// --- DllGetInterface ----------------------------------------------------------------------

struct InterfaceLookup {
    const VosGUID* wanted;
    VosInterfaceCreateFn create;
};

VosResult FindInterface(const VosGUID&,
                        uint32_t,
                        const VosGUID& interfaceID,
                        uint32_t,
                        VosInterfaceCreateFn create,
                        void* context) {
    InterfaceLookup* lookup = static_cast<InterfaceLookup*>(context);
    if (!SameID(interfaceID, *lookup->wanted)) return kVosResult_Ok;
    lookup->create = create;
    return 1;
}

// --- DllGetClassInfo ----------------------------------------------------------------------

struct InfoCursor {
    int32_t recordCount;
    ClassInfoRecord* next;  // null in the counting pass
};

void WriteRecord(InfoCursor* cursor,
                 const VosGUID& classID,
                 uint32_t version,
                 const VosGUID& interfaceID,
                 uint32_t interfaceFlags) {
    ++cursor->recordCount;
    if (cursor->next == nullptr) return;
    ClassInfoRecord record;
    std::memset(&record, 0, sizeof(record));
    record.classID = classID;
    record.version = version;
    record.interfaceID = interfaceID;
    record.interfaceFlags = interfaceFlags;
    std::memcpy(cursor->next, &record, sizeof(record));
    ++cursor->next;
}

VosResult InfoFromClass(const VosGUID& classID,
                        uint32_t version,
                        uint32_t,
                        VosInstanceFn,
                        VosInstanceFn,
                        void* context) {
    WriteRecord(static_cast<InfoCursor*>(context), classID, version, kVosClassEntryMarker, 1);
    return kVosResult_Ok;
}

VosResult InfoFromInterface(const VosGUID& classID,
                            uint32_t version,
                            const VosGUID& interfaceID,
                            uint32_t interfaceFlags,
                            VosInterfaceCreateFn,
                            void* context) {
    WriteRecord(static_cast<InfoCursor*>(context), classID, version, interfaceID, interfaceFlags);
    return kVosResult_Ok;
}

}  // namespace

VosResult VOS_CALL FrameGetClassForm(const VosGUID* clsid,
                                     uint32_t* instanceSize,
                                     VosInstanceFn* create,
                                     VosInstanceFn* destroy) noexcept {
    if (instanceSize == nullptr || create == nullptr || destroy == nullptr) return kVosErr_BadParam;
    ClassFormOut out = {instanceSize, create, destroy};
    if (WalkClassTable(clsid, StoreClassForm, nullptr, &out) == 0) return kVosErr_NotFound;
    return kVosResult_Ok;
}

VosResult VOS_CALL FrameGetClassInfo(IVosAllocator* allocator, ClassInfoRecord** table) noexcept {
    if (allocator == nullptr || table == nullptr) return kVosErr_BadParam;
    InfoCursor cursor = {0, nullptr};
    WalkClassTable(nullptr, InfoFromClass, InfoFromInterface, &cursor);
    const uint32_t byteCount = static_cast<uint32_t>(cursor.recordCount + 1) *
                               static_cast<uint32_t>(sizeof(ClassInfoRecord));
    // One attempt, no retry: the caller's allocator is asked directly.
    ClassInfoRecord* block = static_cast<ClassInfoRecord*>(allocator->Alloc(byteCount));
    *table = block;
    if (block == nullptr) return kVosErr_OutOfMem;
    cursor = InfoCursor{0, block};
    WalkClassTable(nullptr, InfoFromClass, InfoFromInterface, &cursor);
    // Terminating record: only its two identifiers carry meaning; the rest is cleared.
    std::memset(cursor.next, 0, sizeof(ClassInfoRecord));
    return kVosResult_Ok;
}

VosResult VOS_CALL FrameGetInterface(void* instance,
                                     const VosGUID* clsid,
                                     const VosGUID* iid,
                                     void** out) noexcept {
    if (iid == nullptr) return kVosErr_NoInterface;
    InterfaceLookup lookup = {iid, nullptr};
    if (WalkClassTable(clsid, nullptr, FindInterface, &lookup) == 0 || lookup.create == nullptr) {
        return kVosErr_NoInterface;
    }
    return lookup.create(instance, out);
}

VosResult VOS_CALL FrameGetClassObject(const VosGUID*, const VosGUID*, void**) noexcept {
    return kVosErr_NotFound;
}

VosResult VOS_CALL FrameCanUnloadNow() noexcept {
    return LiveObjects() == 0 ? kVosResult_Ok : kVosErr_InUse;
}
