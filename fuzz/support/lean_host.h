// A host for fuzzing: refhost's plain allocator and memory streams, with services and
// instances of its own, made once and used for every run, and able to misbehave as the
// input asks. One planned misbehaviour per run (the call plan layer of the plain objects):
// a host call that fails, comes up short, reports more than it did, or calls the same
// codec instance again from inside the call. The host notes whether the misbehaviour
// happened, so a target can require that the codec's result shows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/vos_interfaces.h"
#include "refhost/plain.h"
#include "refhost/ref_count.h"

namespace fuzz {

// The host calls a plan can pick.
enum class HostCall : uint8_t {
    kNone,
    kAlloc,
    kServices,  // the callback's CreateInstance of a services object
    kOpenSource,
    kStreamFromSpec,
    kFormatFromName,
    kOpen,
    kClose,
    kRead,
    kWrite,
    kGetPosition,
    kSetPosition,
    kGetEnd,
    kFlush,
    kChooseFormat,  // receptor calls: of the host's receptor on import, of the export
    kBeginImage,    // source's calls into the codec's receptor on export
    kPutRow,
    kEndImage,
    kCount
};

enum class Misbehaviour : uint8_t {
    kFail,        // returns kHostFailure (out-values null or 0)
    kShort,       // Read/Write move and report fewer bytes; GetEnd/GetPosition report less
    kOverReport,  // Read/Write report more than they moved; GetPosition a value near INT32_MIN
    kReenter,     // calls into the same instance first, then behaves
};

inline constexpr VosResult kHostFailure = refhost::kPlannedFailure;

struct HostPlan {
    HostCall call = HostCall::kNone;
    Misbehaviour how = Misbehaviour::kFail;
    int32_t nth = 1;     // which call of that kind, from 1
    int32_t amount = 0;  // kShort: bytes or value taken away; kOverReport: bytes added

    // From two input bytes: `a` picks the call (0 = none) and the kind of misbehaviour,
    // `b` the call's number and the amount.
    static HostPlan FromBytes(uint8_t a, uint8_t b);
};

// What happened to the plan in a run.
struct PlanOutcome {
    bool hit = false;                     // the planned call came
    bool failed = false;                  // ... and returned a failure code
    bool misreported = false;             // ... and reported something untrue (over-report)
    VosResult reentered = kVosResult_Ok;  // what the nested call into the instance returned
};

// The import source a reader is handed: the bytes to open a stream over.
struct LeanSource {
    const uint8_t* bytes;
    size_t size;
};

// What a nested call made by kReenter does, set by the target for the run.
class Reentry {
public:
    virtual ~Reentry() = default;
    virtual VosResult Reenter() = 0;
};

class LeanHost final : public IVosCallback,
                       public IVosStreamServices,
                       public IVosFormatServices,
                       public refhost::CallPlan {
public:
    LeanHost();
    ~LeanHost();
    LeanHost(const LeanHost&) = delete;
    LeanHost& operator=(const LeanHost&) = delete;

    // --- IVosUnknown, shared by the three faces; references are counted for each ----
    VosResult VOS_CALL QueryInterface(const VosGUID* iid, void** out) override;
    uint32_t VOS_CALL AddRef() override { return refs.AddRef(); }
    uint32_t VOS_CALL Release() override { return refs.Release(); }
    // IVosCallback
    VosResult VOS_CALL CreateInstance(const VosGUID* clsid,
                                      const VosGUID* iid,
                                      void** out) override;
    VosResult VOS_CALL Reserved4() override { return kVosErr_BadParam; }
    VosModule VOS_CALL BeginResourceUse(VosModule module, intptr_t* cookie) override;
    VosResult VOS_CALL EndResourceUse(VosModule module, intptr_t cookie) override;
    // IVosStreamServices
    VosResult VOS_CALL Reserved3() override { return kVosErr_BadParam; }
    VosResult VOS_CALL Reserved5() override { return kVosErr_BadParam; }
    VosResult VOS_CALL Reserved6() override { return kVosErr_BadParam; }
    VosResult VOS_CALL Reserved7() override { return kVosErr_BadParam; }
    VosResult VOS_CALL Reserved8() override { return kVosErr_BadParam; }
    VosResult VOS_CALL OpenSourceStream(void* importSource,
                                        const StreamAccess* access,
                                        IVosStream** out) override;
    VosResult VOS_CALL StreamFromSpec(const StreamSpec* spec, IVosStream** out) override;
    VosResult VOS_CALL Reserved11() override { return kVosErr_BadParam; }
    VosResult VOS_CALL Reserved12() override { return kVosErr_BadParam; }
    VosResult VOS_CALL Reserved13() override { return kVosErr_BadParam; }
    VosResult VOS_CALL SpecToPath(void* specRef, int32_t size, char* buffer) override;
    // IVosFormatServices
    VosResult VOS_CALL FormatFromName(const char* name, uint16_t* format) override;

    // --- runs -----------------------------------------------------------------------
    // Starts a run: a well-behaved host, no streams.
    void BeginRun() {
        streams.clear();
        SetPlan(HostPlan{}, nullptr);
    }
    // From now on the host follows `plan`, counting calls afresh.
    void SetPlan(const HostPlan& plan, Reentry* reentry);
    // Counts a call of `call`; true when it is the planned one. Records the hit.
    bool Planned(HostCall call);
    // The plan as the plain objects' layer: what the planned call does (re-entering
    // first when planned), with the outcome noted.
    refhost::Twist Take(refhost::HostCall::Op op, int32_t* amount) override;
    const HostPlan& Plan() const { return plan; }
    PlanOutcome& Outcome() { return outcome; }
    // A host call with no other way to misbehave: when it is the planned one, it calls
    // into the instance again first (kReenter) or fails (kFail; with `twistsFail`, kShort
    // and kOverReport too). Returns kHostFailure or kVosResult_Ok.
    VosResult Step(HostCall call, bool twistsFail);
    // Runs the nested call of kReenter once and records its result.
    void Reenter();
    // Aborts unless every block, reference and stream of the run is given back and
    // closed. Call after the instance is destroyed.
    void RequireBalanced() const;

    // Starts a run on a fresh instance and hands out its interface `iid` with one
    // reference, aborting when either cannot be had; *instance is for DestroyInstance.
    template <class T>
    T* StartRun(const VosGUID& iid, void** instance) {
        return static_cast<T*>(StartRunFor(iid, instance));
    }
    void* StartRunFor(const VosGUID& iid, void** instance);
    // A fresh instance of the in-process codec over this host; null when creation failed.
    void* NewInstance();
    void DestroyInstance(void* record);

    // Streams that follow the plan, kept until the next run.
    refhost::PlainStream* MakeStream(const uint8_t* bytes, size_t size);
    refhost::PlainStream* MakeWriteStream();

private:
    refhost::PlainStream* Keep(std::unique_ptr<refhost::PlainStream> stream);

    HostPlan plan;
    PlanOutcome outcome;
    Reentry* reentry = nullptr;
    bool reentering = false;
    int calls[static_cast<int>(HostCall::kCount)] = {};
    refhost::RefCounter refs;
    int openBrackets = 0;
    refhost::PlainAllocator allocator;
    std::vector<std::unique_ptr<refhost::PlainStream>> streams;
    uint32_t instanceSize = 0;
    VosInstanceFn create = nullptr;
    VosInstanceFn destroy = nullptr;
    refhost::RefCounter instanceRefs;

    friend struct LeanRecordUnknown;
};

}  // namespace fuzz
