// An object nothing may touch: what a hostile host leaves in the out slot of a creating
// call that fails (refhost's fault plans take it as the value to leave behind). Whatever
// interface the caller takes it for, every slot of its interface table counts the call and
// fails, so a test sees any use or release of it.
#pragma once

#include "host/vos_types.h"

namespace refhost {

class Tripwire {
public:
    Tripwire();
    Tripwire(const Tripwire&) = delete;
    Tripwire& operator=(const Tripwire&) = delete;

    // The pointer to leave in an out slot.
    void* Pointer() { return this; }
    // Calls made through any slot.
    int Touches() const { return touches; }

private:
    static VosResult VOS_CALL Touch(Tripwire* self);

    const void* table;  // first, where an interface pointer's table pointer is
    int touches = 0;
};

}  // namespace refhost
