// Reference counting for host-owned objects: AddRef and Release move a counter, reaching
// zero is recorded but deletes nothing (the test or host owns the object and can still
// inspect it), and a Release below zero is recorded as an over-release.
#pragma once

#include <cstdint>

#include "host/vos_interfaces.h"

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

// A host object implementing `Interface` with its references counted by a RefCounter.
// Host objects are never copied: the plug-in may hold pointers to them.
template <class Interface>
class Counted : public Interface {
public:
    Counted() = default;
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

    uint32_t VOS_CALL AddRef() override { return refs.AddRef(); }
    uint32_t VOS_CALL Release() override { return refs.Release(); }
    uint32_t RefCount() const { return refs.Count(); }
    int OverReleases() const { return refs.OverReleases(); }

protected:
    ~Counted() = default;
    RefCounter refs;
};

}  // namespace refhost
