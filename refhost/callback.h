// The host callback: CreateInstance hands out the services interfaces, and the resource
// brackets (BeginResourceUse / EndResourceUse) around the options dialog are counted and
// matched. Every call is recorded when a test switches recording on.
#pragma once

#include <cstdint>
#include <vector>

#include "host/vos_interfaces.h"
#include "refhost/faults.h"
#include "refhost/ref_count.h"
#include "refhost/trace.h"

namespace refhost {

class Services;

class Callback final : public Counted<IVosCallback> {
public:
    explicit Callback(Services* services);

    VosResult VOS_CALL QueryInterface(const VosGUID* iid, void** out) override;
    VosResult VOS_CALL CreateInstance(const VosGUID* clsid,
                                      const VosGUID* iid,
                                      void** out) override;
    VosResult VOS_CALL Reserved4() override;
    VosModule VOS_CALL BeginResourceUse(VosModule module, intptr_t* cookie) override;
    VosResult VOS_CALL EndResourceUse(VosModule module, intptr_t cookie) override;

    // Off (the default): calls are counted, not recorded. On: CreateCalls(), BeginCalls()
    // and EndCalls() list every call.
    void RecordCalls(bool on) { recording = on; }

    // --- what happened ------------------------------------------------------------
    struct CreateCall {
        VosGUID clsid;  // kVosNullID when the pointer was null
        VosGUID iid;
        VosResult result;
    };
    const std::vector<CreateCall>& CreateCalls() const {
        return Recorded(recording, createCalls, "callback CreateCalls()");
    }
    struct ResourceCall {
        VosModule module;
        intptr_t cookie;  // written (Begin) or received (End)
    };
    const std::vector<ResourceCall>& BeginCalls() const {
        return Recorded(recording, beginCalls, "callback BeginCalls()");
    }
    const std::vector<ResourceCall>& EndCalls() const {
        return Recorded(recording, endCalls, "callback EndCalls()");
    }
    int BeginCount() const { return beginCount; }
    int EndCount() const { return endCount; }
    // End calls whose cookie was not handed out by a Begin still open.
    int MismatchedEnds() const { return mismatchedEnds; }
    int ReservedCalls() const { return reservedCalls; }

    // --- configuration and faults -------------------------------------------------
    // BeginResourceUse returns this handle instead of the one it was given.
    void SetResourceModule(VosModule module) {
        resourceModule = module;
        resourceModuleSet = true;
    }
    // The nth CreateInstance fails with `code` and leaves `leftInOut` in its out slot.
    void FailCreateCall(int nth, VosResult code, void* leftInOut = nullptr) {
        createFaults.FailNth(nth, code, leftInOut);
    }
    void FailCreateFor(const VosGUID& iid, VosResult code) { iidFaults.push_back({iid, code}); }
    // CreateInstance for `iid` reports success and hands out no object.
    void AnswerEmptyFor(const VosGUID& iid) { emptyAnswers.push_back(iid); }
    void ClearFaults();

private:
    struct IidFault {
        VosGUID iid;
        VosResult code;
    };

    Services* services;
    std::vector<CreateCall> createCalls;
    std::vector<ResourceCall> beginCalls;
    std::vector<ResourceCall> endCalls;
    std::vector<intptr_t> openCookies;
    int createCount = 0;
    int beginCount = 0;
    int endCount = 0;
    int mismatchedEnds = 0;
    bool recording = false;
    int reservedCalls = 0;
    intptr_t nextCookie = 0x5000;
    VosModule resourceModule = nullptr;
    bool resourceModuleSet = false;
    CallFaults createFaults;
    std::vector<IidFault> iidFaults;
    std::vector<VosGUID> emptyAnswers;
};

}  // namespace refhost
