// Probe and header fuzz target: the input is the start of a Targa stream. The probe answers
// from its 18 header bytes; header reading, reached through an import whose receptor stops
// it at ChooseFormat, reads header, ID field, colour map and trailing bytes. No row is read,
// so every run is short and the fuzzer spends its time on the header's fields.
// Both must end in a code with the host balanced, and they must agree: a header the probe
// accepts is read whenever the stream holds the ID field and colour map it announces (and,
// uncompressed, all its rows) and its depth suits its type (the probe does not look at that pair),
// the size offered to the receptor is the header's, and no image is offered that is larger than the
// probe takes.
#include <cstddef>
#include <cstdint>

#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/lean_host.h"
#include "module/entry_points.h"
#include "refhost/receptor.h"

namespace {

constexpr int32_t kMaxProbeSide = 8192;

fuzz::LeanHost& Host() {
    static fuzz::LeanHost host;
    return host;
}

// Aborts unless the receptor saw at most one ChooseFormat, with its arrays, and nothing
// after it: the receptor refuses the choice, so the import must end there. True when
// ChooseFormat came.
bool RequireStoppedAtChoice(const refhost::Receptor& receptor) {
    fuzz::Require(receptor.RefCount() == 0 && receptor.OverReleases() == 0,
                  "receptor references not given back");
    fuzz::Require(receptor.Choices().size() <= 1, "ChooseFormat came twice");
    fuzz::Require(receptor.Formats().empty() && receptor.PutRowCalls() == 0 &&
                      receptor.EndCalls() == 0 && receptor.Problems().empty(),
                  "a receptor step after ChooseFormat failed");
    if (receptor.Choices().empty()) return false;
    const refhost::Receptor::Choice& c = receptor.Choices()[0];
    fuzz::Require(c.kindCount >= 1 && !c.kindsOffered.empty() && c.sizeGiven && c.orderCount >= 1 &&
                      !c.ordersOffered.empty(),
                  "ChooseFormat without its arrays");
    return true;
}

// The probe takes any of its depths with any image type; header reading takes 8 bits for
// colour-mapped and grey images only, and 16, 24 or 32 for true-colour ones.
bool TypeTakesDepth(uint8_t type, uint8_t depth) {
    const bool trueColour = type == 2 || type == 10;
    return trueColour ? depth != 8 : depth == 8;
}

int32_t Signed16(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}

// The bytes of all rows of an uncompressed image, which header reading finds missing from
// the stream's length; 0 for run-length images, whose end shows only as they are decoded.
size_t RawRowBytes(const uint8_t* header) {
    if ((header[2] & 8) != 0) return 0;
    const uint8_t depth = header[16];
    const size_t pixelBytes = depth == 8 ? 1 : depth == 16 ? 2 : depth == 24 ? 3 : 4;
    const auto side = [](const uint8_t* p) { return static_cast<size_t>(p[0] | p[1] << 8); };
    return side(header + 12) * side(header + 14) * pixelBytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::LeanHost& host = Host();
    void* instance = nullptr;
    IVosReader* reader = host.StartRun<IVosReader>(IID_IVosReader, &instance);
    fuzz::LeanSource source{data, size};
    const StreamSpec spec{0, &source};
    const VosResult probed = reader->Probe(&spec, 0);
    fuzz::Require(probed == kVosResult_Ok || probed == kVosResult_False,
                  "probe of a readable stream failed");
    refhost::Receptor receptor;  // records what ChooseFormat is offered, then refuses
    receptor.FailChooseFormat(fuzz::kHostFailure);
    reader->SetImportSource(&source);
    const VosResult imported = reader->PushImage(&receptor, &IID_IVosReceptorPixels);
    reader->SetImportSource(nullptr);
    reader->Release();
    host.DestroyInstance(instance);
    host.RequireBalanced();
    const bool offered = RequireStoppedAtChoice(receptor);
    fuzz::Require(imported != kVosResult_Ok, "an import past a refused ChooseFormat");
    fuzz::Require(offered == (imported == fuzz::kHostFailure),
                  "ChooseFormat's failure not passed back");

    if (probed == kVosResult_Ok) {
        fuzz::Require(size >= 18, "the probe accepts a stream without a header");
        const size_t mapBytes =
            static_cast<size_t>(data[5] | data[6] << 8) * static_cast<size_t>((data[7] + 7) / 8);
        if (size >= 18 + size_t{data[0]} + mapBytes + RawRowBytes(data) &&
            TypeTakesDepth(data[2], data[16])) {
            fuzz::Require(offered, "header reading refuses a header the probe takes");
        }
    }
    if (offered) {
        const int32_t height = receptor.Choices()[0].height;
        const int32_t width = receptor.Choices()[0].width;
        fuzz::Require(height == Signed16(data + 14) && width == Signed16(data + 12),
                      "the size offered is not the header's");
        fuzz::Require(
            width >= 1 && width <= kMaxProbeSide && height >= 1 && height <= kMaxProbeSide,
            "header reading offers an image larger than the probe takes");
    }
    return 0;
}
