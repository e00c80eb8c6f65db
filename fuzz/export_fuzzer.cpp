// Export fuzz target: the input decides an image and how the host exports it, the codec
// writes it into a memory stream, and the result is imported back.
//   byte 0: bits 0-2 depth (0 automatic, 1 8, 2 16, 3 24, 4 32, 5 12, 6 options never set,
//           7 8), bit 3 compression, bits 4-5 row orders offered ([bottom-up], [top-down],
//           [top-down, bottom-up], [bottom-up, top-down]), bits 6-7 the image's pixel kind
//           (RGB, RGBA, indexed, RGB)
//   byte 1: bits 0-1 kinds offered (the image's only; the image's then the others; the
//           others then the image's; an unknown kind first, then the image's); bit 2 a
//           misbehaving host, whose plan is in the two bytes after the palette (see
//           HostPlan::FromBytes)
//   bytes 2-5: width and height (16 bits each: top bit clear 0..63, set up to 8299); the
//           height is cut so that the image holds at most 2048 + 16 pixels per input byte,
//           and never more than 2^16, so the work follows the size of the input
//   byte 6: colours in the palette - 1; then 3 bytes per colour; then the pixels, repeated
// Each input runs on one of the row kernel tables this processor has, picked by its bytes.
// Nothing may crash or leak. A successful export of an image the format can hold must be a
// Targa file that the probe and the import accept, with the same size; the lossless
// configurations (24 bits from RGB, 32 from RGB or RGBA, 8 from indexed) must come back
// identical, and 16 bits must keep the top five bits of every channel. With a misbehaving
// host the same image is exported by a well-behaved one first: a planned failure must make
// the export fail, and an export that succeeds must have written the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/lean_host.h"
#include "module/entry_points.h"
#include "pixels/noise_internal.h"
#include "refhost/dict.h"
#include "refhost/export_source.h"

namespace {

constexpr int64_t kBasePixels = 2048;
constexpr int64_t kPixelsPerInputByte = 16;
constexpr int64_t kMaxPixels = int64_t{1} << 16;
constexpr int32_t kMaxTargaSide = 8192;  // what the probe accepts
const int32_t kDepthOption[8] = {0, 8, 16, 24, 32, 12, -1, 8};
const int32_t kImageKind[4] = {kPixelKind_RGB, kPixelKind_RGBA, kPixelKind_Indexed, kPixelKind_RGB};

struct Plan {
    int32_t depthOption;  // -1: SetOptions is never called
    int32_t compression;
    std::vector<int32_t> orders;
    int32_t kind;
    std::vector<int32_t> kinds;
    int32_t width;
    int32_t height;
    std::vector<uint8_t> palette;  // red, green, blue per colour
    std::vector<uint8_t> pixels;   // top-down rows of `kind`
    fuzz::HostPlan host;           // how the host misbehaves
};

std::vector<int32_t> OfferedKinds(int32_t kind, uint8_t how) {
    std::vector<int32_t> others;
    for (int32_t k : {kPixelKind_RGB, kPixelKind_RGBA}) {
        if (k != kind) others.push_back(k);
    }
    std::vector<int32_t> kinds;
    switch (how & 3) {
        case 0:
            kinds = {kind};
            break;
        case 1:
            kinds = {kind};
            kinds.insert(kinds.end(), others.begin(), others.end());
            break;
        case 2:
            kinds = others;
            kinds.push_back(kind);
            break;
        default:
            kinds = {7, kind};
            break;
    }
    return kinds;
}

// A side of the image from 16 input bits: with the top bit clear 0..63 pixels, so most
// inputs stay small and fast; with it set up to 8299, a little beyond what the probe takes.
int32_t Side(uint16_t bits) {
    return (bits & 0x8000) != 0 ? (bits & 0x7FFF) % 8300 : bits & 0x3F;
}

Plan MakePlan(const uint8_t* data, size_t size) {
    fuzz::ByteReader in(data, size);
    Plan plan;
    const uint8_t config = in.Byte();
    const uint8_t offer = in.Byte();
    plan.depthOption = kDepthOption[config & 7];
    plan.compression = (config >> 3) & 1;
    switch ((config >> 4) & 3) {
        case 0:
            plan.orders = {kRowOrder_BottomUp};
            break;
        case 1:
            plan.orders = {kRowOrder_TopDown};
            break;
        case 2:
            plan.orders = {kRowOrder_TopDown, kRowOrder_BottomUp};
            break;
        default:
            plan.orders = {kRowOrder_BottomUp, kRowOrder_TopDown};
            break;
    }
    plan.kind = kImageKind[config >> 6];
    plan.kinds = OfferedKinds(plan.kind, offer);
    plan.width = Side(in.Le16());
    plan.height = Side(in.Le16());
    const int64_t budget = std::min(kMaxPixels, kBasePixels + kPixelsPerInputByte * int64_t(size));
    if (plan.width > 0 && int64_t{plan.width} * plan.height > budget) {
        plan.height = static_cast<int32_t>(std::max<int64_t>(1, budget / plan.width));
    }
    const size_t colorCount = size_t{in.Byte()} + 1;
    plan.palette.resize(colorCount * 3);
    for (uint8_t& b : plan.palette) b = in.Byte();
    if ((offer & 4) != 0) {
        const uint8_t a = in.Byte();
        plan.host = fuzz::HostPlan::FromBytes(a, in.Byte());
    }

    const int32_t bpp =
        plan.kind == kPixelKind_Indexed ? 1 : fuzz::ImportedBytesPerPixel(plan.kind);
    const size_t total = static_cast<size_t>(plan.width) * static_cast<size_t>(plan.height) *
                         static_cast<size_t>(bpp);
    plan.pixels.assign(total, 0);
    const size_t left = in.Left();
    if (left > 0) {
        const uint8_t* rest = in.Rest();
        for (size_t i = 0; i < total; ++i) plan.pixels[i] = rest[i % left];
    }
    if (plan.kind == kPixelKind_Indexed) {
        for (uint8_t& index : plan.pixels) index = static_cast<uint8_t>(index % colorCount);
    }
    return plan;
}

// The RGB(A) value the import should deliver for pixel i of the image, as the file keeps
// it: whole bytes for 24 and 32 bits and indexed images.
void SourcePixel(const Plan& plan, size_t i, uint8_t rgba[4]) {
    if (plan.kind == kPixelKind_Indexed) {
        const uint8_t* c = &plan.palette[size_t{plan.pixels[i]} * 3];
        rgba[0] = c[0];
        rgba[1] = c[1];
        rgba[2] = c[2];
        rgba[3] = 0xFF;
        return;
    }
    const size_t bpp = static_cast<size_t>(fuzz::ImportedBytesPerPixel(plan.kind));
    const uint8_t* p = &plan.pixels[i * bpp];
    rgba[0] = p[0];
    rgba[1] = p[1];
    rgba[2] = p[2];
    rgba[3] = bpp == 4 ? p[3] : 0xFF;  // the export source hands RGB pixels on as opaque RGBA
}

// Compares the imported image with the source, for the configurations that keep pixels.
void RequireSamePixels(const Plan& plan,
                       int32_t depth,
                       int32_t chosenKind,
                       const fuzz::CheckingReceptor& imported) {
    const bool fromIndexed = chosenKind == kPixelKind_Indexed;
    uint8_t mask = 0xFF;
    bool compareAlpha = false;
    if (depth == 8 && fromIndexed) {
    } else if (depth == 24 && chosenKind == kPixelKind_RGB) {
    } else if (depth == 32 && (chosenKind == kPixelKind_RGB || chosenKind == kPixelKind_RGBA)) {
        compareAlpha = imported.ChosenKind() == kPixelKind_RGBA;
    } else if (depth == 16 && chosenKind != kPixelKind_Indexed) {
        mask = 0xF8;
    } else {
        return;  // 8 bits from RGB: dithered
    }
    const size_t pixelCount = static_cast<size_t>(plan.width) * static_cast<size_t>(plan.height);
    const size_t outBpp = static_cast<size_t>(fuzz::ImportedBytesPerPixel(imported.ChosenKind()));
    const std::vector<uint8_t>& got = imported.Pixels();
    fuzz::Require(got.size() == pixelCount * outBpp, "imported image has the wrong size");
    for (size_t i = 0; i < pixelCount; ++i) {
        uint8_t want[4];
        SourcePixel(plan, i, want);
        // RGB pixels were written opaque (SourcePixel's 255); RGBA pixels keep theirs.
        const uint8_t* p = &got[i * outBpp];
        for (size_t c = 0; c < 3; ++c) {
            if ((p[c] & mask) != (want[c] & mask)) {
                fuzz::Fail("pixels changed on the round trip: pixel " + std::to_string(i) +
                           ", depth " + std::to_string(depth) + ", host kind " +
                           std::to_string(chosenKind));
            }
        }
        if (compareAlpha && p[3] != want[3]) {
            fuzz::Fail("alpha changed on the round trip: pixel " + std::to_string(i) + " alpha " +
                       std::to_string(p[3]) + " for " + std::to_string(want[3]) + ", depth " +
                       std::to_string(depth) + ", host kind " + std::to_string(chosenKind));
        }
    }
}

// A file written from host pixels without alpha says so wherever other readers look for
// alpha: every colour map entry's fourth byte, and in raw images every 32-bit pixel's
// alpha byte and every 16-bit pixel's attribute bit.
void RequireOpaqueFile(const std::vector<uint8_t>& file) {
    const size_t mapEntries = size_t{file[5]} | size_t{file[6]} << 8;
    const size_t entryBytes = (size_t{file[7]} + 7) / 8;
    const size_t dataAt = 18 + mapEntries * entryBytes;
    fuzz::Require(file.size() >= dataAt, "exported file shorter than its colour map");
    for (size_t i = 0; i < mapEntries; ++i) {
        fuzz::Require(file[18 + i * entryBytes + 3] == 0xFF, "colour map entry not opaque");
    }
    constexpr uint8_t kRawTrueColour = 2;
    if (file[2] != kRawTrueColour) return;  // packets would have to be decoded
    const int32_t depth = file[16];
    if (depth != 16 && depth != 32) return;
    const size_t bytesPerPixel = depth == 16 ? 2 : 4;
    for (size_t at = dataAt; at + bytesPerPixel <= file.size(); at += bytesPerPixel) {
        const uint8_t last = file[at + bytesPerPixel - 1];
        fuzz::Require(depth == 16 ? (last & 0x80) != 0 : last == 0xFF, "pixel not opaque");
    }
}

void SetOptions(IVosWriter* writer, const Plan& plan) {
    if (plan.depthOption < 0) return;
    refhost::Dict options;
    options.SetLong("PixelFormat_BitsPerPixel", plan.depthOption);
    options.SetLong("PixelFormat_Compression", plan.compression);
    fuzz::Require(writer->SetOptions(&options) == kVosResult_Ok, "SetOptions failed");
    fuzz::Require(options.RefCount() == 0, "SetOptions kept a reference on the dictionary");
}

fuzz::LeanHost& Host() {
    static fuzz::LeanHost host;
    return host;
}

// The host's export source: drives the codec's receptor through the plan's image. Its
// steps count as host calls of the plan: a planned failure stops the drive with that
// code; kShort hands a row with fewer bytes than it holds (or ends the image one row
// early); kOverReport hands a padded row with a larger count; kReenter calls into the
// same instance before the step.
class LeanExportSource final : public IVosReader {
public:
    explicit LeanExportSource(const Plan& image) : plan(image) {}

    VosResult VOS_CALL QueryInterface(const VosGUID*, void** out) override {
        if (out != nullptr) *out = nullptr;
        return kVosErr_NoInterface;
    }
    uint32_t VOS_CALL AddRef() override { return ++refs; }
    uint32_t VOS_CALL Release() override { return refs == 0 ? 0 : --refs; }
    VosResult VOS_CALL CountReceptors(int32_t*) override { return Other(); }
    VosResult VOS_CALL GetReceptorID(int32_t, VosGUID*) override { return Other(); }
    VosResult VOS_CALL SetImportSource(void*) override { return Other(); }
    VosResult VOS_CALL SetOptions(void*) override { return Other(); }
    VosResult VOS_CALL GetOptions(void**) override { return Other(); }
    VosResult VOS_CALL GetDefaultOptions(void**) override { return Other(); }
    VosResult VOS_CALL EditOptions(int32_t, void**) override { return Other(); }
    VosResult VOS_CALL Probe(const StreamSpec*, int32_t) override { return Other(); }
    VosResult VOS_CALL GetNullValue(int32_t*) override { return Other(); }
    VosResult VOS_CALL Reserved12(int32_t, int32_t, int32_t) override { return Other(); }
    VosResult VOS_CALL Reserved13(int32_t) override { return Other(); }
    VosResult VOS_CALL PushImage(IVosReceptorPixels* receptor, const VosGUID*) override {
        fuzz::Require(receptor != nullptr, "PushImage without a receptor");
        std::vector<int32_t> kinds = plan.kinds;
        std::vector<int32_t> orders = plan.orders;
        int32_t size[2] = {plan.height, plan.width};
        VOS_RETURN_IF_FAILED(Step(fuzz::HostCall::kChooseFormat));
        VOS_RETURN_IF_FAILED(
            receptor->ChooseFormat(static_cast<int32_t>(kinds.size()), kinds.data(), 1, size, 0,
                                   static_cast<int32_t>(orders.size()), orders.data()));
        chosenKind = kinds[0];
        const bool bottomUp = orders[0] == kRowOrder_BottomUp;
        PixelFormat format = refhost::ExportFormat(plan.width, plan.height, chosenKind,
                                                   refhost::ColorsFromRgb(plan.palette));
        VOS_RETURN_IF_FAILED(Step(fuzz::HostCall::kBeginImage));
        VOS_RETURN_IF_FAILED(receptor->BeginImage(&format));
        // kShort on EndImage: the host ends the image with rows missing.
        int32_t rows = plan.height;
        if (Host().Plan().call == fuzz::HostCall::kEndImage &&
            Host().Plan().how == fuzz::Misbehaviour::kShort) {
            rows -= 1 + Host().Plan().amount % plan.height;
        }
        for (int32_t i = 0; i < rows; ++i) {
            const int32_t row = bottomUp ? plan.height - 1 - i : i;
            int32_t hand = 0;  // bytes to hand beyond (or short of) the row
            if (Host().Planned(fuzz::HostCall::kPutRow)) {
                switch (Host().Plan().how) {
                    case fuzz::Misbehaviour::kFail:
                        Host().Outcome().failed = true;
                        return fuzz::kHostFailure;
                    case fuzz::Misbehaviour::kShort:
                        hand = -Host().Plan().amount;
                        Host().Outcome().failed = true;  // a row shorter than announced
                        break;
                    case fuzz::Misbehaviour::kOverReport:
                        hand = Host().Plan().amount;
                        break;
                    case fuzz::Misbehaviour::kReenter:
                        Host().Reenter();
                        break;
                }
            }
            if (!RowAs(row, hand > 0 ? hand : 0)) return kVosErr_BadParam;
            const int32_t bytes = static_cast<int32_t>(rowBytes) + hand;
            VOS_RETURN_IF_FAILED(receptor->PutRow(row, rowBuffer.get(), bytes));
        }
        if (Host().Planned(fuzz::HostCall::kEndImage)) {
            if (rows < plan.height) Host().Outcome().failed = true;  // rows missing
            if (Host().Plan().how == fuzz::Misbehaviour::kFail) {
                Host().Outcome().failed = true;
                return fuzz::kHostFailure;
            }
            if (Host().Plan().how == fuzz::Misbehaviour::kReenter) Host().Reenter();
        }
        return receptor->EndImage();
    }

    int32_t ChosenKind() const { return chosenKind; }
    uint32_t RefCount() const { return refs; }

private:
    static VosResult Other() { return kVosErr_BadParam; }

    static VosResult Step(fuzz::HostCall call) { return Host().Step(call, false); }

    // Host row `row` as pixels of the chosen kind in a block of exactly its size plus
    // `padding` bytes, so that a read past what was handed over shows.
    bool RowAs(int32_t row, int32_t padding) {
        const size_t width = static_cast<size_t>(plan.width);
        const size_t inBpp = plan.kind == kPixelKind_Indexed
                                 ? 1
                                 : static_cast<size_t>(fuzz::ImportedBytesPerPixel(plan.kind));
        const size_t outBpp = chosenKind == kPixelKind_Indexed ? 1
                              : chosenKind == kPixelKind_RGBA  ? 4
                                                               : 3;
        if (chosenKind == kPixelKind_Indexed && plan.kind != kPixelKind_Indexed) return false;
        if (chosenKind != kPixelKind_RGB && chosenKind != kPixelKind_RGBA &&
            chosenKind != kPixelKind_Indexed) {
            return false;
        }
        rowBytes = width * outBpp;
        const size_t blockBytes = rowBytes + static_cast<size_t>(padding);
        if (blockBytes != rowBufferBytes) {  // one block per image, but for a padded row
            rowBuffer.reset(new uint8_t[blockBytes]());
            rowBufferBytes = blockBytes;
        }
        const uint8_t* in = plan.pixels.data() + static_cast<size_t>(row) * width * inBpp;
        for (size_t x = 0; x < width; ++x) {
            uint8_t rgba[4];
            if (plan.kind == kPixelKind_Indexed) {
                const uint8_t* c = &plan.palette[size_t{in[x]} * 3];
                rgba[0] = c[0];
                rgba[1] = c[1];
                rgba[2] = c[2];
                rgba[3] = 0xFF;
            } else {
                const uint8_t* p = in + x * inBpp;
                rgba[0] = p[0];
                rgba[1] = p[1];
                rgba[2] = p[2];
                rgba[3] = inBpp == 4 ? p[3] : 0xFF;
            }
            if (chosenKind == kPixelKind_Indexed) {
                rowBuffer[x] = in[x];
            } else {
                std::memcpy(&rowBuffer[x * outBpp], rgba, outBpp);
            }
        }
        return true;
    }

    const Plan& plan;
    uint32_t refs = 0;
    int32_t chosenKind = -1;
    size_t rowBytes = 0;
    size_t rowBufferBytes = 0;
    std::unique_ptr<uint8_t[]> rowBuffer;
};

// The nested call a re-entering host makes: an export of the same instance into a stream
// of its own.
class NestedExport final : public fuzz::Reentry {
public:
    explicit NestedExport(IVosWriter* into) : writer(into) {}
    VosResult Reenter() override {
        refhost::PlainStream* stream = Host().MakeWriteStream();
        return writer->WriteToStream(stream);
    }

private:
    IVosWriter* writer;
};

struct Exported {
    VosResult result = kVosErr_BadParam;
    std::vector<uint8_t> file;
    int32_t chosenKind = -1;
};

// One export of the plan's image on a fresh instance, with the dither noise started from
// where the module is loaded, so that two exports of the same image give the same bytes.
Exported ExportOnce(const Plan& plan, const fuzz::HostPlan& hostPlan) {
    fuzz::LeanHost& host = Host();
    void* instance = nullptr;
    IVosWriter* writer = host.StartRun<IVosWriter>(IID_IVosWriter, &instance);
    SetOptions(writer, plan);
    LeanExportSource source(plan);
    writer->SetExportSource(&source);
    refhost::PlainStream* target = host.MakeWriteStream();
    NestedExport nested(writer);
    host.SetPlan(hostPlan, &nested);
    ResetNoiseForTest();
    Exported out;
    out.result = writer->WriteToStream(target);
    out.file = target->Copy();
    out.chosenKind = source.ChosenKind();
    writer->SetExportSource(nullptr);
    writer->Release();
    host.DestroyInstance(instance);
    host.RequireBalanced();
    fuzz::Require(source.RefCount() == 0, "export source references not given back");
    return out;
}

// Imports `file` on a fresh instance, with a probe first.
VosResult ImportBack(const std::vector<uint8_t>& file,
                     fuzz::CheckingReceptor* receptor,
                     VosResult* probed) {
    fuzz::LeanHost& host = Host();
    void* instance = nullptr;
    IVosReader* reader = host.StartRun<IVosReader>(IID_IVosReader, &instance);
    fuzz::LeanSource source{file.data(), file.size()};
    const StreamSpec spec{0, &source};
    *probed = reader->Probe(&spec, 0);
    reader->SetImportSource(&source);
    const VosResult r = reader->PushImage(receptor, &IID_IVosReceptorPixels);
    reader->SetImportSource(nullptr);
    reader->Release();
    host.DestroyInstance(instance);
    host.RequireBalanced();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::UseRowKernelsForInput(data, size);
    const Plan plan = MakePlan(data, size);
    const Exported clean = ExportOnce(plan, fuzz::HostPlan{});
    const bool fits = plan.width >= 1 && plan.width <= kMaxTargaSide && plan.height >= 1 &&
                      plan.height <= kMaxTargaSide;
    if (clean.result == kVosResult_Ok && fits) {
        fuzz::Require(clean.file.size() >= 18, "export wrote no header");
        const int32_t depth = clean.file[16];
        // A round trip keeps the pixels only where they are compared.
        fuzz::CheckingReceptor imported(fuzz::KindPolicy::kTakeLast, true);
        VosResult probed = kVosResult_Ok;
        const VosResult r = ImportBack(clean.file, &imported, &probed);
        fuzz::Require(probed == kVosResult_Ok, "the probe refuses an exported file");
        fuzz::Require(r == kVosResult_Ok, "the import refuses an exported file");
        imported.RequireComplete();
        fuzz::Require(
            imported.Format().width == plan.width && imported.Format().height == plan.height,
            "exported file has another size");
        RequireSamePixels(plan, depth, clean.chosenKind, imported);
        if (clean.chosenKind != kPixelKind_RGBA) RequireOpaqueFile(clean.file);
    }
    if (plan.host.call == fuzz::HostCall::kNone) return 0;

    const Exported hostile = ExportOnce(plan, plan.host);
    const fuzz::PlanOutcome& outcome = Host().Outcome();
    if (outcome.misreported) return 0;  // a host that lies gets no promise
    if (outcome.failed) {
        fuzz::Require(hostile.result != kVosResult_Ok, "success after a host call failed");
    }
    if (hostile.result == kVosResult_Ok) {
        fuzz::Require(clean.result == kVosResult_Ok,
                      "a misbehaving host exports what a well-behaved one cannot");
        fuzz::Require(hostile.file == clean.file, "a misbehaving host got another file");
    }
    return 0;
}
