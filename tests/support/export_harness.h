// Shared set-up for the export tests: an in-process host with one codec instance and its
// writer, an export source, helpers for options, temporary files, hex byte strings, and
// a peer decoder (Pillow under the system Python) that reads our files back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame/codec_instance.h"
#include "host/holders.h"
#include "host/vos_interfaces.h"
#include "refhost/export_source.h"
#include "refhost/host.h"
#include "refhost/in_process.h"
#include "refhost/stream.h"

namespace exporttest {

class ExportHarness {
public:
    ExportHarness();
    ~ExportHarness();
    ExportHarness(const ExportHarness&) = delete;
    ExportHarness& operator=(const ExportHarness&) = delete;

    CVosDaxTargaCodec& Codec() const;
    IVosWriter* Writer() const { return writer.Get(); }
    HostRef<IVosReceptorPixels> Receptor() const;

    // SetOptions through a host dictionary holding the two entries.
    VosResult SetOptions(int32_t depth, int32_t compression);
    // Hands `image` to the export source, stores the source in the writer and exports
    // into `stream`.
    VosResult ExportTo(refhost::MemoryStream& stream, refhost::ExportImage image);

    // Gives back the writer and the instance; returns the host's imbalances.
    std::vector<std::string> Finish();

    refhost::Host host;
    std::unique_ptr<refhost::Instance> instance;
    HostRef<IVosWriter> writer;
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

// The fixed 3-3-2 colour map as written: 256 entries of blue, green, red, 255.
std::vector<uint8_t> DefaultColorMapBytes();

// Programs other than ours that read Targa files: Pillow under the system Python, and
// ImageMagick's convert. (Pillow 9 cannot load colour maps of 32-bit entries, so mapped
// files are read back with ImageMagick.)
enum class Peer { kPillow, kImageMagick };
const char* PeerName(Peer peer);

// What a peer made of a Targa file: width x height pixels, rows top-down, RGB bytes or
// RGBA bytes when asked for alpha.
struct PeerImage {
    bool ok = false;
    std::string error;
    std::vector<uint8_t> pixels;
};

// Empty when the peer can run, else why not.
std::string PeerUnavailableReason(Peer peer);
PeerImage PeerDecode(Peer peer, const std::string& path, bool withAlpha);
// ImageMagick's identify with -format `format` (for example "%[opaque]"): true when it
// ran, with its output in *output (else the error).
bool MagickIdentify(const std::string& path, const std::string& format, std::string* output);

}  // namespace exporttest
