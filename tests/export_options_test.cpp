// The writer's small slots and the export options: the options dictionary exchange, what
// each stored value means and the failing host calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "refhost/dict.h"
#include "tests/support/export_harness.h"

namespace {

using exporttest::ExportHarness;
using refhost::Dict;

// A code the host fakes are told to fail with; the tests expect it back unchanged.
constexpr VosResult kHostCode = static_cast<VosResult>(0x80041234u);
// The keys are written out here and not taken from the codec, so a changed spelling in the codec
// makes these tests fail. Callers find the options by these strings.
constexpr const char* kDepthKey = "PixelFormat_BitsPerPixel";
constexpr const char* kCompressionKey = "PixelFormat_Compression";

// The base of all fixtures here, including those with parameters. Calls go through the writer
// interface, while Codec() gives the object behind it, so a test can check stored fields as well
// as results.
class WriterTest : public ::testing::Test {
protected:
    void TearDown() override {
        const std::vector<std::string> problems = h.Finish();
        EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    }
    CVosDaxTargaCodec& Codec() { return h.Codec(); }

    ExportHarness h;
};

TEST_F(WriterTest, ReportsItsOneReceptorKind) {
    int32_t count = 0;
    EXPECT_EQ(h.Writer()->CountReceptors(&count), kVosResult_Ok);
    EXPECT_EQ(count, 1);

    // Starts as the null ID, so the comparison below can succeed only if the call really filled it
    // in.
    VosGUID id = kVosNullID;
    EXPECT_EQ(h.Writer()->GetReceptorID(0, &id), kVosResult_Ok);
    EXPECT_TRUE(SameID(id, IID_IVosReceptorPixels));
    // The two indices on either side of 0, the one valid index.
    for (int32_t index : {1, -1}) {
        // Filled with a different ID beforehand to show that a refused call leaves the caller's
        // variable as it was.
        VosGUID untouched = CLSID_CVosDaxTargaCodec;
        EXPECT_EQ(h.Writer()->GetReceptorID(index, &untouched), kVosErr_BadParam) << index;
        EXPECT_TRUE(SameID(untouched, CLSID_CVosDaxTargaCodec)) << index;
    }
}

TEST_F(WriterTest, NullValueIsZeroAndANullOutIsAllowed) {
    // Any value but 0 would do; it shows that the call writes the zero itself.
    int32_t value = 77;
    EXPECT_EQ(h.Writer()->GetNullValue(&value), kVosResult_Ok);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(h.Writer()->GetNullValue(nullptr), kVosResult_Ok);
}

TEST_F(WriterTest, ExportSourceIsBorrowed) {
    EXPECT_EQ(h.Writer()->SetExportSource(&h.source), kVosResult_Ok);
    EXPECT_EQ(Codec().exportSource, &h.source);
    // The codec stores the pointer without taking a reference, so whoever sets a source must keep
    // it alive until it is replaced or cleared.
    EXPECT_EQ(h.source.RefCount(), 0u);
    // Null is a valid argument that clears the stored source; it is not refused.
    EXPECT_EQ(h.Writer()->SetExportSource(nullptr), kVosResult_Ok);
    EXPECT_EQ(Codec().exportSource, nullptr);
    EXPECT_EQ(h.source.OtherCalls(), 0);
}

// --- SetOptions ----------------------------------------------------------------------

struct SetOptionsCase {
    const char* name;
    int32_t depth;
    int32_t compression;
    int32_t bitsAfter;  // from a fixed 32-bit start
    // 1 if the depth is chosen at export time, 0 if it is fixed. It is separate from bitsAfter,
    // because a switch to automatic keeps the old number of bits.
    uint8_t automaticAfter;
    int32_t compressionAfter;
};

// Depths 8, 16, 24 and 32 are stored and fix the depth. Any other tested value turns on automatic
// and leaves the stored bits alone, so 12 after a start at 32 gives 32 with automatic 1.
// Compression is on for 1, and the tested values 2 and -1 turn it off without an error.
const SetOptionsCase kSetOptionsCases[] = {
    {"depth_8", 8, 0, 8, 0, 0},
    {"depth_16_compressed", 16, 1, 16, 0, 1},
    {"depth_24", 24, 1, 24, 0, 1},
    {"depth_32", 32, 0, 32, 0, 0},
    {"depth_0_makes_automatic", 0, 2, 32, 1, 0},
    {"depth_12_makes_automatic", 12, 1, 32, 1, 1},
    {"depth_negative_makes_automatic", -8, 0, 32, 1, 0},
    {"compression_2_is_off", 24, 2, 24, 0, 0},
    {"compression_negative_is_off", 24, -1, 24, 0, 0},
};

// WriterTest is already a GoogleTest fixture, so the parameter is added through
// WithParamInterface; deriving from TestWithParam as well would bring in the Test base twice.
class SetOptionsTest : public WriterTest, public ::testing::WithParamInterface<SetOptionsCase> {};

TEST_P(SetOptionsTest, AppliesTheDictionary) {
    const SetOptionsCase& c = GetParam();
    // The start is 32 with compression on, unlike the 24 without compression of a new codec. A
    // depth that is kept can thus be told from one reset to its default, and compression 0 shows a
    // real change.
    ASSERT_EQ(h.SetOptions(32, 1), kVosResult_Ok);  // a known, fixed start

    EXPECT_EQ(h.SetOptions(c.depth, c.compression), kVosResult_Ok);
    EXPECT_EQ(Codec().bitsPerPixel, c.bitsAfter);
    EXPECT_EQ(Codec().depthAutomatic, c.automaticAfter);
    EXPECT_EQ(Codec().compression, c.compressionAfter);
}

INSTANTIATE_TEST_SUITE_P(Writer,
                         SetOptionsTest,
                         ::testing::ValuesIn(kSetOptionsCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(WriterTest, FreshInstanceHasAutomaticDepth24Uncompressed) {
    EXPECT_EQ(Codec().bitsPerPixel, 24);
    EXPECT_EQ(Codec().depthAutomatic, 1);
    EXPECT_EQ(Codec().compression, 0);
}

TEST_F(WriterTest, SetOptionsReadsBothEntriesWithTheirTypeAndSize) {
    // A dictionary whose values are of another type makes the host's Get fail.
    Dict options;
    options.SetLong(kDepthKey, 16);
    // The depth entry is good and the compression entry has the wrong type, so the call fails at
    // its second step.
    options.SetBool(kCompressionKey, true);
    const VosResult r = h.Writer()->SetOptions(&options);
    EXPECT_NE(r, kVosResult_Ok);
    EXPECT_EQ(options.GetCalls(), 2);
    // The depth of 16 had been read successfully by then but was not stored. Both entries must be
    // read before either is applied, or a failed call would leave half of the new options behind.
    EXPECT_EQ(Codec().bitsPerPixel, 24);
    EXPECT_EQ(Codec().depthAutomatic, 1);
}

struct FailingGetCase {
    const char* name;
    const char* failingKey;
    // Reading stops at the first failure. The depth is read first, so its failure means one Get,
    // while a failure on compression means two.
    int expectedGets;
};

const FailingGetCase kFailingGets[] = {
    {"depth", kDepthKey, 1},
    {"compression", kCompressionKey, 2},
};

class FailingGetTest : public WriterTest, public ::testing::WithParamInterface<FailingGetCase> {};

TEST_P(FailingGetTest, ReturnsTheCodeAndChangesNoOption) {
    // Both start values differ from those in the dictionary below, 16 and 0, so storing either one
    // before the failure would show.
    ASSERT_EQ(h.SetOptions(32, 1), kVosResult_Ok);
    Dict options;
    options.SetLong(kDepthKey, 16);
    options.SetLong(kCompressionKey, 0);
    options.FailGet(GetParam().failingKey, kHostCode);

    EXPECT_EQ(h.Writer()->SetOptions(&options), kHostCode);
    EXPECT_EQ(options.GetCalls(), GetParam().expectedGets);
    EXPECT_EQ(Codec().bitsPerPixel, 32);
    EXPECT_EQ(Codec().depthAutomatic, 0);
    EXPECT_EQ(Codec().compression, 1);
}

INSTANTIATE_TEST_SUITE_P(Writer,
                         FailingGetTest,
                         ::testing::ValuesIn(kFailingGets),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(WriterTest, SetOptionsWithoutADictionaryIsRefused) {
    EXPECT_EQ(h.Writer()->SetOptions(nullptr), kVosErr_BadParam);
}

// --- GetOptions and GetDefaultOptions ------------------------------------------------

// Reads depth and compression from a dictionary the codec made, checking that it holds
// exactly the two Long entries, depth first.
void ExpectOptions(IVosDict* dict, int32_t depth, int32_t compression) {
    // A fatal check in a helper ends the helper and not the calling test, but it does keep the
    // lines below from using a null pointer.
    ASSERT_NE(dict, nullptr);
    // The cast is unchecked. It holds because the dictionaries passed in come from the test host,
    // which makes them as refhost::Dict; do not pass another implementation.
    const Dict* d = static_cast<const Dict*>(dict);
    EXPECT_EQ(d->Keys(), (std::vector<std::string>{kDepthKey, kCompressionKey}));
    for (const auto& e : d->Entries()) EXPECT_EQ(e.type, kVosDictType_Long) << e.key;
    EXPECT_EQ(d->GetLong(kDepthKey), depth);
    EXPECT_EQ(d->GetLong(kCompressionKey), compression);
}

TEST_F(WriterTest, GetOptionsOnAFreshInstanceGives24Uncompressed) {
    HostRef<IVosDict> dict;
    ASSERT_EQ(h.Writer()->GetOptions(dict.Put()), kVosResult_Ok);
    ExpectOptions(dict.Get(), 24, 0);
    // One call gives one dictionary, so nothing is made and thrown away on the way.
    EXPECT_EQ(h.host.services.NewDictCalls(), 1);
    // The services object was asked for as dictionary services and given back.
    ASSERT_EQ(h.host.callback.CreateCalls().size(), 1u);
    EXPECT_TRUE(SameID(h.host.callback.CreateCalls()[0].clsid, CLSID_CVosDaxServices));
    EXPECT_TRUE(SameID(h.host.callback.CreateCalls()[0].iid, IID_IVosDictServices));
    // The codec's reference to the services must be gone by the time it returns; only the
    // dictionary passes to the caller.
    EXPECT_EQ(h.host.services.DictServicesRefs(), 0u);
}

TEST_F(WriterTest, GetOptionsFollowsSetOptionsWhileDefaultsStayPut) {
    // Moves the codec away from its defaults, so that the two dictionaries read below must differ.
    ASSERT_EQ(h.SetOptions(32, 1), kVosResult_Ok);
    HostRef<IVosDict> current;
    HostRef<IVosDict> defaults;
    ASSERT_EQ(h.Writer()->GetOptions(current.Put()), kVosResult_Ok);
    ASSERT_EQ(h.Writer()->GetDefaultOptions(defaults.Put()), kVosResult_Ok);
    ExpectOptions(current.Get(), 32, 1);
    ExpectOptions(defaults.Get(), 24, 0);
    EXPECT_EQ(Codec().bitsPerPixel, 32);  // defaults neither read nor change the options
    EXPECT_EQ(Codec().compression, 1);
}

TEST_F(WriterTest, AutomaticDepthIsReportedAsTheStoredDepth) {
    ASSERT_EQ(h.SetOptions(16, 0), kVosResult_Ok);
    // The dictionary has no entry that says automatic, so the caller reads 16 here. Passing that
    // dictionary back to SetOptions would fix the depth at 16.
    ASSERT_EQ(h.SetOptions(0, 0), kVosResult_Ok);  // automatic again, 16 kept
    HostRef<IVosDict> dict;
    ASSERT_EQ(h.Writer()->GetOptions(dict.Put()), kVosResult_Ok);
    ExpectOptions(dict.Get(), 16, 0);
}

TEST_F(WriterTest, GetOptionsOverwritesAnOutPointerThatHoldsADictionary) {
    Dict old;
    // Takes the test's own reference to the old dictionary. The count must still be 1 after the
    // call, which shows that the codec left it alone.
    old.AddRef();
    IVosDict* out = &old;
    // The out pointer counts as plain output: what it held before is overwritten and not released,
    // so a caller who still owns that object must keep another pointer to it.
    ASSERT_EQ(h.Writer()->GetOptions(&out), kVosResult_Ok);
    EXPECT_NE(out, &old);
    ExpectOptions(out, 24, 0);
    EXPECT_EQ(old.RefCount(), 1u);  // neither released ...
    EXPECT_EQ(old.PutCalls(), 0);   // ... nor written to
    EXPECT_EQ(old.GetCalls(), 0);
    // Held as a plain pointer, the new dictionary has to be released by hand.
    out->Release();
    old.Release();
}

// Runs each failure test for both getters, as they must treat null, failing host calls and
// ownership in the same way.
class OptionsDictFailureTest : public WriterTest,
                               public ::testing::WithParamInterface<bool /*defaults*/> {
protected:
    VosResult Get(IVosDict** out) {
        return GetParam() ? h.Writer()->GetDefaultOptions(out) : h.Writer()->GetOptions(out);
    }
};

TEST_P(OptionsDictFailureTest, NullOutCreatesNothing) {
    EXPECT_EQ(Get(nullptr), kVosErr_BadParam);
    // The null pointer is refused before the host is asked for anything, so there is nothing to
    // give back.
    EXPECT_TRUE(h.host.callback.CreateCalls().empty());
}

TEST_P(OptionsDictFailureTest, FailingCreateInstanceIsPassedOn) {
    h.host.callback.FailCreateCall(1, kHostCode);
    IVosDict* out = nullptr;
    EXPECT_EQ(Get(&out), kHostCode);
    EXPECT_EQ(out, nullptr);
    // Without a services object no dictionary can be requested, so the call has to end here.
    EXPECT_EQ(h.host.services.NewDictCalls(), 0);
}

TEST_P(OptionsDictFailureTest, FailingNewDictReleasesTheServices) {
    h.host.services.FailNewDict(1, kHostCode);
    IVosDict* out = nullptr;
    EXPECT_EQ(Get(&out), kHostCode);
    EXPECT_EQ(out, nullptr);
    // An early return that skipped the release would leave a count of 1.
    EXPECT_EQ(h.host.services.DictServicesRefs(), 0u);  // checked again in TearDown
}

TEST_P(OptionsDictFailureTest, FailingFirstPutStopsAndTheDictionaryIsTheCallers) {
    // The dictionary is created inside the call under test, so the failing Put is set up through a
    // hook that runs as soon as it exists.
    h.host.services.OnDictCreated([](Dict& d) { d.FailPut(kDepthKey, kHostCode); });
    HostRef<IVosDict> dict;
    EXPECT_EQ(Get(dict.Put()), kHostCode);
    // The call failed, yet the out pointer is set. A caller must therefore release the dictionary
    // on this path too and cannot take an error to mean that nothing was returned.
    ASSERT_NE(dict.Get(), nullptr);
    const Dict* d = static_cast<const Dict*>(dict.Get());
    // One Put shows that the compression entry was not tried after the depth entry had failed.
    EXPECT_EQ(d->PutCalls(), 1);
    EXPECT_TRUE(d->Keys().empty());
}

TEST_P(OptionsDictFailureTest, FailingSecondPutKeepsTheDepth) {
    h.host.services.OnDictCreated([](Dict& d) { d.FailPut(kCompressionKey, kHostCode); });
    HostRef<IVosDict> dict;
    EXPECT_EQ(Get(dict.Put()), kHostCode);
    ASSERT_NE(dict.Get(), nullptr);
    const Dict* d = static_cast<const Dict*>(dict.Get());
    EXPECT_EQ(d->Keys(), std::vector<std::string>{kDepthKey});
    // 24 is right for both getters, because the options of a new codec equal the defaults.
    EXPECT_EQ(d->GetLong(kDepthKey), 24);
}

INSTANTIATE_TEST_SUITE_P(Writer,
                         OptionsDictFailureTest,
                         ::testing::Values(false, true),
                         [](const auto& p) {
                             return std::string(p.param ? "GetDefaultOptions" : "GetOptions");
                         });

}  // namespace
