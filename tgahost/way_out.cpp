// Ways out of the plug-in's refusals, each checked by tests/tgahost_test.cpp on real files
// of its kind where the tool is installed.
#include "tgahost/way_out.h"

#include "tgahost/platform.h"

namespace tgahost {

std::string WayOut(const TargaHeader& h,
                   const std::vector<Reason>& reasons,
                   const std::string& path) {
    // The kinds each tool was seen to read right, over the shared corpus: ImageMagick
    // every row order, attribute bits, 15- and 16-bit colour maps and 15-bit pixels; only
    // Pillow 16-bit grey with alpha (ImageMagick takes its pixels for 5-5-5 colour).
    bool magick = !reasons.empty(), pillow = !reasons.empty();
    for (const Reason& r : reasons) {
        const std::string code = r.code;
        const bool orderOrBits = code == "top-row-first" || code == "right-to-left" ||
                                 code == "attribute-bits" || code == "colour-map-entries" ||
                                 (code == "pixel-depth" && h.pixelBits == 15);
        magick = magick && orderOrBits;
        pillow = pillow && code == "grey-alpha";
    }
    std::string png = path;
    const size_t dot = png.find_last_of('.');
    const size_t slash = png.find_last_of("/\\");
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) png.erase(dot);
    png += ".png";
    const std::string then =
        ", then 'tgahost export' makes a Targa file of the PNG that this "
        "plug-in reads";
    if (magick) {
        return "a way out: " + std::string(ImageMagickCommand()) + " " + ShellWord(path) +
               " -auto-orient " + ShellWord(png) + " (ImageMagick) reads it" + then;
    }
    if (pillow) {
        return "a way out: " + std::string(PythonCommand()) +
               " -c \"import sys; from PIL import Image; "
               "Image.open(sys.argv[1]).save(sys.argv[2])\" " +
               ShellWord(path) + " " + ShellWord(png) + " (Pillow) reads it" + then;
    }
    return std::string();
}

}  // namespace tgahost
