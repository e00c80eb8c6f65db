// A list of planned failures for one kind of call: "fail the n-th call with this code",
// where n counts from 1 and 0 means every call. Used by every refhost object.
#pragma once

#include <vector>

#include "host/vos_types.h"

namespace refhost {

class CallFaults {
public:
    void FailNth(int nth, VosResult code) { faults.push_back({nth, code}); }
    void Clear() { faults.clear(); }
    bool Empty() const { return faults.empty(); }

    // True when call number `callIndex` (1-based) is planned to fail; its code in *code.
    bool Hit(int callIndex, VosResult* code) const {
        for (const Fault& f : faults) {
            if (f.nth == 0 || f.nth == callIndex) {
                *code = f.code;
                return true;
            }
        }
        return false;
    }

private:
    struct Fault {
        int nth;
        VosResult code;
    };
    std::vector<Fault> faults;
};

}  // namespace refhost
