// A codec instance as the host makes one: the record is allocated (uncleared, filled
// with 0xCD), its header filled, the plug-in's create function called. The record's first
// word is the table of the instance's own IVosUnknown, implemented here: QueryInterface
// hands out the module's interface objects through DllGetInterface, references are
// counted, and every call is recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/holders.h"
#include "host/vos_interfaces.h"
#include "refhost/faults.h"
#include "refhost/plugin.h"
#include "refhost/ref_count.h"

namespace refhost {

class Callback;
class Trace;

class Instance {
public:
    // Null (with *result) when the class form cannot be had or the create function
    // fails; the record is then freed without calling destroy.
    static std::unique_ptr<Instance> Create(const Plugin& plugin,
                                            Callback& callback,
                                            IVosAllocator& allocator,
                                            VosResult* result = nullptr);
    ~Instance();  // Destroy()
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // Calls the destroy function and frees the record; later calls do nothing.
    void Destroy();
    bool Destroyed() const { return record == nullptr; }

    void* Record() const { return record; }
    uint32_t InstanceSize() const { return form.instanceSize; }
    IVosUnknown* Unknown() const { return reinterpret_cast<IVosUnknown*>(record); }
    const Plugin& Module() const { return plugin; }
    Callback& HostCallback() const { return callback; }
    IVosAllocator& HostAllocator() const { return allocator; }

    // DllGetInterface on this record (null class: the module's one class).
    VosResult GetInterface(const VosGUID& iid, void** out, const VosGUID* clsid = nullptr) const;
    template <class T>
    HostRef<T> Get(const VosGUID& iid, VosResult* result = nullptr) const {
        HostRef<T> ptr;
        const VosResult r = GetInterface(iid, ptr.PutVoid());
        if (result) *result = r;
        return ptr;
    }

    // --- what happened ------------------------------------------------------------
    uint32_t RefCount() const { return refs.Count(); }
    int AddRefCalls() const { return refs.AddRefCalls(); }
    int ReleaseCalls() const { return refs.ReleaseCalls(); }
    int OverReleases() const { return refs.OverReleases(); }
    uint32_t RefCountAtDestroy() const { return refCountAtDestroy; }
    VosResult DestroyResult() const { return destroyResult; }
    struct QueryCall {
        VosGUID iid;  // kVosNullID when the pointer was null
        void** out;
        VosResult result;
    };
    const std::vector<QueryCall>& QueryCalls() const { return queryCalls; }
    // True while the header words the module must leave alone (0, 1, 2, 3, 4, 5) still
    // hold what the host wrote.
    bool HeaderIntact() const;

    // --- faults -------------------------------------------------------------------
    // The nth QueryInterface (from 1; 0 = every one) fails with `code`, leaving
    // `leftInOut` (null by default) in its out slot.
    void FailQueryInterface(VosResult code, int nth = 0, void* leftInOut = nullptr) {
        queryFaults.FailNth(nth, code, leftInOut);
    }
    void ClearFaults() { queryFaults.Clear(); }

    // Appends "instance.AddRef <n>", "instance.Release <n>", "instance.QueryInterface"
    // to `to`.
    void SetTrace(Trace* to) { trace = to; }
    // Called after the destroy function, before the record is freed: the record as the
    // module left it.
    void OnBeforeFree(std::function<void(void* record)> hook) { beforeFree = std::move(hook); }

    // Used by the record's IVosUnknown.
    VosResult OnQueryInterface(const VosGUID* iid, void** out);
    uint32_t OnAddRef();
    uint32_t OnRelease();

private:
    Instance(const Plugin& from, Callback& callbackIn, IVosAllocator& allocatorIn);

    const Plugin& plugin;
    Callback& callback;
    IVosAllocator& allocator;
    ClassForm form;
    void* record = nullptr;
    VosInstanceHeader header{};  // what the host wrote, for HeaderIntact
    RefCounter refs;
    uint32_t refCountAtDestroy = 0;
    VosResult destroyResult = kVosResult_Ok;
    std::vector<QueryCall> queryCalls;
    CallFaults queryFaults;
    Trace* trace = nullptr;
    std::function<void(void*)> beforeFree;
};

}  // namespace refhost
