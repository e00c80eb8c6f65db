// The reader's probe through the host: the calls it makes, its answers for whole streams
// and what it gives back when a host call fails; and the reader's small slots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/corpus.h"
#include "tests/support/import_harness.h"
#include "tests/support/targa_bytes.h"

namespace {

using refhost::StreamOp;

// Distinguishes a code passed through from the host from the answers the probe gives itself,
// kVosResult_False among them.
constexpr VosResult kHostCode = static_cast<VosResult>(0x80041234u);

// Just the 18 header bytes, without the 640 * 480 pixels announced. The probe still accepts it, so
// it judges by the header alone.
std::vector<uint8_t> Tc24Bytes() {
    return TargaBytes().Type(2).Depth(24).Size(640, 480).Build();
}

class ProbeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(h.Ready()); }
    // Runs after every test of this fixture, including those that end early on a fatal assertion,
    // so whatever the harness finds wrong at the end is reported beside the test's own failures.
    void TearDown() override {
        const std::vector<std::string> problems = h.Finish();
        EXPECT_TRUE(problems.empty()) << JoinProblems(problems);
    }
    ImportHarness h;
};

TEST_F(ProbeTest, CallsInOrderAndClosesItsStream) {
    EXPECT_EQ(h.Probe(Tc24Bytes()), kVosResult_Ok);
    ASSERT_EQ(h.callback.CreateCalls().size(), 1u);
    EXPECT_TRUE(SameID(h.callback.CreateCalls()[0].clsid, CLSID_CVosDaxServices));
    EXPECT_TRUE(SameID(h.callback.CreateCalls()[0].iid, IID_IVosStreamServices));
    ASSERT_EQ(h.services.SpecCalls().size(), 1u);
    const auto& log = h.probeStream->Log();
    // Exactly three calls: the probe takes the header in one 18-byte read, where ReadHeader uses
    // six, and asks neither for the length nor for a footer.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].op, StreamOp::Open);
    EXPECT_EQ(log[0].argument, 0);
    EXPECT_EQ(log[0].flags, 2);
    EXPECT_EQ(log[1].op, StreamOp::Read);
    EXPECT_EQ(log[1].argument, 18);
    EXPECT_EQ(log[1].positionBefore, 0);  // no positioning before the read
    EXPECT_EQ(log[2].op, StreamOp::Close);
    // Both references taken during the probe, to the stream and to the stream services, are back
    // at zero.
    EXPECT_EQ(h.probeStream->RefCount(), 0u);
    EXPECT_EQ(h.services.StreamServicesRefs(), 0u);
}

TEST_F(ProbeTest, ProbeTouchesNeitherImportSourceNorFileObject) {
    int marker = 0;
    // An address and a width the probed stream does not contain. Had the probe read its 640-pixel
    // header into the codec's own file object, 77 would be gone, and an import being prepared
    // could be disturbed.
    h.Codec()->importSource = &marker;
    h.Codec()->targa.width = 77;
    EXPECT_EQ(h.Probe(Tc24Bytes()), kVosResult_Ok);
    EXPECT_EQ(h.Codec()->importSource, &marker);
    EXPECT_EQ(h.Codec()->targa.width, 77);
    EXPECT_TRUE(h.services.SourceOpens().empty());
}

struct StreamCase {
    const char* name;
    std::vector<uint8_t> bytes;
    VosResult expected;
};

// Shortens the built bytes without touching the header fields that survive.
std::vector<uint8_t> Prefix(std::vector<uint8_t> bytes, size_t n) {
    bytes.resize(n);
    return bytes;
}

// kVosResult_False means "not an image for this reader" and is distinct from a failure code.
// Seventeen bytes are one short of a header. Width 0x8000 is negative as a signed 16-bit number.
// The 257-entry map is refused for a mapped image, while 300 entries pass for a grey one. Both
// announce map bytes that are not in the stream, so the probe does not look for them.
const StreamCase kStreamCases[] = {
    {"header_only", Tc24Bytes(), kVosResult_Ok},
    {"seventeen_bytes", Prefix(Tc24Bytes(), 17), kVosResult_False},
    {"empty", {}, kVosResult_False},
    {"top_row_first", TargaBytes().Size(640, 480).Descriptor(0x20).Build(), kVosResult_False},
    {"mapped_257_entries", TargaBytes().Type(1).Depth(8).ColorMap(0, 257, 24, {}).Build(),
     kVosResult_False},
    {"width_8193", TargaBytes().Size(8193, 1).Build(), kVosResult_False},
    {"width_0x8000", TargaBytes().Size(0x8000, 1).Build(), kVosResult_False},
    {"gray_map_300x15", TargaBytes().Type(11).Depth(8).ColorMap(0, 300, 15, {}).Build(),
     kVosResult_Ok},
};

class ProbeStreamTest : public ProbeTest, public ::testing::WithParamInterface<StreamCase> {};

// The stream is closed once and released whatever the answer, for an empty stream as well.
TEST_P(ProbeStreamTest, AnswersAndReleasesTheStream) {
    EXPECT_EQ(h.Probe(GetParam().bytes), GetParam().expected);
    EXPECT_FALSE(h.probeStream->IsOpen());
    EXPECT_EQ(h.probeStream->Calls(StreamOp::Close), 1);
    EXPECT_EQ(h.probeStream->RefCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Probe,
                         ProbeStreamTest,
                         ::testing::ValuesIn(kStreamCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ProbeTest, CreateInstanceFailing) {
    h.callback.FailCreateCall(1, kHostCode);
    EXPECT_EQ(h.Probe(Tc24Bytes()), kHostCode);
    // Without the services object no stream can be asked for, so the probe stops at the first
    // failure.
    EXPECT_TRUE(h.services.SpecCalls().empty());
}

TEST_F(ProbeTest, StreamFromSpecFailingReleasesServices) {
    h.services.FailStreamFromSpec(1, kHostCode);
    EXPECT_EQ(h.Probe(Tc24Bytes()), kHostCode);
    // The services were already obtained when the stream request failed, so that reference has to
    // go back on this path too.
    EXPECT_EQ(h.services.StreamServicesRefs(), 0u);
}

TEST_F(ProbeTest, OpenFailingReleasesWithoutClose) {
    // Set up by hand because h.Probe takes bytes and makes the stream itself, leaving no moment to
    // plant a fault. The stream's own address serves as the key in the spec, under which the
    // services find it.
    h.probeStream = std::make_unique<refhost::MemoryStream>(Tc24Bytes());
    h.probeStream->FailCall(StreamOp::Open, 1, kHostCode);
    h.services.RegisterStream(h.probeStream.get(), h.probeStream.get());
    StreamSpec spec = {0, h.probeStream.get()};
    EXPECT_EQ(h.reader->Probe(&spec, 0), kHostCode);
    // Close belongs to a successful Open, whereas the reference is held from the moment the stream
    // is handed over. A failed open therefore needs the release without the close.
    EXPECT_EQ(h.probeStream->Calls(StreamOp::Close), 0);
    EXPECT_EQ(h.probeStream->Calls(StreamOp::Read), 0);
    EXPECT_EQ(h.probeStream->RefCount(), 0u);
}

TEST_F(ProbeTest, ShortReadWithFailureCodeIsNotATargaStream) {
    h.probeStream = std::make_unique<refhost::MemoryStream>(Tc24Bytes());
    h.probeStream->FailCall(StreamOp::Read, 1, kHostCode);
    h.services.RegisterStream(h.probeStream.get(), h.probeStream.get());
    StreamSpec spec = {0, h.probeStream.get()};
    // Unlike a failed open, a failed read does not pass the host's code on: fewer than 18 bytes
    // counts as "not this format". The stream was open by then, so it is still closed once.
    EXPECT_EQ(h.reader->Probe(&spec, 0), kVosResult_False);
    EXPECT_EQ(h.probeStream->Calls(StreamOp::Close), 1);
}

TEST_F(ProbeTest, FileSpecProbesARealFile) {
    TARGA_REQUIRE_CORPUS();
    // The spec holds the address of this object, so it must live until Probe has returned.
    refhost::FileRef ref{std::string(TARGA_CORPUS_DIR) + "/truevision/utc24.tga"};
    StreamSpec spec = {kStreamSpecKind_File, &ref};
    EXPECT_EQ(h.reader->Probe(&spec, 0), kVosResult_Ok);
}

TEST_F(ProbeTest, NullSpecIsRefusedBeforeAnyHostCall) {
    EXPECT_EQ(h.reader->Probe(nullptr, 0), kVosErr_BadParam);
    // The check comes before the first CreateInstance, so a refused call leaves nothing to
    // release.
    EXPECT_TRUE(h.callback.CreateCalls().empty());
}

class ReaderSlotsTest : public ProbeTest {};

TEST_F(ReaderSlotsTest, ReceptorEnumeration) {
    int32_t count = 0;
    EXPECT_EQ(h.reader->CountReceptors(&count), kVosResult_Ok);
    EXPECT_EQ(count, 1);
    // A null count is accepted, while a null identifier further down is refused, so the two calls
    // differ in how they treat a null output.
    EXPECT_EQ(h.reader->CountReceptors(nullptr), kVosResult_Ok);
    VosGUID id = kVosNullID;
    EXPECT_EQ(h.reader->GetReceptorID(0, &id), kVosResult_Ok);
    EXPECT_TRUE(SameID(id, IID_IVosReceptorPixels));
    // Loaded with an unrelated identifier to show that both refused indices, one past the single
    // entry and one below zero, leave the output as it was.
    VosGUID untouched = IID_IVosAgent;
    EXPECT_EQ(h.reader->GetReceptorID(1, &untouched), kVosErr_BadParam);
    EXPECT_EQ(h.reader->GetReceptorID(-1, &untouched), kVosErr_BadParam);
    EXPECT_TRUE(SameID(untouched, IID_IVosAgent));
    EXPECT_EQ(h.reader->GetReceptorID(0, nullptr), kVosErr_BadParam);
}

TEST_F(ReaderSlotsTest, OptionsAreEmpty) {
    int marker = 0;
    // Starts out non-null, and is reset before each further check, so that the null found
    // afterwards must have been written by the call. SetOptions takes the marker without keeping
    // it: GetOptions still answers null.
    void* out = &marker;
    EXPECT_EQ(h.reader->SetOptions(&marker), kVosResult_Ok);
    EXPECT_EQ(h.reader->GetOptions(nullptr), kVosResult_Ok);
    EXPECT_EQ(h.reader->GetOptions(&out), kVosResult_Ok);
    EXPECT_EQ(out, nullptr);
    out = &marker;
    EXPECT_EQ(h.reader->GetDefaultOptions(&out), kVosResult_Ok);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(h.reader->GetDefaultOptions(nullptr), kVosResult_Ok);
    out = &marker;
    EXPECT_EQ(h.reader->EditOptions(5, &out), kVosResult_Ok);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(h.reader->EditOptions(5, nullptr), kVosResult_Ok);
    int32_t value = 9;
    EXPECT_EQ(h.reader->GetNullValue(&value), kVosResult_Ok);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(h.reader->GetNullValue(nullptr), kVosResult_Ok);
    EXPECT_EQ(h.reader->Reserved12(1, 2, 3), kVosResult_Ok);
    EXPECT_EQ(h.reader->Reserved13(4), kVosResult_Ok);
}

// Addresses of plain integers serve as sources. Taking or dropping a reference through one would
// go wrong at once, so the reader must store the bare pointer, and the caller has to keep the
// source alive for as long as it is set. Null clears it.
TEST_F(ReaderSlotsTest, ImportSourceIsStoredAndReplacedWithoutReference) {
    int first = 0;
    int second = 0;
    EXPECT_EQ(h.reader->SetImportSource(&first), kVosResult_Ok);
    EXPECT_EQ(h.Codec()->importSource, &first);
    EXPECT_EQ(h.reader->SetImportSource(&second), kVosResult_Ok);
    EXPECT_EQ(h.Codec()->importSource, &second);
    EXPECT_EQ(h.reader->SetImportSource(nullptr), kVosResult_Ok);
    EXPECT_EQ(h.Codec()->importSource, nullptr);
}

}  // namespace
