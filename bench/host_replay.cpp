// The recorded host calls made again without the plug-in.
#include "bench/host_replay.h"

#include <algorithm>

namespace bench {
namespace {

// The calls the export source makes into the plug-in's receptor; between two of them lie
// the host calls the plug-in made in answer.
bool IsSourceCall(refhost::HostCall::Op op) {
    return op == refhost::HostCall::kBeginImage || op == refhost::HostCall::kPutRow ||
           op == refhost::HostCall::kEndImage;
}

}  // namespace

HostReplay::HostReplay(refhost::HostCallLog recorded) : calls(std::move(recorded)) {
    // Each Alloc keeps its number, which its Free names.
    int32_t allocCount = 0;
    int32_t largest = 0;
    for (refhost::HostCall& call : calls) {
        if (call.op == refhost::HostCall::kAlloc) call.value = allocCount++;
        largest = std::max(largest, call.bytes);
    }
    blocks.assign(static_cast<size_t>(allocCount), nullptr);
    std::vector<bool> freed(blocks.size(), false);
    for (const refhost::HostCall& call : calls) {
        if (call.op == refhost::HostCall::kFree && call.value >= 0) {
            freed[static_cast<size_t>(call.value)] = true;
        }
    }
    for (size_t i = 0; i < freed.size(); ++i) {
        if (!freed[i]) unfreed.push_back(static_cast<int32_t>(i));
    }
    buffer.assign(static_cast<size_t>(largest), 0x5A);
}

void PacketWalk::Take(const uint8_t* bytes, int32_t position, int32_t count) {
    // Positions are a stream's (int32_t), and a read ends within the stream.
    const int32_t end = position + count;
    int32_t at = next;
    int64_t walked = 0;
    while (at >= position && at < end) {
        const uint8_t header = bytes[at - position];
        const int32_t packetPixels = (header & 0x7F) + 1;
        at += 1 + ((header & 0x80) != 0 ? 1 : packetPixels) * bytesPerPixel;
        walked += packetPixels;
    }
    next = at;
    pixels += walked;
}

VosResult HostReplay::Run(size_t from,
                          size_t to,
                          IVosAllocator& allocator,
                          IVosStream& stream,
                          IVosReceptorPixels* receptor,
                          PixelFormat* format,
                          const void* row,
                          int32_t rowBytes,
                          PacketWalk* walk) {
    int32_t done = 0;
    int32_t position = 0;
    int32_t at = 0;  // the stream's position, for the walk
    for (size_t i = from; i < to; ++i) {
        const refhost::HostCall& call = calls[i];
        VosResult r = kVosResult_Ok;
        switch (call.op) {
            case refhost::HostCall::kAlloc:
                blocks[static_cast<size_t>(call.value)] =
                    allocator.Alloc(static_cast<uint32_t>(call.bytes));
                r = blocks[static_cast<size_t>(call.value)] ? kVosResult_Ok : kVosErr_OutOfMem;
                break;
            case refhost::HostCall::kFree:
                r = allocator.Free(BlockToFree(call.value));
                break;
            case refhost::HostCall::kOpen:
                r = stream.Open(call.value, 0);
                break;
            case refhost::HostCall::kClose:
                r = stream.Close();
                break;
            case refhost::HostCall::kRead:
                r = stream.Read(buffer.data(), call.bytes, &done);
                if (walk != nullptr && done > 0) walk->Take(buffer.data(), at, done);
                at += done > 0 ? done : 0;
                break;
            case refhost::HostCall::kWrite:
                r = stream.Write(call.bytes <= rowBytes ? row : buffer.data(), call.bytes, &done);
                break;
            case refhost::HostCall::kGetPosition:
                r = stream.GetPosition(&position);
                break;
            case refhost::HostCall::kSetPosition:
                r = stream.SetPosition(call.value);
                at = call.value;
                break;
            case refhost::HostCall::kGetEnd:
                r = stream.GetEnd(&position);
                break;
            case refhost::HostCall::kFlush:
                r = stream.Flush();
                break;
            case refhost::HostCall::kBeginImage:
                r = receptor ? receptor->BeginImage(format) : kVosErr_BadParam;
                break;
            case refhost::HostCall::kPutRow:
                r = receptor ? receptor->PutRow(call.value, buffer.data(), call.bytes)
                             : kVosErr_BadParam;
                break;
            case refhost::HostCall::kEndImage:
                r = receptor ? receptor->EndImage() : kVosErr_BadParam;
                break;
            // Never in a log: the export source makes ChooseFormat, and the calls on the
            // host's services are no share of a run the bench host times.
            case refhost::HostCall::kChooseFormat:
            case refhost::HostCall::kServices:
            case refhost::HostCall::kOpenSource:
            case refhost::HostCall::kStreamFromSpec:
            case refhost::HostCall::kFormatFromName:
                r = kVosErr_BadParam;
                break;
        }
        if (VosFailed(r)) return r;
    }
    return kVosResult_Ok;
}

void* HostReplay::BlockToFree(int32_t number) {
    if (number >= 0) return blocks[static_cast<size_t>(number)];
    if (number == -1 || keptFreed == kept.size()) return nullptr;  // the first replay has none
    return kept[keptFreed++];
}

void HostReplay::Keep() {
    // Whatever the last replay kept and this one did not free stays kept too.
    kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(keptFreed));
    keptFreed = 0;
    for (int32_t number : unfreed) kept.push_back(blocks[static_cast<size_t>(number)]);
}

void HostReplay::FreeKept(IVosAllocator& allocator) {
    for (size_t i = keptFreed; i < kept.size(); ++i) allocator.Free(kept[i]);
    kept.clear();
    keptFreed = 0;
}

VosResult HostReplay::Import(IVosAllocator& allocator,
                             IVosStream& file,
                             IVosReceptorPixels& receptor,
                             PixelFormat format,
                             PacketWalk* walk) {
    const VosResult r = Run(0, calls.size(), allocator, file, &receptor, &format, nullptr, 0, walk);
    Keep();
    return r;
}

// Stands where the plug-in's receptor stands in an export. At each of the source's calls it
// makes the host calls recorded from that call to the next one.
class ReplayReceptor final : public IVosReceptorPixels {
public:
    ReplayReceptor(HostReplay& owner, IVosAllocator& blocks, IVosStream& stream)
        : replay(owner), allocator(blocks), out(stream) {}

    VosResult VOS_CALL QueryInterface(const VosGUID*, void** result) override {
        if (result) *result = nullptr;
        return kVosErr_NoInterface;
    }
    uint32_t VOS_CALL AddRef() override { return 1; }
    uint32_t VOS_CALL Release() override { return 1; }
    VosResult VOS_CALL Reserved3(int32_t) override { return kVosResult_Ok; }
    VosResult VOS_CALL Reserved4(int32_t) override { return kVosResult_Ok; }
    VosResult VOS_CALL ChooseFormat(
        int32_t, int32_t*, int32_t, int32_t* size, int32_t, int32_t, int32_t* orders) override {
        // The order the plug-in chose: the one its rows came in.
        const auto& calls = replay.calls;
        auto first = std::find_if(calls.begin(), calls.end(), [](const refhost::HostCall& c) {
            return c.op == refhost::HostCall::kPutRow;
        });
        const bool topDown = first != calls.end() && first->value == 0 && size[0] > 1;
        orders[0] = topDown ? kRowOrder_TopDown : kRowOrder_BottomUp;
        return kVosResult_Ok;
    }
    VosResult VOS_CALL BeginImage(PixelFormat*) override { return Step(nullptr, 0); }
    VosResult VOS_CALL PutRow(int32_t, const void* pixels, int32_t bytes) override {
        return Step(pixels, bytes);
    }
    VosResult VOS_CALL EndImage() override { return Step(nullptr, 0); }

    // The calls before the source's first one: those of the host and the plug-in before
    // the drive.
    VosResult BeforeDrive() { return Step(nullptr, 0); }

private:
    // Passes the source call at the cursor (none before the drive), then makes the calls
    // after it up to the next source call.
    VosResult Step(const void* row, int32_t rowBytes) {
        const auto& calls = replay.calls;
        size_t from = cursor;
        if (started) {
            if (from == calls.size() || !IsSourceCall(calls[from].op)) return kVosErr_BadParam;
            ++from;
        }
        started = true;
        size_t next = from;
        while (next < calls.size() && !IsSourceCall(calls[next].op)) ++next;
        cursor = next;
        return replay.Run(from, next, allocator, out, nullptr, nullptr, row, rowBytes);
    }

    HostReplay& replay;
    IVosAllocator& allocator;
    IVosStream& out;
    size_t cursor = 0;
    bool started = false;
};

bool HostReplay::SameCalls(const refhost::HostCallLog& made) const {
    if (made.size() != calls.size()) return false;
    for (size_t i = 0; i < calls.size(); ++i) {
        const refhost::HostCall& a = calls[i];
        const refhost::HostCall& b = made[i];
        if (a.op != b.op || a.bytes != b.bytes) return false;
        // Alloc numbers were given here; a block kept from before has no number.
        const bool numbered =
            a.op != refhost::HostCall::kAlloc && (a.op != refhost::HostCall::kFree || a.value >= 0);
        if (numbered && a.value != b.value) return false;
    }
    return true;
}

VosResult HostReplay::Export(const HostImage& image,
                             IVosAllocator& allocator,
                             refhost::PlainStream& out,
                             refhost::HostCallLog* sourceCalls) {
    out.Clear();
    ReplayReceptor receptor(*this, allocator, out);
    PixelFormat format{};
    format.width = image.width;
    format.height = image.height;
    format.pixelKind = image.pixelKind;
    VosResult r = receptor.BeforeDrive();
    if (r == kVosResult_Ok) r = DriveExport(image, &format, &receptor, sourceCalls);
    Keep();
    return r;
}

}  // namespace bench
