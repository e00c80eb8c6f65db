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
    bool dialog = false;  // run the writer's options dialog before the export
};

// What an import delivered beside the pixels.
struct ImportReport {
    int32_t kindsOffered = 0;  // 2 when the plug-in offered RGBA beside RGB
    int32_t colorCount = 0;    // colour map entries announced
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
    // SetOptions (and EditOptions with the dialog), SetExportSource, WriteToFile.
    // `stage` names the step that failed; `fileTouched` says whether WriteToFile ran, so
    // that a failed export's stub can be removed without ever removing an older file
    // that an earlier step left alone.
    VosResult Export(const Image& image,
                     const std::string& outPath,
                     const ExportOptions& options,
                     std::string* stage,
                     bool* fileTouched);

    // The kinds offered to the plug-in for an image: its own kind first, then those the
    // host can convert it to (indexed: RGBA, RGB; RGBA: RGB; RGB: RGBA, opaque).
    static std::vector<int32_t> OfferedKinds(PixelLayout layout);

private:
    std::string pluginPath;
    refhost::Host host;
};

}  // namespace tgahost
