// Shared fuzz helpers: in-process entry points, the checking receptor, balance checks and
// the row kernels of each input.
#include "fuzz/support/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/support/lean_host.h"
#include "pixels/row_kernels.h"
#include "pixels/row_kernels_internal.h"
#include "refhost/in_process.h"

namespace fuzz {

namespace {

// The tables this processor runs, widest first, and how many inputs ran on each.
struct KernelTables {
    const RowKernels* tables[kRowKernelTableCount] = {};
    // Shares its index with `tables`: runs[i] counts the inputs that ran on tables[i].
    size_t runs[kRowKernelTableCount] = {};
    int32_t count = 0;
    KernelTables() {
        const ProcessorFeatures features = DetectProcessorFeatures();
        // A name this processor has no table for yields null and is skipped, so the filled entries
        // stay packed in 0..count-1.
        for (const char* name : kRowKernelTableNames) {
            if (const RowKernels* kernels = RowKernelsNamed(name, features))
                tables[count++] = kernels;
        }
    }
};

// The static is built on the first call, so processor detection happens once and the run counts
// last for the whole process.
KernelTables& Tables() {
    static KernelTables tables;
    return tables;
}

// 32-bit FNV-1a. The multiplication is meant to wrap modulo 2^32, and empty input hashes to the
// starting value 2166136261.
uint32_t Fnv1a(const uint8_t* data, size_t size) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    return hash;
}

}  // namespace

void UseRowKernelsForInput(const uint8_t* data, size_t size) {
    KernelTables& t = Tables();
    const char* forced = std::getenv("TARGA_ROW_KERNELS");
    // An empty variable counts as unset, so the hash still picks the table then.
    if (forced != nullptr && forced[0] != '\0') {
        for (int32_t i = 0; i < t.count; ++i) {
            // The forced table is recognised by its address. This branch only counts the input and
            // leaves the table in use alone.
            if (t.tables[i] == &RowKernelsInUse()) ++t.runs[i];
        }
        return;
    }
    // The remainder is a valid index as long as there is at least one table. With four tables,
    // empty input gives 2166136261 % 4 = 1, the second widest.
    const int32_t pick = static_cast<int32_t>(Fnv1a(data, size) % static_cast<uint32_t>(t.count));
    UseRowKernelsForTest(t.tables[pick]);
    ++t.runs[pick];
}

std::string RowKernelsUsed() {
    const KernelTables& t = Tables();
    std::string used;
    for (int32_t i = 0; i < t.count; ++i) {
        // Tables without a run are left out, which is what makes the result empty when no input
        // was counted.
        if (t.runs[i] == 0) continue;
        if (!used.empty()) used += ", ";
        used += std::string(t.tables[i]->name) + " " + std::to_string(t.runs[i]);
    }
    return used;
}

void Fail(const std::string& what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// Gathers the host's and the instance's problems before failing, so that one abort message lists
// them all, one per line.
void RequireBalanced(const refhost::Host& host, const refhost::Instance& instance) {
    std::vector<std::string> problems = host.Problems();
    const std::vector<std::string> own = refhost::InstanceProblems(instance);
    problems.insert(problems.end(), own.begin(), own.end());
    if (problems.empty()) return;
    std::string all = "host not balanced:";
    for (const std::string& p : problems) all += "\n  " + p;
    Fail(all);
}

// Answers to the pixel receptor interface alone; a null or other id gets kVosErr_NoInterface and a
// null *out. The reference taken here belongs to the caller, and Release only counts it down,
// never deleting the object.
VosResult VOS_CALL CheckingReceptor::QueryInterface(const VosGUID* iid, void** out) {
    if (out == nullptr) return kVosErr_BadParam;
    if (iid != nullptr && SameID(*iid, IID_IVosReceptorPixels)) {
        *out = static_cast<IVosReceptorPixels*>(this);
        AddRef();
        return kVosResult_Ok;
    }
    *out = nullptr;
    return kVosErr_NoInterface;
}

VosResult VOS_CALL CheckingReceptor::ChooseFormat(int32_t kindCount,
                                                  int32_t* kinds,
                                                  int32_t /*unusedA*/,
                                                  int32_t* size,
                                                  int32_t /*unusedB*/,
                                                  int32_t orderCount,
                                                  int32_t* orders) {
    // Counted before the plan can fail the call, so a failed call still counts as the one
    // ChooseFormat allowed.
    ++chooseCalls;
    // Passing true makes short and over-reporting plans fail here as well. A re-entering plan runs
    // its nested call and then carries on.
    if (plan != nullptr && VosFailed(plan->Step(HostCall::kChooseFormat, true)))
        return kHostFailure;
    Require(kindCount >= 1 && kinds != nullptr, "ChooseFormat offers no pixel kind");
    Require(orderCount >= 1 && orders != nullptr, "ChooseFormat offers no row order");
    Require(size != nullptr, "ChooseFormat without a size record");
    for (int32_t i = 0; i < kindCount; ++i) {
        Require(kinds[i] == kPixelKind_RGB || kinds[i] == kPixelKind_RGBA,
                "import offers a kind other than RGB or RGBA");
    }
    Require(orders[0] == kRowOrder_BottomUp, "import offers an order other than bottom-up");
    // Reads both size values, so that a record too short for them shows up under the sanitizer.
    checksum += static_cast<uint32_t>(size[0]) + static_cast<uint32_t>(size[1]);
    // The answer goes back in kinds[0], over the first offer. If RGBA and then RGB are offered,
    // kTakeLast leaves RGB in kinds[0].
    switch (policy) {
        case KindPolicy::kTakeFirst:
            break;
        case KindPolicy::kTakeLast:
            kinds[0] = kinds[kindCount - 1];
            break;
        case KindPolicy::kForceIndexed:
            kinds[0] = kPixelKind_Indexed;
            break;
        case KindPolicy::kForceUnknown:
            kinds[0] = 0x55;
            break;
    }
    chosenKind = kinds[0];
    return kVosResult_Ok;
}

VosResult VOS_CALL CheckingReceptor::BeginImage(PixelFormat* announced) {
    ++beginCalls;
    Require(announced != nullptr, "BeginImage with a null format");
    Require(chooseCalls == 1, "BeginImage not after exactly one ChooseFormat");
    // Copied before the plan is asked, so Format() shows what was announced even when the call
    // fails, apart from the height, which is then zeroed.
    format = *announced;
    if (plan != nullptr && VosFailed(plan->Step(HostCall::kBeginImage, true))) {
        format.height = 0;  // a row after this failure counts as out of range
        return kHostFailure;
    }
    Require(format.pixelKind == chosenKind, "BeginImage announces a kind that was not chosen");
    Require(format.colorCount >= 0 && format.colorCount <= kPixelFormatColorCount,
            "BeginImage colorCount outside 0..256");
    // Entries past colorCount must be all zero: with colorCount 2, entries 2 to 255 are checked.
    for (int32_t i = format.colorCount; i < kPixelFormatColorCount; ++i) {
        const VosColor& c = format.colors[i];
        Require(c.reserved == 0 && c.red == 0 && c.green == 0 && c.blue == 0,
                "BeginImage colour table not zero beyond colorCount");
    }
    // A height of zero or less leaves `delivered` empty. PutRow's range check then refuses every
    // row, so the array is never indexed.
    if (format.height > 0) delivered.assign(static_cast<size_t>(format.height), 0);
    // The length PutRow expects for RGB and RGBA rows: width 5 gives 15 bytes for RGB and 20 for
    // RGBA.
    rowBytes = format.width > 0 ? format.width * ImportedBytesPerPixel(format.pixelKind) : 0;
    if (keep && format.height > 0 && rowBytes > 0) {
        pixels.assign(static_cast<size_t>(format.height) * static_cast<size_t>(rowBytes), 0);
    }
    return kVosResult_Ok;
}

VosResult VOS_CALL CheckingReceptor::PutRow(int32_t row, const void* rowPixels, int32_t bytes) {
    if (endCalls > 0) ++rowsAfterEnd;
    Require(beginCalls == 1, "PutRow outside an image");
    // The byte count is held to rowBytes only for kinds the import offers; under a forced kind
    // there is no agreed row length to compare with.
    const bool offeredKind = chosenKind == kPixelKind_RGB || chosenKind == kPixelKind_RGBA;
    // A bad row is counted and refused rather than aborting here; RequireOrderly reports it later.
    // It returns before the plan's step, so it does not use up a planned PutRow.
    if (row < 0 || row >= format.height || (offeredKind && bytes != rowBytes)) {
        ++badRows;
        return kVosErr_BadParam;
    }
    // A planned failure leaves the row unmarked, so Delivered() stays false for it.
    if (plan != nullptr && VosFailed(plan->Step(HostCall::kPutRow, true))) return kHostFailure;
    // Copy every byte the codec says it handed over: the copy is checked as a whole by
    // AddressSanitizer, where a loop over the bytes would cost a check per byte.
    if (bytes > 0) {
        Require(rowPixels != nullptr, "PutRow with null pixels");
        const uint8_t* p = static_cast<const uint8_t*>(rowPixels);
        uint8_t* into = nullptr;
        // For an offered kind, bytes equals rowBytes by now, so the copy fills exactly its own row
        // of the kept image.
        if (keep && offeredKind && !pixels.empty()) {
            into = pixels.data() + static_cast<size_t>(row) * static_cast<size_t>(rowBytes);
        } else {
            // Grows to the largest row seen and never shrinks, which saves an allocation per row.
            if (scratch.size() < static_cast<size_t>(bytes))
                scratch.resize(static_cast<size_t>(bytes));
            into = scratch.data();
        }
        std::memcpy(into, p, static_cast<size_t>(bytes));
        checksum += static_cast<uint32_t>(into[0]) + into[bytes - 1];
    }
    uint8_t& times = delivered[static_cast<size_t>(row)];
    if (times > 0) ++repeatedRows;
    // Stops at 255 so that the count cannot wrap to 0, which Delivered() would take for a row that
    // never came.
    if (times < 255) ++times;
    ++deliveredRows;
    return kVosResult_Ok;
}

VosResult VOS_CALL CheckingReceptor::EndImage() {
    ++endCalls;
    if (plan != nullptr && VosFailed(plan->Step(HostCall::kEndImage, true))) return kHostFailure;
    return kVosResult_Ok;
}

bool CheckingReceptor::Delivered(int32_t row) const {
    return row >= 0 && static_cast<size_t>(row) < delivered.size() &&
           delivered[static_cast<size_t>(row)] != 0;
}

// Accepts a run that stopped early: rows may be missing and later steps may be absent, but none
// may be repeated or come without its predecessor.
void CheckingReceptor::RequireOrderly() const {
    Require(chooseCalls <= 1 && beginCalls <= 1 && endCalls <= 1,
            "a receptor step came more than once");
    Require(beginCalls == 0 || chooseCalls == 1, "BeginImage without ChooseFormat");
    Require(endCalls == 0 || beginCalls == 1, "EndImage without BeginImage");
    Require(rowsAfterEnd == 0, "PutRow after EndImage");
    Require(badRows == 0, "PutRow out of range or with the wrong byte count");
    Require(repeatedRows == 0, "a row was delivered twice");
}

void CheckingReceptor::RequireComplete() const {
    RequireOrderly();
    Require(chooseCalls == 1 && beginCalls == 1 && endCalls == 1,
            "success without ChooseFormat, BeginImage and EndImage");
    // A negative height counts as no rows, matching BeginImage, which sets up no row counts for
    // it.
    const int32_t height = format.height > 0 ? format.height : 0;
    Require(deliveredRows == height, "success with fewer rows than the height");
    for (uint8_t times : delivered) Require(times == 1, "success with a row missing");
}

}  // namespace fuzz
