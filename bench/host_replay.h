// The host calls of one import or export, as BenchHost recorded them, made again without
// the plug-in: every allocator call, every stream call with the same positions and byte
// counts, and every receptor call with the same rows, in the same order, with nothing
// converted, packed or decoded in between. Its time is the host's share of a run: the most
// any plug-in could reach over these host calls.
//
// A block the plug-in keeps from one run to the next (an 8-bit image's colour map, freed
// when the next image begins) is kept from one replay to the next in the same way.
#pragma once

#include <cstdint>
#include <vector>

#include "bench/bench_host.h"

namespace bench {

// A walk along a run-length file's packet headers in the bytes an import replay reads: the
// position of each header follows from the one before it (one byte plus its data), a chain
// every decoder walks one header at a time whatever it does with the pixels. Nothing else
// is done with the bytes. Headers the plug-in reads twice (a row puts back what it read
// ahead) are walked once.
struct PacketWalk {
    int32_t next = 0;  // stream position of the next header: set to the first one's
    int32_t bytesPerPixel = 1;
    int64_t pixels = 0;  // of the headers walked
    // The `count` bytes read at stream position `position`.
    void Take(const uint8_t* bytes, int32_t position, int32_t count);
};

class HostReplay {
public:
    HostReplay() = default;
    explicit HostReplay(refhost::HostCallLog recorded);

    bool Empty() const { return calls.empty(); }
    // Whether `made` (the calls of a replay, recorded) are the calls recorded for it: the
    // same operations with the same byte counts, positions, rows and blocks freed.
    bool SameCalls(const refhost::HostCallLog& made) const;

    // Import: the calls in order, on `allocator`, `file` (reads into one buffer) and
    // `receptor` (BeginImage with `format`, rows from one buffer). The first failure
    // stops it and is returned. With `walk`, every read's bytes go through walk->Take.
    VosResult Import(IVosAllocator& allocator,
                     IVosStream& file,
                     IVosReceptorPixels& receptor,
                     PixelFormat format,
                     PacketWalk* walk = nullptr);
    // Export: `out` emptied, then the export source's drive of `image` (DriveExport) into a
    // receptor that makes at each call of the source the host calls the plug-in made from
    // that call to the next, on `allocator` and `out`; a write takes its bytes from the row
    // the source handed over when that row holds as many, else from one buffer.
    // With `sourceCalls`, the export source's calls are appended to it (DriveExport).
    VosResult Export(const HostImage& image,
                     IVosAllocator& allocator,
                     refhost::PlainStream& out,
                     refhost::HostCallLog* sourceCalls = nullptr);
    // Frees the blocks kept for the next replay.
    void FreeKept(IVosAllocator& allocator);

private:
    friend class ReplayReceptor;
    // Makes calls[from, to): `row` is where a write takes bytes from when `rowBytes` suffice.
    VosResult Run(size_t from,
                  size_t to,
                  IVosAllocator& allocator,
                  IVosStream& stream,
                  IVosReceptorPixels* receptor,
                  PixelFormat* format,
                  const void* row,
                  int32_t rowBytes,
                  PacketWalk* walk = nullptr);

    // The block a Free of `number` (refhost::HostCall::kFree) frees.
    void* BlockToFree(int32_t number);
    // The blocks of the Allocs never freed in `calls`, kept for the next replay.
    void Keep();

    refhost::HostCallLog calls;
    std::vector<void*> blocks;     // by Alloc number
    std::vector<int32_t> unfreed;  // numbers of the Allocs never freed in `calls`
    std::vector<void*> kept;       // their blocks from the last replay
    size_t keptFreed = 0;          // how many of `kept` this replay has freed
    std::vector<uint8_t> buffer;   // the bytes of reads, writes and rows
};

}  // namespace bench
