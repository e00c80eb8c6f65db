// Helpers shared by the fuzz targets: the plug-in's entry points taken in-process, a host
// receptor that checks the import's row promises cheaply, and checks that abort() when a
// promise is broken, so that libFuzzer and the replay both report it as a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/vos_interfaces.h"
#include "refhost/host.h"
#include "refhost/in_process.h"

namespace fuzz {

// Prints what broke and aborts.
[[noreturn]] void Fail(const std::string& what);
inline void Require(bool ok, const char* what) {
    if (!ok) Fail(what);
}
// Makes the process's row kernels one of the tables this processor runs, picked by a hash
// of the input: a fuzzing run spreads its inputs over every table, and an input replays on
// the table it ran on. When TARGA_ROW_KERNELS is set, every input keeps the table it names
// (scripts/test.sh replays the inputs once per table so).
void UseRowKernelsForInput(const uint8_t* data, size_t size);
// "avx512 80, avx2 77, ssse3 79, portable 76": how many inputs ran on each table since the
// process started; empty when UseRowKernelsForInput was never called.
std::string RowKernelsUsed();

// Aborts unless every block, reference and bracket of the host is back (call it after the
// instance has been destroyed).
void RequireBalanced(const refhost::Host& host, const refhost::Instance& instance);

// How the receptor answers ChooseFormat.
enum class KindPolicy : uint8_t {
    kTakeFirst,     // the first kind offered
    kTakeLast,      // the last kind offered
    kForceIndexed,  // writes kPixelKind_Indexed, which import never offers
    kForceUnknown,  // writes a value that is no pixel kind at all
};

// The host's receptor for imports, lean enough for millions of runs: it records which rows
// arrived and how often, reads every byte handed to it (so the sanitizer sees any row that
// is shorter than it claims) and, when asked, keeps the image for comparison.
class LeanHost;

class CheckingReceptor final : public IVosReceptorPixels {
public:
    explicit CheckingReceptor(KindPolicy how, bool keepPixels = false)
        : policy(how), keep(keepPixels) {}
    // The receptor's calls count as host calls of `host`'s plan, and fail when planned.
    void FollowPlan(LeanHost* host) { plan = host; }

    VosResult VOS_CALL QueryInterface(const VosGUID* iid, void** out) override;
    uint32_t VOS_CALL AddRef() override { return ++refs; }
    uint32_t VOS_CALL Release() override { return refs == 0 ? 0 : --refs; }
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

    // Aborts unless the calls so far make one complete image: one ChooseFormat, one
    // BeginImage, every row of the announced height exactly once, then EndImage.
    void RequireComplete() const;
    // Aborts when the calls so far break the order the import promises on any path:
    // nothing before ChooseFormat, EndImage only after every row, nothing after EndImage.
    void RequireOrderly() const;

    int EndCalls() const { return endCalls; }
    uint32_t RefCount() const { return refs; }
    const PixelFormat& Format() const { return format; }
    int32_t ChosenKind() const { return chosenKind; }
    int32_t RowBytes() const { return rowBytes; }
    // Top-down rows of the image, when kept.
    const std::vector<uint8_t>& Pixels() const { return pixels; }
    uint32_t Checksum() const { return checksum; }  // keeps the reads of every row alive
    bool Delivered(int32_t row) const;              // the row came (at least once)

private:
    KindPolicy policy;
    bool keep;
    LeanHost* plan = nullptr;
    std::vector<uint8_t> scratch;  // rows that are not kept are copied here
    uint32_t refs = 0;
    int chooseCalls = 0;
    int beginCalls = 0;
    int endCalls = 0;
    int rowsAfterEnd = 0;
    int badRows = 0;  // out of range, or the wrong byte count
    int repeatedRows = 0;
    int32_t chosenKind = -1;
    int32_t rowBytes = 0;
    int32_t deliveredRows = 0;
    PixelFormat format{};
    std::vector<uint8_t> delivered;  // per host row: times delivered
    std::vector<uint8_t> pixels;
    uint32_t checksum = 0;
};

// Bytes of one host pixel of `kind` as the import delivers it: RGBA 4, everything else 3.
inline int32_t ImportedBytesPerPixel(int32_t kind) {
    return kind == kPixelKind_RGBA ? 4 : 3;
}

// Reads fuzz input bytes in order; past the end it yields zeros.
class ByteReader {
public:
    ByteReader(const uint8_t* from, size_t count) : data(from), size(count) {}
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint16_t Le16() {
        const uint16_t lo = Byte();
        return static_cast<uint16_t>(lo | Byte() << 8);
    }
    size_t Left() const { return size - at; }
    const uint8_t* Rest() const { return data + at; }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

}  // namespace fuzz
