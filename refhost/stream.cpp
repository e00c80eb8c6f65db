// Recording host streams over memory and over real files.
#include "refhost/stream.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <sstream>

#include "refhost/plugin.h"

namespace refhost {

// Carries out stream calls over memory or a file while counting, logging and, on request,
// disturbing them. Stream operations share one path: Begin counts the call and may refuse it, the
// body checks arguments and leaves storage work to a Do method of MemoryStream or FileStream, and
// Finish logs the outcome. The base keeps the open state and the position and passes offsets down.
// FileStream gathers small writes in a memory window, which reaches the file when a write does not
// fit it, or at flush, close or destruction.
const char* StreamOpName(StreamOp op) {
    switch (op) {
        case StreamOp::Open:
            return "Open";
        case StreamOp::Close:
            return "Close";
        case StreamOp::Read:
            return "Read";
        case StreamOp::Write:
            return "Write";
        case StreamOp::GetPosition:
            return "GetPosition";
        case StreamOp::SetPosition:
            return "SetPosition";
        case StreamOp::GetEnd:
            return "GetEnd";
        case StreamOp::Flush:
            return "Flush";
    }
    // Reached for a value outside the enumerators. The switch has no default, so a compiler can
    // warn when a new StreamOp lacks a name.
    return "?";
}

VosResult VOS_CALL RecordingStream::QueryInterface(const VosGUID* /*iid*/, void** out) {
    if (out) *out = nullptr;
    return kVosErr_NoInterface;
}

// Returns true when the call must stop, with its result in `code`. A planted kVosResult_Ok
// therefore makes a call report success without doing anything. ShortHit and Reported read the
// count raised here, so Begin has to run before them.
bool RecordingStream::Begin(StreamOp op, VosResult* code) {
    const int callIndex = ++calls[static_cast<int>(op)];
    for (const Fault& f : faults) {
        // The first match in planting order wins, and nth 0 matches every call of that operation.
        if (f.op == op && (f.nth == 0 || f.nth == callIndex)) {
            *code = f.code;
            return true;
        }
    }
    // Checked after the faults, so a planted code wins over this one.
    if (requireOpen && !open && op != StreamOp::Open) {
        *code = kVosErr_BadParam;
        return true;
    }
    return false;
}

bool RecordingStream::ShortHit(StreamOp op, int32_t* count) const {
    const int callIndex = calls[static_cast<int>(op)];
    for (const Short& s : shorts) {
        // Can only lower the request: for a Read of 100, a planted 40 gives 40, a planted 200
        // leaves 100, and a negative value gives 0.
        if (s.op == op && (s.nth == 0 || s.nth == callIndex)) {
            *count = std::min(*count, std::max<int32_t>(s.count, 0));
            return true;
        }
    }
    return false;
}

// Alters the number told to the plug-in, not the position: with 100 bytes moved and 8 extra,
// `done` says 108 while the position advances by 100. The sum is made in 64 bits and clamped, so a
// large extra cannot overflow.
int32_t RecordingStream::Reported(StreamOp op, int32_t moved) const {
    const int callIndex = calls[static_cast<int>(op)];
    for (const Short& s : overs) {
        if (s.op == op && (s.nth == 0 || s.nth == callIndex)) {
            const int64_t told = int64_t{moved} + s.count;
            return static_cast<int32_t>(std::clamp<int64_t>(told, INT32_MIN, INT32_MAX));
        }
    }
    return moved;
}

// Callers save `before` on entry, so the log shows where the call started even if it moved the
// position.
VosResult RecordingStream::Finish(
    StreamOp op, int32_t argument, int32_t flags, VosResult result, int32_t done, int32_t before) {
    if (recordCalls) log.push_back({op, argument, flags, result, done, before});
    return result;
}

VosResult VOS_CALL RecordingStream::Open(int32_t mode, int32_t flags) {
    const int32_t before = position;
    VosResult r = kVosResult_Ok;
    if (!Begin(StreamOp::Open, &r)) {
        // A second Open without a Close is refused. The state below changes only when DoOpen
        // succeeds, so a failed Open leaves the old position.
        if (open || (mode != kVosStreamMode_Read && mode != kVosStreamMode_Write)) {
            r = kVosErr_BadParam;
        } else {
            r = DoOpen(mode);
            if (r == kVosResult_Ok) {
                open = true;
                openMode = mode;
                position = 0;
            }
        }
    }
    return Finish(StreamOp::Open, mode, flags, r, 0, before);
}

VosResult VOS_CALL RecordingStream::Close() {
    const int32_t before = position;
    VosResult r = kVosResult_Ok;
    if (!Begin(StreamOp::Close, &r)) {
        if (!open) {
            r = kVosErr_BadParam;
        } else {
            r = DoClose();
            // Cleared even when DoClose fails, so the stream can be opened again. A fault planted
            // on Close skips this body and leaves the stream open.
            open = false;
        }
    }
    return Finish(StreamOp::Close, 0, 0, r, 0, before);
}

VosResult VOS_CALL RecordingStream::Read(void* buffer, int32_t count, int32_t* done) {
    const int32_t before = position;
    int32_t moved = 0;
    VosResult r = kVosResult_Ok;
    if (!Begin(StreamOp::Read, &r)) {
        // A null buffer is accepted when count is 0.
        if (count < 0 || (!buffer && count > 0)) {
            r = kVosErr_BadParam;
        } else {
            int32_t want = count;
            ShortHit(StreamOp::Read, &want);
            // readLimit is an offset from the start, not a byte count: with a limit of 100, a Read
            // of 30 at 90 gets 10, and one at 120 gets 0 and still succeeds.
            if (readLimit >= 0) want = std::min(want, std::max<int32_t>(readLimit - position, 0));
            r = DoRead(position, buffer, want, &moved);
            if (r == kVosResult_Ok) position += moved;
        }
    }
    // Also worked out for failed calls, so `done` is written whenever it is given.
    const int32_t reported = Reported(StreamOp::Read, moved);
    if (done) *done = reported;
    return Finish(StreamOp::Read, count, 0, r, reported, before);
}

VosResult VOS_CALL RecordingStream::Reserved6() {
    ++reservedCalls;
    return kVosErr_BadParam;
}

VosResult VOS_CALL RecordingStream::Write(const void* buffer, int32_t count, int32_t* done) {
    const int32_t before = position;
    int32_t moved = 0;
    VosResult r = kVosResult_Ok;
    if (!Begin(StreamOp::Write, &r)) {
        // The mode is checked only on an open stream. A write to a closed one goes on to DoWrite,
        // which MemoryStream carries out and FileStream refuses.
        if (count < 0 || (!buffer && count > 0) || (open && openMode != kVosStreamMode_Write)) {
            r = kVosErr_BadParam;
        } else {
            int32_t want = count;
            ShortHit(StreamOp::Write, &want);
            r = DoWrite(position, buffer, want, &moved);
            if (r == kVosResult_Ok) position += moved;
        }
    }
    const int32_t reported = Reported(StreamOp::Write, moved);
    if (done) *done = reported;
    return Finish(StreamOp::Write, count, 0, r, reported, before);
}

VosResult VOS_CALL RecordingStream::GetPosition(int32_t* out) {
    const int32_t before = position;
    VosResult r = kVosResult_Ok;
    int32_t value = 0;
    if (!Begin(StreamOp::GetPosition, &r)) {
        if (!out) {
            r = kVosErr_BadParam;
        } else {
            value = Reported(StreamOp::GetPosition, position);
            *out = value;
        }
    }
    return Finish(StreamOp::GetPosition, 0, 0, r, value, before);
}

VosResult VOS_CALL RecordingStream::SetPosition(int32_t to) {
    const int32_t before = position;
    VosResult r = kVosResult_Ok;
    if (!Begin(StreamOp::SetPosition, &r)) {
        if (to < 0) {
            r = kVosErr_BadParam;
        } else {
            // There is no upper check. Past the end, a MemoryStream read moves 0 bytes and a write
            // fills the gap with zeros.
            position = to;
        }
    }
    return Finish(StreamOp::SetPosition, to, 0, r, 0, before);
}

VosResult VOS_CALL RecordingStream::GetEnd(int32_t* length) {
    const int32_t before = position;
    VosResult r = kVosResult_Ok;
    int32_t value = 0;
    if (!Begin(StreamOp::GetEnd, &r)) {
        if (!length) {
            r = kVosErr_BadParam;
        } else {
            r = DoGetEnd(&value);
            // On failure the caller's `length` keeps its old value.
            if (r == kVosResult_Ok) *length = value;
        }
    }
    return Finish(StreamOp::GetEnd, 0, 0, r, value, before);
}

VosResult VOS_CALL RecordingStream::Flush() {
    const int32_t before = position;
    VosResult r = kVosResult_Ok;
    if (!Begin(StreamOp::Flush, &r)) r = DoFlush();
    return Finish(StreamOp::Flush, 0, 0, r, 0, before);
}

// `nth` is compared with the count Begin keeps for the operation, which includes calls made before
// the fault was planted.
void RecordingStream::FailCall(StreamOp op, int nth, VosResult code) {
    faults.push_back({op, nth, code});
}

void RecordingStream::ShortCount(StreamOp op, int nth, int32_t count) {
    shorts.push_back({op, nth, count});
}

void RecordingStream::OverReport(StreamOp op, int nth, int32_t extra) {
    overs.push_back({op, nth, extra});
}

// Leaves call counts, log, position and open state alone; -1 means no read limit.
void RecordingStream::ClearFaults() {
    faults.clear();
    shorts.clear();
    overs.clear();
    readLimit = -1;
    requireOpen = false;
}

std::string RecordingStream::Describe() const {
    std::ostringstream out;
    for (const StreamCall& c : Log()) {
        out << StreamOpName(c.op) << "(" << c.argument;
        // Only Open logs its flags; the other operations pass 0 to Finish.
        if (c.op == StreamOp::Open) out << ", " << c.flags;
        out << ") at " << c.positionBefore << " -> " << c.result << " done " << c.done << "\n";
    }
    return out.str();
}

// --- MemoryStream -------------------------------------------------------------------

VosResult MemoryStream::DoOpen(int32_t /*mode*/) {
    // The bytes stay even when opened for writing, unlike a FileStream with its own path, where
    // "wb" empties the file.
    return kVosResult_Ok;
}

VosResult MemoryStream::DoRead(int32_t at, void* buffer, int32_t count, int32_t* moved) {
    const size_t start = static_cast<size_t>(at);
    // The comparison comes first because the unsigned subtraction would wrap past the end. With 10
    // bytes, reading 5 at 8 moves 2, and reading at 12 moves 0.
    const size_t available = start < bytes.size() ? bytes.size() - start : 0;
    const size_t n = std::min(available, static_cast<size_t>(count));
    if (n) std::memcpy(buffer, bytes.data() + start, n);
    *moved = static_cast<int32_t>(n);
    return kVosResult_Ok;
}

VosResult MemoryStream::DoWrite(int32_t at, const void* buffer, int32_t count, int32_t* moved) {
    const size_t start = static_cast<size_t>(at);
    const size_t n = static_cast<size_t>(count);
    const uint8_t* from = static_cast<const uint8_t*>(buffer);
    if (bytes.size() < start) bytes.resize(start, 0);  // a gap before the write reads as 0
    // Bytes over existing ones are replaced; the rest is appended, not zero-filled first.
    const size_t overlap = std::min(bytes.size() - start, n);
    // With 10 bytes held, writing 6 at 8 replaces 2 and appends 4, giving 14. The resize above
    // ensures start is not beyond the size, so the subtraction cannot wrap.
    if (overlap) std::memcpy(bytes.data() + start, from, overlap);
    if (overlap < n) bytes.insert(bytes.end(), from + overlap, from + n);
    *moved = count;
    return kVosResult_Ok;
}

VosResult MemoryStream::DoGetEnd(int32_t* length) {
    *length = static_cast<int32_t>(bytes.size());
    return kVosResult_Ok;
}

// --- FileStream ---------------------------------------------------------------------

std::unique_ptr<FileStream> FileStream::Adopt(std::FILE* openForWriting) {
    // The path can stay empty because DoOpen does not use it for an adopted file. The caller still
    // has to close that file.
    auto stream = std::make_unique<FileStream>(std::string());
    stream->adopted = openForWriting;
    return stream;
}

// `file` is still set here only if the stream was not closed. The window has to go out before
// fclose, and a failure at this point is not reported.
FileStream::~FileStream() {
    if (!file) return;
    WriteWindow();
    if (file != adopted) std::fclose(file);
}

namespace {

// The window of a file being written: a megabyte in four writes.
constexpr size_t kWindowBytes = 256 * 1024;

}  // namespace

VosResult FileStream::DoOpen(int32_t mode) {
    writing = mode == kVosStreamMode_Write;
    if (adopted) {
        // An adopted file is for writing only.
        if (!writing) return kVosErr_BadParam;
        file = adopted;
        filePosition = -1;  // wherever the caller left it: the first write moves it
    } else {
        file = loader::OpenFile(path, writing ? "wb" : "rb");
        if (!file) {
            // Called just to keep the system error; its return value is dropped in favour of
            // kVosErr_NotFound.
            Failed();
            return kVosErr_NotFound;
        }
        // The window does the gathering: the C library's buffer would only copy again.
        if (writing) std::setvbuf(file, nullptr, _IONBF, 0);
        filePosition = 0;
    }
    writtenEnd = 0;
    // Equal ends mean an empty window. The -1 below matches no write, because a non-empty write
    // ends above 0.
    heldFrom = heldTo = 0;
    lastWrittenFrom = -1;
    return kVosResult_Ok;
}

// Keeps the first error only, so a later failure during cleanup does not hide the cause. With
// errno at 0 it stores EIO, so systemError is nonzero after any failure.
VosResult FileStream::Failed() {
    if (systemError == 0) systemError = errno != 0 ? errno : EIO;
    return kVosErr_BadParam;
}

bool FileStream::MoveTo(int64_t at) {
    // Consecutive transfers skip the seek. A filePosition of -1 means unknown and, as offsets are
    // not negative, forces one.
    if (at == filePosition) return true;
    // long may have 32 bits, so the offset is checked before the cast.
    const bool moved = at <= LONG_MAX && std::fseek(file, static_cast<long>(at), SEEK_SET) == 0;
    filePosition = moved ? at : -1;
    return moved;
}

bool FileStream::WriteOut(int64_t at, const uint8_t* bytes, size_t count) {
    // Cleared so that Failed does not pick up an errno left by an earlier call.
    errno = 0;
    if (!MoveTo(at)) return false;
    if (std::fwrite(bytes, 1, count, file) != count) {
        // After a partial write the file's real position is uncertain, so the next MoveTo must
        // seek.
        filePosition = -1;
        return false;
    }
    filePosition += static_cast<int64_t>(count);
    return true;
}

bool FileStream::WriteWindow() {
    if (heldFrom == heldTo) return true;
    const int64_t from = heldFrom;
    const size_t count = static_cast<size_t>(heldTo - heldFrom);
    // Emptied before the write, so a window that fails is not written again by Close or the
    // destructor.
    heldFrom = heldTo = 0;
    lastWrittenFrom = from;
    return WriteOut(from, window.data() + (from - windowStart), count);
}

// With bytes 100 to 200 held, a write at 150 or 200 can join them, and so can one ending at 100 if
// the window reaches back that far. One at 210 cannot: the gap would be written out as if it were
// data.
bool FileStream::FitsWindow(int64_t at, size_t count) const {
    const int64_t to = at + static_cast<int64_t>(count);
    // Inside the window and touching what it holds, so that the held bytes stay one run.
    return heldFrom != heldTo && at >= windowStart &&
           to <= windowStart + static_cast<int64_t>(kWindowBytes) && at <= heldTo && to >= heldFrom;
}

// Expects an empty window and a count below kWindowBytes. If the last window began at 300000, then
// 1000 bytes at 299000 end there, so the window starts at 300000 - 262144 = 37856 and has room for
// further writes going down.
void FileStream::PlaceWindow(int64_t at, size_t count) {
    const int64_t to = at + static_cast<int64_t>(count);
    // Bytes that end where the last window began come one before the other: the window
    // then reaches back from them, else forward.
    windowStart =
        to == lastWrittenFrom ? std::max<int64_t>(0, to - static_cast<int64_t>(kWindowBytes)) : at;
    // Starts empty at `at`, not at 0, because DoWrite widens the run with min and max.
    heldFrom = heldTo = at;
}

VosResult FileStream::DoClose() {
    if (!file) return kVosErr_BadParam;
    const bool written = WriteWindow();
    if (!written) Failed();
    errno = 0;
    const int r = file == adopted ? std::fflush(file) : std::fclose(file);
    // Dropped whatever the result, since a pointer given to fclose must not be used again, even
    // after a failure. An adopted file was only flushed, and a later Open takes it up again.
    file = nullptr;
    if (r != 0) return Failed();
    return written ? kVosResult_Ok : kVosErr_BadParam;
}

VosResult FileStream::DoRead(int32_t at, void* buffer, int32_t count, int32_t* moved) {
    *moved = 0;
    if (!file || writing) return kVosErr_BadParam;  // a file made for writing is not read
    if (!MoveTo(at)) return kVosErr_BadParam;
    *moved = static_cast<int32_t>(std::fread(buffer, 1, static_cast<size_t>(count), file));
    filePosition += *moved;
    return kVosResult_Ok;
}

VosResult FileStream::DoWrite(int32_t at, const void* buffer, int32_t count, int32_t* moved) {
    *moved = 0;
    if (!file) return kVosErr_BadParam;
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    const size_t n = static_cast<size_t>(count);
    if (n == 0) return kVosResult_Ok;
    if (!FitsWindow(at, n)) {
        // The held bytes go out first, so that writes over the same offsets reach the file in call
        // order.
        if (!WriteWindow()) return Failed();
        // A write of a full window or more goes straight to the file, which saves a copy.
        if (n >= kWindowBytes) {
            if (!WriteOut(at, bytes, n)) return Failed();
            lastWrittenFrom = at;
            writtenEnd = std::max<int64_t>(writtenEnd, int64_t{at} + count);
            *moved = count;
            return kVosResult_Ok;
        }
        // Allocated at the first small write, so a stream that only reads takes no window memory.
        if (window.empty()) window.resize(kWindowBytes);
        PlaceWindow(at, n);
    }
    // The offset is in range because FitsWindow or PlaceWindow has established that the bytes lie
    // within the window.
    std::memcpy(window.data() + (at - windowStart), bytes, n);
    heldFrom = std::min<int64_t>(heldFrom, at);
    heldTo = std::max<int64_t>(heldTo, int64_t{at} + count);
    // Follows the furthest byte: writing 50 at 100 and then 10 at 0 leaves it at 150.
    writtenEnd = std::max(writtenEnd, heldTo);
    *moved = count;
    return kVosResult_Ok;
}

VosResult FileStream::DoGetEnd(int32_t* length) {
    if (!file) return kVosErr_BadParam;
    if (writing) {
        // A new file holds what was written, up to its furthest byte.
        *length = static_cast<int32_t>(std::min<int64_t>(writtenEnd, INT32_MAX));
        return kVosResult_Ok;
    }
    // Finding the end moves the file's own position. Recording it in filePosition makes the next
    // DoRead seek back to its offset.
    if (std::fseek(file, 0, SEEK_END) != 0) return kVosErr_BadParam;
    const long end = std::ftell(file);
    filePosition = end < 0 ? -1 : end;
    if (end < 0 || end > INT32_MAX) return kVosErr_BadParam;
    *length = static_cast<int32_t>(end);
    return kVosResult_Ok;
}

VosResult FileStream::DoFlush() {
    if (!file) return kVosErr_BadParam;
    // The window goes first because fflush knows only about bytes already passed to fwrite.
    if (!WriteWindow()) return Failed();
    errno = 0;
    return std::fflush(file) == 0 ? kVosResult_Ok : Failed();
}

}  // namespace refhost
