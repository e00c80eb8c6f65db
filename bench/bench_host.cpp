// The benchmarks' host: the in-process plug-in over a plain allocator and memory streams.
#include "bench/bench_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "refhost/dict.h"
#include "refhost/in_process.h"
#include "refhost/services.h"

namespace bench {

int32_t BytesPerHostPixel(int32_t kind) {
    return kind == kPixelKind_RGBA ? 4 : kind == kPixelKind_Indexed ? 1 : 3;
}

// --- PlainAllocator -----------------------------------------------------------------

VosResult VOS_CALL PlainAllocator::QueryInterface(const VosGUID*, void** out) {
    if (out) *out = nullptr;
    return kVosErr_NoInterface;
}

void* VOS_CALL PlainAllocator::Alloc(uint32_t bytes) {
    void* block = std::malloc(bytes == 0 ? 1 : bytes);
    if (block) ++liveBlocks;
    if (log) {
        log->push_back({HostCall::kAlloc, 0, static_cast<int32_t>(bytes)});
        allocNumbers[block] = allocCount++;
    }
    return block;
}

VosResult VOS_CALL PlainAllocator::Free(void* block) {
    if (log) {
        auto it = allocNumbers.find(block);
        const int32_t number = !block ? -1 : it == allocNumbers.end() ? -2 : it->second;
        log->push_back({HostCall::kFree, number, 0});
        if (it != allocNumbers.end()) allocNumbers.erase(it);
    }
    if (!block) return kVosResult_Ok;
    --liveBlocks;
    std::free(block);
    return kVosResult_Ok;
}

void PlainAllocator::RecordTo(HostCallLog* calls) {
    log = calls;
    allocNumbers.clear();
    allocCount = 0;
}

// --- MemoryStream -------------------------------------------------------------------

MemoryStream::MemoryStream(std::vector<uint8_t> bytes)
    : storage(std::move(bytes)), length(storage.size()) {}

VosResult VOS_CALL MemoryStream::QueryInterface(const VosGUID*, void** out) {
    if (out) *out = nullptr;
    return kVosErr_NoInterface;
}

VosResult VOS_CALL MemoryStream::Open(int32_t mode, int32_t) {
    Note(HostCall::kOpen, mode, 0);
    if (open || (mode != kVosStreamMode_Read && mode != kVosStreamMode_Write)) {
        return kVosErr_BadParam;
    }
    open = true;
    position = 0;
    return kVosResult_Ok;
}

VosResult VOS_CALL MemoryStream::Close() {
    Note(HostCall::kClose, 0, 0);
    if (!open) return kVosErr_BadParam;
    open = false;
    return kVosResult_Ok;
}

VosResult VOS_CALL MemoryStream::Read(void* buffer, int32_t count, int32_t* done) {
    Note(HostCall::kRead, 0, count);
    if (done) *done = 0;
    if (count < 0 || (!buffer && count > 0)) return kVosErr_BadParam;
    const size_t at = static_cast<size_t>(position);
    const size_t n = at < length ? std::min(length - at, static_cast<size_t>(count)) : 0;
    if (n) std::memcpy(buffer, storage.data() + at, n);
    position += static_cast<int32_t>(n);
    if (done) *done = static_cast<int32_t>(n);
    return kVosResult_Ok;
}

void MemoryStream::Reserve(size_t bytes) {
    if (bytes > storage.size()) storage.resize(bytes);
}

VosResult VOS_CALL MemoryStream::Write(const void* buffer, int32_t count, int32_t* done) {
    Note(HostCall::kWrite, 0, count);
    if (done) *done = 0;
    if (count < 0 || (!buffer && count > 0)) return kVosErr_BadParam;
    const size_t at = static_cast<size_t>(position);
    const size_t end = at + static_cast<size_t>(count);
    if (end > storage.size()) storage.resize(std::max(end, 2 * storage.size()));
    if (at > length) std::memset(storage.data() + length, 0, at - length);
    if (count) std::memcpy(storage.data() + at, buffer, static_cast<size_t>(count));
    length = std::max(length, end);
    position += count;
    if (done) *done = count;
    return kVosResult_Ok;
}

VosResult VOS_CALL MemoryStream::GetPosition(int32_t* out) {
    Note(HostCall::kGetPosition, 0, 0);
    if (!out) return kVosErr_BadParam;
    *out = position;
    return kVosResult_Ok;
}

VosResult VOS_CALL MemoryStream::SetPosition(int32_t to) {
    Note(HostCall::kSetPosition, to, 0);
    if (to < 0) return kVosErr_BadParam;
    position = to;
    return kVosResult_Ok;
}

VosResult VOS_CALL MemoryStream::GetEnd(int32_t* out) {
    Note(HostCall::kGetEnd, 0, 0);
    if (!out) return kVosErr_BadParam;
    *out = static_cast<int32_t>(length);
    return kVosResult_Ok;
}

VosResult VOS_CALL MemoryStream::Flush() {
    Note(HostCall::kFlush, 0, 0);
    return kVosResult_Ok;
}

// --- ImageReceptor ------------------------------------------------------------------

VosResult VOS_CALL ImageReceptor::QueryInterface(const VosGUID*, void** out) {
    if (out) *out = nullptr;
    return kVosErr_NoInterface;
}

VosResult VOS_CALL ImageReceptor::ChooseFormat(
    int32_t kindCount, int32_t* kinds, int32_t, int32_t*, int32_t, int32_t, int32_t*) {
    for (int32_t i = 0; i < kindCount; ++i) {
        if (kinds[i] == kPixelKind_RGBA) kinds[0] = kPixelKind_RGBA;
    }
    return kVosResult_Ok;
}

VosResult VOS_CALL ImageReceptor::BeginImage(PixelFormat* format) {
    if (log) log->push_back({HostCall::kBeginImage, 0, 0});
    rowBytes = format->width * BytesPerHostPixel(format->pixelKind);
    height = format->height;
    imageBytes = static_cast<size_t>(rowBytes) * static_cast<size_t>(height);
    if (imageBytes > capacity) {
        image.reset(new uint8_t[imageBytes]);
        capacity = imageBytes;
    }
    rowsDelivered = 0;
    announced = PixelFormat{};
    announced.width = format->width;
    announced.height = format->height;
    announced.pixelKind = format->pixelKind;
    return kVosResult_Ok;
}

VosResult VOS_CALL ImageReceptor::PutRow(int32_t row, const void* pixels, int32_t bytes) {
    if (log) log->push_back({HostCall::kPutRow, row, bytes});
    if (row < 0 || row >= height || bytes != rowBytes) return kVosErr_BadParam;
    std::memcpy(image.get() + static_cast<size_t>(row) * static_cast<size_t>(rowBytes), pixels,
                static_cast<size_t>(bytes));
    ++rowsDelivered;
    return kVosResult_Ok;
}

VosResult VOS_CALL ImageReceptor::EndImage() {
    if (log) log->push_back({HostCall::kEndImage, 0, 0});
    return kVosResult_Ok;
}

// --- the export source's drive ------------------------------------------------------

VosResult DriveExport(const HostImage& image,
                      PixelFormat* format,
                      IVosReceptorPixels* receptor,
                      HostCallLog* calls) {
    int32_t kinds[1] = {image.pixelKind};
    int32_t orders[2] = {kRowOrder_TopDown, kRowOrder_BottomUp};
    int32_t size[2] = {image.height, image.width};
    VOS_RETURN_IF_FAILED(receptor->ChooseFormat(1, kinds, 1, size, 0, 2, orders));
    if (calls) calls->push_back({HostCall::kBeginImage, 0, 0});
    VOS_RETURN_IF_FAILED(receptor->BeginImage(format));
    const int32_t rowBytes = image.width * BytesPerHostPixel(image.pixelKind);
    const bool bottomUp = orders[0] == kRowOrder_BottomUp;
    for (int32_t i = 0; i < image.height; ++i) {
        const int32_t row = bottomUp ? image.height - 1 - i : i;
        const uint8_t* pixels =
            image.pixels.data() + static_cast<size_t>(row) * static_cast<size_t>(rowBytes);
        if (calls) calls->push_back({HostCall::kPutRow, row, rowBytes});
        VOS_RETURN_IF_FAILED(receptor->PutRow(row, pixels, rowBytes));
    }
    if (calls) calls->push_back({HostCall::kEndImage, 0, 0});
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
    host.services.OnStreamCreated([](refhost::RecordingStream& s) { s.RecordCalls(false); });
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

void BenchHost::RecordTo(HostCallLog* calls) {
    allocator.RecordTo(calls);
    recording = calls;
}

VosResult BenchHost::Import(MemoryStream& file, ImageReceptor& receptor, HostCallLog* calls) {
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

VosResult BenchHost::ImportFile(const char* path, ImageReceptor& receptor) {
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
    std::memset(&exportFormat, 0, sizeof(exportFormat));
    exportFormat.height = image.height;
    exportFormat.width = image.width;
    exportFormat.xResolution = 72;
    exportFormat.yResolution = 72;
    exportFormat.pixelKind = image.pixelKind;
    exportFormat.colorComponents = 3;
    exportFormat.componentBits = 8;
    if (image.pixelKind == kPixelKind_Indexed) {
        const int32_t count = static_cast<int32_t>(image.paletteRgb.size() / 3);
        exportFormat.colorCount = count;
        for (int32_t i = 0; i < count && i < kPixelFormatColorCount; ++i) {
            const uint8_t* c = &image.paletteRgb[3 * static_cast<size_t>(i)];
            exportFormat.colors[i] =
                VosColor{0, static_cast<uint16_t>(c[0] * 257), static_cast<uint16_t>(c[1] * 257),
                         static_cast<uint16_t>(c[2] * 257)};
        }
    }
    return writer->WriteToStream(out);
}

VosResult BenchHost::Export(
    const HostImage& image, int32_t depth, bool rle, MemoryStream& out, HostCallLog* calls) {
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
