// The host callback.
#include "refhost/callback.h"

#include <algorithm>

#include "refhost/services.h"

namespace refhost {

// Hands out service interfaces and pairs resource brackets by cookie, logging the calls as it
// goes. CreateInstance settles its result in stages: null arguments, a failure planned by call
// number, one planned by interface, an empty answer, and only then the query to services. The
// services pointer is kept as given and must stay valid for as long as CreateInstance can be
// called.
Callback::Callback(Services* to) : services(to) {}

VosResult VOS_CALL Callback::QueryInterface(const VosGUID* /*iid*/, void** out) {
    if (out) *out = nullptr;
    return kVosErr_NoInterface;
}

VosResult VOS_CALL Callback::CreateInstance(const VosGUID* clsid, const VosGUID* iid, void** out) {
    CreateCall call{clsid ? *clsid : kVosNullID, iid ? *iid : kVosNullID, kVosResult_Ok};
    const int callIndex = ++createCount;
    if (out) *out = nullptr;
    if (!out || !clsid || !iid) {
        call.result = kVosErr_BadParam;
    } else if (createFaults.Hit(callIndex, &call.result, out)) {
        // planned failure, *out as planned
    } else {
        for (const IidFault& f : iidFaults) {
            if (SameID(f.iid, *iid)) {
                call.result = f.code;
                break;
            }
        }
        bool empty = false;
        for (const VosGUID& e : emptyAnswers) empty = empty || SameID(e, *iid);
        if (call.result == kVosResult_Ok && !empty) {
            if (!SameID(*clsid, CLSID_CVosDaxServices)) {
                call.result = kVosErr_NotFound;
            } else {
                call.result = services->Query(iid, out);
            }
        }
    }
    if (recording) createCalls.push_back(call);
    return call.result;
}

VosResult VOS_CALL Callback::Reserved4() {
    ++reservedCalls;
    return kVosErr_BadParam;
}

VosModule VOS_CALL Callback::BeginResourceUse(VosModule module, intptr_t* cookie) {
    const intptr_t value = nextCookie++;
    if (cookie) *cookie = value;
    ++beginCount;
    if (recording) beginCalls.push_back({module, value});
    openCookies.push_back(value);
    return resourceModuleSet ? resourceModule : module;
}

VosResult VOS_CALL Callback::EndResourceUse(VosModule module, intptr_t cookie) {
    ++endCount;
    if (recording) endCalls.push_back({module, cookie});
    auto it = std::find(openCookies.begin(), openCookies.end(), cookie);
    if (it == openCookies.end()) {
        ++mismatchedEnds;
        return kVosErr_BadParam;
    }
    openCookies.erase(it);
    return kVosResult_Ok;
}

void Callback::ClearFaults() {
    createFaults.Clear();
    iidFaults.clear();
    emptyAnswers.clear();
}

}  // namespace refhost
