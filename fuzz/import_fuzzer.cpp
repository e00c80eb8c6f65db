// Import fuzz target: the input is a Targa stream as the host would hand it over. Its last
// byte also picks how the host behaves:
//   bit 0    probe first (and import only what the probe accepts)
//   bits 1-2 the pixel kind the receptor takes
//   bit 3    a misbehaving host: the two bytes before the last give its plan (which host
//            call fails, comes up short, misreports or re-enters the instance; see
//            HostPlan::FromBytes)
// An image that claims more than kMaxPixels is imported with its height cut to fit, so
// the work per run stays near the size of the input however large the claim.
// Each input runs on one of the row kernel tables this processor has, picked by its bytes.
// Every import must end in a code with the host balanced, and a success must have
// delivered each row exactly once. With a misbehaving host the same input is imported by
// a well-behaved one first: every row the misbehaving run delivers must be that run's
// row, and a planned failure must make the import fail.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/lean_host.h"

namespace {

constexpr int32_t kMaxPixels = 1 << 12;

// The host, made once for all runs.
fuzz::LeanHost& Host() {
    static fuzz::LeanHost host;
    return host;
}

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void BoundClaimedSize(std::vector<uint8_t>& bytes) {
    if (bytes.size() < 18) return;
    const int32_t width = static_cast<int16_t>(Le16(&bytes[12]));
    const int32_t height = static_cast<int16_t>(Le16(&bytes[14]));
    if (width <= 0 || height <= 0 || width * height <= kMaxPixels) return;
    const int32_t cut = width >= kMaxPixels ? 1 : kMaxPixels / width;
    bytes[14] = static_cast<uint8_t>(cut);
    bytes[15] = static_cast<uint8_t>(cut >> 8);
}

// One import on a fresh instance: an optional probe, then PushImage into `receptor`.
struct Run {
    bool imported = false;
    VosResult probed = kVosResult_False;
    VosResult result = kVosErr_BadParam;
};

// The nested call a re-entering host makes: another import on the same instance.
class NestedImport final : public fuzz::Reentry {
public:
    NestedImport(IVosReader* into, const fuzz::LeanSource* from) : reader(into), source(from) {}
    VosResult Reenter() override {
        fuzz::CheckingReceptor nested(fuzz::KindPolicy::kTakeFirst);
        reader->SetImportSource(const_cast<fuzz::LeanSource*>(source));
        const VosResult r = reader->PushImage(&nested, &IID_IVosReceptorPixels);
        nested.RequireOrderly();
        return r;
    }

private:
    IVosReader* reader;
    const fuzz::LeanSource* source;
};

Run ImportOnce(const std::vector<uint8_t>& bytes,
               bool probeFirst,
               const fuzz::HostPlan& plan,
               fuzz::CheckingReceptor* receptor) {
    fuzz::LeanHost& host = Host();
    Run run;
    void* instance = nullptr;
    IVosReader* reader = host.StartRun<IVosReader>(IID_IVosReader, &instance);
    fuzz::LeanSource source{bytes.data(), bytes.size()};
    NestedImport nested(reader, &source);
    host.SetPlan(plan, &nested);
    receptor->FollowPlan(&host);
    run.imported = true;
    if (probeFirst) {
        const StreamSpec spec{0, &source};
        run.probed = reader->Probe(&spec, 0);
        run.imported = run.probed == kVosResult_Ok;
    }
    if (run.imported) {
        reader->SetImportSource(&source);
        run.result = reader->PushImage(receptor, &IID_IVosReceptorPixels);
        reader->SetImportSource(nullptr);
    }
    reader->Release();
    host.DestroyInstance(instance);
    host.RequireBalanced();
    fuzz::Require(receptor->RefCount() == 0, "receptor references not given back");
    if (run.imported) {
        if (run.result == kVosResult_Ok) {
            receptor->RequireComplete();
        } else {
            receptor->RequireOrderly();
            fuzz::Require(
                receptor->EndCalls() == 0 || host.Plan().call == fuzz::HostCall::kEndImage,
                "EndImage after a failed import");
        }
    }
    return run;
}

// Host calls whose failure an import may ignore: closing the stream it has finished with.
bool Tolerated(fuzz::HostCall call) {
    return call == fuzz::HostCall::kClose;
}

void RequireSameRows(const fuzz::CheckingReceptor& hostile, const fuzz::CheckingReceptor& clean) {
    const int32_t height = hostile.Format().height;
    const size_t rowBytes = static_cast<size_t>(hostile.RowBytes());
    for (int32_t row = 0; row < height; ++row) {
        if (!hostile.Delivered(row)) continue;
        fuzz::Require(clean.Delivered(row), "a row came that a well-behaved host never gets");
        const size_t at = static_cast<size_t>(row) * rowBytes;
        fuzz::Require(
            std::memcmp(hostile.Pixels().data() + at, clean.Pixels().data() + at, rowBytes) == 0,
            "a misbehaving host got a row with other pixels");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::UseRowKernelsForInput(data, size);
    const uint8_t control = size > 0 ? data[size - 1] : 0;
    const bool probeFirst = (control & 1) != 0;
    const auto policy = static_cast<fuzz::KindPolicy>((control >> 1) & 3);
    fuzz::HostPlan plan;
    if ((control & 8) != 0 && size >= 3)
        plan = fuzz::HostPlan::FromBytes(data[size - 3], data[size - 2]);

    static std::vector<uint8_t> bytes;
    bytes.assign(data, data + size);
    BoundClaimedSize(bytes);

    if (plan.call == fuzz::HostCall::kNone) {
        fuzz::CheckingReceptor receptor(policy);
        ImportOnce(bytes, probeFirst, plan, &receptor);
        return 0;
    }
    fuzz::CheckingReceptor clean(policy, true);
    const Run good = ImportOnce(bytes, probeFirst, fuzz::HostPlan{}, &clean);
    fuzz::CheckingReceptor hostile(policy, true);
    const Run bad = ImportOnce(bytes, probeFirst, plan, &hostile);
    const fuzz::PlanOutcome& outcome = Host().Outcome();
    if (!bad.imported || outcome.misreported) return 0;  // a host that lies gets no promise
    if (outcome.failed && !Tolerated(plan.call)) {
        fuzz::Require(bad.result != kVosResult_Ok, "success after a host call failed");
    }
    if (bad.result == kVosResult_Ok) {
        fuzz::Require(good.imported && good.result == kVosResult_Ok,
                      "a misbehaving host imports what a well-behaved one cannot");
    }
    if (good.imported && hostile.Format().height == clean.Format().height &&
        hostile.RowBytes() == clean.RowBytes()) {
        RequireSameRows(hostile, clean);
    }
    return 0;
}
