// Codec instances as the host makes and unmakes them.
#include "refhost/instance.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "refhost/callback.h"
#include "refhost/trace.h"

namespace refhost {
namespace {

// Host words 1, 4 and 5: word 1 leads back to the Instance; 4 and 5 carry patterns the
// module must leave as they are.
const uintptr_t kHostWord4 = static_cast<uintptr_t>(0x4A4A4A4A4A4A4A4Aull);
const uintptr_t kHostWord5 = static_cast<uintptr_t>(0x5B5B5B5B5B5B5B5Bull);

// The instance's own IVosUnknown: no data members, so placed at the start of the record
// its table pointer is header word 0. It finds its Instance through header word 1.
struct RecordUnknown final : IVosUnknown {
    Instance* Owner() {
        return static_cast<Instance*>(reinterpret_cast<VosInstanceHeader*>(this)->hostWord1);
    }
    VosResult VOS_CALL QueryInterface(const VosGUID* iid, void** out) override {
        return Owner()->OnQueryInterface(iid, out);
    }
    uint32_t VOS_CALL AddRef() override { return Owner()->OnAddRef(); }
    uint32_t VOS_CALL Release() override { return Owner()->OnRelease(); }
};
static_assert(sizeof(RecordUnknown) == sizeof(void*), "only the table pointer");

}  // namespace

Instance::Instance(const Plugin& from, Callback& callbackIn, IVosAllocator& allocatorIn)
    : plugin(from), callback(callbackIn), allocator(allocatorIn) {}

std::unique_ptr<Instance> Instance::Create(const Plugin& plugin,
                                           Callback& callback,
                                           IVosAllocator& allocator,
                                           VosResult* result) {
    std::unique_ptr<Instance> instance(new Instance(plugin, callback, allocator));
    VosResult r = plugin.Form(nullptr, &instance->form);
    if (r == kVosResult_Ok && (instance->form.instanceSize < sizeof(VosInstanceHeader) ||
                               !instance->form.create || !instance->form.destroy)) {
        r = kVosErr_BadParam;  // a class form no host can use
    }
    if (r != kVosResult_Ok) {
        if (result) *result = r;
        return nullptr;
    }
    // The host does not clear the record; 0xCD makes any field the module forgets show.
    void* record = std::malloc(instance->form.instanceSize);
    if (!record) {
        if (result) *result = kVosErr_OutOfMem;
        return nullptr;
    }
    std::memset(record, 0xCD, instance->form.instanceSize);
    new (record) RecordUnknown();
    VosInstanceHeader* header = static_cast<VosInstanceHeader*>(record);
    header->hostWord1 = instance.get();
    header->callback = &callback;
    header->allocator = &allocator;
    header->hostWord4 = reinterpret_cast<void*>(kHostWord4);
    header->hostWord5 = reinterpret_cast<void*>(kHostWord5);
    instance->header = *header;
    instance->record = record;
    r = instance->form.create(record);
    if (result) *result = r;
    if (r != kVosResult_Ok) {
        std::free(record);
        instance->record = nullptr;
        return nullptr;
    }
    return instance;
}

Instance::~Instance() {
    Destroy();
}

void Instance::Destroy() {
    if (!record) return;
    refCountAtDestroy = refs.Count();
    destroyResult = form.destroy(record);
    if (beforeFree) beforeFree(record);
    std::memset(record, 0xDD, form.instanceSize);
    std::free(record);
    record = nullptr;
}

VosResult Instance::GetInterface(const VosGUID& iid, void** out, const VosGUID* clsid) const {
    return plugin.GetInterface(record, clsid, &iid, out);
}

bool Instance::HeaderIntact() const {
    if (!record) return true;
    return std::memcmp(record, &header, sizeof(header)) == 0;
}

VosResult Instance::OnQueryInterface(const VosGUID* iid, void** out) {
    QueryCall call{iid ? *iid : kVosNullID, out, kVosResult_Ok};
    const int callIndex = static_cast<int>(queryCalls.size()) + 1;
    if (trace) trace->Add("instance.QueryInterface");
    void* left = nullptr;
    if (queryFaults.Hit(callIndex, &call.result, &left)) {
        if (out) *out = left;
    } else if (!iid || !out) {
        call.result = kVosErr_BadParam;
    } else {
        call.result = plugin.GetInterface(record, nullptr, iid, out);
    }
    queryCalls.push_back(call);
    return call.result;
}

uint32_t Instance::OnAddRef() {
    const uint32_t n = refs.AddRef();
    if (trace) trace->Add("instance.AddRef " + std::to_string(n));
    return n;
}

uint32_t Instance::OnRelease() {
    const uint32_t n = refs.Release();
    if (trace) trace->Add("instance.Release " + std::to_string(n));
    return n;
}

}  // namespace refhost
