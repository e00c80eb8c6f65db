// The object nothing may touch.
#include "refhost/tripwire.h"

namespace refhost {

namespace {

// More slots than any host interface the plug-in calls has.
constexpr int kSlots = 32;

}  // namespace

VosResult VOS_CALL Tripwire::Touch(Tripwire* self) {
    ++self->touches;
    return kVosErr_BadParam;
}

Tripwire::Tripwire() {
    using Slot = VosResult(VOS_CALL*)(Tripwire*);
    static const Slot kTable[kSlots] = {Touch, Touch, Touch, Touch, Touch, Touch, Touch, Touch,
                                        Touch, Touch, Touch, Touch, Touch, Touch, Touch, Touch,
                                        Touch, Touch, Touch, Touch, Touch, Touch, Touch, Touch,
                                        Touch, Touch, Touch, Touch, Touch, Touch, Touch, Touch};
    table = kTable;
}

}  // namespace refhost
