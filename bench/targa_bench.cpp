// Import and export of every configuration through the plug-in's interfaces, with the
// same work done by the peers that run in-process (stb_image / stb_image_write, and Wuffs's
// Targa decoder where its source is present) and a memcpy of the same byte counts.
// Each case runs "memcpy", "rows", "stb" and "wuffs" (when they handle the case), "host",
// "packets" (run-length imports) and "plugin", in that order (reversed in even rounds);
// every benchmark reports Mpix/s of its fastest and of its median iteration, and the
// plug-in's also its ratios to the others.
// "host" makes the host calls of one plug-in run again without the plug-in (HostReplay):
// the same allocator, stream and receptor calls with nothing done in between, so its
// figure is the most the plug-in could reach under the host's calls. "rows" is the plain
// form of that limit: two row copies per row, the file's share of the row out of the input
// and the image's share into the output. "packets" is "host" with a walk along the packet
// headers in the bytes read (PacketWalk): the least time any decoder needs under those calls.
//
//   targa_bench [--size=N] [benchmark flags]      N x N pixels (default 4096, or
//                                                  TARGA_BENCH_SIZE)
//   targa_bench --size=N --height=H ...            N wide, H high: the same pixels in
//                                                  longer or shorter rows
//   targa_bench ... --samples=FILE [--round=R]    also appends every iteration's time to
//                                                  FILE, one JSON object per line
//   targa_bench --list-cases                       prints the case names, one a line
//   targa_bench --size=N --write-inputs=DIR       writes every case's input, the
//                                                  plug-in's output (.plugin.raw/.tga)
//                                                  and host calls (.plugin.calls), and
//                                                  manifest.json for peers.py; exits
#include <benchmark/benchmark.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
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
#include "bench/host_replay.h"
#ifdef TARGA_BENCH_WUFFS
#include "bench/wuffs_peer.h"
#endif

namespace {

using bench::Content;

int32_t gSize = 4096;  // the width, and the height unless --height is given
int32_t gHeight = 0;   // 0: gSize

int32_t Height() {
    return gHeight > 0 ? gHeight : gSize;
}
size_t PixelCount() {
    return static_cast<size_t>(gSize) * static_cast<size_t>(Height());
}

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

// Wuffs has a Targa decoder only.
bool WuffsHandles(const Case& c) {
#ifdef TARGA_BENCH_WUFFS
    return c.isImport;
#else
    (void)c;
    return false;
#endif
}

// --- inputs, built once per case and kept while that case runs ----------------------

const bench::Picture& PictureOf(Content content) {
    static std::map<Content, bench::Picture> pictures;
    auto it = pictures.find(content);
    if (it == pictures.end()) {
        it = pictures.emplace(content, bench::MakePicture(content, gSize, Height())).first;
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
    std::unique_ptr<refhost::PlainStream> file;  // import: the Targa file
    bench::HostImage image;                      // export: the host's image
    size_t inBytes = 0;
    size_t outBytes = 0;
    bench::HostReplay replay;    // the host calls of one run of the plug-in
    refhost::HostCallLog calls;  // the same calls, as recorded
    PixelFormat imported{};      // import: the image the receptor was given
};

bench::BenchHost& Host() {
    static bench::BenchHost host;
    return host;
}

// One replay of the case's host calls, itself recorded, against the plug-in's.
bool ReplaysTheSameCalls(const Case& c, CaseData& data) {
    refhost::HostCallLog made;
    refhost::PlainAllocator allocator;
    allocator.RecordTo(&made);
    VosResult r = kVosResult_Ok;
    if (c.isImport) {
        refhost::ImageReceptor receptor;
        data.file->RecordTo(&made);
        receptor.RecordTo(&made);
        r = data.replay.Import(allocator, *data.file, receptor, data.imported);
        data.file->RecordTo(nullptr);
    } else {
        refhost::PlainStream out;
        out.RecordTo(&made);
        r = data.replay.Export(data.image, allocator, out, &made);
    }
    allocator.RecordTo(nullptr);
    data.replay.FreeKept(allocator);
    return r == kVosResult_Ok && data.replay.SameCalls(made) && allocator.LiveBlocks() == 0;
}

// The case's input, and the host calls of one run of the plug-in on it.
CaseData& DataFor(const Case& c) {
    static CaseData data;
    if (data.name == c.name) return data;
    data = CaseData{};
    data.name = c.name;
    const size_t pixels = PixelCount();
    refhost::HostCallLog calls;
    VosResult r = kVosResult_Ok;
    if (c.isImport) {
        data.file = std::make_unique<refhost::PlainStream>(
            bench::MakeTarga(PictureOf(c.content), c.depth, c.grey, c.rle));
        data.inBytes = data.file->Size();
        data.outBytes = pixels * static_cast<size_t>(HostBpp(c.hostKind));
        refhost::ImageReceptor receptor;
        r = Host().Import(*data.file, receptor, &calls);
        data.imported = receptor.Announced();
    } else {
        data.image = HostImageFor(c);
        data.inBytes = data.image.pixels.size();
        refhost::PlainStream out;
        r = Host().Export(data.image, c.depth, c.rle, out, &calls);
        data.outBytes = out.Size();
    }
    if (r != kVosResult_Ok) {
        std::fprintf(stderr, "%s: the plug-in failed\n", c.name.c_str());
        std::exit(1);
    }
    data.calls = calls;
    data.replay = bench::HostReplay(std::move(calls));
    if (!ReplaysTheSameCalls(c, data)) {
        std::fprintf(stderr, "%s: the replay does not make the plug-in's host calls\n",
                     c.name.c_str());
        std::exit(1);
    }
    return data;
}

// --- timing -------------------------------------------------------------------------

struct Rates {
    double fastest = 0;  // Mpix/s of the fastest iteration
    double median = 0;   // Mpix/s of the median iteration
};
std::map<std::string, std::map<std::string, Rates>> gRates;  // case -> who -> rates

// Every iteration's time, kept for --samples: case -> who -> seconds.
std::map<std::string, std::map<std::string, std::vector<double>>> gSeconds;
std::string gSamplesPath;
int gRound = 1;

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Times each iteration of `work` on its own. The fastest iteration is the one least
// disturbed by the other work of a shared machine; the median is what a typical one costs.
template <class Work>
void TimeIterations(benchmark::State& state, const Case& c, const char* who, Work&& work) {
    std::vector<double> seconds;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        work();
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(s);
        seconds.push_back(s);
    }
    if (seconds.empty()) return;
    std::vector<double>& kept = gSeconds[c.name][who];
    kept.insert(kept.end(), seconds.begin(), seconds.end());
    const double pixels = static_cast<double>(PixelCount());
    const double fastest = *std::min_element(seconds.begin(), seconds.end());
    const double median = Median(seconds);
    Rates& rates = gRates[c.name][who];
    rates.fastest = fastest > 0 ? pixels / fastest / 1e6 : 0;
    rates.median = median > 0 ? pixels / median / 1e6 : 0;
    state.counters["Mpix/s"] = rates.fastest;
    state.counters["Mpix/s_median"] = rates.median;
    const CaseData& d = DataFor(c);
    state.counters["in_MB"] = static_cast<double>(d.inBytes) / 1e6;
    state.counters["out_MB"] = static_cast<double>(d.outBytes) / 1e6;
}

// Appends one line per case and benchmark: {"round", "case", "who", "size", "pixels",
// "seconds": [every iteration]}.
void WriteSamples() {
    if (gSamplesPath.empty()) return;
    FILE* f = std::fopen(gSamplesPath.c_str(), "a");
    if (!f) {
        std::fprintf(stderr, "cannot append to %s\n", gSamplesPath.c_str());
        std::exit(1);
    }
    const double pixels = static_cast<double>(PixelCount());
    for (const auto& [name, byWho] : gSeconds) {
        for (const auto& [who, seconds] : byWho) {
            std::fprintf(f,
                         "{\"round\": %d, \"case\": \"%s\", \"who\": \"%s\", \"size\": %d, "
                         "\"height\": %d, \"pixels\": %.0f, \"seconds\": [",
                         gRound, name.c_str(), who.c_str(), gSize, Height(), pixels);
            for (size_t i = 0; i < seconds.size(); ++i) {
                std::fprintf(f, "%s%.9g", i ? ", " : "", seconds[i]);
            }
            std::fprintf(f, "]}\n");
        }
    }
    std::fclose(f);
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

// Per row: the input's share of a row copied into a row buffer (what the stream's Read
// moves), and the output's share copied from another into the output (what the receptor's
// copy, or the stream's Write, moves). Every plug-in moves at least this under the host's
// calls, whatever it does in between.
void BM_Rows(benchmark::State& state, const Case& c) {
    const CaseData& d = DataFor(c);
    const size_t rows = static_cast<size_t>(Height());
    const size_t inRowBytes = d.inBytes / rows;
    const size_t outRowBytes = d.outBytes / rows;
    std::vector<uint8_t> from(d.inBytes, 1);
    std::vector<uint8_t> to(d.outBytes, 2);
    std::vector<uint8_t> inRow(inRowBytes + 1);
    std::vector<uint8_t> outRow(outRowBytes + 1, 3);
    TimeIterations(state, c, "rows", [&] {
        for (size_t r = 0; r < rows; ++r) {
            std::memcpy(inRow.data(), from.data() + r * inRowBytes, inRowBytes);
            benchmark::DoNotOptimize(inRow.data());
            std::memcpy(to.data() + r * outRowBytes, outRow.data(), outRowBytes);
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(to.data());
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
        const refhost::PlainStream& file = *d.file;
        const int wanted = HostBpp(c.hostKind);
        TimeIterations(state, c, "stb", [&] {
            int w = 0, h = 0, n = 0;
            stbi_uc* pixels = stbi_load_from_memory(file.Data(), static_cast<int>(file.Size()), &w,
                                                    &h, &n, wanted);
            if (pixels == nullptr || w != gSize || h != Height()) state.SkipWithError("stb failed");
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
            if (!stbi_write_tga_to_func(StbAppend, &out, gSize, Height(), comp,
                                        d.image.pixels.data())) {
                state.SkipWithError("stb failed");
            }
            benchmark::DoNotOptimize(out.data());
        });
    }
}

#ifdef TARGA_BENCH_WUFFS
void BM_Wuffs(benchmark::State& state, const Case& c) {
    const CaseData& d = DataFor(c);
    const refhost::PlainStream& file = *d.file;
    const int channels = HostBpp(c.hostKind);
    // The image is kept from one decode to the next, as the plug-in's host keeps its own.
    std::vector<uint8_t> pixels(d.outBytes);
    TimeIterations(state, c, "wuffs", [&] {
        uint32_t w = 0, h = 0;
        const char* message = BenchWuffsDecodeTarga(file.Data(), file.Size(), channels,
                                                    pixels.data(), pixels.size(), &w, &h);
        if (message != nullptr || w != static_cast<uint32_t>(gSize) ||
            h != static_cast<uint32_t>(Height())) {
            state.SkipWithError(message ? message : "wuffs failed");
        }
        benchmark::DoNotOptimize(pixels.data());
    });
}
#endif

// The host calls of the plug-in's run, made on the same kind of allocator, stream and
// receptor, with the plug-in's own work left out.
void BM_Host(benchmark::State& state, const Case& c) {
    CaseData& d = DataFor(c);
    refhost::PlainAllocator allocator;
    if (c.isImport) {
        refhost::ImageReceptor receptor;
        TimeIterations(state, c, "host", [&] {
            const VosResult r = d.replay.Import(allocator, *d.file, receptor, d.imported);
            if (r != kVosResult_Ok || receptor.RowsDelivered() != Height()) {
                state.SkipWithError("the host calls of the import failed");
            }
            benchmark::DoNotOptimize(receptor.Pixels());
        });
    } else {
        refhost::PlainStream out;
        out.Reserve(d.outBytes);
        TimeIterations(state, c, "host", [&] {
            if (d.replay.Export(d.image, allocator, out) != kVosResult_Ok ||
                out.Size() != d.outBytes) {
                state.SkipWithError("the host calls of the export failed");
            }
            benchmark::DoNotOptimize(out.Data());
        });
    }
    d.replay.FreeKept(allocator);
    if (allocator.LiveBlocks() != 0) state.SkipWithError("blocks left allocated");
}

// The host calls of an import of a run-length file, as "host" makes them, with a walk along
// the packet headers in the bytes read (bench::PacketWalk): a measured lower bound for
// decoding under these host calls, since every decoder finds each packet from the one
// before it.
void BM_Packets(benchmark::State& state, const Case& c) {
    CaseData& d = DataFor(c);
    const uint8_t* file = d.file->Data();
    // The first packet follows the 18-byte header, the ID field and the colour map.
    const int32_t mapBytes = file[1] != 0 ? (file[5] | file[6] << 8) * ((file[7] + 7) / 8) : 0;
    refhost::PlainAllocator allocator;
    refhost::ImageReceptor receptor;
    TimeIterations(state, c, "packets", [&] {
        bench::PacketWalk walk;
        walk.next = 18 + file[0] + mapBytes;
        walk.bytesPerPixel = c.depth == 16 ? 2 : c.depth / 8;
        const VosResult r = d.replay.Import(allocator, *d.file, receptor, d.imported, &walk);
        if (r != kVosResult_Ok || walk.pixels != static_cast<int64_t>(PixelCount())) {
            state.SkipWithError("the walk along the packets failed");
        }
        benchmark::DoNotOptimize(walk.next);
    });
    d.replay.FreeKept(allocator);
    if (allocator.LiveBlocks() != 0) state.SkipWithError("blocks left allocated");
}

void BM_Plugin(benchmark::State& state, const Case& c) {
    const CaseData& d = DataFor(c);
    bench::BenchHost& host = Host();
    const int liveBefore = host.Allocator().LiveBlocks();
    if (c.isImport) {
        refhost::ImageReceptor receptor;
        TimeIterations(state, c, "plugin", [&] {
            const VosResult r = host.Import(*d.file, receptor);
            if (r != kVosResult_Ok || receptor.RowsDelivered() != Height()) {
                state.SkipWithError("import failed");
            }
            benchmark::DoNotOptimize(receptor.Pixels());
        });
    } else {
        refhost::PlainStream out;
        out.Reserve(d.outBytes);
        TimeIterations(state, c, "plugin", [&] {
            if (host.Export(d.image, c.depth, c.rle, out) != kVosResult_Ok) {
                state.SkipWithError("export failed");
            }
            benchmark::DoNotOptimize(out.Data());
        });
    }
    if (host.Allocator().LiveBlocks() != liveBefore) state.SkipWithError("blocks left allocated");
    // Ratios to the benchmarks of this case that ran before this one.
    const auto& rates = gRates[c.name];
    if (!rates.count("plugin")) return;
    const double mine = rates.at("plugin").fastest;
    for (const char* who : {"memcpy", "rows", "stb", "wuffs", "host", "packets"}) {
        if (rates.count(who) && rates.at(who).fastest > 0) {
            state.counters[std::string("x_") + who] = mine / rates.at(who).fastest;
        }
    }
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

// Whether a peer that runs in-process decodes `c`'s file to the plug-in's bytes: "same",
// "differs" or "fails". The same layout is asked of every decoder (RGB, or RGBA for
// 32-bit files), so a difference is one of values.
std::string SameAsPlugin(const Case& c,
                         const refhost::PlainStream& file,
                         const uint8_t* ours,
                         size_t bytes,
                         const char* who) {
    const int channels = HostBpp(c.hostKind);
    std::vector<uint8_t> theirs;
    if (std::string(who) == "stb") {
        int w = 0, h = 0, n = 0;
        stbi_uc* pixels =
            stbi_load_from_memory(file.Data(), static_cast<int>(file.Size()), &w, &h, &n, channels);
        if (pixels == nullptr) return "fails";
        theirs.assign(pixels, pixels + static_cast<size_t>(w) * static_cast<size_t>(h) *
                                           static_cast<size_t>(channels));
        stbi_image_free(pixels);
    } else {
#ifdef TARGA_BENCH_WUFFS
        theirs.resize(bytes);
        uint32_t w = 0, h = 0;
        if (BenchWuffsDecodeTarga(file.Data(), file.Size(), channels, theirs.data(), theirs.size(),
                                  &w, &h) != nullptr) {
            return "fails";
        }
#else
        return "fails";
#endif
    }
    return theirs.size() == bytes && std::memcmp(theirs.data(), ours, bytes) == 0 ? "same"
                                                                                  : "differs";
}

// One line per host call: the operation's number, its value and its byte count, so that
// two builds' calls can be compared with cmp.
std::vector<uint8_t> CallLogText(const refhost::HostCallLog& calls) {
    std::string text;
    char line[64];
    for (const refhost::HostCall& call : calls) {
        std::snprintf(line, sizeof(line), "%d %d %d\n", static_cast<int>(call.op), call.value,
                      call.bytes);
        text += line;
    }
    return {text.begin(), text.end()};
}

int WriteInputs(const std::string& dir) {
    std::string manifest = "[\n";
    bool first = true;
    bench::WriteFile(dir + "/palette.rgb", bench::PaletteRgb());
    for (const Case& c : AllCases()) {
        const CaseData& d = DataFor(c);
        const std::string slug = Slug(c.name);
        bench::WriteFile(dir + "/" + slug + ".plugin.calls", CallLogText(d.calls));
        std::string input;
        std::string output = dir + "/" + slug + ".plugin.tga";
        std::string peerNotes;
        if (c.isImport) {
            input = dir + "/" + slug + ".tga";
            bench::WriteFile(input, d.file->Copy());
            // What the plug-in imported, so two builds can be compared byte for byte.
            refhost::ImageReceptor receptor;
            Host().Import(*d.file, receptor);
            output = dir + "/" + slug + ".plugin.raw";
            bench::WriteFile(
                output,
                std::vector<uint8_t>(receptor.Pixels(), receptor.Pixels() + receptor.ImageBytes()));
            const refhost::PlainStream& file = *d.file;
            peerNotes =
                ", \"stb_output\": " +
                JsonString(SameAsPlugin(c, file, receptor.Pixels(), receptor.ImageBytes(), "stb"));
            if (WuffsHandles(c)) {
#ifdef TARGA_BENCH_WUFFS
                peerNotes += ", \"wuffs_output\": " +
                             JsonString(SameAsPlugin(c, file, receptor.Pixels(),
                                                     receptor.ImageBytes(), "wuffs")) +
                             ", \"wuffs_source\": " +
                             JsonString(BenchWuffsSourceFormat(file.Data(), file.Size()));
#endif
            }
        } else {
            input = dir + "/" + slug +
                    (c.hostKind == kPixelKind_RGBA      ? ".rgba"
                     : c.hostKind == kPixelKind_Indexed ? ".idx"
                                                        : ".rgb");
            bench::WriteFile(input, d.image.pixels);
            refhost::PlainStream out;
            Host().Export(d.image, c.depth, c.rle, out);
            bench::WriteFile(output, out.Copy());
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
            ", \"width\": " + std::to_string(gSize) + ", \"height\": " + std::to_string(Height()) +
            ", \"input\": " + JsonString(input) + ", \"plugin_output\": " + JsonString(output) +
            ", \"in_bytes\": " + std::to_string(d.inBytes) +
            ", \"out_bytes\": " + std::to_string(d.outBytes) + peerNotes + "}";
        first = false;
        std::fprintf(stderr, "wrote %s\n", input.c_str());
    }
    manifest += "\n]\n";
    bench::WriteFile(dir + "/manifest.json",
                     std::vector<uint8_t>(manifest.begin(), manifest.end()));
    return 0;
}

template <class Fn>
void Register(const Case& c, const char* who, Fn fn) {
    benchmark::RegisterBenchmark((c.name + "/" + who).c_str(), fn, c)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* env = std::getenv("TARGA_BENCH_SIZE")) gSize = std::atoi(env);
    std::string inputsDir;
    bool listCases = false;
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--size=", 0) == 0) {
            gSize = std::atoi(arg.c_str() + 7);
        } else if (arg.rfind("--height=", 0) == 0) {
            gHeight = std::atoi(arg.c_str() + 9);
        } else if (arg.rfind("--write-inputs=", 0) == 0) {
            inputsDir = arg.substr(15);
        } else if (arg.rfind("--samples=", 0) == 0) {
            gSamplesPath = arg.substr(10);
        } else if (arg.rfind("--round=", 0) == 0) {
            gRound = std::atoi(arg.c_str() + 8);
        } else if (arg == "--list-cases") {
            listCases = true;
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (gSize < 1 || gSize > 16384) {
        std::fprintf(stderr, "--size must be 1..16384\n");
        return 2;
    }
    if (gHeight < 0 || gHeight > 16384) {
        std::fprintf(stderr, "--height must be 1..16384\n");
        return 2;
    }
    static std::vector<Case> cases = AllCases();
    if (listCases) {
        for (const Case& c : cases) std::printf("%s\n", c.name.c_str());
        return 0;
    }
    if (!inputsDir.empty()) return WriteInputs(inputsDir);

    // Alternate rounds run a case's benchmarks in the opposite order (the plug-in first),
    // so that neither side always runs on the caches and clock the other left.
    const bool reversed = gRound % 2 == 0;
    for (const Case& c : cases) {
        std::vector<std::pair<const char*, void (*)(benchmark::State&, const Case&)>> order;
        order.emplace_back("memcpy", BM_Memcpy);
        order.emplace_back("rows", BM_Rows);
        if (StbHandles(c)) order.emplace_back("stb", BM_Stb);
#ifdef TARGA_BENCH_WUFFS
        if (WuffsHandles(c)) order.emplace_back("wuffs", BM_Wuffs);
#endif
        order.emplace_back("host", BM_Host);
        if (c.isImport && c.rle) order.emplace_back("packets", BM_Packets);
        order.emplace_back("plugin", BM_Plugin);
        if (reversed) std::reverse(order.begin(), order.end());
        for (const auto& [who, fn] : order) Register(c, who, fn);
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 2;
    benchmark::AddCustomContext("size", std::to_string(gSize) + "x" + std::to_string(Height()));
    benchmark::AddCustomContext("plugin", bench::BenchHost::PluginSource());
    benchmark::AddCustomContext("host",
                                "the plug-in's host calls of one run made again without it "
                                "(bench::HostReplay)");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    WriteSamples();
    return 0;
}
