// tgahost's side of the plug-in: one loaded module and the host objects around it, with
// the three things the command line does through the plug-in's interfaces: probe a file,
// import it into an image, export an image into a file. Each operation uses a codec
// instance of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "refhost/host.h"
#include "tgahost/png_io.h"

namespace tgahost {

struct ExportOptions {
    int depth = 0;  // 8, 16, 24 or 32; 0: the plug-in chooses from the kinds offered
    bool runLength = false;
};

// How an export went beside its result code.
struct ExportReport {
    std::string stage;             // the step that failed
    int systemError = 0;           // errno of a failed write of the stream, or 0
    std::vector<int32_t> offered;  // the pixel kinds offered to the plug-in, in order
};

// What an import delivered beside the pixels.
struct ImportReport {
    int32_t kindsOffered = 0;     // 2 when the plug-in offered RGBA beside RGB
    int32_t colorCount = 0;       // colour map entries announced
    int32_t rowsDelivered = 0;    // rows the plug-in put into the receptor
    std::vector<Rgb8> colourMap;  // the colour map announced with the pixel format
};

class CodecHost {
public:
    explicit CodecHost(const std::string& pluginPath);
    CodecHost(const CodecHost&) = delete;
    CodecHost& operator=(const CodecHost&) = delete;

    bool Loaded() const { return host.Loaded(); }
    const std::string& LoadError() const { return host.LoadError(); }
    const std::string& PluginPath() const { return pluginPath; }
    refhost::Host& Host() { return host; }

    // The reader's Probe on the file: 0 accepted, kVosResult_False refused, else a code.
    VosResult Probe(const std::string& path);
    // Probe, then PushImage into a receptor that prefers RGBA. `image` is RGB or RGBA.
    // When the probe refuses the file, returns kVosResult_False without importing.
    VosResult Import(const std::string& path, Image* image, ImportReport* report);
    // SetOptions, SetExportSource, then WriteToStream into `target`, a stream of
    // tgahost's own: the plug-in is never handed a path.
    VosResult Export(const Image& image,
                     IVosStream* target,
                     const ExportOptions& options,
                     ExportReport* report);

    // Whether a palette image is offered as RGBA at a depth (0: automatic): one with alpha
    // is, so that the automatic depth keeps the alpha, except at 8 bits, which store no
    // alpha anyway; every other image is offered in its own layout first.
    static bool OffersAsRgba(const Image& image, int depth);
    // The depth the plug-in's automatic choice gives for what is offered of `image`: 32
    // for alpha, 8 for a palette (grey included), 24 otherwise.
    static int AutomaticDepth(const Image& image);
    // Runs the writer's options dialog, opened at `start`; `chosen` gets the depth and
    // compression confirmed. kVosErr_Cancelled when the user cancels.
    VosResult RunOptionsDialog(const ExportOptions& start, ExportOptions* chosen);
    // The kinds offered for an image: its own kind first, then those the host can convert
    // it to (indexed: RGBA, RGB; RGBA: RGB; RGB: RGBA, opaque).
    static std::vector<int32_t> OfferedKinds(PixelLayout layout);

private:
    std::string pluginPath;
    refhost::Host host;
};

}  // namespace tgahost
