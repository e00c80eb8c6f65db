// The plain host objects and their two layers.
#include "refhost/plain.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "refhost/receptor.h"

namespace refhost {

// --- PlainAllocator -----------------------------------------------------------------

VosResult VOS_CALL PlainAllocator::QueryInterface(const VosGUID*, void** out) {
    // Clears the slot so the caller is not left with a stale pointer; no interface is handed out,
    // whatever the id.
    if (out) *out = nullptr;
    return kVosErr_NoInterface;
}

void* VOS_CALL PlainAllocator::Alloc(uint32_t bytes) {
    int32_t unused = 0;
    // Any twist on an allocation means failure. It returns before the log and the counters, so a
    // planned failure takes no allocation number.
    if (plan && plan->Take(HostCall::kAlloc, &unused) != Twist::kNone) return nullptr;
    // malloc(0) may return null, which a caller would take for lack of memory, so an empty request
    // gets one byte.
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
        // The log names a block by its allocation number: -1 is a null pointer, -2 a block with no
        // number, such as one allocated before RecordTo.
        const int32_t number = !block ? -1 : it == allocNumbers.end() ? -2 : it->second;
        log->push_back({HostCall::kFree, number, 0});
        // Forgets the number, since malloc may hand the same address out again for a later block.
        if (it != allocNumbers.end()) allocNumbers.erase(it);
    }
    if (!block) return kVosResult_Ok;
    --liveBlocks;
    std::free(block);
    return kVosResult_Ok;
}

// Numbering restarts at 0 with each log, so two runs recorded separately can be compared by
// number, not by address. Null stops the logging.
void PlainAllocator::RecordTo(HostCallLog* calls) {
    log = calls;
    allocNumbers.clear();
    allocCount = 0;
}

// --- PlainStream --------------------------------------------------------------------

PlainStream::PlainStream(std::vector<uint8_t> bytes)
    : storage(std::move(bytes)), length(storage.size()) {}

// Keeps only the pointer, without copying, so the bytes must outlive the stream. Such a stream is
// read-only: Open refuses write mode and Write returns kVosErr_BadParam.
std::unique_ptr<PlainStream> PlainStream::Over(const uint8_t* bytes, size_t size) {
    auto stream = std::make_unique<PlainStream>();
    stream->view = bytes;
    stream->length = size;
    return stream;
}

VosResult VOS_CALL PlainStream::QueryInterface(const VosGUID*, void** out) {
    if (out) *out = nullptr;
    return kVosErr_NoInterface;
}

// The stream interface speaks in 32-bit signed numbers, so a longer stream reports INT32_MAX
// instead of wrapping to a negative length.
int32_t PlainStream::Length() const {
    return length > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(length);
}

VosResult VOS_CALL PlainStream::Open(int32_t mode, int32_t) {
    Note(HostCall::kOpen, mode, 0);
    int32_t amount = 0;
    if (Planned(HostCall::kOpen, &amount) == Twist::kFail) return kPlannedFailure;
    // Opening again starts over, as a plain host's stream would.
    const bool known = mode == kVosStreamMode_Read || mode == kVosStreamMode_Write;
    if (!known || (view && mode != kVosStreamMode_Read)) return kVosErr_BadParam;
    // Only the position is reset; bytes and length stay, so what was written can be opened again
    // and read from the start.
    open = true;
    position = 0;
    return kVosResult_Ok;
}

VosResult VOS_CALL PlainStream::Close() {
    Note(HostCall::kClose, 0, 0);
    int32_t amount = 0;
    const Twist twist = Planned(HostCall::kClose, &amount);
    open = false;  // closed even when the call fails; closing a closed stream is no fault
    return twist == Twist::kFail ? kPlannedFailure : kVosResult_Ok;
}

VosResult VOS_CALL PlainStream::Read(void* buffer, int32_t count, int32_t* done) {
    Note(HostCall::kRead, 0, count);
    if (done) *done = 0;
    int32_t amount = 0;
    // The plan is asked before the arguments are checked, so a planned failure wins over
    // kVosErr_BadParam.
    const Twist twist = Planned(HostCall::kRead, &amount);
    if (twist == Twist::kFail) return kPlannedFailure;
    if (count < 0 || (!buffer && count > 0)) return kVosErr_BadParam;
    int32_t want = count;
    // A short read serves amount bytes fewer: 10 asked with amount 3 gives 7, and 3 or fewer asked
    // gives 0.
    if (twist == Twist::kShort) want = count > amount ? count - amount : 0;
    const size_t at = static_cast<size_t>(position);
    // Reaching the end is not an error: with length 100 and position 96, a read of 10 delivers 4,
    // and one at or past the end delivers 0, both with kVosResult_Ok.
    const size_t n = at < length ? std::min(length - at, static_cast<size_t>(want)) : 0;
    if (n) std::memcpy(buffer, Data() + at, n);
    position += static_cast<int32_t>(n);
    // An over-report falsifies only the count; the bytes copied and the position stay true.
    if (done) *done = static_cast<int32_t>(n) + (twist == Twist::kOverReport ? amount : 0);
    return kVosResult_Ok;
}

// Grows the buffer but not length, so GetEnd is unaffected; it spares Write its reallocations.
void PlainStream::Reserve(size_t bytes) {
    if (bytes > storage.size()) storage.resize(bytes);
}

VosResult VOS_CALL PlainStream::Write(const void* buffer, int32_t count, int32_t* done) {
    Note(HostCall::kWrite, 0, count);
    if (done) *done = 0;
    int32_t amount = 0;
    const Twist twist = Planned(HostCall::kWrite, &amount);
    if (twist == Twist::kFail) return kPlannedFailure;
    if (count < 0 || (!buffer && count > 0) || view) return kVosErr_BadParam;
    int32_t want = count;
    if (twist == Twist::kShort) want = count > amount ? count - amount : 0;
    const size_t at = static_cast<size_t>(position);
    const size_t end = at + static_cast<size_t>(want);
    // At least doubles, so many small writes do not each reallocate: from 100 bytes, a write
    // ending at 101 grows to 200, one ending at 300 to 300.
    if (end > storage.size()) storage.resize(std::max(end, 2 * storage.size()));
    // Writing after a seek past the end zeroes the gap: with length 10 and position 15, bytes 10
    // to 14. It must follow the resize, which makes room for them.
    if (at > length) std::memset(storage.data() + length, 0, at - length);
    if (want) std::memcpy(storage.data() + at, buffer, static_cast<size_t>(want));
    length = std::max(length, end);
    position += want;
    if (done) *done = want + (twist == Twist::kOverReport ? amount : 0);
    return kVosResult_Ok;
}

VosResult VOS_CALL PlainStream::GetPosition(int32_t* out) {
    Note(HostCall::kGetPosition, 0, 0);
    return Report(HostCall::kGetPosition, position, out);
}

VosResult VOS_CALL PlainStream::SetPosition(int32_t to) {
    Note(HostCall::kSetPosition, to, 0);
    int32_t amount = 0;
    if (Planned(HostCall::kSetPosition, &amount) == Twist::kFail) return kPlannedFailure;
    // A position past the end is accepted; Read then finds nothing and Write fills the gap.
    if (to < 0) return kVosErr_BadParam;
    position = to;
    return kVosResult_Ok;
}

VosResult VOS_CALL PlainStream::GetEnd(int32_t* out) {
    Note(HostCall::kGetEnd, 0, 0);
    return Report(HostCall::kGetEnd, Length(), out);
}

// Shared by GetPosition and GetEnd, which differ in how a twisted answer may look. A null out
// returns before the plan is asked; a planned failure leaves 0 in *out.
VosResult PlainStream::Report(HostCall::Op op, int32_t value, int32_t* out) {
    if (!out) return kVosErr_BadParam;
    *out = 0;
    int32_t amount = 0;
    const bool isPosition = op == HostCall::kGetPosition;
    switch (Planned(op, &amount)) {
        case Twist::kFail:
            return kPlannedFailure;
        // With amount 5, a true value of 2 comes out as position -3 but as length 0.
        case Twist::kShort:
            // Less than it is: a position may come out negative, a length stops at 0.
            *out = isPosition || value > amount ? value - amount : 0;
            return kVosResult_Ok;
        // The remainder keeps the position close to the minimum: amount 700 gives INT32_MIN + 188.
        case Twist::kOverReport:
            // Far beyond the truth: a position near INT32_MIN, a length near INT32_MAX.
            *out = isPosition ? INT32_MIN + amount % 512 : INT32_MAX - amount;
            return kVosResult_Ok;
        case Twist::kNone:
            break;
    }
    *out = value;
    return kVosResult_Ok;
}

VosResult VOS_CALL PlainStream::Flush() {
    Note(HostCall::kFlush, 0, 0);
    int32_t amount = 0;
    // Writes go straight to storage, so there is nothing to flush; the call matters only to the
    // log and the plan.
    if (Planned(HostCall::kFlush, &amount) == Twist::kFail) return kPlannedFailure;
    return kVosResult_Ok;
}

// --- ImageReceptor ------------------------------------------------------------------

VosResult VOS_CALL ImageReceptor::QueryInterface(const VosGUID*, void** out) {
    if (out) *out = nullptr;
    return kVosErr_NoInterface;
}

VosResult VOS_CALL ImageReceptor::ChooseFormat(
    int32_t kindCount, int32_t* kinds, int32_t, int32_t*, int32_t, int32_t, int32_t*) {
    // The choice is made by rewriting kinds[0]: an offer of RGB, RGBA becomes RGBA, RGBA. Without
    // RGBA on offer the exporter's first kind stands, and the orders are left as offered.
    for (int32_t i = 0; i < kindCount; ++i) {
        if (kinds[i] == kPixelKind_RGBA) kinds[0] = kPixelKind_RGBA;
    }
    return kVosResult_Ok;
}

VosResult VOS_CALL ImageReceptor::BeginImage(PixelFormat* format) {
    if (log) log->push_back({HostCall::kBeginImage, 0, 0});
    rowBytes = format->width * HostBytesPerPixel(format->pixelKind);
    height = format->height;
    imageBytes = static_cast<size_t>(rowBytes) * static_cast<size_t>(height);
    // The buffer is kept between images and only ever grows. It is not cleared, so a row that is
    // never delivered holds old or uninitialised bytes; rowsDelivered shows how many arrived.
    if (imageBytes > capacity) {
        image.reset(new uint8_t[imageBytes]);
        capacity = imageBytes;
    }
    rowsDelivered = 0;
    // Only size and kind are kept; the other fields stay at their defaults, whatever the exporter
    // announced.
    announced = PixelFormat{};
    announced.width = format->width;
    announced.height = format->height;
    announced.pixelKind = format->pixelKind;
    return kVosResult_Ok;
}

VosResult VOS_CALL ImageReceptor::PutRow(int32_t row, const void* pixels, int32_t bytes) {
    if (log) log->push_back({HostCall::kPutRow, row, bytes});
    // Rows may come in any order, since each is placed by its number, but each must have exactly
    // the length worked out in BeginImage. A row sent twice overwrites itself and counts twice.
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

}  // namespace refhost
