// The fuzzing host and its plan.
#include "fuzz/support/lean_host.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "host/vos_records.h"
#include "module/entry_points.h"

namespace fuzz {

// The low six bits of `a` choose the call, 0 meaning none, and its top two bits the misbehaviour.
// The low half of `b` gives nth, 1..16, and the high half the amount, 1..556. For example, a =
// 0x42 and b = 0x21 give call 2, misbehaviour 1, nth 2 and amount 1 + 2 * 37 = 75.
HostPlan HostPlan::FromBytes(uint8_t a, uint8_t b) {
    HostPlan plan;
    const int callCount = static_cast<int>(HostCall::kCount) - 1;
    const int pick = a & 0x3F;
    // The remainder wraps large picks back to the first real call, so every byte value yields a
    // valid plan and kCount itself is never chosen.
    plan.call = pick == 0 ? HostCall::kNone : static_cast<HostCall>(1 + (pick - 1) % callCount);
    plan.how = static_cast<Misbehaviour>(a >> 6);
    plan.nth = 1 + (b & 0x0F);
    plan.amount = 1 + (b >> 4) * 37;
    return plan;
}

// --- the instance record's own IVosUnknown --------------------------------------------------

// No data: placed at the start of the record, its table pointer is header word 0. It
// finds the host through header word 1.
struct LeanRecordUnknown final : IVosUnknown {
    // Works only because this object sits at the very start of the record, so `this` is also the
    // header's address. NewInstance must have set hostWord1 before any call arrives.
    LeanHost* Host() {
        return static_cast<LeanHost*>(reinterpret_cast<VosInstanceHeader*>(this)->hostWord1);
    }
    VosResult VOS_CALL QueryInterface(const VosGUID* iid, void** out) override {
        if (out == nullptr || iid == nullptr) return kVosErr_BadParam;
        return ModuleGetInterface(this, nullptr, iid, out);
    }
    // References are counted in the host, not in the record. Reaching zero frees nothing;
    // DestroyInstance ends the record's life.
    uint32_t VOS_CALL AddRef() override { return Host()->instanceRefs.AddRef(); }
    uint32_t VOS_CALL Release() override { return Host()->instanceRefs.Release(); }
};

void* LeanHost::NewInstance() {
    // The module is asked for its class form only once; the size and both functions are kept for
    // later instances.
    if (create == nullptr) {
        Require(ModuleGetClassForm(nullptr, &instanceSize, &create, &destroy) == kVosResult_Ok,
                "no class form");
    }
    void* record = std::malloc(instanceSize);
    Require(record != nullptr, "no memory for an instance");
    std::memset(record, 0xCD, instanceSize);  // the host does not clear the record
    // Has to come after the memset, which would otherwise overwrite the table pointer this puts in
    // header word 0.
    new (record) LeanRecordUnknown();
    VosInstanceHeader* header = static_cast<VosInstanceHeader*>(record);
    header->hostWord1 = this;
    header->callback = this;
    header->allocator = &allocator;
    header->hostWord4 = nullptr;
    header->hostWord5 = nullptr;
    // Starts a new count for each instance, before create() can take references, so nothing
    // carries over from the previous one.
    instanceRefs = refhost::RefCounter();
    // When creation fails, the record is freed without calling destroy, and the caller gets null
    // with nothing to clean up.
    if (create(record) != kVosResult_Ok) {
        std::free(record);
        return nullptr;
    }
    return record;
}

// Begins the run, creates the instance and fetches one interface from it, aborting if either of
// the last two fails. The caller must pass the record to DestroyInstance in the end.
void* LeanHost::StartRunFor(const VosGUID& iid, void** instance) {
    BeginRun();
    *instance = NewInstance();
    Require(*instance != nullptr, "no codec instance");
    void* face = nullptr;
    Require(ModuleGetInterface(*instance, nullptr, &iid, &face) == kVosResult_Ok,
            "no interface of the instance");
    return face;
}

// Accepts null, as NewInstance may return it. The codec's destroy works on the record's memory, so
// it runs before the free.
void LeanHost::DestroyInstance(void* record) {
    if (record == nullptr) return;
    destroy(record);
    std::free(record);
}

// --- the host's faces ---------------------------------------------------------------------

VosResult VOS_CALL LeanHost::QueryInterface(const VosGUID* iid, void** out) {
    if (out == nullptr) return kVosErr_BadParam;
    *out = nullptr;
    if (iid == nullptr) return kVosErr_BadParam;
    // Each cast selects the matching base of this object, whose address can differ between the two
    // interfaces. Both share the one reference counter, `refs`.
    if (SameID(*iid, IID_IVosStreamServices)) {
        *out = static_cast<IVosStreamServices*>(this);
    } else if (SameID(*iid, IID_IVosFormatServices)) {
        *out = static_cast<IVosFormatServices*>(this);
    } else {
        return kVosErr_NoInterface;
    }
    refs.AddRef();
    return kVosResult_Ok;
}

VosResult VOS_CALL LeanHost::CreateInstance(const VosGUID* clsid, const VosGUID* iid, void** out) {
    if (out == nullptr) return kVosErr_BadParam;
    *out = nullptr;
    int32_t amount = 0;
    // The plan is consulted before the class id is looked at, so a request for an unknown class
    // also counts towards nth.
    const refhost::Twist twist = Take(refhost::HostCall::kServices, &amount);
    if (twist == refhost::Twist::kFail) return kHostFailure;
    if (twist == refhost::Twist::kShort) return kVosResult_Ok;  // success, no object
    if (clsid == nullptr || !SameID(*clsid, CLSID_CVosDaxServices)) return kVosErr_NotFound;
    // The host itself serves as the services object, so no separate object is created and the
    // reference lands in `refs`.
    return QueryInterface(iid, out);
}

// Only counts the bracket: the module goes back unchanged, and the cookie is a fixed 1 that
// EndResourceUse does not look at.
VosModule VOS_CALL LeanHost::BeginResourceUse(VosModule module, intptr_t* cookie) {
    ++openBrackets;
    if (cookie != nullptr) *cookie = 1;
    return module;
}

VosResult VOS_CALL LeanHost::EndResourceUse(VosModule, intptr_t) {
    // An end without a begin takes the count below zero, which RequireBalanced refuses just like a
    // bracket left open.
    --openBrackets;
    return kVosResult_Ok;
}

namespace {

// The stream a creating call hands out over `source`, or none: what the plan makes of
// the call (a failure, or success without a stream), else kVosResult_Ok with *out set.
VosResult HandOut(LeanHost& host,
                  refhost::HostCall::Op op,
                  const LeanSource* source,
                  IVosStream** out) {
    int32_t amount = 0;
    const refhost::Twist twist = host.Take(op, &amount);
    if (twist == refhost::Twist::kFail) return kHostFailure;
    if (twist == refhost::Twist::kShort) return kVosResult_Ok;  // success, no stream
    refhost::PlainStream* stream = host.MakeStream(source->bytes, source->size);
    // This reference is the caller's to release. The object itself stays owned by the host's
    // `streams`, so its counts can still be checked after the last release.
    stream->AddRef();
    *out = stream;
    return kVosResult_Ok;
}

}  // namespace

VosResult VOS_CALL LeanHost::OpenSourceStream(void* importSource,
                                              const StreamAccess* access,
                                              IVosStream** out) {
    if (out == nullptr) return kVosErr_BadParam;
    *out = nullptr;
    if (importSource == nullptr || access == nullptr) return kVosErr_BadParam;
    // The import source must point to a LeanSource, since the cast cannot check it. `access` is
    // only tested for null; its contents do not influence the stream.
    return HandOut(*this, refhost::HostCall::kOpenSource,
                   static_cast<const LeanSource*>(importSource), out);
}

VosResult VOS_CALL LeanHost::StreamFromSpec(const StreamSpec* spec, IVosStream** out) {
    if (out == nullptr) return kVosErr_BadParam;
    *out = nullptr;
    // `ref` carries the LeanSource here, just as importSource does in OpenSourceStream.
    if (spec == nullptr || spec->ref == nullptr) return kVosErr_BadParam;
    return HandOut(*this, refhost::HostCall::kStreamFromSpec,
                   static_cast<const LeanSource*>(spec->ref), out);
}

VosResult VOS_CALL LeanHost::SpecToPath(void*, int32_t, char*) {
    return kVosErr_NotFound;
}

VosResult VOS_CALL LeanHost::FormatFromName(const char* name, uint16_t* format) {
    if (name == nullptr || format == nullptr) return kVosErr_BadParam;
    // Passing false means that only a kFail plan fails this call; short and over-reporting plans
    // let it succeed. On failure *format is left as it was.
    VOS_RETURN_IF_FAILED(Step(HostCall::kFormatFromName, false));
    *format = 0xC0DE;
    return kVosResult_Ok;
}

// --- runs ---------------------------------------------------------------------------------

void LeanHost::SetPlan(const HostPlan& runPlan, Reentry* nested) {
    // Resetting the outcome and every counter makes nth count from here: calls made before the
    // plan was set do not matter. `nested` is kept as a plain pointer and may be null.
    plan = runPlan;
    outcome = PlanOutcome{};
    reentry = nested;
    for (int& c : calls) c = 0;
}

bool LeanHost::Planned(HostCall call) {
    if (reentering) return false;  // calls made by the nested call keep their own course
    int& count = calls[static_cast<int>(call)];
    ++count;
    // Equality makes the plan strike once. With nth 3 on kRead, the first two reads pass, the
    // third is hit and the fourth passes again.
    if (call != plan.call || count != plan.nth) return false;
    outcome.hit = true;
    return true;
}

// For calls that have no count or position to falsify. `twistsFail` says whether a short or
// over-reporting plan becomes a failure or has no effect; in the latter case the outcome shows a
// hit but no failure.
VosResult LeanHost::Step(HostCall call, bool twistsFail) {
    if (!Planned(call)) return kVosResult_Ok;
    if (plan.how == Misbehaviour::kReenter) {
        // The nested call runs first, inside the host call, and then the outer call goes on as if
        // nothing had been planned.
        Reenter();
        return kVosResult_Ok;
    }
    if (plan.how != Misbehaviour::kFail && !twistsFail) return kVosResult_Ok;
    outcome.failed = true;
    return kHostFailure;
}

void LeanHost::Reenter() {
    if (reentry == nullptr || reentering) return;
    // While this is set, Planned() neither counts nor hits, so the nested call can neither trigger
    // the plan again nor shift the outer call's counters.
    reentering = true;
    outcome.reentered = reentry->Reenter();
    reentering = false;
}

namespace {

// The call of a plan (as its input bytes name it) that a plain object's call is.
HostCall PlanCallOf(refhost::HostCall::Op op) {
    switch (op) {
        case refhost::HostCall::kAlloc:
            return HostCall::kAlloc;
        case refhost::HostCall::kServices:
            return HostCall::kServices;
        case refhost::HostCall::kOpenSource:
            return HostCall::kOpenSource;
        case refhost::HostCall::kStreamFromSpec:
            return HostCall::kStreamFromSpec;
        case refhost::HostCall::kFormatFromName:
            return HostCall::kFormatFromName;
        case refhost::HostCall::kOpen:
            return HostCall::kOpen;
        case refhost::HostCall::kClose:
            return HostCall::kClose;
        case refhost::HostCall::kRead:
            return HostCall::kRead;
        case refhost::HostCall::kWrite:
            return HostCall::kWrite;
        case refhost::HostCall::kGetPosition:
            return HostCall::kGetPosition;
        case refhost::HostCall::kSetPosition:
            return HostCall::kSetPosition;
        case refhost::HostCall::kGetEnd:
            return HostCall::kGetEnd;
        case refhost::HostCall::kFlush:
            return HostCall::kFlush;
        case refhost::HostCall::kChooseFormat:
            return HostCall::kChooseFormat;
        case refhost::HostCall::kBeginImage:
            return HostCall::kBeginImage;
        case refhost::HostCall::kPutRow:
            return HostCall::kPutRow;
        case refhost::HostCall::kEndImage:
            return HostCall::kEndImage;
        // Freeing cannot be planned. It maps to kNone, and Take then lets it through without
        // counting it.
        case refhost::HostCall::kFree:
            break;
    }
    return HostCall::kNone;
}

// What a short or over-reporting plan does to a call of `call`: the allocator fails; reads
// and writes move or report other counts; positions and lengths are reported untrue;
// creating calls come back without an object when short; the rest behave.
refhost::Twist TwistFor(HostCall call, Misbehaviour how, PlanOutcome* outcome) {
    // Take has already dealt with failing and re-entering plans, so `how` is either kShort or
    // kOverReport here.
    switch (call) {
        case HostCall::kAlloc:
            outcome->failed = true;
            return refhost::Twist::kFail;
        case HostCall::kRead:
        case HostCall::kWrite:
            // A short transfer is not marked as misreported; only the over-reported count below
            // is.
            if (how == Misbehaviour::kShort) return refhost::Twist::kShort;
            outcome->misreported = true;
            return refhost::Twist::kOverReport;
        case HostCall::kGetPosition:
        case HostCall::kGetEnd:
            outcome->misreported = true;
            return how == Misbehaviour::kShort ? refhost::Twist::kShort
                                               : refhost::Twist::kOverReport;
        case HostCall::kServices:
        case HostCall::kOpenSource:
        case HostCall::kStreamFromSpec:
            // Over-reporting has no meaning for a call that creates an object, so it then behaves
            // normally.
            return how == Misbehaviour::kShort ? refhost::Twist::kShort : refhost::Twist::kNone;
        default:
            return refhost::Twist::kNone;
    }
}

}  // namespace

refhost::Twist LeanHost::Take(refhost::HostCall::Op op, int32_t* amount) {
    const HostCall call = PlanCallOf(op);
    // The kNone test comes first so that such an operation never reaches the counters. *amount is
    // written only on a hit, so callers set it to 0 beforehand. With a plan for the second read,
    // over-reporting by 38, the first read gets kNone and the second kOverReport with 38.
    if (call == HostCall::kNone || !Planned(call)) return refhost::Twist::kNone;
    *amount = plan.amount;
    switch (plan.how) {
        case Misbehaviour::kReenter:
            Reenter();
            return refhost::Twist::kNone;
        case Misbehaviour::kFail:
            outcome.failed = true;
            return refhost::Twist::kFail;
        case Misbehaviour::kShort:
        case Misbehaviour::kOverReport:
            break;
    }
    return TwistFor(call, plan.how, &outcome);
}

// Meant for after the instance is destroyed and the caller has released its own references, since
// anything still held counts as a leak. The streams can be examined because the host keeps them
// alive past their last release.
void LeanHost::RequireBalanced() const {
    Require(allocator.LiveBlocks() == 0, "blocks of the host allocator not given back");
    Require(allocator.RefCount() == 0, "references on the host allocator not given back");
    Require(refs.Count() == 0, "references on the host's services not given back");
    Require(refs.OverReleases() == 0, "the host's services released too often");
    Require(openBrackets == 0, "a resource bracket left open");
    Require(instanceRefs.Count() == 0, "references on the instance not given back");
    Require(instanceRefs.OverReleases() == 0, "the instance released too often");
    for (const std::unique_ptr<refhost::PlainStream>& s : streams) {
        Require(s->RefCount() == 0, "references on a stream not given back");
        Require(s->OverReleases() == 0, "a stream released too often");
        Require(!s->IsOpen(), "a stream left open");
    }
}

LeanHost::LeanHost() {
    // Ties the allocator to this host's plan, so that allocations can be counted and made to fail
    // as well.
    allocator.Follow(this);
}

LeanHost::~LeanHost() = default;

// Ties the stream to the plan and takes ownership. The returned pointer carries no reference, and
// it stays valid as the list grows, because only the owning pointers move.
refhost::PlainStream* LeanHost::Keep(std::unique_ptr<refhost::PlainStream> stream) {
    stream->Follow(this);
    streams.push_back(std::move(stream));
    return streams.back().get();
}

refhost::PlainStream* LeanHost::MakeStream(const uint8_t* bytes, size_t size) {
    return Keep(refhost::PlainStream::Over(bytes, size));
}

refhost::PlainStream* LeanHost::MakeWriteStream() {
    // Starts from a default stream with no source bytes, and is tracked and checked for balance
    // like the reading ones.
    return Keep(std::make_unique<refhost::PlainStream>());
}

}  // namespace fuzz
