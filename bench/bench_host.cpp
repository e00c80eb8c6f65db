// The benchmarks' host: the in-process plug-in over the reference host, quiet.
#include "bench/bench_host.h"

#include <cstring>

#include "refhost/dict.h"
#include "refhost/services.h"
#include "tests/support/in_process.h"

namespace bench {
namespace {

// Import (BeginImage) and export (the script in the constructor) both size rows with this, so a
// row is packed with no padding at its end. A kind that is neither RGBA nor indexed counts as 3
// bytes.
int32_t BytesPerHostPixel(int32_t kind) {
    return kind == kPixelKind_RGBA ? 4 : kind == kPixelKind_Indexed ? 1 : 3;
}

}  // namespace

// Clears the result before failing, so a caller that ignores the error holds null and not a stale
// pointer.
VosResult VOS_CALL ImageReceptor::QueryInterface(const VosGUID*, void** out) {
    if (out) *out = nullptr;
    return kVosErr_NoInterface;
}

// The answer goes back in kinds[0]: {RGB, RGBA} becomes {RGBA, RGBA}, and a list without RGBA
// keeps its first entry. The row orders are left as offered, which PutRow can afford because it
// places rows by number.
VosResult VOS_CALL ImageReceptor::ChooseFormat(
    int32_t kindCount, int32_t* kinds, int32_t, int32_t*, int32_t, int32_t, int32_t*) {
    for (int32_t i = 0; i < kindCount; ++i) {
        if (kinds[i] == kPixelKind_RGBA) kinds[0] = kPixelKind_RGBA;
    }
    return kVosResult_Ok;
}

// Must run before PutRow, which checks each row against the size stored here. The buffer only
// grows and is not cleared, so bytes of rows that never arrive are not meaningful.
VosResult VOS_CALL ImageReceptor::BeginImage(PixelFormat* format) {
    rowBytes = format->width * BytesPerHostPixel(format->pixelKind);
    height = format->height;
    // Widened before multiplying: 32768 RGBA pixels a row times 32768 rows is 4294967296 bytes,
    // too many for int32_t.
    imageBytes = static_cast<size_t>(rowBytes) * static_cast<size_t>(height);
    if (imageBytes > capacity) {
        image.reset(new uint8_t[imageBytes]);
        capacity = imageBytes;
    }
    rowsDelivered = 0;
    return kVosResult_Ok;
}

// The row number alone decides the position, so rows may arrive in either order and still end up
// top-down.
VosResult VOS_CALL ImageReceptor::PutRow(int32_t row, const void* pixels, int32_t bytes) {
    if (row < 0 || row >= height || bytes != rowBytes) return kVosErr_BadParam;
    std::memcpy(image.get() + static_cast<size_t>(row) * static_cast<size_t>(rowBytes), pixels,
                static_cast<size_t>(bytes));
    // Counts accepted calls, not distinct rows; a row sent twice counts twice.
    ++rowsDelivered;
    return kVosResult_Ok;
}

// The allocator and stream settings come before NewInstance so that they already hold while the
// instance is made. Without an instance, reader and writer stay empty; importing and exporting
// presuppose both.
BenchHost::BenchHost() : host(InProcessEntryPoints()) {
    host.allocator.FillAndRecord(false);
    host.services.OnStreamCreated([](refhost::RecordingStream& s) { s.RecordCalls(false); });
    instance = host.NewInstance();
    if (instance) {
        reader = instance->Get<IVosReader>(IID_IVosReader);
        writer = instance->Get<IVosWriter>(IID_IVosWriter);
    }
    // The export source hands the receptor rows straight from the host's image: the
    // drive a host with the image in memory would do, with nothing recorded.
    source.SetScript(
        [this](refhost::ExportSource&, IVosReceptorPixels* receptor, const VosGUID*) -> VosResult {
            // Read when the script runs, not when it is set, so one script serves every export;
            // ExportTo points `exporting` at the current image first.
            const HostImage& image = *exporting;
            int32_t kinds[1] = {image.pixelKind};
            int32_t orders[2] = {kRowOrder_BottomUp, kRowOrder_TopDown};
            int32_t size[2] = {image.height, image.width};
            // Only the image's own kind is offered, so no conversion is needed here. The
            // receptor's choice of row order is read back from orders[0].
            VOS_RETURN_IF_FAILED(receptor->ChooseFormat(1, kinds, 1, size, 0, 2, orders));
            VOS_RETURN_IF_FAILED(receptor->BeginImage(&exportFormat));
            const int32_t rowBytes = image.width * BytesPerHostPixel(image.pixelKind);
            const bool bottomUp = orders[0] == kRowOrder_BottomUp;
            for (int32_t i = 0; i < image.height; ++i) {
                // Counts from the top in both orders: with 4 rows, bottom-up sends 3, 2, 1, 0.
                const int32_t row = bottomUp ? image.height - 1 - i : i;
                const uint8_t* pixels =
                    image.pixels.data() + static_cast<size_t>(row) * static_cast<size_t>(rowBytes);
                VOS_RETURN_IF_FAILED(receptor->PutRow(row, pixels, rowBytes));
            }
            return receptor->EndImage();
        });
    // Registered once for the life of the host, since ExportTo does not set it again. The script
    // captures `this`, so the host has to stay at one address.
    if (writer) writer->SetExportSource(&source);
}

// The interfaces are released before the instance is destroyed; left to the members' own
// destructors, they would be released after it.
BenchHost::~BenchHost() {
    reader.Reset();
    writer.Reset();
    if (instance) instance->Destroy();
}

VosResult BenchHost::Import(refhost::MemoryStream& file, ImageReceptor& receptor) {
    file.RecordCalls(false);
    refhost::ImportSource importSource = refhost::ImportSource::FromStream(&file);
    // The source is a local that ends with this call, so each import sets a new one before pushing
    // the image.
    VOS_RETURN_IF_FAILED(reader->SetImportSource(&importSource));
    return reader->PushImage(&receptor, &IID_IVosReceptorPixels);
}

VosResult BenchHost::ImportFile(const char* path, ImageReceptor& receptor) {
    refhost::ImportSource importSource = refhost::ImportSource::FromFile(path);
    VOS_RETURN_IF_FAILED(reader->SetImportSource(&importSource));
    return reader->PushImage(&receptor, &IID_IVosReceptorPixels);
}

// Runs before every export, so depth and compression never carry over from the one before.
VosResult BenchHost::SetOptions(int32_t depth, bool rle) {
    refhost::Dict options;
    options.SetLong("PixelFormat_BitsPerPixel", depth);
    options.SetLong("PixelFormat_Compression", rle ? 1 : 0);
    return writer->SetOptions(&options);
}

// The options, the image pointer and the format must all be in place before WriteToStream. The
// image is not copied and has to outlive the call.
VosResult BenchHost::ExportTo(const HostImage& image, int32_t depth, bool rle, IVosStream* out) {
    VOS_RETURN_IF_FAILED(SetOptions(depth, rle));
    exporting = &image;
    // Clears the colours and count of an earlier indexed export, which an RGB image would
    // otherwise inherit.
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
            // Multiplying by 257 repeats the byte in both halves of the 16-bit value, so 0 stays
            // 0, 128 becomes 32896 and 255 becomes 65535.
            exportFormat.colors[i] =
                VosColor{0, static_cast<uint16_t>(c[0] * 257), static_cast<uint16_t>(c[1] * 257),
                         static_cast<uint16_t>(c[2] * 257)};
        }
    }
    return writer->WriteToStream(out);
}

VosResult BenchHost::Export(const HostImage& image,
                            int32_t depth,
                            bool rle,
                            refhost::MemoryStream& out) {
    out.RecordCalls(false);
    out.MutableBytes().clear();  // capacity stays: the host's output buffer is reused
    VOS_RETURN_IF_FAILED(out.Open(kVosStreamMode_Write, 0));
    const VosResult r = ExportTo(image, depth, rle, &out);
    // Closes the stream even when the export failed; the caller gets the export's result.
    out.Close();
    return r;
}

}  // namespace bench
