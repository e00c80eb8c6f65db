// Imports or exports one image through the reference host's file streams, so GNU time
// can tell the peak memory of the whole process (peak-memory.sh). A baseline run holds
// the same host buffers (the image) and makes the same host, without the plug-in doing
// the work, so the difference is what the import or export costs beyond them.
//
//   targa_peak make FILE --size=N --depth=D [--rle]         writes a Targa file
//   targa_peak import FILE [--baseline]
//   targa_peak export FILE --size=N --depth=D [--rle] [--baseline]
//   targa_peak smoke --size=N --dir=DIR                      make, import, export (ctest)
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_host.h"
#include "bench/bench_images.h"
#include "refhost/stream.h"

namespace {

struct Options {
    std::string command;
    std::string path;
    std::string dir;
    int32_t size = 8192;
    int32_t depth = 24;
    bool rle = false;
    bool baseline = false;
};

long PeakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Made in place, so the process never holds more than the image itself.
bench::HostImage MakeImage(const Options& o) {
    bench::HostImage image;
    image.width = o.size;
    image.height = o.size;
    image.pixelKind = o.depth == 32 ? kPixelKind_RGBA : kPixelKind_RGB;
    const size_t bpp = o.depth == 32 ? 4 : 3;
    image.pixels.resize(static_cast<size_t>(o.size) * static_cast<size_t>(o.size) * bpp);
    uint8_t* p = image.pixels.data();
    for (int32_t y = 0; y < o.size; ++y) {
        for (int32_t x = 0; x < o.size; ++x, p += bpp) {
            uint8_t rgba[4];
            bench::PhotoPixel(x, y, o.size, o.size, rgba);
            std::memcpy(p, rgba, bpp);
        }
    }
    return image;
}

int Make(const Options& o) {
    const bench::Picture picture = bench::MakePicture(bench::Content::kPhoto, o.size, o.size);
    bench::WriteFile(o.path, bench::MakeTarga(picture, o.depth, false, o.rle));
    return 0;
}

// The host's own buffer for an import is the image the receptor assembles.
int Import(const Options& o) {
    bench::BenchHost host;
    refhost::ImageReceptor receptor;
    VosResult r = kVosResult_Ok;
    if (o.baseline) {
        // The same image buffer, touched in full, with no import.
        std::FILE* f = std::fopen(o.path.c_str(), "rb");
        uint8_t header[18] = {};
        if (f == nullptr || std::fread(header, 1, 18, f) != 18) return 1;
        std::fclose(f);
        PixelFormat format{};
        format.width = header[12] | header[13] << 8;
        format.height = header[14] | header[15] << 8;
        format.pixelKind = header[16] == 32 ? kPixelKind_RGBA : kPixelKind_RGB;
        receptor.BeginImage(&format);
        std::memset(const_cast<uint8_t*>(receptor.Pixels()), 0, receptor.ImageBytes());
    } else {
        r = host.ImportFile(o.path.c_str(), receptor);
    }
    std::printf("import %s: result 0x%08x, host image %zu bytes, peak %ld KiB\n", o.path.c_str(),
                static_cast<unsigned>(r), receptor.ImageBytes(), PeakKiB());
    return r == kVosResult_Ok ? 0 : 1;
}

// The host's own buffer for an export is the image it hands over.
int Export(const Options& o) {
    const bench::HostImage image = MakeImage(o);
    bench::BenchHost host;
    VosResult r = kVosResult_Ok;
    if (!o.baseline) {
        std::remove(o.path.c_str());
        refhost::FileStream file(o.path);
        r = file.Open(kVosStreamMode_Write, 0);
        if (r == kVosResult_Ok) r = host.ExportTo(image, o.depth, o.rle, &file);
        if (r == kVosResult_Ok) r = file.Flush();
        file.Close();
    }
    std::printf("export %s: result 0x%08x, host image %zu bytes, peak %ld KiB\n", o.path.c_str(),
                static_cast<unsigned>(r), image.pixels.size(), PeakKiB());
    return r == kVosResult_Ok ? 0 : 1;
}

int Smoke(const Options& o) {
    for (int32_t depth : {16, 24, 32}) {
        for (bool rle : {false, true}) {
            Options one = o;
            one.depth = depth;
            one.rle = rle;
            one.path =
                o.dir + "/peak-smoke-" + std::to_string(depth) + (rle ? "-rle" : "") + ".tga";
            if (Make(one) != 0 || Import(one) != 0 || Export(one) != 0 || Import(one) != 0) {
                return 1;
            }
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--size=", 0) == 0) {
            o.size = std::atoi(arg.c_str() + 7);
        } else if (arg.rfind("--depth=", 0) == 0) {
            o.depth = std::atoi(arg.c_str() + 8);
        } else if (arg.rfind("--dir=", 0) == 0) {
            o.dir = arg.substr(6);
        } else if (arg == "--rle") {
            o.rle = true;
        } else if (arg == "--baseline") {
            o.baseline = true;
        } else if (o.command.empty()) {
            o.command = arg;
        } else {
            o.path = arg;
        }
    }
    if (o.size < 1 || o.size > 16384 || (o.depth != 16 && o.depth != 24 && o.depth != 32)) {
        std::fprintf(stderr, "--size 1..16384, --depth 16, 24 or 32\n");
        return 2;
    }
    if (o.command == "make" && !o.path.empty()) return Make(o);
    if (o.command == "import" && !o.path.empty()) return Import(o);
    if (o.command == "export" && !o.path.empty()) return Export(o);
    if (o.command == "smoke" && !o.dir.empty()) return Smoke(o);
    std::fprintf(stderr,
                 "usage: targa_peak make|import|export FILE [--size=N] [--depth=D] [--rle] "
                 "[--baseline]\n       targa_peak smoke --size=N --dir=DIR\n");
    return 2;
}
