// The host side of the benchmarks: the plug-in linked in-process (targa_core, reached only
// through its entry points and interfaces, as a host reaches the loaded module), the
// reference host's allocator, services and memory streams with their call logs and fill
// patterns off, a receptor that assembles the imported image as a host would, and an
// export source that hands the plug-in pointers into the host's own image.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/vos_interfaces.h"
#include "refhost/com_ptr.h"
#include "refhost/export_source.h"
#include "refhost/host.h"
#include "refhost/stream.h"

namespace bench {

// Receives an imported image into one host buffer, rows top-down. Takes RGBA when it is
// offered (32-bit files), else the first kind.
class ImageReceptor final : public IVosReceptorPixels {
public:
    VosResult VOS_CALL QueryInterface(const VosGUID* iid, void** out) override;
    uint32_t VOS_CALL AddRef() override { return ++refs; }
    uint32_t VOS_CALL Release() override { return --refs; }
    VosResult VOS_CALL Reserved3(int32_t) override { return kVosResult_Ok; }
    VosResult VOS_CALL Reserved4(int32_t) override { return kVosResult_Ok; }
    VosResult VOS_CALL ChooseFormat(int32_t kindCount,
                                    int32_t* kinds,
                                    int32_t unusedA,
                                    int32_t* size,
                                    int32_t unusedB,
                                    int32_t orderCount,
                                    int32_t* orders) override;
    VosResult VOS_CALL BeginImage(PixelFormat* format) override;
    VosResult VOS_CALL PutRow(int32_t row, const void* pixels, int32_t bytes) override;
    VosResult VOS_CALL EndImage() override { return kVosResult_Ok; }

    const uint8_t* Pixels() const { return image.get(); }
    size_t ImageBytes() const { return imageBytes; }
    int32_t RowsDelivered() const { return rowsDelivered; }

private:
    uint32_t refs = 1;
    std::unique_ptr<uint8_t[]> image;  // reused while the size does not grow
    size_t capacity = 0;
    size_t imageBytes = 0;
    int32_t rowBytes = 0;
    int32_t height = 0;
    int32_t rowsDelivered = 0;
};

// An image to export, as the host holds it: rows top-down, `pixelKind` pixels; indexed
// images carry their colours.
struct HostImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t pixelKind = kPixelKind_RGB;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> paletteRgb;  // indexed: 256 × red, green, blue
};

class BenchHost {
public:
    BenchHost();
    BenchHost(const BenchHost&) = delete;
    BenchHost& operator=(const BenchHost&) = delete;
    ~BenchHost();

    // One import of the Targa bytes held by `file` into `receptor` (nothing is copied).
    VosResult Import(refhost::MemoryStream& file, ImageReceptor& receptor);
    // One export of `image` at `depth` (raw or run-length) into `out`, emptied first with
    // its capacity kept. The host offers bottom-up rows, then top-down.
    VosResult Export(const HostImage& image, int32_t depth, bool rle, refhost::MemoryStream& out);
    // The same into any stream (a file stream for the peak-memory driver).
    VosResult ExportTo(const HostImage& image, int32_t depth, bool rle, IVosStream* out);
    // The same for an import from a file.
    VosResult ImportFile(const char* path, ImageReceptor& receptor);

private:
    VosResult SetOptions(int32_t depth, bool rle);

    refhost::Host host;
    std::unique_ptr<refhost::Instance> instance;
    refhost::ComPtr<IVosReader> reader;
    refhost::ComPtr<IVosWriter> writer;
    refhost::ExportSource source;
    const HostImage* exporting = nullptr;
    PixelFormat exportFormat{};
};

}  // namespace bench
