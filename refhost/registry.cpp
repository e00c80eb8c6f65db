// The host registry cache.
#include "refhost/registry.h"

namespace refhost {

// Refuses every interface query and turns each valid registration into a stored entry.
// AddRegistryEntry counts the call, checks its arguments and lets a planted fault answer before it
// stores anything or runs the hook.
VosResult VOS_CALL RegistryCache::QueryInterface(const VosGUID* /*iid*/, void** out) {
    if (out) *out = nullptr;
    return kVosErr_NoInterface;
}

VosResult VOS_CALL RegistryCache::AddRegistryEntry(IVosDict* moduleDict,
                                                   const VosGUID* clsid,
                                                   const VosGUID* iid,
                                                   IVosDict** entry) {
    const int callIndex = ++addCalls;
    if (!entry) return kVosErr_BadParam;
    *entry = nullptr;
    if (!clsid || !iid) return kVosErr_BadParam;
    VosResult code = kVosResult_Ok;
    if (addFaults.Hit(callIndex, &code)) return code;
    // The unique_ptr keeps the dictionary at a fixed address, so pointers already given out
    // survive growth of the vector.
    entries.push_back({moduleDict, *clsid, *iid, std::make_unique<Dict>()});
    Dict& dict = *entries.back().dict;
    if (onEntryCreated) onEntryCreated(dict, *iid);
    *entry = &dict;
    return kVosResult_Ok;
}

}  // namespace refhost
