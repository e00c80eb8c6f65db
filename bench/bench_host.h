// The host side of the benchmarks, built as a production host would build it: the plug-in
// linked in-process (targa_core, reached only through its entry points and interfaces, as
// a host reaches the loaded module), an allocator that is malloc and free with a count of
// live blocks, memory streams that copy into and out of one kept buffer, a receptor that
// assembles the imported image in one host buffer, and an export source that hands the
// plug-in pointers into the host's own image. The reference host supplies only the
// callback and its services (dictionaries for the options, the import source's stream).
//
// Every host call the plug-in makes can be recorded (HostCallLog), so that the same calls
// can be made again without the plug-in (host_replay.h): the cost of the host's share.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "host/vos_interfaces.h"
#include "refhost/com_ptr.h"
#include "refhost/export_source.h"
#include "refhost/host.h"

namespace bench {

// One host call: of the allocator, of the stream, of the host's receptor (import), or of
// the export source into the plug-in's receptor (export).
struct HostCall {
    enum Op : uint8_t {
        kAlloc,  // bytes
        kFree,   // value: the number of the Alloc whose block it frees, from 0; -1
                 // null; -2 a block from before the recording
        kOpen,   // value: the mode
        kClose,
        kRead,   // bytes asked for
        kWrite,  // bytes
        kGetPosition,
        kSetPosition,  // value: the position
        kGetEnd,
        kFlush,
        kBeginImage,
        kPutRow,  // value: the row; bytes
        kEndImage,
    };
    Op op;
    int32_t value;
    int32_t bytes;
};
using HostCallLog = std::vector<HostCall>;

// malloc and free, counting the blocks that are live; null frees are allowed.
class PlainAllocator final : public IVosAllocator {
public:
    VosResult VOS_CALL QueryInterface(const VosGUID* iid, void** out) override;
    uint32_t VOS_CALL AddRef() override { return ++refs; }
    uint32_t VOS_CALL Release() override { return --refs; }
    void* VOS_CALL Alloc(uint32_t bytes) override;
    VosResult VOS_CALL Free(void* block) override;

    int LiveBlocks() const { return liveBlocks; }
    // While set, every call is appended to `calls`.
    void RecordTo(HostCallLog* calls);

private:
    uint32_t refs = 1;
    int liveBlocks = 0;
    HostCallLog* log = nullptr;
    std::unordered_map<const void*, int32_t> allocNumbers;  // while recording
    int32_t allocCount = 0;
};

// A stream over memory: reads copy out of the bytes, writes copy into one buffer that is
// kept (grown, never shrunk) from one export to the next. Reads past the end succeed
// short, writes past the end extend it (a gap reads as zeros), negative positions fail.
class MemoryStream final : public IVosStream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<uint8_t> bytes);
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    VosResult VOS_CALL QueryInterface(const VosGUID* iid, void** out) override;
    uint32_t VOS_CALL AddRef() override { return ++refs; }
    uint32_t VOS_CALL Release() override { return --refs; }
    VosResult VOS_CALL Open(int32_t mode, int32_t flags) override;
    VosResult VOS_CALL Close() override;
    VosResult VOS_CALL Read(void* buffer, int32_t count, int32_t* done) override;
    VosResult VOS_CALL Reserved6() override { return kVosErr_BadParam; }
    VosResult VOS_CALL Write(const void* buffer, int32_t count, int32_t* done) override;
    VosResult VOS_CALL GetPosition(int32_t* position) override;
    VosResult VOS_CALL SetPosition(int32_t position) override;
    VosResult VOS_CALL GetEnd(int32_t* length) override;
    VosResult VOS_CALL Flush() override;

    const uint8_t* Data() const { return storage.data(); }
    size_t Size() const { return length; }
    std::vector<uint8_t> Copy() const { return {storage.data(), storage.data() + length}; }
    // Empties the stream; the buffer stays for the next writes.
    void Clear() { length = 0; }
    // Room for `bytes` without growing.
    void Reserve(size_t bytes);
    void RecordTo(HostCallLog* calls) { log = calls; }

private:
    void Note(HostCall::Op op, int32_t value, int32_t bytes) {
        if (log) log->push_back({op, value, bytes});
    }

    std::vector<uint8_t> storage;  // the bytes are its first `length`
    size_t length = 0;
    int32_t position = 0;
    bool open = false;
    uint32_t refs = 1;
    HostCallLog* log = nullptr;
};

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
    VosResult VOS_CALL EndImage() override;

    const uint8_t* Pixels() const { return image.get(); }
    size_t ImageBytes() const { return imageBytes; }
    int32_t RowsDelivered() const { return rowsDelivered; }
    // Width, height and pixel kind of the image last begun.
    const PixelFormat& Announced() const { return announced; }
    void RecordTo(HostCallLog* calls) { log = calls; }

private:
    uint32_t refs = 1;
    std::unique_ptr<uint8_t[]> image;  // reused while the size does not grow
    size_t capacity = 0;
    size_t imageBytes = 0;
    int32_t rowBytes = 0;
    int32_t height = 0;
    int32_t rowsDelivered = 0;
    PixelFormat announced{};
    HostCallLog* log = nullptr;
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

int32_t BytesPerHostPixel(int32_t kind);

// The export source's drive of `receptor` through `image`: ChooseFormat with the image's
// kind and both row orders, top-down first as the reference host's export source and
// tgahost offer them, BeginImage(format), every row straight from the host's image in the
// order chosen, EndImage. Each of the four calls is appended to
// `calls` when it is given.
VosResult DriveExport(const HostImage& image,
                      PixelFormat* format,
                      IVosReceptorPixels* receptor,
                      HostCallLog* calls = nullptr);

class BenchHost {
public:
    BenchHost();
    BenchHost(const BenchHost&) = delete;
    BenchHost& operator=(const BenchHost&) = delete;
    ~BenchHost();

    // One import of the Targa bytes held by `file` into `receptor` (nothing is copied).
    // With `calls`, every host call the plug-in makes is appended to it.
    VosResult Import(MemoryStream& file, ImageReceptor& receptor, HostCallLog* calls = nullptr);
    // One export of `image` at `depth` (raw or run-length) into `out`, emptied first with
    // its buffer kept: the host opens `out`, the plug-in writes it, the host closes it.
    // With `calls`, every host call of the export after SetOptions is appended to it.
    VosResult Export(const HostImage& image,
                     int32_t depth,
                     bool rle,
                     MemoryStream& out,
                     HostCallLog* calls = nullptr);
    // The same into any stream that is open for writing (a file stream for the
    // peak-memory driver).
    VosResult ExportTo(const HostImage& image, int32_t depth, bool rle, IVosStream* out);
    // The same for an import from a file.
    VosResult ImportFile(const char* path, ImageReceptor& receptor);

    PlainAllocator& Allocator() { return allocator; }
    // How this build reaches the plug-in, for the benchmark's context line.
    static const char* PluginSource();

private:
    VosResult SetOptions(int32_t depth, bool rle);
    VosResult WriteImage(const HostImage& image, IVosStream* out);
    void RecordTo(HostCallLog* calls);

    refhost::Host host;
    PlainAllocator allocator;
    std::unique_ptr<refhost::Instance> instance;
    refhost::ComPtr<IVosReader> reader;
    refhost::ComPtr<IVosWriter> writer;
    refhost::ExportSource source;
    const HostImage* exporting = nullptr;
    PixelFormat exportFormat{};
    HostCallLog* recording = nullptr;
};

}  // namespace bench
