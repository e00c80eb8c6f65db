// Import and export of every configuration through the plug-in's interfaces, with the
// same work done by stb_image / stb_image_write and a memcpy of the same byte counts.
// Each case runs "memcpy", "stb" (when stb handles the case) and "plugin", in that order;
// every benchmark reports Mpix/s, and the plug-in's also its ratio to the two others.
//
//   targa_bench [--size=N] [benchmark flags]      N x N pixels (default 4096, or
//                                                  TARGA_BENCH_SIZE)
//   targa_bench --size=N --write-inputs=DIR       writes every case's input (and the
//                                                  plug-in's output) plus manifest.json
//                                                  for peers.py, then exits
#include <benchmark/benchmark.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_host.h"
#include "bench/bench_images.h"

namespace {

using bench::Content;

int32_t gSize = 4096;

struct Case {
    std::string name;  // "import/24/raw/photo"
    bool isImport;
    int32_t depth;
    bool rle;
    Content content;
    bool grey;         // import: an 8-bit grey file (else mapped)
    int32_t hostKind;  // the host's pixels: what import delivers, what export is given
};

int32_t HostBpp(int32_t kind) {
    return kind == kPixelKind_RGBA ? 4 : kind == kPixelKind_Indexed ? 1 : 3;
}

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (Content content : {Content::kPhoto, Content::kFlat}) {
        const std::string c = bench::ContentName(content);
        for (bool rle : {false, true}) {
            const std::string r = rle ? "rle" : "raw";
            cases.push_back(
                {"import/8mapped/" + r + "/" + c, true, 8, rle, content, false, kPixelKind_RGB});
            cases.push_back(
                {"import/8grey/" + r + "/" + c, true, 8, rle, content, true, kPixelKind_RGB});
            for (int32_t depth : {16, 24, 32}) {
                cases.push_back({"import/" + std::to_string(depth) + "/" + r + "/" + c, true, depth,
                                 rle, content, false,
                                 depth == 32 ? kPixelKind_RGBA : kPixelKind_RGB});
            }
            cases.push_back({"export/8indexed/" + r + "/" + c, false, 8, rle, content, false,
                             kPixelKind_Indexed});
            cases.push_back(
                {"export/8dither/" + r + "/" + c, false, 8, rle, content, false, kPixelKind_RGB});
            for (int32_t depth : {16, 24, 32}) {
                cases.push_back({"export/" + std::to_string(depth) + "/" + r + "/" + c, false,
                                 depth, rle, content, false,
                                 depth == 32 ? kPixelKind_RGBA : kPixelKind_RGB});
            }
        }
    }
    return cases;
}

// stb_image reads every depth and kind; stb_image_write writes only 24- and 32-bit
// true-colour files.
bool StbHandles(const Case& c) {
    return c.isImport || c.depth == 24 || c.depth == 32;
}

// --- inputs, built once per case and kept while that case runs ----------------------

const bench::Picture& PictureOf(Content content) {
    static std::map<Content, bench::Picture> pictures;
    auto it = pictures.find(content);
    if (it == pictures.end()) {
        it = pictures.emplace(content, bench::MakePicture(content, gSize, gSize)).first;
    }
    return it->second;
}

bench::HostImage HostImageFor(const Case& c) {
    const bench::Picture& picture = PictureOf(c.content);
    bench::HostImage image;
    image.width = picture.width;
    image.height = picture.height;
    image.pixelKind = c.hostKind;
    if (c.hostKind == kPixelKind_RGBA) {
        image.pixels = picture.rgba;
    } else if (c.hostKind == kPixelKind_Indexed) {
        image.pixels = bench::ToIndexed(picture);
        image.paletteRgb = bench::PaletteRgb();
    } else {
        image.pixels = bench::ToRgb(picture);
    }
    return image;
}

struct CaseData {
    std::string name;
    std::unique_ptr<refhost::MemoryStream> file;  // import: the Targa file
    bench::HostImage image;                       // export: the host's image
    size_t inBytes = 0;
    size_t outBytes = 0;
};

bench::BenchHost& Host() {
    static bench::BenchHost host;
    return host;
}

const CaseData& DataFor(const Case& c) {
    static CaseData data;
    if (data.name == c.name) return data;
    data = CaseData{};
    data.name = c.name;
    const size_t pixels = static_cast<size_t>(gSize) * static_cast<size_t>(gSize);
    if (c.isImport) {
        data.file = std::make_unique<refhost::MemoryStream>(
            bench::MakeTarga(PictureOf(c.content), c.depth, c.grey, c.rle));
        data.inBytes = data.file->Bytes().size();
        data.outBytes = pixels * static_cast<size_t>(HostBpp(c.hostKind));
    } else {
        data.image = HostImageFor(c);
        data.inBytes = data.image.pixels.size();
        refhost::MemoryStream out;
        if (Host().Export(data.image, c.depth, c.rle, out) != kVosResult_Ok) {
            std::fprintf(stderr, "%s: the export failed\n", c.name.c_str());
            std::exit(1);
        }
        data.outBytes = out.Bytes().size();
    }
    return data;
}

// --- timing -------------------------------------------------------------------------

std::map<std::string, std::map<std::string, double>> gMpixPerSecond;  // case -> who -> rate

using Clock = std::chrono::steady_clock;

// The rate is that of the fastest iteration, the statistic peers.py takes for Pillow and
// ImageMagick too: on a shared machine it is the run least disturbed by other work.
template <class Work>
void TimeIterations(benchmark::State& state, const Case& c, const char* who, Work&& work) {
    double fastest = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        work();
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(s);
        if (fastest == 0 || s < fastest) fastest = s;
    }
    const double pixels = static_cast<double>(gSize) * static_cast<double>(gSize);
    const double rate = fastest > 0 ? pixels / fastest / 1e6 : 0;
    gMpixPerSecond[c.name][who] = rate;
    state.counters["Mpix/s"] = rate;
    const CaseData& d = DataFor(c);
    state.counters["in_MB"] = static_cast<double>(d.inBytes) / 1e6;
    state.counters["out_MB"] = static_cast<double>(d.outBytes) / 1e6;
}

void BM_Memcpy(benchmark::State& state, const Case& c) {
    const CaseData& d = DataFor(c);
    // Reads plus writes of (in + out) / 2 bytes each: the traffic of reading the input
    // once and writing the output once.
    const size_t bytes = (d.inBytes + d.outBytes) / 2;
    std::vector<uint8_t> from(bytes, 1);
    std::vector<uint8_t> to(bytes, 2);
    TimeIterations(state, c, "memcpy", [&] {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    });
}

void StbAppend(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out->insert(out->end(), p, p + size);
}

void BM_Stb(benchmark::State& state, const Case& c) {
    const CaseData& d = DataFor(c);
    if (c.isImport) {
        const std::vector<uint8_t>& file = d.file->Bytes();
        const int wanted = HostBpp(c.hostKind);
        TimeIterations(state, c, "stb", [&] {
            int w = 0, h = 0, n = 0;
            stbi_uc* pixels = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w,
                                                    &h, &n, wanted);
            if (pixels == nullptr || w != gSize || h != gSize) state.SkipWithError("stb failed");
            benchmark::DoNotOptimize(pixels);
            stbi_image_free(pixels);
        });
    } else {
        std::vector<uint8_t> out;
        out.reserve(d.outBytes + 65536);
        stbi_write_tga_with_rle = c.rle ? 1 : 0;
        const int comp = HostBpp(c.hostKind);
        TimeIterations(state, c, "stb", [&] {
            out.clear();
            if (!stbi_write_tga_to_func(StbAppend, &out, gSize, gSize, comp,
                                        d.image.pixels.data())) {
                state.SkipWithError("stb failed");
            }
            benchmark::DoNotOptimize(out.data());
        });
    }
}

void BM_Plugin(benchmark::State& state, const Case& c) {
    const CaseData& d = DataFor(c);
    bench::BenchHost& host = Host();
    if (c.isImport) {
        bench::ImageReceptor receptor;
        TimeIterations(state, c, "plugin", [&] {
            const VosResult r = host.Import(*d.file, receptor);
            if (r != kVosResult_Ok || receptor.RowsDelivered() != gSize) {
                state.SkipWithError("import failed");
            }
            benchmark::DoNotOptimize(receptor.Pixels());
        });
    } else {
        refhost::MemoryStream out;
        out.MutableBytes().reserve(d.outBytes);
        TimeIterations(state, c, "plugin", [&] {
            if (host.Export(d.image, c.depth, c.rle, out) != kVosResult_Ok) {
                state.SkipWithError("export failed");
            }
            benchmark::DoNotOptimize(out.Bytes().data());
        });
    }
    const auto& rates = gMpixPerSecond[c.name];
    const double mine = rates.at("plugin");
    if (rates.count("stb")) state.counters["x_stb"] = mine / rates.at("stb");
    if (rates.count("memcpy")) state.counters["x_memcpy"] = mine / rates.at("memcpy");
}

// --- inputs for the other peers -----------------------------------------------------

std::string JsonString(const std::string& s) {
    return "\"" + s + "\"";  // names and paths here hold no quotes or backslashes
}

std::string Slug(const std::string& name) {
    std::string s = name;
    for (char& ch : s) {
        if (ch == '/') ch = '-';
    }
    return s;
}

int WriteInputs(const std::string& dir) {
    std::string manifest = "[\n";
    bool first = true;
    bench::WriteFile(dir + "/palette.rgb", bench::PaletteRgb());
    for (const Case& c : AllCases()) {
        const CaseData& d = DataFor(c);
        const std::string slug = Slug(c.name);
        std::string input;
        std::string output = dir + "/" + slug + ".plugin.tga";
        if (c.isImport) {
            input = dir + "/" + slug + ".tga";
            bench::WriteFile(input, d.file->Bytes());
            // What the plug-in imported, so two builds can be compared byte for byte.
            bench::ImageReceptor receptor;
            Host().Import(*d.file, receptor);
            output = dir + "/" + slug + ".plugin.raw";
            bench::WriteFile(
                output,
                std::vector<uint8_t>(receptor.Pixels(), receptor.Pixels() + receptor.ImageBytes()));
        } else {
            input = dir + "/" + slug +
                    (c.hostKind == kPixelKind_RGBA      ? ".rgba"
                     : c.hostKind == kPixelKind_Indexed ? ".idx"
                                                        : ".rgb");
            bench::WriteFile(input, d.image.pixels);
            refhost::MemoryStream out;
            Host().Export(d.image, c.depth, c.rle, out);
            bench::WriteFile(output, out.Bytes());
        }
        manifest +=
            std::string(first ? "" : ",\n") + "  {\"name\": " + JsonString(c.name) +
            ", \"direction\": " + JsonString(c.isImport ? "import" : "export") +
            ", \"depth\": " + std::to_string(c.depth) + ", \"rle\": " + (c.rle ? "true" : "false") +
            ", \"content\": " + JsonString(bench::ContentName(c.content)) +
            ", \"grey\": " + (c.grey ? "true" : "false") + ", \"host_kind\": " +
            JsonString(c.hostKind == kPixelKind_RGBA      ? "RGBA"
                       : c.hostKind == kPixelKind_Indexed ? "P"
                                                          : "RGB") +
            ", \"width\": " + std::to_string(gSize) + ", \"height\": " + std::to_string(gSize) +
            ", \"input\": " + JsonString(input) + ", \"plugin_output\": " + JsonString(output) +
            ", \"in_bytes\": " + std::to_string(d.inBytes) +
            ", \"out_bytes\": " + std::to_string(d.outBytes) + "}";
        first = false;
        std::fprintf(stderr, "wrote %s\n", input.c_str());
    }
    manifest += "\n]\n";
    bench::WriteFile(dir + "/manifest.json",
                     std::vector<uint8_t>(manifest.begin(), manifest.end()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* env = std::getenv("TARGA_BENCH_SIZE")) gSize = std::atoi(env);
    std::string inputsDir;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--size=", 0) == 0) {
            gSize = std::atoi(arg.c_str() + 7);
        } else if (arg.rfind("--write-inputs=", 0) == 0) {
            inputsDir = arg.substr(15);
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (gSize < 1 || gSize > 16384) {
        std::fprintf(stderr, "--size must be 1..16384\n");
        return 2;
    }
    if (!inputsDir.empty()) return WriteInputs(inputsDir);

    static std::vector<Case> cases = AllCases();
    for (const Case& c : cases) {
        benchmark::RegisterBenchmark((c.name + "/memcpy").c_str(), BM_Memcpy, c)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        if (StbHandles(c)) {
            benchmark::RegisterBenchmark((c.name + "/stb").c_str(), BM_Stb, c)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark((c.name + "/plugin").c_str(), BM_Plugin, c)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 2;
    benchmark::AddCustomContext("size", std::to_string(gSize) + "x" + std::to_string(gSize));
    benchmark::AddCustomContext("plugin",
                                "targa_core linked in-process, entry points via "
                                "refhost::Plugin::FromEntryPoints");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
