// The benchmarks' host: the in-process plug-in over a plain allocator and memory streams.
#include "bench/bench_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "refhost/dict.h"
#include "refhost/in_process.h"
#include "refhost/receptor.h"
#include "refhost/services.h"

namespace bench {

// --- the export source's drive ------------------------------------------------------

VosResult DriveExport(const HostImage& image,
                      PixelFormat* format,
                      IVosReceptorPixels* receptor,
                      refhost::HostCallLog* calls) {
    int32_t kinds[1] = {image.pixelKind};
    int32_t orders[2] = {kRowOrder_TopDown, kRowOrder_BottomUp};
    int32_t size[2] = {image.height, image.width};
    VOS_RETURN_IF_FAILED(receptor->ChooseFormat(1, kinds, 1, size, 0, 2, orders));
    if (calls) calls->push_back({refhost::HostCall::kBeginImage, 0, 0});
    VOS_RETURN_IF_FAILED(receptor->BeginImage(format));
    const int32_t rowBytes = image.width * refhost::HostBytesPerPixel(image.pixelKind);
    const bool bottomUp = orders[0] == kRowOrder_BottomUp;
    for (int32_t i = 0; i < image.height; ++i) {
        const int32_t row = bottomUp ? image.height - 1 - i : i;
        const uint8_t* pixels =
            image.pixels.data() + static_cast<size_t>(row) * static_cast<size_t>(rowBytes);
        if (calls) calls->push_back({refhost::HostCall::kPutRow, row, rowBytes});
        VOS_RETURN_IF_FAILED(receptor->PutRow(row, pixels, rowBytes));
    }
    if (calls) calls->push_back({refhost::HostCall::kEndImage, 0, 0});
    return receptor->EndImage();
}

// --- BenchHost ----------------------------------------------------------------------

#ifdef TARGA_BENCH_LOAD_MODULE
// The module the build made, loaded as a host loads it (the 32-bit Windows benchmark
// times the shipped DLL this way).
BenchHost::BenchHost() : host() {
    if (!host.plugin) {
        std::fprintf(stderr, "cannot load the plug-in: %s\n", host.LoadError().c_str());
        std::exit(1);
    }
#else
BenchHost::BenchHost() : host(InProcessEntryPoints()) {
#endif
    if (host.plugin) instance = refhost::Instance::Create(*host.plugin, host.callback, allocator);
    if (instance) {
        reader = instance->Get<IVosReader>(IID_IVosReader);
        writer = instance->Get<IVosWriter>(IID_IVosWriter);
    }
    // The export source hands the receptor rows straight from the host's image: the
    // drive a host with the image in memory would do.
    source.SetScript(
        [this](refhost::ExportSource&, IVosReceptorPixels* receptor, const VosGUID*) -> VosResult {
            return DriveExport(*exporting, &exportFormat, receptor, recording);
        });
    if (writer) writer->SetExportSource(&source);
}

const char* BenchHost::PluginSource() {
#ifdef TARGA_BENCH_LOAD_MODULE
    return "the built module loaded through its entry points, over bench::BenchHost";
#else
    return "targa_core linked in-process, entry points via refhost::Plugin::FromEntryPoints, "
           "over bench::BenchHost";
#endif
}

BenchHost::~BenchHost() {
    reader.Reset();
    writer.Reset();
    if (instance) instance->Destroy();
}

void BenchHost::RecordTo(refhost::HostCallLog* calls) {
    allocator.RecordTo(calls);
    recording = calls;
}

VosResult BenchHost::Import(refhost::PlainStream& file,
                            refhost::ImageReceptor& receptor,
                            refhost::HostCallLog* calls) {
    refhost::ImportSource importSource = refhost::ImportSource::FromStream(&file);
    VOS_RETURN_IF_FAILED(reader->SetImportSource(&importSource));
    RecordTo(calls);
    file.RecordTo(calls);
    receptor.RecordTo(calls);
    const VosResult r = reader->PushImage(&receptor, &IID_IVosReceptorPixels);
    RecordTo(nullptr);
    file.RecordTo(nullptr);
    receptor.RecordTo(nullptr);
    return r;
}

VosResult BenchHost::ImportFile(const char* path, refhost::ImageReceptor& receptor) {
    refhost::ImportSource importSource = refhost::ImportSource::FromFile(path);
    VOS_RETURN_IF_FAILED(reader->SetImportSource(&importSource));
    return reader->PushImage(&receptor, &IID_IVosReceptorPixels);
}

VosResult BenchHost::SetOptions(int32_t depth, bool rle) {
    refhost::Dict options;
    options.SetLong("PixelFormat_BitsPerPixel", depth);
    options.SetLong("PixelFormat_Compression", rle ? 1 : 0);
    return writer->SetOptions(&options);
}

VosResult BenchHost::ExportTo(const HostImage& image, int32_t depth, bool rle, IVosStream* out) {
    VOS_RETURN_IF_FAILED(SetOptions(depth, rle));
    return WriteImage(image, out);
}

VosResult BenchHost::WriteImage(const HostImage& image, IVosStream* out) {
    exporting = &image;
    const bool indexed = image.pixelKind == kPixelKind_Indexed;
    exportFormat = refhost::ExportFormat(
        image.width, image.height, image.pixelKind,
        indexed ? refhost::ColorsFromRgb(image.paletteRgb) : std::vector<VosColor>(),
        indexed ? static_cast<int32_t>(image.paletteRgb.size() / 3) : 0);
    return writer->WriteToStream(out);
}

VosResult BenchHost::Export(const HostImage& image,
                            int32_t depth,
                            bool rle,
                            refhost::PlainStream& out,
                            refhost::HostCallLog* calls) {
    VOS_RETURN_IF_FAILED(SetOptions(depth, rle));
    out.Clear();
    out.RecordTo(calls);
    RecordTo(calls);
    VosResult r = out.Open(kVosStreamMode_Write, 0);
    if (r == kVosResult_Ok) {
        r = WriteImage(image, &out);
        out.Close();
    }
    RecordTo(nullptr);
    out.RecordTo(nullptr);
    return r;
}

}  // namespace bench
