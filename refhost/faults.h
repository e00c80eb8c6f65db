// A list of planned failures for one kind of call: "fail the n-th call with this code",
// where n counts from 1 and 0 means every call. Used by every refhost object. A creating
// call (one with an out slot for a new reference) that fails as planned leaves the fault's
// `leftInOut` in its slot: null by default, or what a hostile host leaves there.
#pragma once

#include <vector>

#include "host/vos_types.h"

namespace refhost {

class CallFaults {
public:
    void FailNth(int nth, VosResult code, void* leftInOut = nullptr) {
        faults.push_back({nth, code, leftInOut});
    }
    void Clear() { faults.clear(); }
    bool Empty() const { return faults.empty(); }

    // True when call number `callIndex` (1-based) is planned to fail; its code in *code,
    // and what it leaves in its out slot in *leftInOut when that is given.
    bool Hit(int callIndex, VosResult* code, void** leftInOut = nullptr) const {
        for (const Fault& f : faults) {
            if (f.nth == 0 || f.nth == callIndex) {
                *code = f.code;
                if (leftInOut != nullptr) *leftInOut = f.leftInOut;
                return true;
            }
        }
        return false;
    }

private:
    struct Fault {
        int nth;
        VosResult code;
        void* leftInOut;
    };
    std::vector<Fault> faults;
};

}  // namespace refhost
