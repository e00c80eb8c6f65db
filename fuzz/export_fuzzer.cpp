// Export fuzz target: the input decides an image and how the host exports it, the codec
// writes it into a memory stream, and the result is imported back.
//   byte 0: bits 0-2 depth (0 automatic, 1 8, 2 16, 3 24, 4 32, 5 12, 6 options never set,
//           7 8), bit 3 compression, bits 4-5 row orders offered ([bottom-up], [top-down],
//           [top-down, bottom-up], [bottom-up, top-down]), bits 6-7 the image's pixel kind
//           (RGB, RGBA, indexed, RGB)
//   byte 1: bits 0-1 kinds offered (the image's only; the image's then the others; the
//           others then the image's; an unknown kind first, then the image's)
//   bytes 2-5: width and height (16 bits each: top bit clear 0..63, set up to 8299), at most
//           2^20 pixels in all
//   byte 6: colours in the palette - 1; then 3 bytes per colour; then the pixels, repeated
// Nothing may crash or leak. A successful export of an image the format can hold must be a
// Targa file that the probe and the import accept, with the same size; the lossless
// configurations (24 bits from RGB, 32 from RGB or RGBA, 8 from indexed) must come back
// identical (alpha included: 255 for host pixels without alpha), 16 bits must keep the top
// five bits of every channel, and a file from host pixels without alpha must be opaque.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "refhost/export_source.h"
#include "refhost/host.h"

namespace {

constexpr int64_t kMaxPixels = int64_t{1} << 20;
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
    if (plan.width > 0 && int64_t{plan.width} * plan.height > kMaxPixels) {
        plan.height = static_cast<int32_t>(kMaxPixels / plan.width);
    }
    const size_t colorCount = size_t{in.Byte()} + 1;
    plan.palette.resize(colorCount * 3);
    for (uint8_t& b : plan.palette) b = in.Byte();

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

// Imports `bytes` with a probe first; returns the import's result. `probeStream` must
// outlive the host, which keeps it registered.
VosResult ImportBack(refhost::Host& host,
                     IVosReader* reader,
                     const std::vector<uint8_t>& bytes,
                     refhost::MemoryStream& probeStream,
                     fuzz::CheckingReceptor* receptor,
                     VosResult* probed) {
    probeStream.MutableBytes() = bytes;
    host.services.RegisterStream(&probeStream, &probeStream);
    const StreamSpec spec{0, &probeStream};
    *probed = reader->Probe(&spec, 0);
    refhost::ImportSource source = refhost::ImportSource::FromBytes(bytes);
    reader->SetImportSource(&source);
    const VosResult r = reader->PushImage(receptor, &IID_IVosReceptorPixels);
    reader->SetImportSource(nullptr);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Plan plan = MakePlan(data, size);

    refhost::MemoryStream probeStream;  // outlives the host that registers it
    refhost::Host host(InProcessEntryPoints());
    std::unique_ptr<refhost::Instance> instance = host.NewInstance();
    fuzz::Require(instance != nullptr, "no codec instance");
    refhost::ExportSource source;
    refhost::MemoryStream target;
    // A round trip keeps the pixels only where they are compared.
    fuzz::CheckingReceptor imported(fuzz::KindPolicy::kTakeLast, true);
    {
        refhost::ComPtr<IVosWriter> writer = instance->Get<IVosWriter>(IID_IVosWriter);
        refhost::ComPtr<IVosReader> reader = instance->Get<IVosReader>(IID_IVosReader);
        fuzz::Require(writer && reader, "no writer or reader");

        refhost::ExportImage image;
        if (plan.kind == kPixelKind_Indexed) {
            image =
                refhost::ExportImage::Indexed(plan.width, plan.height, plan.pixels, plan.palette);
        } else if (plan.kind == kPixelKind_RGBA) {
            image = refhost::ExportImage::Rgba(plan.width, plan.height, plan.pixels);
        } else {
            image = refhost::ExportImage::Rgb(plan.width, plan.height, plan.pixels);
        }
        source.SetImage(std::move(image));
        source.OfferKinds(plan.kinds);
        source.OfferOrders(plan.orders);
        SetOptions(writer.Get(), plan);
        writer->SetExportSource(&source);

        const VosResult exported = writer->WriteToStream(&target);
        fuzz::Require(target.RefCount() == 0, "export kept a reference on the stream");
        const bool fits = plan.width >= 1 && plan.width <= kMaxTargaSide && plan.height >= 1 &&
                          plan.height <= kMaxTargaSide;
        if (exported == kVosResult_Ok && fits) {
            const std::vector<uint8_t> file = target.Bytes();
            fuzz::Require(file.size() >= 18, "export wrote no header");
            const int32_t depth = file[16];
            VosResult probed = kVosResult_Ok;
            const VosResult r =
                ImportBack(host, reader.Get(), file, probeStream, &imported, &probed);
            fuzz::Require(probed == kVosResult_Ok, "the probe refuses an exported file");
            fuzz::Require(r == kVosResult_Ok, "the import refuses an exported file");
            imported.RequireComplete();
            fuzz::Require(
                imported.Format().width == plan.width && imported.Format().height == plan.height,
                "exported file has another size");
            RequireSamePixels(plan, depth, source.ChosenKind(), imported);
            if (source.ChosenKind() != kPixelKind_RGBA) RequireOpaqueFile(file);
        }
    }
    instance->Destroy();
    fuzz::RequireBalanced(host, *instance);
    fuzz::Require(source.RefCount() == 0, "export source references not given back");
    return 0;
}
