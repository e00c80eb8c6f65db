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

class RegistryCache final : public Counted<IVosRegistryCache> {
public:
    VosResult VOS_CALL QueryInterface(const VosGUID* iid, void** out) override;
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

    std::vector<RegistryEntry> entries;
    int addCalls = 0;
    int reservedCalls = 0;
    CallFaults addFaults;
    std::function<void(Dict&, const VosGUID&)> onEntryCreated;
};

}  // namespace refhost
