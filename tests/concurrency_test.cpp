// Several instances of the one module, each driven on its own thread at the same time:
// imports and exports of every depth, raw and run-length, 8-bit dithered among them.
// Every result must be the bytes a run of the same jobs one after another gives; dithered
// exports take their noise from the one module-wide sequence wherever other rows left it,
// so they are checked as valid files of the same size and colour map instead. Built with
// the `tsan` preset, the same run is also ThreadSanitizer's check of the module-wide state.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/holders.h"
#include "module/entry_points.h"
#include "refhost/dict.h"
#include "refhost/export_source.h"
#include "refhost/host.h"
#include "refhost/in_process.h"
#include "refhost/receptor.h"
#include "refhost/services.h"
#include "refhost/stream.h"
#include "tests/support/export_harness.h"

#if !defined(_WIN32)
#include "platform/win_ui.h"
#include "platform/win_ui_script.h"
#endif

namespace {

constexpr size_t kThreads = 12;
constexpr size_t kRounds = 3;
// Wide enough that a run-length row of noisy pixels outgrows the import's read-ahead.
constexpr int32_t kWidth = 203;
constexpr int32_t kHeight = 29;

// A picture with long runs on the left and noise on the right, so that run-length rows
// hold repeat and raw packets; `channels` bytes per pixel.
std::vector<uint8_t> Picture(int32_t channels) {
    const size_t stride = static_cast<size_t>(channels);
    std::vector<uint8_t> pixels(size_t{kWidth} * size_t{kHeight} * stride);
    uint32_t noise = 0x9E3779B9u;
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(y * kWidth + x)) * stride];
            for (int32_t c = 0; c < channels; ++c) {
                noise = noise * 1664525u + 1013904223u;
                p[c] = x < 60 ? static_cast<uint8_t>(y * 8 + c * 40)
                              : static_cast<uint8_t>(noise >> 24);
            }
        }
    }
    return pixels;
}

refhost::ExportImage ExportImageOf(int32_t kind) {
    if (kind == kPixelKind_Indexed) {
        std::vector<uint8_t> palette(256 * 3);
        for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i * 7);
        return refhost::ExportImage::Indexed(kWidth, kHeight, Picture(1), palette);
    }
    if (kind == kPixelKind_RGBA) return refhost::ExportImage::Rgba(kWidth, kHeight, Picture(4));
    return refhost::ExportImage::Rgb(kWidth, kHeight, Picture(3));
}

struct Job {
    std::string name;
    bool isExport = true;
    // export
    int32_t depth = 24;
    int32_t compression = 0;
    int32_t hostKind = kPixelKind_RGB;
    bool dithered = false;
    // import
    std::vector<uint8_t> file;
    int32_t receptorKind = kPixelKind_RGB;
};

struct Outcome {
    VosResult result = kVosErr_BadParam;
    std::vector<uint8_t> bytes;  // the exported file, or the imported image top-down
};

// One host with one codec instance, its writer and its reader.
class Worker {
public:
    Worker() : host(InProcessEntryPoints()) { Start(); }
    // Over the built module, loaded as a host loads it.
    explicit Worker(const std::string& pluginPath) : host(pluginPath) { Start(); }
    bool Ready() const { return writer && reader; }
    IVosWriter* Writer() const { return writer.Get(); }

    Outcome Run(const Job& job) { return job.isExport ? Export(job) : Import(job); }

    // Gives back the interfaces and destroys the instance.
    void Release() {
        writer.Reset();
        reader.Reset();
        if (instance) instance->Destroy();
    }
    // The host's imbalances, once every worker is released (the module's count of live
    // objects is one for all of them).
    std::vector<std::string> Problems() const {
        std::vector<std::string> problems = host.Problems();
        if (instance) {
            for (const std::string& p : refhost::InstanceProblems(*instance)) problems.push_back(p);
        }
        return problems;
    }

private:
    void Start() {
        instance = host.NewInstance();
        if (instance) {
            writer = instance->Get<IVosWriter>(IID_IVosWriter);
            reader = instance->Get<IVosReader>(IID_IVosReader);
        }
    }

    Outcome Export(const Job& job) {
        refhost::Dict options;
        options.SetLong("PixelFormat_BitsPerPixel", job.depth);
        options.SetLong("PixelFormat_Compression", job.compression);
        Outcome out;
        out.result = writer->SetOptions(&options);
        if (out.result != kVosResult_Ok) return out;
        refhost::ExportSource source;
        source.SetImage(ExportImageOf(job.hostKind));
        writer->SetExportSource(&source);
        refhost::MemoryStream target;
        out.result = writer->WriteToStream(&target);
        writer->SetExportSource(nullptr);
        out.bytes = target.Bytes();
        return out;
    }

    Outcome Import(const Job& job) {
        refhost::Receptor receptor;
        receptor.PreferKind(job.receptorKind);
        refhost::ImportSource source = refhost::ImportSource::FromBytes(job.file);
        reader->SetImportSource(&source);
        Outcome out;
        out.result = reader->PushImage(&receptor, &IID_IVosReceptorPixels);
        reader->SetImportSource(nullptr);
        if (out.result == kVosResult_Ok && !receptor.Complete()) out.result = kVosErr_BadParam;
        out.bytes = receptor.Pixels();
        return out;
    }

    refhost::Host host;
    std::unique_ptr<refhost::Instance> instance;
    HostRef<IVosWriter> writer;
    HostRef<IVosReader> reader;
};

// The exports of every depth and host pixel kind, raw and run-length, then an import of
// each file they make (32-bit files also into RGBA pixels) and of files of the kinds the
// export never writes (grey, 16-bit colour maps, other layouts).
std::vector<Job> MakeJobs(Worker& serial) {
    struct ExportCase {
        const char* name;
        int32_t depth;
        int32_t hostKind;
    };
    const ExportCase kExports[] = {
        {"8_indexed", 8, kPixelKind_Indexed}, {"8_dithered", 8, kPixelKind_RGB},
        {"16", 16, kPixelKind_RGB},           {"24", 24, kPixelKind_RGB},
        {"32_from_rgb", 32, kPixelKind_RGB},  {"32_from_rgba", 32, kPixelKind_RGBA},
    };
    std::vector<Job> jobs;
    for (const ExportCase& c : kExports) {
        for (int32_t compression : {0, 1}) {
            Job job;
            job.name = std::string("export_") + c.name + (compression ? "_rle" : "_raw");
            job.depth = c.depth;
            job.compression = compression;
            job.hostKind = c.hostKind;
            job.dithered = c.depth == 8 && c.hostKind == kPixelKind_RGB;
            jobs.push_back(job);
        }
    }
    const size_t exportCount = jobs.size();
    for (size_t i = 0; i < exportCount; ++i) {
        Job job;
        job.name = "import_" + jobs[i].name.substr(7);
        job.isExport = false;
        job.file = serial.Run(jobs[i]).bytes;
        jobs.push_back(job);
        if (jobs[i].depth == 32) {
            job.name += "_into_rgba";
            job.receptorKind = kPixelKind_RGBA;
            jobs.push_back(job);
        }
    }
    for (const char* seed : {"gray_raw", "gray_rle", "mapped_24_rle", "mapped_32_raw",
                             "truecolor_16_rle", "id_field", "footer", "carried_packets"}) {
        Job job;
        job.name = std::string("import_seed_") + seed;
        job.isExport = false;
        job.file = exporttest::ReadFileBytes(std::string(TARGA_SOURCE_DIR) + "/fuzz/seeds/import/" +
                                             seed + ".tga");
        jobs.push_back(job);
    }
    return jobs;
}

// What a dithered export must be wherever its noise came from: the header and colour map
// of the serial run, rows that import into an image of the same size.
std::string DitheredProblem(const Outcome& got, const Outcome& serial, Worker& checker) {
    if (got.bytes.size() < 18) return "no header";
    const size_t mapBytes = static_cast<size_t>(got.bytes[5] | got.bytes[6] << 8) *
                            static_cast<size_t>((got.bytes[7] + 7) / 8);
    const size_t prefix = 18 + got.bytes[0] + mapBytes;  // header, ID field, colour map
    if (got.bytes.size() < prefix || serial.bytes.size() < prefix ||
        !std::equal(got.bytes.begin(), got.bytes.begin() + static_cast<std::ptrdiff_t>(prefix),
                    serial.bytes.begin())) {
        return "header or colour map differ";
    }
    Job back;
    back.isExport = false;
    back.file = got.bytes;
    const Outcome imported = checker.Run(back);
    if (imported.result != kVosResult_Ok) return "does not import";
    if (imported.bytes.size() != size_t{kWidth} * size_t{kHeight} * 3) return "wrong size";
    return std::string();
}

TEST(Concurrency, InstancesOnManyThreadsGiveTheBytesOfASerialRun) {
    Worker serial;
    ASSERT_TRUE(serial.Ready());
    const std::vector<Job> jobs = MakeJobs(serial);
    std::vector<Outcome> expected;
    for (const Job& job : jobs) {
        expected.push_back(serial.Run(job));
        ASSERT_EQ(expected.back().result, kVosResult_Ok) << job.name;
        ASSERT_FALSE(expected.back().bytes.empty()) << job.name;
    }

    std::vector<std::unique_ptr<Worker>> workers;
    for (size_t t = 0; t < kThreads; ++t) {
        workers.push_back(std::make_unique<Worker>());
        ASSERT_TRUE(workers.back()->Ready());
    }
    // Every thread runs every job, each starting at another one, so that different jobs
    // (and the same job) overlap; the outcomes are kept for comparison afterwards.
    std::vector<std::vector<Outcome>> outcomes(kThreads);
    std::atomic<size_t> waiting{kThreads};
    std::atomic<bool> running{true};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            outcomes[t].resize(jobs.size() * kRounds);
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();  // start together
            for (size_t n = 0; n < jobs.size() * kRounds; ++n) {
                const size_t j = (n + t * 5) % jobs.size();
                outcomes[t][n] = workers[t]->Run(jobs[j]);
            }
        });
    }
    // Meanwhile the host asks whether the module may be unloaded, as objects come and go.
    int32_t inUse = 0;
    std::thread unloadAsker([&] {
        while (running.load()) {
            if (ModuleCanUnloadNow() == kVosErr_InUse) ++inUse;
            std::this_thread::yield();
        }
    });
    for (std::thread& thread : threads) thread.join();
    running.store(false);
    unloadAsker.join();
    EXPECT_GT(inUse, 0);

    Worker checker;
    for (size_t t = 0; t < kThreads; ++t) {
        for (size_t n = 0; n < jobs.size() * kRounds; ++n) {
            const size_t j = (n + t * 5) % jobs.size();
            const Outcome& got = outcomes[t][n];
            const Job& job = jobs[j];
            ASSERT_EQ(got.result, kVosResult_Ok) << job.name << " on thread " << t;
            if (job.dithered) {
                const std::string problem = DitheredProblem(got, expected[j], checker);
                EXPECT_EQ(problem, "") << job.name << " on thread " << t;
            } else {
                EXPECT_TRUE(got.bytes == expected[j].bytes) << job.name << " on thread " << t;
            }
        }
    }

    for (std::unique_ptr<Worker>& worker : workers) worker->Release();
    checker.Release();
    serial.Release();
    EXPECT_EQ(ModuleCanUnloadNow(), kVosResult_Ok);
    for (std::unique_ptr<Worker>& worker : workers) {
        EXPECT_TRUE(worker->Problems().empty()) << ::testing::PrintToString(worker->Problems());
    }
    EXPECT_TRUE(serial.Problems().empty()) << ::testing::PrintToString(serial.Problems());
}

#if !defined(_WIN32)
// The options dialog on several threads at once, each thread playing the user in its own
// dialogs, mixed with option changes, exports and imports on the same instances. Every
// thread's record must be that of the same operations run one after another.

constexpr size_t kDialogThreads = 4;
constexpr size_t kDialogOperations = 1000;

// What the user does in one dialog: the depth button to click (0 for none), the state the
// compression box must end in, and whether OK or Escape ends it.
struct DialogAnswer {
    int32_t depth = 0;
    int32_t compression = 0;
    bool confirm = true;
};

void PlayAnswer(HWND dialog, void* context) {
    const DialogAnswer& answer = *static_cast<const DialogAnswer*>(context);
    const int32_t button = answer.depth == 8    ? 1000
                           : answer.depth == 16 ? 1001
                           : answer.depth == 32 ? 1003
                                                : 1002;
    ui_script::Click(dialog, button);
    if ((IsDlgButtonChecked(dialog, 1004) != 0) != (answer.compression != 0)) {
        ui_script::Click(dialog, 1004);
    }
    if (answer.confirm) {
        ui_script::PressEnter(dialog);
    } else {
        ui_script::PressEscape(dialog);
    }
}

// Runs operation `n` of the mix on `worker` and says what came of it, in words.
std::string RunMixedOperation(Worker& worker, IVosWriter* writer, size_t n) {
    static const int32_t kDepths[] = {8, 16, 24, 32};
    const int32_t depth = kDepths[(n / 5) % 4];
    const int32_t compression = static_cast<int32_t>((n / 3) % 2);
    std::string record;
    switch (n % 5) {
        case 1:
        case 3: {  // the dialog, confirmed or cancelled, into a new dictionary
            DialogAnswer answer{depth, compression, n % 5 == 1};
            ui_script::SetScript(&PlayAnswer, &answer);
            HostRef<IVosDict> dict;
            const VosResult r = writer->EditOptions(nullptr, dict.Put());
            ui_script::SetScript(nullptr, nullptr);
            const refhost::Dict* d = static_cast<const refhost::Dict*>(dict.Get());
            record = "edit " + std::to_string(r);
            if (d != nullptr) {
                record += " dict " + std::to_string(d->GetLong("PixelFormat_BitsPerPixel")) + "/" +
                          std::to_string(d->GetLong("PixelFormat_Compression"));
            }
            break;
        }
        case 0: {
            refhost::Dict options;
            options.SetLong("PixelFormat_BitsPerPixel", kDepths[(n / 7) % 4]);
            options.SetLong("PixelFormat_Compression", compression);
            record = "set " + std::to_string(writer->SetOptions(&options));
            break;
        }
        default: {  // an export at the options the dialog or SetOptions left, and its import
            Job job;
            HostRef<IVosDict> current;
            writer->GetOptions(current.Put());
            const refhost::Dict* d = static_cast<const refhost::Dict*>(current.Get());
            job.depth = d != nullptr ? d->GetLong("PixelFormat_BitsPerPixel") : 0;
            job.compression = d != nullptr ? d->GetLong("PixelFormat_Compression") : 0;
            job.hostKind = job.depth == 8    ? kPixelKind_Indexed
                           : job.depth == 32 ? kPixelKind_RGBA
                                             : kPixelKind_RGB;
            const Outcome exported = worker.Run(job);
            Job back;
            back.isExport = false;
            back.file = exported.bytes;
            const Outcome imported = worker.Run(back);
            record = "export " + std::to_string(job.depth) + "/" + std::to_string(job.compression) +
                     " " + std::to_string(exported.result) + " " +
                     std::to_string(exported.bytes.size()) + " import " +
                     std::to_string(imported.result) + " " + std::to_string(imported.bytes.size());
            break;
        }
    }
    return record;
}

// Thread t runs the mix from operation t * 7 on, so that the threads' dialogs differ.
std::vector<std::string> RunMix(Worker& worker, IVosWriter* writer, size_t t) {
    std::vector<std::string> records;
    for (size_t i = 0; i < kDialogOperations; ++i) {
        records.push_back(RunMixedOperation(worker, writer, t * 7 + i));
    }
    return records;
}

// A worker over the in-process plug-in, or over the built module when `pluginPath` is
// given.
std::unique_ptr<Worker> MakeWorker(const std::string& pluginPath) {
    return pluginPath.empty() ? std::make_unique<Worker>() : std::make_unique<Worker>(pluginPath);
}

void RunDialogsOnManyThreads(const std::string& pluginPath) {
    // The serial run: each thread's mix one after another, each on a fresh instance as
    // each thread below has its own.
    std::vector<std::vector<std::string>> expected;
    for (size_t t = 0; t < kDialogThreads; ++t) {
        std::unique_ptr<Worker> serial = MakeWorker(pluginPath);
        ASSERT_TRUE(serial->Ready());
        expected.push_back(RunMix(*serial, serial->Writer(), t));
        serial->Release();
    }
    std::vector<std::unique_ptr<Worker>> workers;
    for (size_t t = 0; t < kDialogThreads; ++t) {
        workers.push_back(MakeWorker(pluginPath));
        ASSERT_TRUE(workers.back()->Ready());
    }
    std::vector<std::vector<std::string>> got(kDialogThreads);
    std::atomic<size_t> waiting{kDialogThreads};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kDialogThreads; ++t) {
        threads.emplace_back([&, t] {
            ui_script::Reset();
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();  // start together
            got[t] = RunMix(*workers[t], workers[t]->Writer(), t);
            EXPECT_EQ(ui_script::LiveWindows(), 0);
            EXPECT_EQ(ui_script::OpenDeviceContexts(), 0);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < kDialogThreads; ++t) {
        ASSERT_EQ(got[t].size(), expected[t].size());
        for (size_t i = 0; i < got[t].size(); ++i) {
            ASSERT_EQ(got[t][i], expected[t][i]) << "operation " << i << " on thread " << t;
        }
    }
    for (std::unique_ptr<Worker>& worker : workers) worker->Release();
    for (std::unique_ptr<Worker>& worker : workers) {
        EXPECT_TRUE(worker->Problems().empty()) << ::testing::PrintToString(worker->Problems());
    }
}

TEST(Concurrency, OptionsDialogsOnManyThreadsGiveTheOptionsOfASerialRun) {
    RunDialogsOnManyThreads(std::string());
}

// The same mix through the built library, loaded as a host loads it. Its stand-in dialogs
// are its own, out of this test's reach: each closes at once as by its close box, so
// every EditOptions is a cancel, on every thread as in the serial run.
TEST(Concurrency, OptionsDialogsOnManyThreadsInTheLoadedLibrary) {
    RunDialogsOnManyThreads(TARGA_PLUGIN_PATH);
}
#endif

}  // namespace
