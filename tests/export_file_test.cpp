// Export into a file or stream named by a StreamSpec: the target file is re-created empty
// before the host stream on it opens, the stream is finished in order on every path, and
// an export that cannot start leaves the user's file alone. Real temporary files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/export_harness.h"

namespace {

using exporttest::ExportHarness;
using exporttest::FileExists;
using exporttest::Peer;
using exporttest::PeerDecode;
using exporttest::PeerUnavailableReason;
using exporttest::ReadFileBytes;
using exporttest::TempPath;
using exporttest::ToHex;
using exporttest::WriteFileBytes;
using refhost::ExportImage;
using refhost::ExportSource;
using refhost::FileRef;
using refhost::MemoryStream;
using refhost::RecordingStream;
using refhost::StreamOp;

// Tests compare results with this exact value, so an error that gets replaced by another failure
// code on its way out is caught.
constexpr VosResult kHostCode = static_cast<VosResult>(0x80041234u);
// The bytes of SetUp's 2 x 2 image at 24 bits: an 18-byte header, then rows bottom first with each
// pixel as blue, green, red. Host row 1 holds 7 to 12 and becomes 09 08 07 0c 0b 0a; row 0 holds 1
// to 6 and becomes 03 02 01 06 05 04.
const char kSmallFile[] =
    "00 00 02 00 00 00 00 00 00 00 00 00 02 00 02 00 18 00 "
    "09 08 07 0c 0b 0a 03 02 01 06 05 04";

// Gives each test a file path of its own, a spec that points at it and a small image in the export
// source. The tests prepare the old file or a host failure first, then run the export and look at
// the result, the recorded stream calls and what is left on disk.
class FileExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        ref.path = TempPath(std::string(info->name()) + ".tga");
        // A file left by an earlier run would break the test that needs a missing file, so the
        // path is cleared before each test.
        std::remove(ref.path.c_str());
        // The spec holds the address of ref, so ref must stay in place for as long as the spec is
        // used; both are members of the fixture for that reason.
        spec = StreamSpec{kStreamSpecKind_File, &ref};
        h.source.SetImage(ExportImage::Rgb(2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
        // Bracket reads the call log, so recording has to be on before the export makes its first
        // stream call.
        target.RecordCalls(true);
    }
    void TearDown() override {
        // The harness's closing checks run here because TearDown is still called when a test body
        // stops early at a failed ASSERT.
        const std::vector<std::string> problems = h.Finish();
        EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    }

    // The source has to be set before WriteToFile, which refuses to start without one. The test
    // for that refusal therefore calls the writer directly and not through this helper.
    VosResult Export() {
        h.Writer()->SetExportSource(&h.source);
        return h.Writer()->WriteToFile(&spec);
    }
    // The stream calls other than the export's own writing: Open, Flush, Close.
    static std::vector<std::string> Bracket(const RecordingStream& s) {
        std::vector<std::string> ops;
        // The log's order and repeats are kept, so comparing the result with kFullBracket also
        // catches a second Open, a missing Flush or a Close that comes too early.
        for (const auto& call : s.Log()) {
            if (call.op == StreamOp::Open || call.op == StreamOp::Flush ||
                call.op == StreamOp::Close) {
                ops.push_back(refhost::StreamOpName(call.op));
            }
        }
        return ops;
    }
    const std::vector<std::string> kFullBracket = {refhost::StreamOpName(StreamOp::Open),
                                                   refhost::StreamOpName(StreamOp::Flush),
                                                   refhost::StreamOpName(StreamOp::Close)};

    MemoryStream target;  // outlives the host's checks in TearDown
    ExportHarness h;
    FileRef ref;
    StreamSpec spec{};
};

TEST_F(FileExportTest, ALongerOldFileIsReplacedByExactlyTheNewData) {
    // The old file is far longer than the 30 new bytes. If it were overwritten in place, 4970
    // bytes of 0xAB would remain after the image and the comparison would fail.
    WriteFileBytes(ref.path, std::vector<uint8_t>(5000, 0xAB));
    ASSERT_EQ(Export(), kVosResult_Ok);
    EXPECT_EQ(ToHex(ReadFileBytes(ref.path)), kSmallFile);

    ASSERT_EQ(h.host.services.PathCalls().size(), 1u);
    // The host must get the caller's own reference object, so the pointer itself is compared.
    EXPECT_EQ(h.host.services.PathCalls()[0].ref, &ref);
    EXPECT_EQ(h.host.services.PathCalls()[0].size, 260);
    RecordingStream* stream = h.host.services.LastStream();
    ASSERT_NE(stream, nullptr);
    ASSERT_FALSE(stream->Log().empty());
    EXPECT_EQ(stream->Log().front().op, StreamOp::Open);
    EXPECT_EQ(stream->Log().front().argument, kVosStreamMode_Write);
    EXPECT_EQ(stream->Log().front().flags, 2);
    EXPECT_EQ(Bracket(*stream), kFullBracket);
    // Bracket leaves out writes and seeks, so this separate check is what shows that nothing at
    // all follows the Close.
    EXPECT_EQ(stream->Log().back().op, StreamOp::Close);
    EXPECT_EQ(stream->RefCount(), 0u);
    // The count reached zero exactly once. A final count of zero alone would not show a stream
    // that was dropped to zero, taken up again and released a second time.
    EXPECT_EQ(stream->ReleasesToZero(), 1);
    EXPECT_EQ(h.host.services.StreamServicesRefs(), 0u);
}

TEST_F(FileExportTest, AMissingFileIsCreated) {
    // Confirms the starting state, since an old file here would make the test prove nothing about
    // creation.
    ASSERT_FALSE(FileExists(ref.path));
    ASSERT_EQ(Export(), kVosResult_Ok);
    EXPECT_EQ(ToHex(ReadFileBytes(ref.path)), kSmallFile);
}

TEST_F(FileExportTest, ANonFileSpecGoesStraightToTheStreamServices) {
    int token = 0;
    // The address of token links the two sides: it is registered with the services for target and
    // then placed in the spec.
    h.host.services.RegisterStream(&token, &target);
    // The spec below does not name this file. Its three bytes must survive, which shows that
    // re-creating a file is tied to file specs.
    WriteFileBytes(ref.path, {1, 2, 3});
    spec = StreamSpec{1, &token};
    ASSERT_EQ(Export(), kVosResult_Ok);
    EXPECT_TRUE(h.host.services.PathCalls().empty());
    ASSERT_EQ(h.host.services.SpecCalls().size(), 1u);
    EXPECT_EQ(h.host.services.SpecCalls()[0].kind, 1);
    EXPECT_EQ(ToHex(target.Bytes()), kSmallFile);
    EXPECT_EQ(Bracket(target), kFullBracket);
    EXPECT_EQ(target.RefCount(), 0u);
    EXPECT_EQ(ReadFileBytes(ref.path), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(FileExportTest, AFailingOpenIsReturnedAndTheStreamStillFinished) {
    WriteFileBytes(ref.path, std::vector<uint8_t>(100, 7));
    // The stream is created inside WriteToFile, so the failure has to be planted through a hook
    // that runs on creation.
    h.host.services.OnStreamCreated(
        [](RecordingStream& s) { s.FailCall(StreamOp::Open, 1, kHostCode); });
    EXPECT_EQ(Export(), kHostCode);
    RecordingStream* stream = h.host.services.LastStream();
    ASSERT_NE(stream, nullptr);
    // Flush and Close are expected even though Open failed, so the clean-up may not depend on a
    // successful Open.
    EXPECT_EQ(Bracket(*stream), kFullBracket);
    EXPECT_EQ(stream->RefCount(), 0u);
    EXPECT_EQ(h.source.PushCalls(), 0);  // no export ran
    EXPECT_TRUE(FileExists(ref.path));
    EXPECT_TRUE(ReadFileBytes(ref.path).empty());  // re-created before the stream
}

TEST_F(FileExportTest, WithoutAnExportSourceTheOldFileIsKept) {
    const std::vector<uint8_t> old(300, 0x5A);
    WriteFileBytes(ref.path, old);
    // The missing source is reported with the out-of-memory code, and before any host object is
    // created, as the empty call lists below show.
    EXPECT_EQ(h.Writer()->WriteToFile(&spec), kVosErr_OutOfMem);
    EXPECT_EQ(ReadFileBytes(ref.path), old);
    EXPECT_TRUE(h.host.callback.CreateCalls().empty());
    EXPECT_TRUE(h.host.services.PathCalls().empty());
    EXPECT_TRUE(h.host.services.SpecCalls().empty());
}

TEST_F(FileExportTest, FailingServicesOrPathLeaveTheFileAlone) {
    const std::vector<uint8_t> old(64, 0x11);
    WriteFileBytes(ref.path, old);
    // The first of two failure points that come before the file is re-created: here the services
    // object cannot be made, so no path is ever asked for.
    h.host.callback.FailCreateCall(1, kHostCode);
    EXPECT_EQ(Export(), kHostCode);
    EXPECT_TRUE(h.host.services.PathCalls().empty());
    EXPECT_EQ(ReadFileBytes(ref.path), old);

    // The second failure point is the conversion of the spec to a path. It uses a different code
    // so that its result cannot be mistaken for the first one.
    h.host.services.FailSpecToPath(1, static_cast<VosResult>(0x80045555u));
    EXPECT_EQ(Export(), static_cast<VosResult>(0x80045555u));
    EXPECT_TRUE(h.host.services.SpecCalls().empty());
    EXPECT_EQ(ReadFileBytes(ref.path), old);
    EXPECT_EQ(h.host.services.StreamServicesRefs(), 0u);
}

TEST_F(FileExportTest, AFailingStreamFromSpecLeavesTheFileEmpty) {
    WriteFileBytes(ref.path, std::vector<uint8_t>(64, 0x11));
    // This step comes after the file has been re-created, so the old 64 bytes are already gone
    // when it fails. Moving the re-creation later would change this result.
    h.host.services.FailStreamFromSpec(1, kHostCode);
    EXPECT_EQ(Export(), kHostCode);
    EXPECT_TRUE(ReadFileBytes(ref.path).empty());
    EXPECT_EQ(h.source.PushCalls(), 0);
}

TEST_F(FileExportTest, AFailingExportIsReturnedAfterTheStreamIsFinished) {
    // The script stands in for the source's normal export and fails without pushing anything. The
    // stream is open by then, so it must be finished, and the successful Flush and Close must not
    // hide the export's error.
    h.source.SetScript(
        [](ExportSource&, IVosReceptorPixels*, const VosGUID*) { return kHostCode; });
    EXPECT_EQ(Export(), kHostCode);
    RecordingStream* stream = h.host.services.LastStream();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(Bracket(*stream), kFullBracket);
    EXPECT_EQ(stream->RefCount(), 0u);
    EXPECT_TRUE(ReadFileBytes(ref.path).empty());
}

// SetExportSource; SetOptions 16 and compression; WriteToFile: the old file goes, a stream
// is opened for writing, the receptor takes RGB bottom-up, a 640 x 480 header of type 10 at
// offset 0, 480 rows 479 down to 0, EndImage, then flush, close and release.
TEST_F(FileExportTest, OneExportStepByStep) {
    WriteFileBytes(ref.path, std::vector<uint8_t>(2'000'000, 0xCC));
    std::vector<uint8_t> rgb(640 * 480 * 3);
    // Each channel is the column divided by 3, so column 639 gives 213. At 5 bits per channel the
    // value changes every 24 columns, which gives the run-length coder real repeats.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>((i / 3) % 640 / 3);
    h.source.SetImage(ExportImage::Rgb(640, 480, rgb));
    h.source.OfferKinds({kPixelKind_RGB});
    // Top-down is offered first, yet bottom-up must be chosen: the length of a compressed row is
    // not known ahead, so rows have to arrive in file order.
    h.source.OfferOrders({kRowOrder_TopDown, kRowOrder_BottomUp});

    ASSERT_EQ(h.Writer()->SetExportSource(&h.source), kVosResult_Ok);
    ASSERT_EQ(h.SetOptions(16, 1), kVosResult_Ok);
    ASSERT_EQ(h.Writer()->WriteToFile(&spec), kVosResult_Ok);

    EXPECT_EQ(h.source.ChosenKind(), kPixelKind_RGB);
    EXPECT_EQ(h.source.ChosenOrder(), kRowOrder_BottomUp);
    const auto& steps = h.source.Steps();
    ASSERT_EQ(steps.size(), 1u + 1u + 480u + 1u);
    EXPECT_EQ(steps.front().call, "ChooseFormat");
    EXPECT_EQ(steps[1].call, "BeginImage");
    for (int32_t i = 0; i < 480; ++i) {
        // The rows start at index 2, after ChooseFormat and BeginImage, so steps[2] is row 479 and
        // steps[481] is row 0.
        EXPECT_EQ(steps[2 + static_cast<size_t>(i)].row, 479 - i);
        EXPECT_EQ(steps[2 + static_cast<size_t>(i)].result, kVosResult_Ok);
    }
    EXPECT_EQ(steps.back().call, "EndImage");
    EXPECT_EQ(steps.back().result, kVosResult_Ok);

    const std::vector<uint8_t> file = ReadFileBytes(ref.path);
    ASSERT_GE(file.size(), 18u);
    // The size is stored low byte first: 80 02 is 0x0280, or 640, and e0 01 is 0x01e0, or 480. The
    // 10 after them is 16 bits per pixel.
    EXPECT_EQ(ToHex({file.begin(), file.begin() + 18}),
              "00 00 0a 00 00 00 00 00 00 00 00 00 80 02 e0 01 10 01");
    RecordingStream* stream = h.host.services.LastStream();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(Bracket(*stream), kFullBracket);
    EXPECT_EQ(stream->Calls(StreamOp::Write), 7 + 480);  // header fields, one per row
    EXPECT_EQ(stream->RefCount(), 0u);
    EXPECT_EQ(stream->ReleasesToZero(), 1);

    // GTEST_SKIP leaves the test body, so the peer comparison comes last and the checks above have
    // run by then.
    if (!PeerUnavailableReason(Peer::kPillow).empty()) {
        GTEST_SKIP() << "no peer decoder: " << PeerUnavailableReason(Peer::kPillow);
    }
    const auto decoded = PeerDecode(Peer::kPillow, ref.path, false);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.pixels.size(), rgb.size());
    size_t mismatches = 0;
    // The file keeps the top five bits of a channel, so the rest is shifted away. Counting gives
    // one failure message where a check per byte could give 921,600.
    for (size_t i = 0; i < rgb.size(); ++i) mismatches += (decoded.pixels[i] >> 3) != (rgb[i] >> 3);
    EXPECT_EQ(mismatches, 0u);
}

}  // namespace
