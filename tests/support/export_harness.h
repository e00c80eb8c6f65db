// Shared set-up for the export tests: an in-process host with one codec instance and its
// writer, an export source, helpers for options, temporary files, hex byte strings, and
// a peer decoder (Pillow under the system Python) that reads our files back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame/codec_instance.h"
#include "host/vos_interfaces.h"
#include "refhost/com_ptr.h"
#include "refhost/export_source.h"
#include "refhost/host.h"
#include "refhost/stream.h"

namespace exporttest {

// The module's entry points called in-process, so tests can look at the instance record.
refhost::EntryPoints InProcessEntryPoints();

class ExportHarness {
public:
    ExportHarness();
    ~ExportHarness();
    ExportHarness(const ExportHarness&) = delete;
    ExportHarness& operator=(const ExportHarness&) = delete;

    CVosDaxTargaCodec& Codec() const;
    IVosWriter* Writer() const { return writer.Get(); }
    refhost::ComPtr<IVosReceptorPixels> Receptor() const;

    // SetOptions through a host dictionary holding the two entries.
    VosResult SetOptions(int32_t depth, int32_t compression);
    // Hands `image` to the export source, stores the source in the writer and exports
    // into `stream`.
    VosResult ExportTo(refhost::MemoryStream& stream, refhost::ExportImage image);

    // Gives back the writer and the instance; returns the host's imbalances.
    std::vector<std::string> Finish();

    refhost::Host host;
    std::unique_ptr<refhost::Instance> instance;
    refhost::ComPtr<IVosWriter> writer;
    refhost::ExportSource source;
};

// "00 0a ff" -> bytes; spaces are optional.
std::vector<uint8_t> Hex(const std::string& text);
std::string ToHex(const std::vector<uint8_t>& bytes);

// A path in a fresh per-process temporary folder.
std::string TempPath(const std::string& name);
std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool FileExists(const std::string& path);

// The fixed 3-3-2 colour map as written: 256 entries of blue, green, red, 0.
std::vector<uint8_t> DefaultColorMapBytes();

// What the peer decoder made of a Targa file: RGB (or RGBA for 32-bit files) bytes, rows
// top-down; for colour-mapped files also the indices.
struct PeerImage {
    bool ok = false;
    std::string error;
    std::string mode;  // "RGB", "RGBA", "P"
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> indices;
};

// Empty when the peer can run, else why not.
std::string PeerUnavailableReason();
PeerImage PeerDecode(const std::string& path);

}  // namespace exporttest
