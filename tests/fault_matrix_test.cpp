// Fault matrix: each representative import and export is run once to count the host calls
// it makes (allocations, callback and services calls, stream operations, receptor steps),
// then once per call with exactly that call failing, and once per read or write with that
// call coming up short. Every run must end in a failure code (the host's own where it is
// passed on), or in a success identical to the good run where the failing call's result is
// not looked at; and every run must leave the host balanced: blocks freed, references and
// streams given back, no EndImage after a failed import, and an export's stream holding
// only bytes of the good output.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "frame/codec_instance.h"
#include "host/vos_interfaces.h"
#include "pixels/noise_internal.h"
#include "refhost/dict.h"
#include "refhost/export_source.h"
#include "refhost/host.h"
#include "refhost/in_process.h"
#include "refhost/receptor.h"
#include "support/targa_bytes.h"

namespace {

using refhost::StreamOp;

constexpr VosResult kHostFault = static_cast<VosResult>(0x80041234u);

// ---------------------------------------------------------------------------------------
// The operations

struct ImportCase {
    const char* name;
    std::vector<uint8_t> file;
    int32_t kind;  // the kind the host receptor prefers
};

struct ExportCase {
    const char* name;
    int32_t depth;
    int32_t compression;
    int32_t hostKind;
    int32_t order;
};

std::vector<uint8_t> Ramp(size_t count, uint8_t step) {
    std::vector<uint8_t> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = static_cast<uint8_t>(i * step + (i / 7) * 3);
    return v;
}

// Packets for `rows` rows of `width` pixels: a repeat of 5, then raw pixels, then a repeat
// that carries into the next row.
std::vector<uint8_t> Packets(int width, int rows, int bpp) {
    std::vector<uint8_t> out;
    int left = width * rows;
    uint8_t value = 1;
    while (left > 0) {
        const int repeat = std::min(left, 5);
        out.push_back(static_cast<uint8_t>(0x80 | (repeat - 1)));
        for (int b = 0; b < bpp; ++b) out.push_back(value++);
        left -= repeat;
        const int raw = std::min(left, 9);
        if (raw == 0) break;
        out.push_back(static_cast<uint8_t>(raw - 1));
        for (int i = 0; i < raw * bpp; ++i) out.push_back(value++);
        left -= raw;
    }
    return out;
}

std::vector<ImportCase> ImportCases() {
    const int w = 6;
    const int h = 3;
    std::vector<ImportCase> cases;
    auto add = [&](const char* name, TargaBytes bytes, int32_t kind = kPixelKind_RGB) {
        cases.push_back({name, bytes.Padding(26).Build(), kind});
    };
    for (int depth : {16, 24, 32}) {
        const int bpp = depth / 8;
        const uint8_t descriptor = depth == 16 ? 1 : depth == 32 ? 8 : 0;
        const int32_t kind = depth == 32 ? kPixelKind_RGBA : kPixelKind_RGB;
        const char* raw = depth == 16 ? "raw16" : depth == 24 ? "raw24" : "raw32";
        const char* rle = depth == 16 ? "rle16" : depth == 24 ? "rle24" : "rle32";
        add(raw,
            TargaBytes()
                .Type(2)
                .Depth(static_cast<uint8_t>(depth))
                .Descriptor(descriptor)
                .Size(w, h)
                .Pixels(Ramp(static_cast<size_t>(w * h * bpp), 5)),
            kind);
        add(rle,
            TargaBytes()
                .Type(10)
                .Depth(static_cast<uint8_t>(depth))
                .Descriptor(descriptor)
                .Size(w, h)
                .Pixels(Packets(w, h, bpp)),
            kind);
    }
    add("gray_raw", TargaBytes().Type(3).Depth(8).Size(w, h).Pixels(Ramp(w * h, 9)));
    add("gray_rle", TargaBytes().Type(11).Depth(8).Size(w, h).Pixels(Packets(w, h, 1)));
    add("mapped24_id_raw", TargaBytes()
                               .Type(1)
                               .Depth(8)
                               .Size(w, h)
                               .Id("fault")
                               .ColorMap(0, 4, 24, Ramp(12, 21))
                               .Pixels(Ramp(w * h, 1)));
    add("mapped32_rle", TargaBytes()
                            .Type(9)
                            .Depth(8)
                            .Size(w, h)
                            .ColorMap(0, 3, 32, Ramp(12, 17))
                            .Pixels(Packets(w, h, 1)));
    // A row wider than the read-ahead buffer, so that decoding refills it.
    add("rle24_wide", TargaBytes().Type(10).Depth(24).Size(300, 2).Pixels(Packets(300, 2, 3)));
    return cases;
}

const ExportCase kExportCases[] = {
    {"indexed8_raw", 8, 0, kPixelKind_Indexed, kRowOrder_BottomUp},
    {"indexed8_rle", 8, 1, kPixelKind_Indexed, kRowOrder_BottomUp},
    {"dither8_raw", 8, 0, kPixelKind_RGB, kRowOrder_BottomUp},
    {"dither8_rle", 8, 1, kPixelKind_RGB, kRowOrder_BottomUp},
    {"rgb16_raw", 16, 0, kPixelKind_RGB, kRowOrder_BottomUp},
    {"rgb16_rle", 16, 1, kPixelKind_RGB, kRowOrder_BottomUp},
    {"rgb24_raw", 24, 0, kPixelKind_RGB, kRowOrder_BottomUp},
    {"rgb24_rle", 24, 1, kPixelKind_RGB, kRowOrder_BottomUp},
    {"rgb24_raw_topdown", 24, 0, kPixelKind_RGB, kRowOrder_TopDown},
    {"rgba32_raw", 32, 0, kPixelKind_RGBA, kRowOrder_BottomUp},
    {"rgba32_rle", 32, 1, kPixelKind_RGBA, kRowOrder_BottomUp},
};

// ---------------------------------------------------------------------------------------
// Fault points

enum class Site {
    kNone,
    kAlloc,           // the n-th Alloc of the operation
    kCreate,          // callback CreateInstance
    kFormatFromName,  // services
    kOpenSource,      // services OpenSourceStream
    kStreamFromSpec,  // services StreamFromSpec
    kProbeStream,     // the stream the probe reads
    kImportStream,    // the stream the import opens
    kTargetStream,    // the stream the export writes
    kChooseFormat,    // host receptor steps (import)
    kBeginImage,
    kPutRow,
    kEndImage,
};

struct FaultPoint {
    Site site = Site::kNone;
    int nth = 0;
    StreamOp op = StreamOp::Open;
    bool shortCount = false;  // a Read or Write that reports fewer bytes
    int32_t shortTo = 0;
};

std::string Describe(const FaultPoint& p) {
    static const char* const kSites[] = {
        "none",           "Alloc",        "CreateInstance", "FormatFromName", "OpenSourceStream",
        "StreamFromSpec", "probe stream", "import stream",  "target stream",  "ChooseFormat",
        "BeginImage",     "PutRow",       "EndImage"};
    std::string s = kSites[static_cast<int>(p.site)];
    if (p.site == Site::kProbeStream || p.site == Site::kImportStream ||
        p.site == Site::kTargetStream) {
        s += std::string(" ") + refhost::StreamOpName(p.op);
    }
    s += " #" + std::to_string(p.nth);
    if (p.shortCount) s += " short to " + std::to_string(p.shortTo);
    return s;
}

int gFaultPoints = 0;

// Everything one run needs, made fresh for each run. The streams the host registers come
// first, so that they outlive it.
struct World {
    World() {
        host.RecordCalls(true);
        probeStream.RecordCalls(true);
        target.RecordCalls(true);
        receptor.RecordCalls(true);
        source.RecordCalls(true);
    }

    refhost::MemoryStream probeStream;
    refhost::MemoryStream target;
    refhost::Host host{InProcessEntryPoints()};
    std::unique_ptr<refhost::Instance> instance;
    refhost::Receptor receptor;
    refhost::ExportSource source;
    refhost::ImportSource importSource;
    int allocBase = 0;
};

void PlantStream(refhost::RecordingStream& stream, const FaultPoint& p) {
    if (p.shortCount) {
        stream.ShortCount(p.op, p.nth, p.shortTo);
    } else {
        stream.FailCall(p.op, p.nth, kHostFault);
    }
}

void Plant(World& w, const FaultPoint& p) {
    switch (p.site) {
        case Site::kNone:
            break;
        case Site::kAlloc:
            w.host.allocator.FailAllocCall(w.allocBase + p.nth);
            break;
        case Site::kCreate:
            w.host.callback.FailCreateCall(p.nth, kHostFault);
            break;
        case Site::kFormatFromName:
            w.host.services.FailFormatFromName(p.nth, kHostFault);
            break;
        case Site::kOpenSource:
            w.host.services.FailOpenSourceStream(p.nth, kHostFault);
            break;
        case Site::kStreamFromSpec:
            w.host.services.FailStreamFromSpec(p.nth, kHostFault);
            break;
        case Site::kProbeStream:
            PlantStream(w.probeStream, p);
            break;
        case Site::kImportStream:
            w.host.services.OnStreamCreated(
                [p](refhost::RecordingStream& stream) { PlantStream(stream, p); });
            break;
        case Site::kTargetStream:
            PlantStream(w.target, p);
            break;
        case Site::kChooseFormat:
            w.receptor.FailChooseFormat(kHostFault);
            break;
        case Site::kBeginImage:
            w.receptor.FailBeginImage(kHostFault);
            break;
        case Site::kPutRow:
            w.receptor.FailPutRow(p.nth, kHostFault);
            break;
        case Site::kEndImage:
            w.receptor.FailEndImage(kHostFault);
            break;
    }
}

// Counts of the good run, from which the fault points follow.
struct CallCounts {
    int allocs = 0;
    int creates = 0;
    int formatCalls = 0;
    int sourceOpens = 0;
    int specCalls = 0;
    std::vector<refhost::StreamCall> probeLog;
    std::vector<refhost::StreamCall> importLog;
    std::vector<refhost::StreamCall> targetLog;
    int putRows = 0;
    bool receptorUsed = false;
};

CallCounts Count(const World& w) {
    CallCounts c;
    c.allocs = w.host.allocator.AllocCalls() - w.allocBase;
    c.creates = static_cast<int>(w.host.callback.CreateCalls().size());
    c.formatCalls = static_cast<int>(w.host.services.FormatCalls().size());
    c.sourceOpens = static_cast<int>(w.host.services.SourceOpens().size());
    c.specCalls = static_cast<int>(w.host.services.SpecCalls().size());
    c.probeLog = w.probeStream.Log();
    for (const auto& open : w.host.services.SourceOpens()) {
        if (open.stream) c.importLog = open.stream->Log();
    }
    c.targetLog = w.target.Log();
    c.putRows = static_cast<int>(w.receptor.Rows().size());
    c.receptorUsed = !w.receptor.Choices().empty();
    return c;
}

void AddStreamPoints(Site site,
                     const std::vector<refhost::StreamCall>& log,
                     std::vector<FaultPoint>* points) {
    int seen[refhost::kStreamOpCount] = {};
    for (const refhost::StreamCall& call : log) {
        const int nth = ++seen[static_cast<int>(call.op)];
        FaultPoint p;
        p.site = site;
        p.op = call.op;
        p.nth = nth;
        points->push_back(p);
        if ((call.op == StreamOp::Read || call.op == StreamOp::Write) && call.argument > 0) {
            p.shortCount = true;
            p.shortTo = call.argument / 2;
            points->push_back(p);
        }
    }
}

std::vector<FaultPoint> Points(const CallCounts& c) {
    std::vector<FaultPoint> points;
    auto add = [&](Site site, int count) {
        for (int n = 1; n <= count; ++n) {
            FaultPoint p;
            p.site = site;
            p.nth = n;
            points.push_back(p);
        }
    };
    add(Site::kAlloc, c.allocs);
    add(Site::kCreate, c.creates);
    add(Site::kFormatFromName, c.formatCalls);
    add(Site::kOpenSource, c.sourceOpens);
    add(Site::kStreamFromSpec, c.specCalls);
    AddStreamPoints(Site::kProbeStream, c.probeLog, &points);
    AddStreamPoints(Site::kImportStream, c.importLog, &points);
    AddStreamPoints(Site::kTargetStream, c.targetLog, &points);
    if (c.receptorUsed) {
        add(Site::kChooseFormat, 1);
        add(Site::kBeginImage, 1);
        add(Site::kPutRow, c.putRows);
        add(Site::kEndImage, 1);
    }
    return points;
}

// What a run may return when `p` fails.
enum class Expect {
    kHostCode,   // exactly the host's code, passed on unchanged
    kBadParam,   // exactly kVosErr_BadParam
    kFalse,      // the probe's answer: not a Targa stream it reads
    kFailure,    // any failure code
    kAnyResult,  // the call's result is not looked at: success (with the good result) or failure
};

// Position calls of the run-length decoder's read-ahead buffer put the stream back when a row
// ends; their results are not reported. Header reading makes one GetPosition and three
// SetPosition calls before them.
bool IsReadAheadRewind(const FaultPoint& p, bool runLength) {
    if (!runLength || p.site != Site::kImportStream) return false;
    return (p.op == StreamOp::GetPosition && p.nth > 1) ||
           (p.op == StreamOp::SetPosition && p.nth > 3);
}

Expect ImportExpectation(const FaultPoint& p, bool runLength) {
    switch (p.site) {
        case Site::kAlloc:
            return Expect::kFailure;
        case Site::kProbeStream:
            if (p.op == StreamOp::Close) return Expect::kAnyResult;
            if (p.op == StreamOp::Read) return Expect::kFalse;  // fewer than 18 bytes read
            return Expect::kHostCode;
        case Site::kImportStream:
            if (p.op == StreamOp::Close || IsReadAheadRewind(p, runLength)) {
                return Expect::kAnyResult;
            }
            // A short refill of the read-ahead buffer is no fault: the next refill reads on.
            if (p.shortCount && runLength) return Expect::kAnyResult;
            if (p.shortCount) return Expect::kBadParam;
            return Expect::kFailure;  // the code, or BadParam when part of a packet came
        default:
            return Expect::kHostCode;
    }
}

Expect ExportExpectation(const FaultPoint& p) {
    switch (p.site) {
        case Site::kAlloc:
            return Expect::kFailure;
        case Site::kTargetStream:
            if (p.op == StreamOp::Open) return Expect::kHostCode;
            if (p.op == StreamOp::Flush || p.op == StreamOp::Close) return Expect::kAnyResult;
            return Expect::kBadParam;  // the receptor reports every write failure so
        default:
            return Expect::kHostCode;
    }
}

void CheckResult(Expect expect, VosResult r, bool sameAsGood, const std::string& where) {
    switch (expect) {
        case Expect::kHostCode:
            EXPECT_EQ(r, kHostFault) << where;
            break;
        case Expect::kBadParam:
            EXPECT_EQ(r, kVosErr_BadParam) << where;
            break;
        case Expect::kFalse:
            EXPECT_EQ(r, kVosResult_False) << where;
            break;
        case Expect::kFailure:
            EXPECT_TRUE(VosFailed(r) && r != kVosResult_False) << where << ": result " << r;
            break;
        case Expect::kAnyResult:
            if (r == kVosResult_Ok) {
                EXPECT_TRUE(sameAsGood) << where << ": success but different";
            }
            break;
    }
}

void CheckBalanced(World& w, const std::string& where) {
    w.instance->Destroy();
    std::vector<std::string> problems = w.host.Problems();
    for (const std::string& p : refhost::InstanceProblems(*w.instance)) problems.push_back(p);
    if (w.receptor.RefCount() != 0) problems.push_back("host receptor references kept");
    if (w.source.RefCount() != 0) problems.push_back("export source references kept");
    for (const std::string& p : problems) ADD_FAILURE() << where << ": " << p;
}

// ---------------------------------------------------------------------------------------
// Imports: a probe, then the import when the probe accepts.

struct ImportOutcome {
    VosResult result;
    std::vector<uint8_t> pixels;
};

ImportOutcome RunImport(World& w, const ImportCase& c, const FaultPoint& p, CallCounts* counts) {
    w.instance = w.host.NewInstance();
    EXPECT_NE(w.instance, nullptr);
    ImportOutcome out{kVosErr_BadParam, {}};
    if (!w.instance) return out;
    {
        HostRef<IVosReader> reader = w.instance->Get<IVosReader>(IID_IVosReader);
        w.receptor.PreferKind(c.kind);
        w.probeStream.MutableBytes() = c.file;
        w.host.services.RegisterStream(&w.probeStream, &w.probeStream);
        w.importSource = refhost::ImportSource::FromBytes(c.file);
        w.allocBase = w.host.allocator.AllocCalls();
        Plant(w, p);

        const StreamSpec spec{0, &w.probeStream};
        out.result = reader->Probe(&spec, 0);
        if (out.result == kVosResult_Ok) {
            reader->SetImportSource(&w.importSource);
            out.result = reader->PushImage(&w.receptor, &IID_IVosReceptorPixels);
            const CVosDaxTargaCodec* codec = AsCodec(w.instance->Record());
            EXPECT_EQ(codec->currentStream, nullptr) << Describe(p);
            EXPECT_EQ(codec->ownsStream, 0) << Describe(p);
        }
        out.pixels = w.receptor.Pixels();
        if (counts) *counts = Count(w);
    }
    return out;
}

class FaultMatrixImport : public ::testing::TestWithParam<ImportCase> {};

TEST_P(FaultMatrixImport, EveryHostCallFailsCleanly) {
    const ImportCase& c = GetParam();
    const bool runLength = c.file[2] >= 9;
    CallCounts counts;
    ImportOutcome good;
    {
        World w;
        good = RunImport(w, c, FaultPoint{}, &counts);
        ASSERT_EQ(good.result, kVosResult_Ok);
        ASSERT_TRUE(w.receptor.Complete());
        CheckBalanced(w, "good run");
    }
    const std::vector<FaultPoint> points = Points(counts);
    for (const FaultPoint& p : points) {
        World w;
        const ImportOutcome got = RunImport(w, c, p, nullptr);
        const std::string where = std::string(c.name) + ", " + Describe(p);
        CheckResult(ImportExpectation(p, runLength), got.result, got.pixels == good.pixels, where);
        if (VosFailed(got.result) && p.site != Site::kEndImage) {
            EXPECT_EQ(w.receptor.EndCalls(), 0) << where << ": EndImage after a failure";
        }
        EXPECT_TRUE(w.receptor.Problems().empty()) << where << ": " << w.receptor.Problems()[0];
        CheckBalanced(w, where);
    }
    gFaultPoints += static_cast<int>(points.size());
    std::printf("[ fault points ] import %s: %zu\n", c.name, points.size());
}

INSTANTIATE_TEST_SUITE_P(Imports,
                         FaultMatrixImport,
                         ::testing::ValuesIn(ImportCases()),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------
// Exports through WriteToFile into a registered memory stream.

refhost::ExportImage MakeImage(const ExportCase& c) {
    const int32_t w = 7;
    const int32_t h = 4;
    if (c.hostKind == kPixelKind_Indexed) {
        std::vector<uint8_t> indices = Ramp(static_cast<size_t>(w * h), 1);
        for (uint8_t& i : indices) i = static_cast<uint8_t>(i % 5);
        return refhost::ExportImage::Indexed(w, h, indices, Ramp(15, 37));
    }
    if (c.hostKind == kPixelKind_RGBA) {
        return refhost::ExportImage::Rgba(w, h, Ramp(static_cast<size_t>(w * h * 4), 3));
    }
    std::vector<uint8_t> rgb = Ramp(static_cast<size_t>(w * h * 3), 2);
    for (size_t i = 0; i < 12; ++i) rgb[i] = 9;  // a run for the run-length rows
    return refhost::ExportImage::Rgb(w, h, rgb);
}

VosResult RunExport(World& w, const ExportCase& c, const FaultPoint& p, CallCounts* counts) {
    w.instance = w.host.NewInstance();
    EXPECT_NE(w.instance, nullptr);
    if (!w.instance) return kVosErr_BadParam;
    VosResult r = kVosErr_BadParam;
    {
        HostRef<IVosWriter> writer = w.instance->Get<IVosWriter>(IID_IVosWriter);
        refhost::Dict options;
        options.SetLong("PixelFormat_BitsPerPixel", c.depth);
        options.SetLong("PixelFormat_Compression", c.compression);
        EXPECT_EQ(writer->SetOptions(&options), kVosResult_Ok);
        w.source.SetImage(MakeImage(c));
        w.source.OfferOrders({c.order});
        writer->SetExportSource(&w.source);
        w.host.services.RegisterStream(&w.target, &w.target);
        w.allocBase = w.host.allocator.AllocCalls();
        Plant(w, p);

        // The dither noise carries on from earlier images; each run starts it afresh, so that
        // 8-bit rows from RGB pixels come out as in the good run.
        ResetNoiseForTest();
        const StreamSpec spec{0, &w.target};
        r = writer->WriteToFile(&spec);
        if (counts) *counts = Count(w);
    }
    return r;
}

// Bytes written before a failure must be bytes of the good file: a prefix for files written
// front to back; for raw rows sent top-down, which land at their own offsets, every byte is
// the good one or a gap not written yet.
void CheckPrefix(const std::vector<uint8_t>& got,
                 const std::vector<uint8_t>& good,
                 bool gapsAllowed,
                 const std::string& where) {
    ASSERT_LE(got.size(), good.size()) << where;
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] == good[i] || (gapsAllowed && got[i] == 0)) continue;
        ADD_FAILURE() << where << ": byte " << i << " is not the good file's";
        return;
    }
}

class FaultMatrixExport : public ::testing::TestWithParam<ExportCase> {};

TEST_P(FaultMatrixExport, EveryHostCallFailsCleanly) {
    const ExportCase& c = GetParam();
    CallCounts counts;
    std::vector<uint8_t> good;
    {
        World w;
        ASSERT_EQ(RunExport(w, c, FaultPoint{}, &counts), kVosResult_Ok);
        good = w.target.Bytes();
        ASSERT_GT(good.size(), 18u);
        CheckBalanced(w, "good run");
    }
    const std::vector<FaultPoint> points = Points(counts);
    for (const FaultPoint& p : points) {
        World w;
        const VosResult r = RunExport(w, c, p, nullptr);
        const std::string where = std::string(c.name) + ", " + Describe(p);
        CheckResult(ExportExpectation(p), r, w.target.Bytes() == good, where);
        CheckPrefix(w.target.Bytes(), good, c.order == kRowOrder_TopDown && c.compression == 0,
                    where);
        CheckBalanced(w, where);
    }
    gFaultPoints += static_cast<int>(points.size());
    std::printf("[ fault points ] export %s: %zu\n", c.name, points.size());
}

INSTANTIATE_TEST_SUITE_P(Exports,
                         FaultMatrixExport,
                         ::testing::ValuesIn(kExportCases),
                         [](const auto& p) { return std::string(p.param.name); });

class FaultPointTotal : public ::testing::Environment {
public:
    void TearDown() override { std::printf("[ fault points ] total: %d\n", gFaultPoints); }
};
const ::testing::Environment* const kTotal =
    ::testing::AddGlobalTestEnvironment(new FaultPointTotal);

}  // namespace
