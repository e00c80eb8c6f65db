// Host streams: a checking base that counts calls and references, injects faults and, when
// switched on, logs every call, with two concrete streams: MemoryStream over a byte vector and
// FileStream over a real file. Semantics follow a plain host file: reads past the end succeed with
// a short count, writes extend, positions past the end are allowed (a later write fills the gap
// with zeros), negative positions fail.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/vos_interfaces.h"
#include "refhost/ref_count.h"
#include "refhost/trace.h"

namespace refhost {

enum class StreamOp { Open, Close, Read, Write, GetPosition, SetPosition, GetEnd, Flush };
inline constexpr int kStreamOpCount = 8;
const char* StreamOpName(StreamOp op);

// One logged call. `argument` is the mode (Open), the byte count (Read, Write) or the
// position asked for (SetPosition); `flags` is Open's second argument. `done` is the
// count reported (Read, Write) or the value reported (GetPosition, GetEnd).
struct StreamCall {
    StreamOp op;
    int32_t argument;
    int32_t flags;
    VosResult result;
    int32_t done;
    int32_t positionBefore;  // stream position when the call came in
};

class RecordingStream : public IVosStream {
public:
    RecordingStream() = default;
    virtual ~RecordingStream() = default;
    RecordingStream(const RecordingStream&) = delete;
    RecordingStream& operator=(const RecordingStream&) = delete;

    VosResult VOS_CALL QueryInterface(const VosGUID* iid, void** out) final;
    uint32_t VOS_CALL AddRef() final { return refs.AddRef(); }
    uint32_t VOS_CALL Release() final { return refs.Release(); }
    VosResult VOS_CALL Open(int32_t mode, int32_t flags) final;
    VosResult VOS_CALL Close() final;
    VosResult VOS_CALL Read(void* buffer, int32_t count, int32_t* done) final;
    VosResult VOS_CALL Reserved6() final;
    VosResult VOS_CALL Write(const void* buffer, int32_t count, int32_t* done) final;
    VosResult VOS_CALL GetPosition(int32_t* position) final;
    VosResult VOS_CALL SetPosition(int32_t position) final;
    VosResult VOS_CALL GetEnd(int32_t* length) final;
    VosResult VOS_CALL Flush() final;

    // --- what happened ------------------------------------------------------------
    const std::vector<StreamCall>& Log() const {
        return Recorded(recordCalls, log, "stream Log()");
    }
    int Calls(StreamOp op) const { return calls[static_cast<int>(op)]; }
    int ReservedCalls() const { return reservedCalls; }
    uint32_t RefCount() const { return refs.Count(); }
    int OverReleases() const { return refs.OverReleases(); }
    int ReleasesToZero() const { return refs.ReachedZero(); }
    bool IsOpen() const { return open; }
    int32_t OpenMode() const { return openMode; }  // mode of the last successful Open, or -1
    int32_t Position() const { return position; }
    std::string Describe() const;  // the call log, one call per line (recording on)

    // --- faults (calls of one op count from 1; nth 0 = every call) --------------------
    void FailCall(StreamOp op, int nth, VosResult code);
    // The call reports success with `count` bytes done (Read or Write); at most that many
    // bytes really move.
    void ShortCount(StreamOp op, int nth, int32_t count);
    // The call moves what it would and reports `extra` bytes more than it moved (Read or
    // Write), or a position `extra` away from the real one (GetPosition, saturated at the
    // int32_t range): a stream whose answers cannot be trusted.
    void OverReport(StreamOp op, int nth, int32_t extra);
    // Reads behave as though the stream ended after `byteCount` bytes; GetEnd still tells
    // the full length.
    void LimitReadableBytes(int32_t byteCount) { readLimit = byteCount; }
    // When set, every call but Open on a stream that is not open fails with BadParam.
    void RequireOpen(bool on) { requireOpen = on; }
    void ClearFaults();
    // The recording layer: Log() keeps every call while on (off by default); the
    // per-operation counts and the faults work either way.
    void RecordCalls(bool on) { recordCalls = on; }

protected:
    virtual VosResult DoOpen(int32_t mode) = 0;
    virtual VosResult DoClose() = 0;
    // Moves up to `count` bytes at `position`; sets *moved.
    virtual VosResult DoRead(int32_t at, void* buffer, int32_t count, int32_t* moved) = 0;
    virtual VosResult DoWrite(int32_t at, const void* buffer, int32_t count, int32_t* moved) = 0;
    virtual VosResult DoGetEnd(int32_t* length) = 0;
    virtual VosResult DoFlush() = 0;

private:
    struct Short {
        StreamOp op;
        int nth;
        int32_t count;
    };
    // Counts the call; true (with *code) when a planned fault hits it.
    bool Begin(StreamOp op, VosResult* code);
    VosResult Finish(StreamOp op,
                     int32_t argument,
                     int32_t flags,
                     VosResult result,
                     int32_t done,
                     int32_t before);
    bool ShortHit(StreamOp op, int32_t* count) const;
    int32_t Reported(StreamOp op, int32_t moved) const;

    RefCounter refs;
    std::vector<StreamCall> log;
    int calls[kStreamOpCount] = {};
    int reservedCalls = 0;
    struct Fault {
        StreamOp op;
        int nth;
        VosResult code;
    };
    std::vector<Fault> faults;
    std::vector<Short> shorts;
    std::vector<Short> overs;  // count: the bytes reported beyond those moved
    int32_t readLimit = -1;
    bool requireOpen = false;
    bool recordCalls = false;
    bool open = false;
    int32_t openMode = -1;
    int32_t position = 0;
};

class MemoryStream final : public RecordingStream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<uint8_t> initial) : bytes(std::move(initial)) {}

    const std::vector<uint8_t>& Bytes() const { return bytes; }
    std::vector<uint8_t>& MutableBytes() { return bytes; }
    int FlushCalls() const { return Calls(StreamOp::Flush); }

protected:
    VosResult DoOpen(int32_t mode) override;
    VosResult DoClose() override { return kVosResult_Ok; }
    VosResult DoRead(int32_t at, void* buffer, int32_t count, int32_t* moved) override;
    VosResult DoWrite(int32_t at, const void* buffer, int32_t count, int32_t* moved) override;
    VosResult DoGetEnd(int32_t* length) override;
    VosResult DoFlush() override { return kVosResult_Ok; }

private:
    std::vector<uint8_t> bytes;
};

// A real file. Open(1) makes a new file for writing only (an existing one is emptied);
// Open(0) opens it for reading. Writes are gathered in a window of the file held in
// memory, which takes rows written one after the other in either direction (a bottom-up
// Targa is written last row first), so an export costs a few system calls per megabyte
// and none per row. Nothing works before Open.
//
// Over a file the caller has open for writing (Adopt), Open(1) takes the file as it is,
// positioned at its start, and Close writes out what is held and leaves the file open: the
// caller owns it.
class FileStream final : public RecordingStream {
public:
    explicit FileStream(std::string filePath) : path(std::move(filePath)) {}
    static std::unique_ptr<FileStream> Adopt(std::FILE* openForWriting);
    ~FileStream() override;

    const std::string& Path() const { return path; }
    // The errno of the first call on the file that failed (open, write, flush, close), or 0:
    // what a host tells its user when a write fails.
    int SystemError() const { return systemError; }

protected:
    VosResult DoOpen(int32_t mode) override;
    VosResult DoClose() override;
    VosResult DoRead(int32_t at, void* buffer, int32_t count, int32_t* moved) override;
    VosResult DoWrite(int32_t at, const void* buffer, int32_t count, int32_t* moved) override;
    VosResult DoGetEnd(int32_t* length) override;
    VosResult DoFlush() override;

private:
    VosResult Failed();
    // Moves the file to `at` unless it is there already.
    bool MoveTo(int64_t at);
    // Writes `count` bytes at `at` to the file itself.
    bool WriteOut(int64_t at, const uint8_t* bytes, size_t count);
    // Writes the window's bytes out; true when there were none or all were written.
    bool WriteWindow();
    // True when bytes [at, at + count) can join the window's.
    bool FitsWindow(int64_t at, size_t count) const;
    void PlaceWindow(int64_t at, size_t count);

    std::string path;
    std::FILE* file = nullptr;
    std::FILE* adopted = nullptr;  // the caller's file, never closed here
    bool writing = false;
    int64_t filePosition = 0;  // where the file is, as this stream left it; -1 unknown
    int64_t writtenEnd = 0;    // writing: the file's length, counting the window's bytes
    std::vector<uint8_t> window;
    int64_t windowStart = 0;  // the file offset of window[0]
    int64_t heldFrom = 0;     // the bytes held: [heldFrom, heldTo), none when equal
    int64_t heldTo = 0;
    int64_t lastWrittenFrom = -1;  // where the window last written out began
    int systemError = 0;
};

}  // namespace refhost
