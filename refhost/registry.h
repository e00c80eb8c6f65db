// The host registry cache: records every AddRegistryEntry and hands out an entry
// dictionary that the cache keeps (the caller takes no reference).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "host/vos_interfaces.h"
#include "refhost/dict.h"
#include "refhost/faults.h"
#include "refhost/ref_count.h"

namespace refhost {

struct RegistryEntry {
    IVosDict* moduleDict;
    VosGUID clsid;
    VosGUID iid;
    std::unique_ptr<Dict> dict;
};

class RegistryCache final : public IVosRegistryCache {
public:
    RegistryCache() = default;
    RegistryCache(const RegistryCache&) = delete;
    RegistryCache& operator=(const RegistryCache&) = delete;

    VosResult VOS_CALL QueryInterface(const VosGUID* iid, void** out) override;
    uint32_t VOS_CALL AddRef() override { return refs.AddRef(); }
    uint32_t VOS_CALL Release() override { return refs.Release(); }
    VosResult VOS_CALL Reserved3() override { return Reserved(); }
    VosResult VOS_CALL Reserved4() override { return Reserved(); }
    VosResult VOS_CALL Reserved5() override { return Reserved(); }
    VosResult VOS_CALL Reserved6() override { return Reserved(); }
    VosResult VOS_CALL AddRegistryEntry(IVosDict* moduleDict,
                                        const VosGUID* clsid,
                                        const VosGUID* iid,
                                        IVosDict** entry) override;

    // Successful entries, in call order.
    const std::vector<RegistryEntry>& Entries() const { return entries; }
    int AddCalls() const { return addCalls; }
    int ReservedCalls() const { return reservedCalls; }
    uint32_t RefCount() const { return refs.Count(); }
    int OverReleases() const { return refs.OverReleases(); }

    // The nth AddRegistryEntry (from 1; 0 = every one) fails with `code`.
    void FailAddCall(int nth, VosResult code) { addFaults.FailNth(nth, code); }
    void ClearFaults() { addFaults.Clear(); }
    // Called with each new entry dictionary before it is handed out (to plant faults).
    void OnEntryCreated(std::function<void(Dict&, const VosGUID& iid)> hook) {
        onEntryCreated = std::move(hook);
    }

private:
    VosResult Reserved() {
        ++reservedCalls;
        return kVosErr_BadParam;
    }

    RefCounter refs;
    std::vector<RegistryEntry> entries;
    int addCalls = 0;
    int reservedCalls = 0;
    CallFaults addFaults;
    std::function<void(Dict&, const VosGUID&)> onEntryCreated;
};

}  // namespace refhost
