// The fuzzing host and its streams.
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

HostPlan HostPlan::FromBytes(uint8_t a, uint8_t b) {
    HostPlan plan;
    const int callCount = static_cast<int>(HostCall::kCount) - 1;
    const int pick = a & 0x3F;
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
    LeanHost* Host() {
        return static_cast<LeanHost*>(reinterpret_cast<VosInstanceHeader*>(this)->hostWord1);
    }
    VosResult VOS_CALL QueryInterface(const VosGUID* iid, void** out) override {
        if (out == nullptr || iid == nullptr) return kVosErr_BadParam;
        return ModuleGetInterface(this, nullptr, iid, out);
    }
    uint32_t VOS_CALL AddRef() override { return ++Host()->instanceRefs; }
    uint32_t VOS_CALL Release() override {
        LeanHost* host = Host();
        if (host->instanceRefs == 0) {
            ++host->instanceOverReleases;
            return 0;
        }
        return --host->instanceRefs;
    }
};

void* LeanHost::NewInstance() {
    if (create == nullptr) {
        Require(ModuleGetClassForm(nullptr, &instanceSize, &create, &destroy) == kVosResult_Ok,
                "no class form");
    }
    void* record = std::malloc(instanceSize);
    Require(record != nullptr, "no memory for an instance");
    std::memset(record, 0xCD, instanceSize);  // the host does not clear the record
    new (record) LeanRecordUnknown();
    VosInstanceHeader* header = static_cast<VosInstanceHeader*>(record);
    header->hostWord1 = this;
    header->callback = this;
    header->allocator = this;
    header->hostWord4 = nullptr;
    header->hostWord5 = nullptr;
    instanceRefs = 0;
    if (create(record) != kVosResult_Ok) {
        std::free(record);
        return nullptr;
    }
    return record;
}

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
    if (SameID(*iid, IID_IVosStreamServices)) {
        *out = static_cast<IVosStreamServices*>(this);
    } else if (SameID(*iid, IID_IVosFormatServices)) {
        *out = static_cast<IVosFormatServices*>(this);
    } else {
        return kVosErr_NoInterface;
    }
    ++refs;
    return kVosResult_Ok;
}

uint32_t VOS_CALL LeanHost::Release() {
    if (refs == 0) {
        ++overReleases;
        return 0;
    }
    return --refs;
}

VosResult VOS_CALL LeanHost::CreateInstance(const VosGUID* clsid, const VosGUID* iid, void** out) {
    if (out == nullptr) return kVosErr_BadParam;
    *out = nullptr;
    if (Planned(HostCall::kServices)) {
        if (plan.how == Misbehaviour::kFail) {
            outcome.failed = true;
            return kHostFailure;
        }
        if (plan.how == Misbehaviour::kReenter) Reenter();
        if (plan.how == Misbehaviour::kShort) return kVosResult_Ok;  // success, no object
    }
    if (clsid == nullptr || !SameID(*clsid, CLSID_CVosDaxServices)) return kVosErr_NotFound;
    return QueryInterface(iid, out);
}

VosModule VOS_CALL LeanHost::BeginResourceUse(VosModule module, intptr_t* cookie) {
    ++openBrackets;
    if (cookie != nullptr) *cookie = 1;
    return module;
}

VosResult VOS_CALL LeanHost::EndResourceUse(VosModule, intptr_t) {
    --openBrackets;
    return kVosResult_Ok;
}

void* VOS_CALL LeanHost::Alloc(uint32_t bytes) {
    if (Planned(HostCall::kAlloc)) {
        if (plan.how == Misbehaviour::kReenter) {
            Reenter();
        } else {
            outcome.failed = true;
            return nullptr;
        }
    }
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block != nullptr) ++liveBlocks;
    return block;
}

VosResult VOS_CALL LeanHost::Free(void* block) {
    if (block == nullptr) return kVosResult_Ok;
    --liveBlocks;
    std::free(block);
    return kVosResult_Ok;
}

VosResult VOS_CALL LeanHost::OpenSourceStream(void* importSource,
                                              const StreamAccess* access,
                                              IVosStream** out) {
    if (out == nullptr) return kVosErr_BadParam;
    *out = nullptr;
    if (importSource == nullptr || access == nullptr) return kVosErr_BadParam;
    if (Planned(HostCall::kOpenSource)) {
        if (plan.how == Misbehaviour::kFail) {
            outcome.failed = true;
            return kHostFailure;
        }
        if (plan.how == Misbehaviour::kReenter) Reenter();
        if (plan.how == Misbehaviour::kShort) return kVosResult_Ok;  // success, no stream
    }
    const LeanSource* source = static_cast<const LeanSource*>(importSource);
    LeanStream* stream = MakeStream(source->bytes, source->size);
    stream->AddRef();
    *out = stream;
    return kVosResult_Ok;
}

VosResult VOS_CALL LeanHost::StreamFromSpec(const StreamSpec* spec, IVosStream** out) {
    if (out == nullptr) return kVosErr_BadParam;
    *out = nullptr;
    if (spec == nullptr || spec->ref == nullptr) return kVosErr_BadParam;
    if (Planned(HostCall::kStreamFromSpec)) {
        if (plan.how == Misbehaviour::kFail) {
            outcome.failed = true;
            return kHostFailure;
        }
        if (plan.how == Misbehaviour::kReenter) Reenter();
        if (plan.how == Misbehaviour::kShort) return kVosResult_Ok;
    }
    const LeanSource* source = static_cast<const LeanSource*>(spec->ref);
    LeanStream* stream = MakeStream(source->bytes, source->size);
    stream->AddRef();
    *out = stream;
    return kVosResult_Ok;
}

VosResult VOS_CALL LeanHost::SpecToPath(void*, int32_t, char*) {
    return kVosErr_NotFound;
}

VosResult VOS_CALL LeanHost::FormatFromName(const char* name, uint16_t* format) {
    if (name == nullptr || format == nullptr) return kVosErr_BadParam;
    if (Planned(HostCall::kFormatFromName)) {
        if (plan.how == Misbehaviour::kFail) {
            outcome.failed = true;
            return kHostFailure;
        }
        if (plan.how == Misbehaviour::kReenter) Reenter();
    }
    *format = 0xC0DE;
    return kVosResult_Ok;
}

// --- runs ---------------------------------------------------------------------------------

void LeanHost::SetPlan(const HostPlan& runPlan, Reentry* nested) {
    plan = runPlan;
    outcome = PlanOutcome{};
    reentry = nested;
    for (int& c : calls) c = 0;
}

bool LeanHost::Planned(HostCall call) {
    if (reentering) return false;  // calls made by the nested call keep their own course
    int& count = calls[static_cast<int>(call)];
    ++count;
    if (call != plan.call || count != plan.nth) return false;
    outcome.hit = true;
    return true;
}

void LeanHost::Reenter() {
    if (reentry == nullptr || reentering) return;
    reentering = true;
    outcome.reentered = reentry->Reenter();
    reentering = false;
}

void LeanHost::RequireBalanced() const {
    Require(liveBlocks == 0, "blocks of the host allocator not given back");
    Require(refs == 0, "references on the host's services not given back");
    Require(overReleases == 0, "the host's services released too often");
    Require(openBrackets == 0, "a resource bracket left open");
    Require(instanceRefs == 0, "references on the instance not given back");
    Require(instanceOverReleases == 0, "the instance released too often");
    for (const std::unique_ptr<LeanStream>& s : streams) {
        Require(s->RefCount() == 0, "references on a stream not given back");
        Require(s->OverReleases() == 0, "a stream released too often");
        Require(!s->IsOpen(), "a stream left open");
    }
}

LeanHost::~LeanHost() = default;

LeanStream* LeanHost::MakeStream(const uint8_t* bytes, size_t size) {
    streams.push_back(std::make_unique<LeanStream>(*this, bytes, size));
    return streams.back().get();
}

LeanStream* LeanHost::MakeWriteStream() {
    streams.push_back(std::make_unique<LeanStream>(*this));
    return streams.back().get();
}

// --- streams ------------------------------------------------------------------------------

LeanStream::LeanStream(LeanHost& owner, const uint8_t* bytes, size_t size)
    : host(owner), source(bytes), sourceSize(size) {}

LeanStream::LeanStream(LeanHost& owner) : host(owner), writing(true) {}

VosResult VOS_CALL LeanStream::QueryInterface(const VosGUID*, void** out) {
    if (out != nullptr) *out = nullptr;
    return kVosErr_NoInterface;
}

uint32_t VOS_CALL LeanStream::Release() {
    if (refs == 0) {
        ++overReleases;
        return 0;
    }
    return --refs;
}

int32_t LeanStream::Length() const {
    const size_t n = writing ? written.size() : sourceSize;
    return n > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(n);
}

VosResult VOS_CALL LeanStream::Open(int32_t mode, int32_t) {
    if (host.Planned(HostCall::kOpen)) {
        if (host.plan.how == Misbehaviour::kFail) {
            host.outcome.failed = true;
            return kHostFailure;
        }
        if (host.plan.how == Misbehaviour::kReenter) host.Reenter();
    }
    if (mode != (writing ? kVosStreamMode_Write : kVosStreamMode_Read)) return kVosErr_BadParam;
    open = true;
    position = 0;
    return kVosResult_Ok;
}

VosResult VOS_CALL LeanStream::Close() {
    const bool planned = host.Planned(HostCall::kClose);
    if (planned && host.plan.how == Misbehaviour::kReenter) host.Reenter();
    open = false;  // closed even when the call reports a failure
    if (planned && host.plan.how == Misbehaviour::kFail) {
        host.outcome.failed = true;
        return kHostFailure;
    }
    return kVosResult_Ok;
}

namespace {

// What the plan makes of a Read or Write of `count` bytes: a failure, fewer bytes moved
// (`want`), more reported than moved (`extra`), or a nested call first.
VosResult PlanByteCount(
    LeanHost& host, HostCall call, int32_t count, int32_t* want, int32_t* extra) {
    if (!host.Planned(call)) return kVosResult_Ok;
    const HostPlan& plan = host.Plan();
    switch (plan.how) {
        case Misbehaviour::kFail:
            host.Outcome().failed = true;
            return kHostFailure;
        case Misbehaviour::kShort:
            *want = count > plan.amount ? count - plan.amount : 0;
            break;
        case Misbehaviour::kOverReport:
            *extra = plan.amount;
            host.Outcome().misreported = true;
            break;
        case Misbehaviour::kReenter:
            host.Reenter();
            break;
    }
    return kVosResult_Ok;
}

}  // namespace

VosResult VOS_CALL LeanStream::Read(void* buffer, int32_t count, int32_t* done) {
    if (done != nullptr) *done = 0;
    int32_t want = count;
    int32_t extra = 0;
    if (VosFailed(PlanByteCount(host, HostCall::kRead, count, &want, &extra))) return kHostFailure;
    if (count < 0 || (buffer == nullptr && count > 0) || writing) return kVosErr_BadParam;
    const int32_t left = position < Length() ? Length() - position : 0;
    const int32_t moved = want < left ? want : left;
    if (moved > 0) std::memcpy(buffer, source + position, static_cast<size_t>(moved));
    position += moved;
    if (done != nullptr) *done = moved + extra;
    return kVosResult_Ok;
}

VosResult VOS_CALL LeanStream::Write(const void* buffer, int32_t count, int32_t* done) {
    if (done != nullptr) *done = 0;
    int32_t want = count;
    int32_t extra = 0;
    if (VosFailed(PlanByteCount(host, HostCall::kWrite, count, &want, &extra))) return kHostFailure;
    if (count < 0 || (buffer == nullptr && count > 0) || !writing) return kVosErr_BadParam;
    if (position < 0) return kVosErr_BadParam;
    const size_t end = static_cast<size_t>(position) + static_cast<size_t>(want);
    if (end > written.size()) written.resize(end, 0);
    if (want > 0) std::memcpy(written.data() + position, buffer, static_cast<size_t>(want));
    position += want;
    if (done != nullptr) *done = want + extra;
    return kVosResult_Ok;
}

VosResult VOS_CALL LeanStream::GetPosition(int32_t* out) {
    if (out == nullptr) return kVosErr_BadParam;
    *out = 0;
    int32_t reported = position;
    if (host.Planned(HostCall::kGetPosition)) {
        switch (host.plan.how) {
            case Misbehaviour::kFail:
                host.outcome.failed = true;
                return kHostFailure;
            case Misbehaviour::kShort:
                reported = position - host.plan.amount;
                host.outcome.misreported = true;
                break;
            case Misbehaviour::kOverReport:
                reported = INT32_MIN + host.plan.amount % 512;
                host.outcome.misreported = true;
                break;
            case Misbehaviour::kReenter:
                host.Reenter();
                break;
        }
    }
    *out = reported;
    return kVosResult_Ok;
}

VosResult VOS_CALL LeanStream::SetPosition(int32_t to) {
    if (host.Planned(HostCall::kSetPosition)) {
        if (host.plan.how == Misbehaviour::kFail) {
            host.outcome.failed = true;
            return kHostFailure;
        }
        if (host.plan.how == Misbehaviour::kReenter) host.Reenter();
    }
    if (to < 0) return kVosErr_BadParam;
    position = to;
    return kVosResult_Ok;
}

VosResult VOS_CALL LeanStream::GetEnd(int32_t* length) {
    if (length == nullptr) return kVosErr_BadParam;
    *length = 0;
    int32_t reported = Length();
    if (host.Planned(HostCall::kGetEnd)) {
        switch (host.plan.how) {
            case Misbehaviour::kFail:
                host.outcome.failed = true;
                return kHostFailure;
            case Misbehaviour::kShort:
                reported = reported > host.plan.amount ? reported - host.plan.amount : 0;
                host.outcome.misreported = true;
                break;
            case Misbehaviour::kOverReport:
                reported = INT32_MAX - host.plan.amount;
                host.outcome.misreported = true;
                break;
            case Misbehaviour::kReenter:
                host.Reenter();
                break;
        }
    }
    *length = reported;
    return kVosResult_Ok;
}

VosResult VOS_CALL LeanStream::Flush() {
    if (host.Planned(HostCall::kFlush)) {
        if (host.plan.how == Misbehaviour::kFail) {
            host.outcome.failed = true;
            return kHostFailure;
        }
        if (host.plan.how == Misbehaviour::kReenter) host.Reenter();
    }
    return kVosResult_Ok;
}

}  // namespace fuzz
