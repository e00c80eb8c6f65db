// The benchmarks' host: refhost configured as a production host would be. The plug-in is
// linked in-process (reached only through its entry points and interfaces, as a host
// reaches the loaded module); refhost's plain allocator, memory streams and image
// receptor do the host's work; an export source hands the plug-in pointers into the
// host's own image; refhost's callback and services (plain, recording nothing) give the
// dictionaries for the options and the import source's stream.
//
// The plain objects' call log records every host call the plug-in makes, so that the same
// calls can be made again without the plug-in (host_replay.h): the cost of the host's share.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/holders.h"
#include "host/vos_interfaces.h"
#include "refhost/export_source.h"
#include "refhost/host.h"
#include "refhost/plain.h"

namespace bench {

// An image to export, as the host holds it: rows top-down, `pixelKind` pixels; indexed
// images carry their colours.
struct HostImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t pixelKind = kPixelKind_RGB;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> paletteRgb;  // indexed: 256 × red, green, blue
};

// The export source's drive of `receptor` through `image`: ChooseFormat with the image's
// kind and both row orders, top-down first as the reference host's export source and
// tgahost offer them, BeginImage(format), every row straight from the host's image in the
// order chosen, EndImage. Each of the four calls is appended to
// `calls` when it is given.
VosResult DriveExport(const HostImage& image,
                      PixelFormat* format,
                      IVosReceptorPixels* receptor,
                      refhost::HostCallLog* calls = nullptr);

class BenchHost {
public:
    BenchHost();
    BenchHost(const BenchHost&) = delete;
    BenchHost& operator=(const BenchHost&) = delete;
    ~BenchHost();

    // One import of the Targa bytes held by `file` into `receptor` (nothing is copied).
    // With `calls`, every host call the plug-in makes is appended to it.
    VosResult Import(refhost::PlainStream& file,
                     refhost::ImageReceptor& receptor,
                     refhost::HostCallLog* calls = nullptr);
    // One export of `image` at `depth` (raw or run-length) into `out`, emptied first with
    // its buffer kept: the host opens `out`, the plug-in writes it, the host closes it.
    // With `calls`, every host call of the export after SetOptions is appended to it.
    VosResult Export(const HostImage& image,
                     int32_t depth,
                     bool rle,
                     refhost::PlainStream& out,
                     refhost::HostCallLog* calls = nullptr);
    // The same into any stream that is open for writing (a file stream for the
    // peak-memory driver).
    VosResult ExportTo(const HostImage& image, int32_t depth, bool rle, IVosStream* out);
    // The same for an import from a file.
    VosResult ImportFile(const char* path, refhost::ImageReceptor& receptor);

    refhost::PlainAllocator& Allocator() { return allocator; }
    // How this build reaches the plug-in, for the benchmark's context line.
    static const char* PluginSource();

private:
    VosResult SetOptions(int32_t depth, bool rle);
    VosResult WriteImage(const HostImage& image, IVosStream* out);
    void RecordTo(refhost::HostCallLog* calls);

    refhost::Host host;
    refhost::PlainAllocator allocator;
    std::unique_ptr<refhost::Instance> instance;
    HostRef<IVosReader> reader;
    HostRef<IVosWriter> writer;
    refhost::ExportSource source;
    const HostImage* exporting = nullptr;
    PixelFormat exportFormat{};
    refhost::HostCallLog* recording = nullptr;
};

}  // namespace bench
