// A host for fuzzing: allocator, services, streams and instances without call logs, made
// once and used for every run, and able to misbehave as the input asks. One planned
// misbehaviour per run: a host call that fails, comes up short, reports more than it did,
// or calls the same codec instance again from inside the call. The host notes whether the
// misbehaviour happened, so a target can require that the codec's result shows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/vos_interfaces.h"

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

inline constexpr VosResult kHostFailure = static_cast<VosResult>(0x80041234u);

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

class LeanHost;

// A stream over bytes: read-only bytes of the input, or a growing vector for export.
class LeanStream final : public IVosStream {
public:
    LeanStream(LeanHost& owner, const uint8_t* bytes, size_t size);  // reading
    explicit LeanStream(LeanHost& owner);                            // writing, into Bytes()

    VosResult VOS_CALL QueryInterface(const VosGUID* iid, void** out) override;
    uint32_t VOS_CALL AddRef() override { return ++refs; }
    uint32_t VOS_CALL Release() override;
    VosResult VOS_CALL Open(int32_t mode, int32_t flags) override;
    VosResult VOS_CALL Close() override;
    VosResult VOS_CALL Read(void* buffer, int32_t count, int32_t* done) override;
    VosResult VOS_CALL Reserved6() override { return kVosErr_BadParam; }
    VosResult VOS_CALL Write(const void* buffer, int32_t count, int32_t* done) override;
    VosResult VOS_CALL GetPosition(int32_t* position) override;
    VosResult VOS_CALL SetPosition(int32_t position) override;
    VosResult VOS_CALL GetEnd(int32_t* length) override;
    VosResult VOS_CALL Flush() override;

    const std::vector<uint8_t>& Bytes() const { return written; }
    uint32_t RefCount() const { return refs; }
    bool IsOpen() const { return open; }
    int OverReleases() const { return overReleases; }

private:
    int32_t Length() const;

    LeanHost& host;
    const uint8_t* source = nullptr;  // reading
    size_t sourceSize = 0;
    bool writing = false;
    std::vector<uint8_t> written;
    int32_t position = 0;
    bool open = false;
    uint32_t refs = 0;
    int overReleases = 0;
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
                       public IVosAllocator,
                       public IVosStreamServices,
                       public IVosFormatServices {
public:
    LeanHost() = default;
    ~LeanHost();
    LeanHost(const LeanHost&) = delete;
    LeanHost& operator=(const LeanHost&) = delete;

    // --- IVosUnknown, shared by the four faces; references are counted for each -----
    VosResult VOS_CALL QueryInterface(const VosGUID* iid, void** out) override;
    uint32_t VOS_CALL AddRef() override { return ++refs; }
    uint32_t VOS_CALL Release() override;
    // IVosCallback
    VosResult VOS_CALL CreateInstance(const VosGUID* clsid,
                                      const VosGUID* iid,
                                      void** out) override;
    VosResult VOS_CALL Reserved4() override { return kVosErr_BadParam; }
    VosModule VOS_CALL BeginResourceUse(VosModule module, intptr_t* cookie) override;
    VosResult VOS_CALL EndResourceUse(VosModule module, intptr_t cookie) override;
    // IVosAllocator
    void* VOS_CALL Alloc(uint32_t bytes) override;
    VosResult VOS_CALL Free(void* block) override;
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
    const HostPlan& Plan() const { return plan; }
    PlanOutcome& Outcome() { return outcome; }
    // Runs the nested call of kReenter once and records its result.
    void Reenter();
    // Aborts unless every block, reference and stream of the run is given back and
    // closed. Call after the instance is destroyed.
    void RequireBalanced() const;

    // A fresh instance of the in-process codec over this host; null when creation failed.
    void* NewInstance();
    void DestroyInstance(void* record);

    LeanStream* MakeStream(const uint8_t* bytes, size_t size);  // kept until the next run
    LeanStream* MakeWriteStream();

private:
    friend class LeanStream;

    HostPlan plan;
    PlanOutcome outcome;
    Reentry* reentry = nullptr;
    bool reentering = false;
    int calls[static_cast<int>(HostCall::kCount)] = {};
    uint32_t refs = 0;
    int overReleases = 0;
    int liveBlocks = 0;
    int openBrackets = 0;
    std::vector<std::unique_ptr<LeanStream>> streams;
    uint32_t instanceSize = 0;
    VosInstanceFn create = nullptr;
    VosInstanceFn destroy = nullptr;
    uint32_t instanceRefs = 0;
    int instanceOverReleases = 0;

    friend struct LeanRecordUnknown;
};

}  // namespace fuzz
