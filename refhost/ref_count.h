// Reference counting for host-owned objects: AddRef and Release move a counter, reaching
// zero is recorded but deletes nothing (the test or host owns the object and can still
// inspect it), and a Release below zero is recorded as an over-release.
#pragma once

#include <cstdint>

namespace refhost {

class RefCounter {
public:
    uint32_t AddRef() {
        ++addRefCalls;
        return static_cast<uint32_t>(++count);
    }
    uint32_t Release() {
        ++releaseCalls;
        if (count == 0) {
            ++overReleases;
            return 0;
        }
        if (--count == 0) ++reachedZero;
        return static_cast<uint32_t>(count);
    }

    uint32_t Count() const { return static_cast<uint32_t>(count); }
    int OverReleases() const { return overReleases; }
    int ReachedZero() const { return reachedZero; }  // times a Release brought it to 0
    int AddRefCalls() const { return addRefCalls; }
    int ReleaseCalls() const { return releaseCalls; }

private:
    int64_t count = 0;
    int overReleases = 0;
    int reachedZero = 0;
    int addRefCalls = 0;
    int releaseCalls = 0;
};

}  // namespace refhost
