// Export into a host stream: the references the stream sees, the receptor handed to the
// export source, failures passed on, options carried from one export to the next, and an
// allocator that fails at each of an export's allocations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "refhost/dict.h"
#include "tests/support/export_harness.h"

namespace {

using exporttest::DefaultColorMapBytes;
using exporttest::ExportHarness;
using exporttest::ToHex;
using refhost::ExportImage;
using refhost::ExportSource;
using refhost::MemoryStream;
using refhost::StreamOp;

// Must differ from the codec's own error codes, so that the tests can tell a failure passed on
// unchanged from one that was translated on the way.
constexpr VosResult kHostCode = static_cast<VosResult>(0x80041234u);

// Checks after each test that the stream's reference count is back at 0 and was never released too
// often. A test that takes a reference of its own must therefore give it back before it ends.
class StreamExportTest : public ::testing::Test {
protected:
    StreamExportTest() { stream.RecordCalls(true); }
    void TearDown() override {
        const std::vector<std::string> problems = h.Finish();
        EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
        EXPECT_EQ(stream.RefCount(), 0u);
        EXPECT_EQ(stream.OverReleases(), 0);
    }

    static ExportImage Small() { return ExportImage::Rgb(2, 2, std::vector<uint8_t>(12, 9)); }

    ExportHarness h;
    MemoryStream stream;
};

TEST_F(StreamExportTest, HoldsOneReferenceDuringTheExportAndNeverOpensOrCloses) {
    // With this reference the count should read 2 while the export runs and 1 after it.
    stream.AddRef();  // the caller's own reference
    uint32_t countDuring = 0;
    VosGUID receptorIID = kVosNullID;
    h.source.SetScript([&](ExportSource& self, IVosReceptorPixels* receptor, const VosGUID* iid) {
        countDuring = stream.RefCount();
        receptorIID = *iid;
        // Having noted the count and the interface ID, the script still drives the whole export,
        // so the size check below sees a complete file: 18 header bytes plus 2 x 2 x 3 pixel
        // bytes.
        return self.Drive(receptor);
    });
    EXPECT_EQ(h.ExportTo(stream, Small()), kVosResult_Ok);
    EXPECT_EQ(countDuring, 2u);
    EXPECT_EQ(stream.RefCount(), 1u);
    EXPECT_TRUE(SameID(receptorIID, IID_IVosReceptorPixels));
    EXPECT_EQ(stream.Calls(StreamOp::Open), 0);
    EXPECT_EQ(stream.Calls(StreamOp::Flush), 0);
    EXPECT_EQ(stream.Calls(StreamOp::Close), 0);
    EXPECT_EQ(stream.Bytes().size(), 18u + 12u);
    // Nothing of the stream stays in the instance or the file object; the receptor
    // reference went back.
    EXPECT_EQ(h.Codec().currentStream, nullptr);
    EXPECT_EQ(h.Codec().targa.stream, nullptr);
    EXPECT_EQ(h.Codec().ownsStream, 0);
    EXPECT_EQ(h.source.PushCalls(), 1);
    // TearDown expects a count of 0, so the caller's reference has to go here.
    stream.Release();
}

TEST_F(StreamExportTest, TheReceptorComesFromTheInstance) {
    ASSERT_EQ(h.ExportTo(stream, Small()), kVosResult_Ok);
    ASSERT_EQ(h.instance->QueryCalls().size(), 1u);
    EXPECT_TRUE(SameID(h.instance->QueryCalls()[0].iid, IID_IVosReceptorPixels));
}

TEST_F(StreamExportTest, NoExportSourceTouchesNothing) {
    // No source was ever set for this call; the next one covers a source explicitly set to null.
    // Both must return before the instance is queried or the stream is referenced.
    EXPECT_EQ(h.Writer()->WriteToStream(&stream), kVosErr_OutOfMem);
    h.Writer()->SetExportSource(nullptr);
    EXPECT_EQ(h.Writer()->WriteToStream(&stream), kVosErr_OutOfMem);
    EXPECT_TRUE(stream.Log().empty());
    EXPECT_EQ(stream.RefCount(), 0u);
    EXPECT_TRUE(h.instance->QueryCalls().empty());
}

TEST_F(StreamExportTest, AFailingQueryInterfaceIsPassedOnWithTheStreamUntouched) {
    // The receptor is queried before the stream is used, so this failure must leave the call log
    // empty and PushImage uncalled.
    h.instance->FailQueryInterface(kHostCode);
    EXPECT_EQ(h.ExportTo(stream, Small()), kHostCode);
    EXPECT_TRUE(stream.Log().empty());
    EXPECT_EQ(h.source.PushCalls(), 0);
}

TEST_F(StreamExportTest, AFailingPushImageIsPassedOnUnchanged) {
    // Stops after BeginImage, so only the 18-byte header has been written when the source returns
    // its own code.
    h.source.SetScript([&](ExportSource& self, IVosReceptorPixels* receptor, const VosGUID*) {
        VOS_RETURN_IF_FAILED(self.StepChooseFormat(receptor));
        VOS_RETURN_IF_FAILED(self.StepBeginImage(receptor));
        return kHostCode;
    });
    EXPECT_EQ(h.ExportTo(stream, Small()), kHostCode);
    EXPECT_EQ(stream.Bytes().size(), 18u);  // what was written stays
}

TEST_F(StreamExportTest, AFailingRowEndsTheExportWithItsCode) {
    // Writes 1 to 7 make up the header, so the eighth is the first row. PutRow turns the stream's
    // code into kVosErr_BadParam, and that is what the export returns; PutRow being the last step
    // shows that the source stopped there.
    stream.FailCall(StreamOp::Write, 8, kHostCode);
    EXPECT_EQ(h.ExportTo(stream, Small()), kVosErr_BadParam);
    EXPECT_EQ(h.source.Steps().back().call, "PutRow");
}

TEST_F(StreamExportTest, AnAutomaticIndexedExportFixesDepth8ForTheNextRgbExport) {
    ASSERT_EQ(h.ExportTo(stream, ExportImage::Indexed(2, 1, {0, 1}, {255, 0, 0, 0, 0, 255})),
              kVosResult_Ok);
    EXPECT_EQ(h.Codec().bitsPerPixel, 8);
    EXPECT_EQ(h.Codec().depthAutomatic, 0);
    HostRef<IVosDict> options;
    ASSERT_EQ(h.Writer()->GetOptions(options.Put()), kVosResult_Ok);
    EXPECT_EQ(static_cast<refhost::Dict*>(options.Get())->GetLong("PixelFormat_BitsPerPixel"), 8);

    MemoryStream second;
    ExportSource rgbSource;
    rgbSource.SetImage(ExportImage::Rgb(2, 1, {255, 255, 255, 0, 0, 0}));
    // Indexed is not offered, so the depth of 8 left by the first export has to be met by
    // converting RGB pixels to map indices.
    rgbSource.OfferKinds({kPixelKind_RGB, kPixelKind_RGBA});
    ASSERT_EQ(h.Writer()->SetExportSource(&rgbSource), kVosResult_Ok);
    ASSERT_EQ(h.Writer()->WriteToStream(&second), kVosResult_Ok);
    EXPECT_EQ(rgbSource.ChosenKind(), kPixelKind_RGB);
    const std::vector<uint8_t>& bytes = second.Bytes();
    // Header, then 256 map entries of 4 bytes each, then one index byte for each of the two
    // pixels.
    ASSERT_EQ(bytes.size(), 18u + 1024u + 2u);
    // Multi-byte fields are little-endian: "00 01" is a map length of 256, "20" is 32 bits per
    // entry, "02 00 01 00" is 2 x 1 pixels and "08" is the depth.
    EXPECT_EQ(ToHex({bytes.begin(), bytes.begin() + 18}),
              "00 01 01 00 00 00 01 20 00 00 00 00 02 00 01 00 08 00");
    // The default map is expected, not the red and blue palette of the first export: colours do
    // not carry over as the depth does.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 18, bytes.begin() + 1042),
              DefaultColorMapBytes());
    // White becomes index 255 and black index 0.
    EXPECT_EQ(ToHex({bytes.begin() + 1042, bytes.end()}), "ff 00");
    EXPECT_EQ(second.RefCount(), 0u);
}

// --- an allocator that fails -----------------------------------------------------------------

struct AllocConfig {
    const char* name;
    int32_t depth;
    int32_t compression;
    int32_t kind;
};

const AllocConfig kAllocConfigs[] = {
    {"indexed8_raw", 8, 0, kPixelKind_Indexed}, {"rgb8_rle", 8, 1, kPixelKind_RGB},
    {"rgb16_raw", 16, 0, kPixelKind_RGB},       {"rgb24_rle", 24, 1, kPixelKind_RGB},
    {"rgba32_rle", 32, 1, kPixelKind_RGBA},
};

// Each image is 3 x 2, so the data holds 6 index bytes, 24 RGBA bytes or 18 RGB bytes.
ExportImage ImageOfKind(int32_t kind) {
    switch (kind) {
        case kPixelKind_Indexed:
            return ExportImage::Indexed(3, 2, {0, 1, 1, 0, 0, 1}, {1, 2, 3, 4, 5, 6});
        case kPixelKind_RGBA:
            return ExportImage::Rgba(3, 2, std::vector<uint8_t>(24, 5));
        default:
            return ExportImage::Rgb(3, 2, std::vector<uint8_t>(18, 5));
    }
}

// Counts the allocations of one whole export in a fresh harness.
int AllocationsOfOneExport(const AllocConfig& c) {
    ExportHarness counting;
    MemoryStream s;
    EXPECT_EQ(counting.SetOptions(c.depth, c.compression), kVosResult_Ok);
    // Read after SetOptions, so that allocations made by the setup are left out of the count.
    const int before = counting.host.allocator.AllocCalls();
    EXPECT_EQ(counting.ExportTo(s, ImageOfKind(c.kind)), kVosResult_Ok);
    return counting.host.allocator.AllocCalls() - before;
}

class AllocFailureTest : public ::testing::TestWithParam<AllocConfig> {};

TEST_P(AllocFailureTest, EachFailingAllocationGivesOutOfMemAndLeaksNothing) {
    const AllocConfig& c = GetParam();
    const int allocations = AllocationsOfOneExport(c);
    ASSERT_GE(allocations, 3);  // the receptor object, then per-row buffers at least
    // Relies on identical exports allocating in the same sequence. Each pass uses a new harness,
    // so a failed export cannot affect the next pass.
    for (int n = 1; n <= allocations; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(allocations));
        // Declared outside the inner block so that it outlives the harness and its reference count
        // can be read once the codec is gone.
        MemoryStream s;
        {
            ExportHarness h;
            ASSERT_EQ(h.SetOptions(c.depth, c.compression), kVosResult_Ok);
            // The allocator numbers its calls from its creation, so the setup's calls are added:
            // after 4 of them, n = 2 fails call 6.
            h.host.allocator.FailAllocCall(h.host.allocator.AllocCalls() + n);
            // Unlike stream errors, which BeginImage and PutRow turn into kVosErr_BadParam,
            // running out of memory must keep its own code at whichever step it happens.
            EXPECT_EQ(h.ExportTo(s, ImageOfKind(c.kind)), kVosErr_OutOfMem);
            // Shows that the planned failure was really reached and that nothing else failed after
            // it.
            EXPECT_EQ(h.host.allocator.FailedAllocs(), 1);
            const std::vector<std::string> problems = h.Finish();
            EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
        }
        EXPECT_EQ(s.RefCount(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Export,
                         AllocFailureTest,
                         ::testing::ValuesIn(kAllocConfigs),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
