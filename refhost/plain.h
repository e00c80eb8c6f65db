// The plain host objects: an allocator, a memory stream and an image receptor that do
// what a production host does and nothing more, for hosts that run the plug-in many times
// (benchmarks, fuzzing). Layers a host switches on per object:
//   - a call log (HostCallLog): every call with its argument and byte count, so that the
//     same calls can be made again without the plug-in;
//   - a call plan (CallPlan; allocator and stream): a call the plan picks fails, comes up
//     short, reports more than it did, or calls into the plug-in again first.
// With no layer on, a call costs a test of a pointer beyond its work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "host/vos_interfaces.h"
#include "refhost/ref_count.h"

namespace refhost {

// One host call: of the allocator, of a stream, of a receptor (the host's on import, the
// plug-in's on export).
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
        kChooseFormat,  // not logged (a replay makes it through the export source)
        kServices,      // the callback's CreateInstance of a services object
        kOpenSource,
        kStreamFromSpec,
        kFormatFromName,
    };
    Op op;
    int32_t value;
    int32_t bytes;
};
using HostCallLog = std::vector<HostCall>;

// What a call plan makes of one call.
enum class Twist : uint8_t {
    kNone,        // the call behaves
    kFail,        // returns kPlannedFailure (out-values null or 0)
    kShort,       // Read/Write move and report fewer bytes; GetEnd/GetPosition report less;
                  // a creating call succeeds without an object
    kOverReport,  // Read/Write report more than they moved; GetPosition a value near
                  // INT32_MIN, GetEnd one near INT32_MAX
};

inline constexpr VosResult kPlannedFailure = static_cast<VosResult>(0x80041234u);

// A fault plan: told of every call as it comes in, it picks the ones that misbehave. A
// plan that re-enters the plug-in does so inside Take, before the call goes on.
class CallPlan {
public:
    virtual ~CallPlan() = default;
    // The twist for this call, and in *amount the bytes or value it takes away or adds.
    virtual Twist Take(HostCall::Op op, int32_t* amount) = 0;
};

// malloc and free, counting the blocks that are live; null frees are allowed.
class PlainAllocator final : public Counted<IVosAllocator> {
public:
    VosResult VOS_CALL QueryInterface(const VosGUID* iid, void** out) override;
    void* VOS_CALL Alloc(uint32_t bytes) override;
    VosResult VOS_CALL Free(void* block) override;

    int LiveBlocks() const { return liveBlocks; }
    // While set, every call is appended to `calls`.
    void RecordTo(HostCallLog* calls);
    // While set, Alloc calls follow `plan` (a failure answers null).
    void Follow(CallPlan* to) { plan = to; }

private:
    int liveBlocks = 0;
    HostCallLog* log = nullptr;
    CallPlan* plan = nullptr;
    std::unordered_map<const void*, int32_t> allocNumbers;  // while recording
    int32_t allocCount = 0;
};

// A stream over memory: reads copy out of the bytes, writes copy into one buffer that is
// kept (grown, never shrunk) from one export to the next. Reads past the end succeed
// short, writes past the end extend it (a gap reads as zeros), negative positions fail;
// opening again starts over, and closing a closed stream is no fault. A stream made over
// bytes the caller keeps (Over) reads them in place and takes no writes.
class PlainStream final : public Counted<IVosStream> {
public:
    PlainStream() = default;
    explicit PlainStream(std::vector<uint8_t> bytes);
    // Reads `size` bytes at `bytes` in place; they must outlive the stream.
    static std::unique_ptr<PlainStream> Over(const uint8_t* bytes, size_t size);

    VosResult VOS_CALL QueryInterface(const VosGUID* iid, void** out) override;
    VosResult VOS_CALL Open(int32_t mode, int32_t flags) override;
    VosResult VOS_CALL Close() override;
    VosResult VOS_CALL Read(void* buffer, int32_t count, int32_t* done) override;
    VosResult VOS_CALL Reserved6() override { return kVosErr_BadParam; }
    VosResult VOS_CALL Write(const void* buffer, int32_t count, int32_t* done) override;
    VosResult VOS_CALL GetPosition(int32_t* position) override;
    VosResult VOS_CALL SetPosition(int32_t position) override;
    VosResult VOS_CALL GetEnd(int32_t* length) override;
    VosResult VOS_CALL Flush() override;

    const uint8_t* Data() const { return view ? view : storage.data(); }
    size_t Size() const { return length; }
    std::vector<uint8_t> Copy() const { return {Data(), Data() + length}; }
    // Empties the stream; the buffer stays for the next writes.
    void Clear() { length = 0; }
    // Room for `bytes` without growing.
    void Reserve(size_t bytes);
    void RecordTo(HostCallLog* calls) { log = calls; }
    void Follow(CallPlan* to) { plan = to; }

    bool IsOpen() const { return open; }

private:
    void Note(HostCall::Op op, int32_t value, int32_t bytes) {
        if (log) log->push_back({op, value, bytes});
    }
    Twist Planned(HostCall::Op op, int32_t* amount) {
        return plan ? plan->Take(op, amount) : Twist::kNone;
    }
    int32_t Length() const;
    // GetPosition and GetEnd: `value`, or what the plan reports instead.
    VosResult Report(HostCall::Op op, int32_t value, int32_t* out);

    std::vector<uint8_t> storage;  // the bytes are its first `length`
    const uint8_t* view = nullptr;
    size_t length = 0;
    int32_t position = 0;
    bool open = false;
    HostCallLog* log = nullptr;
    CallPlan* plan = nullptr;
};

// Receives an imported image into one host buffer, rows top-down. Takes RGBA when it is
// offered (32-bit files), else the first kind.
class ImageReceptor final : public Counted<IVosReceptorPixels> {
public:
    VosResult VOS_CALL QueryInterface(const VosGUID* iid, void** out) override;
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
    std::unique_ptr<uint8_t[]> image;  // reused while the size does not grow
    size_t capacity = 0;
    size_t imageBytes = 0;
    int32_t rowBytes = 0;
    int32_t height = 0;
    int32_t rowsDelivered = 0;
    PixelFormat announced{};
    HostCallLog* log = nullptr;
};

}  // namespace refhost
