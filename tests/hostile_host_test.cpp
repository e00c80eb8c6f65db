// A host that breaks the calling order the codec relies on: receptor steps out of order or
// outside an export, the codec's own receptor driven by an import or by a nested export, an
// interface object released to zero while another of the instance works on, a receptor that
// picks a kind it was not offered, null pointers in the slots. Each gets a failure code, no
// crash (the suite runs under the sanitizers too) and leaves the host balanced.
#include "refhost/host.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame/codec_instance.h"
#include "host/vos_interfaces.h"
#include "refhost/dict.h"
#include "refhost/export_source.h"
#include "refhost/in_process.h"
#include "refhost/receptor.h"
#include "refhost/tripwire.h"
#include "support/targa_bytes.h"

namespace {

// The smallest useful import: 2 x 2 pixels of 3 bytes make the 12 pixel bytes, stored
// uncompressed. The tests expect it to import cleanly, so a failure comes from what the host does,
// not from the file.
std::vector<uint8_t> SmallTarga() {
    return TargaBytes()
        .Type(2)
        .Depth(24)
        .Size(2, 2)
        .Pixels({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})
        .Padding(26)
        .Build();
}

// Fields not set here are zeroed, so that the codec sees the same format in each run. Size and
// kind are what the tests vary.
PixelFormat RgbFormat(int32_t width, int32_t height) {
    PixelFormat f;
    std::memset(&f, 0, sizeof(f));
    f.width = width;
    f.height = height;
    f.pixelKind = kPixelKind_RGB;
    return f;
}

// Writer, reader and receptor are three interfaces of one codec instance and share its state,
// which is what lets a call on one disturb an operation on another. TearDown repeats the balance
// checks after each test, so a test body only has to check results and output.
class HostileHost : public ::testing::Test {
protected:
    void SetUp() override {
        host.RecordCalls(true);
        target.RecordCalls(true);
        hostReceptor.RecordCalls(true);
        source.RecordCalls(true);
        instance = host.NewInstance();
        ASSERT_NE(instance, nullptr);
        writer = instance->Get<IVosWriter>(IID_IVosWriter);
        reader = instance->Get<IVosReader>(IID_IVosReader);
        receptor = instance->Get<IVosReceptorPixels>(IID_IVosReceptorPixels);
        ASSERT_TRUE(writer && reader && receptor);
        // The stream is registered under its own address; a StreamSpec holding that address is how
        // WriteToFile and Probe are led to it.
        host.services.RegisterStream(&target, &target);
    }
    void TearDown() override {
        // The test's references go first, then the instance, and the host is asked for problems
        // last. Asked earlier, it could still count blocks and references that the instance gives
        // back when it is destroyed.
        writer.Reset();
        reader.Reset();
        receptor.Reset();
        instance->Destroy();
        for (const std::string& p : host.Problems()) ADD_FAILURE() << p;
        for (const std::string& p : refhost::InstanceProblems(*instance)) ADD_FAILURE() << p;
        EXPECT_EQ(hostReceptor.RefCount(), 0u);
        EXPECT_EQ(source.RefCount(), 0u);
    }
    CVosDaxTargaCodec* Codec() const { return AsCodec(instance->Record()); }
    // Each pixel byte is 0x42, so other values in the output are easy to tell apart. A 2 x 2 image
    // should give a file of 18 header bytes and 2 * 2 * 3 = 12 pixel bytes. The source stays
    // attached to the writer after this returns.
    void SetRgbExport(int32_t width, int32_t height) {
        std::vector<uint8_t> rgb(static_cast<size_t>(width * height * 3), 0x42);
        source.SetImage(refhost::ExportImage::Rgb(width, height, rgb));
        writer->SetExportSource(&source);
    }
    // The import source is a member rather than a local because the reader goes on using it after
    // this call: a nested PushImage in a later test relies on it still being set.
    VosResult ImportInto(IVosReceptorPixels* into) {
        importSource = refhost::ImportSource::FromBytes(SmallTarga());
        reader->SetImportSource(&importSource);
        return reader->PushImage(into, &IID_IVosReceptorPixels);
    }

    refhost::MemoryStream target;  // registered with the host: outlives it
    refhost::Host host{InProcessEntryPoints()};
    std::unique_ptr<refhost::Instance> instance;
    // These holders are declared after the instance and the host, so they are destroyed before
    // both, even when a test leaves them filled.
    HostRef<IVosWriter> writer;
    HostRef<IVosReader> reader;
    HostRef<IVosReceptorPixels> receptor;
    refhost::Receptor hostReceptor;
    refhost::ExportSource source;
    refhost::ImportSource importSource;
};

// --- the codec's receptor out of order ----------------------------------------------------

TEST_F(HostileHost, ReceptorStepsOutsideAnExportFail) {
    PixelFormat format = RgbFormat(2, 2);
    // One row of 2 RGB pixels is 2 * 3 = 6 bytes, so the length passed to PutRow is right and the
    // missing image is the reason for the refusal.
    const uint8_t row[6] = {};
    EXPECT_EQ(receptor->BeginImage(&format), kVosErr_BadParam);
    EXPECT_EQ(receptor->PutRow(1, row, 6), kVosErr_BadParam);
    int32_t kinds[1] = {kPixelKind_RGB};
    int32_t size[2] = {2, 2};
    int32_t orders[1] = {kRowOrder_BottomUp};
    // Agreeing on a format needs no stream, so this succeeds outside an export. The steps after it
    // show that an agreed format alone does not open the way to writing.
    EXPECT_EQ(receptor->ChooseFormat(1, kinds, 1, size, 0, 1, orders), kVosResult_Ok);
    EXPECT_EQ(receptor->BeginImage(&format), kVosErr_BadParam);  // no stream to write into
    EXPECT_EQ(receptor->PutRow(1, row, 6), kVosErr_BadParam);
    // Ending when no image was begun is accepted as a step with nothing to do; the empty log shows
    // that it does not reach the stream.
    EXPECT_EQ(receptor->EndImage(), kVosResult_Ok);
    EXPECT_TRUE(target.Log().empty());
}

// Within an export: rows before BeginImage, BeginImage before ChooseFormat, and an announced
// kind other than the one agreed.
TEST_F(HostileHost, ReceptorStepsOutOfOrderWithinAnExportFail) {
    SetRgbExport(2, 2);
    std::vector<VosResult> results;
    // The script takes the place of the source's normal drive and runs inside WriteToFile, while
    // the export is open. Results are collected and compared afterwards, so one unexpected code
    // does not hide the later ones.
    source.SetScript([&](refhost::ExportSource& self, IVosReceptorPixels* r, const VosGUID*) {
        PixelFormat format = self.MakeFormat(kPixelKind_RGB);
        const uint8_t row[6] = {};
        results.push_back(r->PutRow(1, row, 6));
        results.push_back(r->BeginImage(&format));
        results.push_back(self.StepChooseFormat(r));
        results.push_back(r->PutRow(1, row, 6));
        // RGB was agreed one step earlier, so an indexed format here contradicts the negotiation
        // and must be refused before a header goes out.
        PixelFormat indexed = self.MakeFormat(kPixelKind_Indexed);
        results.push_back(r->BeginImage(&indexed));
        return kVosResult_Ok;
    });
    const StreamSpec spec{0, &target};
    // The export reports Ok because the script returned Ok: the result of the source is passed on,
    // and steps refused along the way do not change it.
    EXPECT_EQ(writer->WriteToFile(&spec), kVosResult_Ok);
    const std::vector<VosResult> expected = {kVosErr_BadParam, kVosErr_BadParam, kVosResult_Ok,
                                             kVosErr_BadParam, kVosErr_BadParam};
    EXPECT_EQ(results, expected);
    // No BeginImage succeeded, so not even the 18 header bytes may be there.
    EXPECT_TRUE(target.Bytes().empty());
}

// A second BeginImage mid-image starts the image again, header and all, as a new image
// would: the rows of the first are no longer accepted and the file holds the second one.
TEST_F(HostileHost, SecondBeginImageMidImageStartsAgain) {
    SetRgbExport(2, 3);
    source.OfferOrders({kRowOrder_BottomUp});
    std::vector<VosResult> results;
    source.SetScript([&](refhost::ExportSource& self, IVosReceptorPixels* r, const VosGUID*) {
        results.push_back(self.StepChooseFormat(r));
        results.push_back(self.StepBeginImage(r));
        // Bottom-up order starts with the last row, which is row 2 of the 3 rows numbered 0 to 2.
        // Rows 1 and 0 are still due when the second image begins.
        results.push_back(self.StepPutRow(r, 2));
        PixelFormat smaller = RgbFormat(2, 1);
        // With a height of 1, row 0 becomes the one row expected. Row 1, which the first image was
        // waiting for, is therefore refused below.
        results.push_back(r->BeginImage(&smaller));
        const uint8_t row[6] = {9, 9, 9, 9, 9, 9};
        results.push_back(r->PutRow(1, row, 6));  // a row of the first image
        results.push_back(r->PutRow(0, row, 6));
        results.push_back(r->EndImage());
        return kVosResult_Ok;
    });
    const StreamSpec spec{0, &target};
    EXPECT_EQ(writer->WriteToFile(&spec), kVosResult_Ok);
    const std::vector<VosResult> expected = {kVosResult_Ok, kVosResult_Ok,    kVosResult_Ok,
                                             kVosResult_Ok, kVosErr_BadParam, kVosResult_Ok,
                                             kVosResult_Ok};
    EXPECT_EQ(results, expected);
    // 18 header bytes plus one row of 2 * 3 bytes make 24. This must hold before bytes 14 and 18
    // are read.
    ASSERT_GE(target.Bytes().size(), 24u);
    EXPECT_EQ(target.Bytes()[14], 1);  // height of the second image
    // Byte 18 is the first one after the header. The first image put 0x42 there, so a 9 shows that
    // the second image was written from the start of the stream and not after the first.
    EXPECT_EQ(target.Bytes()[18], 9);
}

// --- the codec's own receptor driven by the codec ------------------------------------------

TEST_F(HostileHost, ImportIntoTheCodecsOwnReceptorFails) {
    // No export is running here, so the codec's receptor has nowhere to write and the import must
    // fail. The null currentStream shows that the import does not keep hold of its input stream on
    // the way out.
    EXPECT_EQ(ImportInto(receptor.Get()), kVosErr_BadParam);
    EXPECT_EQ(Codec()->currentStream, nullptr);
}

TEST_F(HostileHost, ImportIntoTheOwnReceptorDuringAnExportFails) {
    SetRgbExport(2, 2);
    VosResult inner = kVosResult_Ok;
    source.SetScript([&](refhost::ExportSource& self, IVosReceptorPixels* r, const VosGUID*) {
        inner = ImportInto(r);  // the import would drive the receptor the export is using
        // After the refused import the source drives the whole image as usual. The full 30 bytes
        // at the end show that the refusal left the export's negotiation and stream as they were.
        return self.Drive(r);
    });
    const StreamSpec spec{0, &target};
    EXPECT_EQ(writer->WriteToFile(&spec), kVosResult_Ok);
    EXPECT_EQ(inner, kVosErr_BadParam);
    EXPECT_EQ(target.Bytes().size(), 18u + 12u);
}

// --- one operation per instance -------------------------------------------------------------

// The host's receptor for imports, which calls into the codec once from inside its first
// PutRow, as a host that re-enters the instance would.
class ReenteringReceptor final : public IVosReceptorPixels {
public:
    // The receptor is held by reference and must outlive this object.
    ReenteringReceptor(refhost::Receptor& to, std::function<VosResult()> call)
        : inner(to), nested(std::move(call)) {}
    // Queries and reference counts go to the wrapped receptor, so TearDown's count on hostReceptor
    // also covers references taken through this wrapper. A query may hand out the wrapped object
    // itself; rows sent there would bypass PutRow below, which is why the test checks `called`.
    VosResult VOS_CALL QueryInterface(const VosGUID* iid, void** out) override {
        return inner.QueryInterface(iid, out);
    }
    uint32_t VOS_CALL AddRef() override { return inner.AddRef(); }
    uint32_t VOS_CALL Release() override { return inner.Release(); }
    VosResult VOS_CALL Reserved3(int32_t v) override { return inner.Reserved3(v); }
    VosResult VOS_CALL Reserved4(int32_t v) override { return inner.Reserved4(v); }
    VosResult VOS_CALL ChooseFormat(int32_t kindCount,
                                    int32_t* kinds,
                                    int32_t a,
                                    int32_t* size,
                                    int32_t b,
                                    int32_t orderCount,
                                    int32_t* orders) override {
        return inner.ChooseFormat(kindCount, kinds, a, size, b, orderCount, orders);
    }
    VosResult VOS_CALL BeginImage(PixelFormat* format) override { return inner.BeginImage(format); }
    VosResult VOS_CALL PutRow(int32_t row, const void* pixels, int32_t bytes) override {
        // The flag is set before the nested call, so a nested call that leads back here does not
        // start another. The row is forwarded afterwards, which places the nested call in the
        // middle of an image with this row not yet delivered.
        if (!called) {
            called = true;
            result = nested();
        }
        return inner.PutRow(row, pixels, bytes);
    }
    VosResult VOS_CALL EndImage() override { return inner.EndImage(); }

    bool called = false;
    VosResult result = kVosResult_Ok;

private:
    refhost::Receptor& inner;
    std::function<VosResult()> nested;
};

// What the host calls from inside an import's PutRow: on the same instance every import
// and export is refused, with nothing of the nested call done and the import under way
// completing with the image a plain import gives; another instance is free.
enum class Nested { kWriteToStream, kWriteToFile, kBeginImage, kSecondImport, kOtherInstance };
struct NestedCase {
    const char* name;
    Nested call;
    // What the nested call itself must return; the import around it has to succeed in each case.
    VosResult result;
};
const NestedCase kNestedCases[] = {
    {"export_into_a_stream", Nested::kWriteToStream, kVosErr_BadParam},
    {"export_into_a_file", Nested::kWriteToFile, kVosErr_BadParam},
    {"receptor_begin_image", Nested::kBeginImage, kVosErr_BadParam},
    {"second_import", Nested::kSecondImport, kVosErr_BadParam},
    {"import_on_another_instance", Nested::kOtherInstance, kVosResult_Ok},
};
class NestedInImport : public HostileHost, public ::testing::WithParamInterface<NestedCase> {};
TEST_P(NestedInImport, LeavesTheImportUnderWayUntouched) {
    // An undisturbed import gives the pixels to compare with. The receptor is then reset, so that
    // the later comparison cannot be met by pixels left from this run.
    EXPECT_EQ(ImportInto(&hostReceptor), kVosResult_Ok);
    const std::vector<uint8_t> plain = hostReceptor.Pixels();
    hostReceptor.Reset();

    // With a proper export source attached, the nested exports have an image to write, so their
    // refusal comes from the instance being busy and not from a missing source.
    SetRgbExport(2, 2);
    refhost::MemoryStream other;
    refhost::Receptor otherReceptor;
    other.RecordCalls(true);
    otherReceptor.RecordCalls(true);
    // The second instance comes from the same host, which shows that the busy state belongs to an
    // instance and not to the module or the host.
    std::unique_ptr<refhost::Instance> second = host.NewInstance();
    ASSERT_NE(second, nullptr);
    HostRef<IVosReader> secondReader = second->Get<IVosReader>(IID_IVosReader);
    ReenteringReceptor reentering(hostReceptor, [&]() -> VosResult {
        switch (GetParam().call) {
            case Nested::kWriteToStream:
                return writer->WriteToStream(&other);
            case Nested::kWriteToFile: {
                const StreamSpec spec{0, &target};
                return writer->WriteToFile(&spec);
            }
            case Nested::kBeginImage: {
                PixelFormat format = RgbFormat(2, 2);
                return receptor->BeginImage(&format);
            }
            case Nested::kSecondImport:
                // No source is set here: the reader still has the one that ImportInto gave it for
                // the outer import.
                return reader->PushImage(&otherReceptor, &IID_IVosReceptorPixels);
            case Nested::kOtherInstance:
                // Both instances read from the same import source at once, the outer one being in
                // the middle of its image.
                secondReader->SetImportSource(&importSource);
                return secondReader->PushImage(&otherReceptor, &IID_IVosReceptorPixels);
        }
        // The switch handles each value of Nested; this return gives the lambda a result on the
        // path after it.
        return kVosResult_Ok;
    });
    EXPECT_EQ(ImportInto(&reentering), kVosResult_Ok);
    // Without this check, an import that never reached the wrapper's PutRow would leave `result`
    // at Ok and could pass the case that expects Ok.
    EXPECT_TRUE(reentering.called);
    EXPECT_EQ(reentering.result, GetParam().result);
    EXPECT_TRUE(hostReceptor.Complete());
    EXPECT_EQ(hostReceptor.Pixels(), plain);
    // A refusal must come before the first side effect: the source is not asked to push and
    // neither stream sees a call. This holds for the other-instance case too, since that one
    // imports.
    EXPECT_EQ(source.PushCalls(), 0);
    EXPECT_TRUE(other.Log().empty());
    EXPECT_TRUE(target.Log().empty());
    // Tests both directions: the image must arrive when another instance imports, and must not
    // arrive in the cases that are refused.
    EXPECT_EQ(otherReceptor.Complete(), GetParam().call == Nested::kOtherInstance);
    // The reference goes before its instance, and both before TearDown, where the host would
    // report what is still held.
    secondReader.Reset();
    second->Destroy();
}
INSTANTIATE_TEST_SUITE_P(Calls,
                         NestedInImport,
                         ::testing::ValuesIn(kNestedCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The instance counts as busy from the first step of an import or export: an allocator
// that starts another operation on the same instance from its first Alloc (before any
// image data moves) gets it refused, and the operation under way completes.
TEST_F(HostileHost, AnOperationStartedFromTheAllocatorIsRefused) {
    SetRgbExport(2, 2);
    refhost::MemoryStream other;
    refhost::Receptor otherReceptor;
    other.RecordCalls(true);
    otherReceptor.RecordCalls(true);
    VosResult nestedExport = kVosResult_Ok;
    VosResult nestedImport = kVosResult_Ok;
    bool inside = false;
    // The fault predicate serves as a hook into Alloc. It returns false, so no allocation fails,
    // and `inside` limits the nested calls to the first allocation and keeps allocations made by
    // those calls from starting more.
    host.allocator.FailAllocWhen([&](uint32_t, int) {
        if (!inside) {
            inside = true;
            nestedExport = writer->WriteToStream(&other);
            nestedImport = reader->PushImage(&otherReceptor, &IID_IVosReceptorPixels);
        }
        return false;
    });
    const StreamSpec spec{0, &target};
    EXPECT_EQ(writer->WriteToFile(&spec), kVosResult_Ok);
    EXPECT_TRUE(inside);
    EXPECT_EQ(nestedExport, kVosErr_BadParam);
    EXPECT_EQ(nestedImport, kVosErr_BadParam);
    EXPECT_EQ(target.Bytes().size(), 18u + 12u);

    // The second half repeats the test with an import as the outer operation. The flag and both
    // results are set back, so that a BadParam left from the export half cannot satisfy the
    // checks.
    inside = false;
    nestedExport = nestedImport = kVosResult_Ok;
    EXPECT_EQ(ImportInto(&hostReceptor), kVosResult_Ok);
    EXPECT_TRUE(inside);
    EXPECT_EQ(nestedExport, kVosErr_BadParam);
    EXPECT_EQ(nestedImport, kVosErr_BadParam);
    EXPECT_TRUE(hostReceptor.Complete());
    EXPECT_TRUE(other.Log().empty());
    EXPECT_TRUE(otherReceptor.Log().empty());
    // The hook refers to local variables of this test. It has to be gone before they are, or an
    // allocation during TearDown would run it on dead objects.
    host.allocator.ClearFaults();
}

// An import started while an export has its image begun is refused; the export goes on
// and writes the whole image.
TEST_F(HostileHost, ImportBetweenBeginImageAndRowsIsRefused) {
    SetRgbExport(2, 2);
    // Offering one order fixes the sequence, so the script can send row 1 and then row 0 without
    // asking what was chosen.
    source.OfferOrders({kRowOrder_BottomUp});
    VosResult inner = kVosResult_Ok;
    source.SetScript([&](refhost::ExportSource& self, IVosReceptorPixels* r, const VosGUID*) {
        // A failing step returns its code from the script and so from WriteToFile, where the Ok
        // check below catches it.
        VOS_RETURN_IF_FAILED(self.StepChooseFormat(r));
        VOS_RETURN_IF_FAILED(self.StepBeginImage(r));
        inner = ImportInto(&hostReceptor);
        VOS_RETURN_IF_FAILED(self.StepPutRow(r, 1));
        VOS_RETURN_IF_FAILED(self.StepPutRow(r, 0));
        return self.StepEndImage(r);
    });
    const StreamSpec spec{0, &target};
    EXPECT_EQ(writer->WriteToFile(&spec), kVosResult_Ok);
    EXPECT_EQ(inner, kVosErr_BadParam);
    // The refusal comes before the first receptor step: the host's receptor is not even asked to
    // choose a format.
    EXPECT_TRUE(hostReceptor.Log().empty());
    EXPECT_EQ(target.Bytes().size(), 18u + 12u);
}

TEST_F(HostileHost, NestedExportIsRefused) {
    SetRgbExport(2, 2);
    refhost::MemoryStream other;
    other.RecordCalls(true);
    VosResult inner = kVosResult_Ok;
    source.SetScript([&](refhost::ExportSource& self, IVosReceptorPixels* r, const VosGUID*) {
        VOS_RETURN_IF_FAILED(self.StepChooseFormat(r));
        refhost::ExportSource nested;
        nested.SetImage(self.Image());
        // The nested source has a valid image of its own, so the refused export had all it needed.
        // It lives only as long as this lambda, so the writer is pointed back to the outer source
        // before the script goes on.
        writer->SetExportSource(&nested);
        inner = writer->WriteToStream(&other);
        writer->SetExportSource(&self);
        VOS_RETURN_IF_FAILED(self.StepBeginImage(r));
        // The order is left to the codec here, so the row number follows its choice: bottom-up
        // sends rows 1, 0 and top-down sends rows 0, 1.
        for (int32_t row = 0; row < 2; ++row) {
            VOS_RETURN_IF_FAILED(
                self.StepPutRow(r, self.ChosenOrder() == kRowOrder_BottomUp ? 1 - row : row));
        }
        return self.StepEndImage(r);
    });
    const StreamSpec spec{0, &target};
    EXPECT_EQ(writer->WriteToFile(&spec), kVosResult_Ok);
    EXPECT_EQ(inner, kVosErr_BadParam);
    EXPECT_TRUE(other.Log().empty());
    // Besides making no calls on the stream, the refused export must not keep a reference to it,
    // as `other` goes out of scope at the end of the test.
    EXPECT_EQ(other.RefCount(), 0u);
    EXPECT_EQ(target.Bytes().size(), 18u + 12u);
}

TEST_F(HostileHost, ExportSourceDrivingTwiceWritesTheLastImage) {
    SetRgbExport(2, 2);
    // Two complete images go through one export. The file must come out at 18 + 12 = 30 bytes and
    // not 60: the second BeginImage starts over at the front of the stream.
    source.SetScript([](refhost::ExportSource& self, IVosReceptorPixels* r, const VosGUID*) {
        VOS_RETURN_IF_FAILED(self.Drive(r));
        return self.Drive(r);
    });
    const StreamSpec spec{0, &target};
    EXPECT_EQ(writer->WriteToFile(&spec), kVosResult_Ok);
    EXPECT_EQ(target.Bytes().size(), 18u + 12u);
}

// --- references -------------------------------------------------------------------------

TEST_F(HostileHost, ReleasingOneObjectToZeroLeavesTheOthersWorking) {
    writer.Reset();  // its last reference
    EXPECT_EQ(ImportInto(&hostReceptor), kVosResult_Ok);
    EXPECT_TRUE(hostReceptor.Complete());
    reader.Reset();
    int32_t kinds[1] = {kPixelKind_RGB};
    int32_t size[2] = {1, 1};
    int32_t orders[1] = {kRowOrder_TopDown};
    // ChooseFormat works without an export, which makes it a simple proof that the receptor still
    // answers after the other two objects were released.
    EXPECT_EQ(receptor->ChooseFormat(1, kinds, 1, size, 0, 1, orders), kVosResult_Ok);
    // One interface reference is enough to keep the module in use. The instance record still
    // exists when the answer turns to Ok below, as TearDown destroys it later, so the answer
    // follows the references and not the record.
    EXPECT_EQ(ModuleCanUnloadNow(), kVosErr_InUse);
    receptor.Reset();
    EXPECT_EQ(ModuleCanUnloadNow(), kVosResult_Ok);
}

// --- a host receptor that picks what it was not offered -------------------------------------

class UnofferedKind : public HostileHost, public ::testing::WithParamInterface<int32_t> {};

TEST_P(UnofferedKind, ImportFails) {
    // The receptor answers the negotiation with this kind whatever the codec proposed. The codec
    // has to check the answer, since it decides the layout of the rows to be sent.
    hostReceptor.ForceKind(GetParam());
    EXPECT_EQ(ImportInto(&hostReceptor), kVosErr_BadParam);
    // The bad choice must stop the import before the first row, and a failed import must not be
    // closed with EndImage as if it were whole.
    EXPECT_EQ(hostReceptor.EndCalls(), 0);
    EXPECT_TRUE(hostReceptor.Rows().empty());
}

// No name function is given, so the tests are numbered by index; a value such as -1 could not be
// part of a test name.
INSTANTIATE_TEST_SUITE_P(Kinds,
                         UnofferedKind,
                         ::testing::Values(kPixelKind_RGBA, kPixelKind_Indexed, 7, -1));

// --- null pointers ------------------------------------------------------------------------

// A host whose creating call reports success without handing out an object: every step
// that asked for one fails with BadParam instead of calling through a null pointer.
struct EmptyAnswerCase {
    const char* name;
    const VosGUID* emptyServices;  // CreateInstance answers these without an object
    bool noStreams;                // stream services answer without a stream
    bool probe;                    // Probe, else PushImage
};
const EmptyAnswerCase kEmptyAnswerCases[] = {
    {"probe_without_stream_services", &IID_IVosStreamServices, false, true},
    {"probe_without_stream", nullptr, true, true},
    {"import_without_format_services", &IID_IVosFormatServices, false, false},
    {"import_without_stream_services", &IID_IVosStreamServices, false, false},
    {"import_without_stream", nullptr, true, false},
};
class EmptyAnswer : public HostileHost, public ::testing::WithParamInterface<EmptyAnswerCase> {};
TEST_P(EmptyAnswer, IsAFailure) {
    const EmptyAnswerCase& c = GetParam();
    // A null entry means that services are created normally and the missing object is the stream,
    // which the next line arranges.
    if (c.emptyServices != nullptr) host.callback.AnswerEmptyFor(*c.emptyServices);
    host.services.AnswerWithoutStreams(c.noStreams);
    if (c.probe) {
        // The stream holds a file the codec can read, so the empty answer is the one reason for
        // Probe to fail.
        target.MutableBytes() = SmallTarga();
        const StreamSpec spec{0, &target};
        EXPECT_EQ(reader->Probe(&spec, 0), kVosErr_BadParam);
    } else {
        EXPECT_EQ(ImportInto(&hostReceptor), kVosErr_BadParam);
        // The import must give up before the receptor is involved, as it has no image to offer
        // yet.
        EXPECT_TRUE(hostReceptor.Log().empty());
    }
}
INSTANTIATE_TEST_SUITE_P(Hosts,
                         EmptyAnswer,
                         ::testing::ValuesIn(kEmptyAnswerCases),
                         [](const auto& p) { return std::string(p.param.name); });

// A host whose creating call fails but leaves a pointer in its out slot anyway: what a
// failing call leaves there is no reference, so the codec neither uses nor releases it,
// nor hands it on to its own caller (the test's holders would release it), and passes
// the host's code on.
constexpr VosResult kHostCode = static_cast<VosResult>(0x80041234u);

// The kinds of host call that hand an object back through an out pointer; each has its own way of
// being made to fail in the test below.
enum class Creating { kCreateInstance, kNewDict, kOpenSourceStream, kStreamFromSpec, kQuery };
enum class Operation { kEditOptions, kGetOptions, kImport, kProbe, kWriteToFile, kWriteToStream };

struct LeftBehindCase {
    const char* name;
    Creating call;
    int nth;  // which call of that kind fails (instance QueryInterface: every one)
    Operation operation;
};

// The nth values follow the order in which an operation asks: an import creates the format
// services first and the stream services second, so failing call 2 hits the latter. The query rows
// carry 0, as there the failure is not tied to one call.
const LeftBehindCase kLeftBehindCases[] = {
    {"edit_options_dict_services", Creating::kCreateInstance, 1, Operation::kEditOptions},
    {"edit_options_new_dict", Creating::kNewDict, 1, Operation::kEditOptions},
    {"get_options_dict_services", Creating::kCreateInstance, 1, Operation::kGetOptions},
    {"get_options_new_dict", Creating::kNewDict, 1, Operation::kGetOptions},
    {"import_format_services", Creating::kCreateInstance, 1, Operation::kImport},
    {"import_stream_services", Creating::kCreateInstance, 2, Operation::kImport},
    {"import_source_stream", Creating::kOpenSourceStream, 1, Operation::kImport},
    {"probe_stream_services", Creating::kCreateInstance, 1, Operation::kProbe},
    {"probe_stream_from_spec", Creating::kStreamFromSpec, 1, Operation::kProbe},
    {"write_to_file_stream_services", Creating::kCreateInstance, 1, Operation::kWriteToFile},
    {"write_to_file_stream_from_spec", Creating::kStreamFromSpec, 1, Operation::kWriteToFile},
    {"write_to_file_receptor", Creating::kQuery, 0, Operation::kWriteToFile},
    {"write_to_stream_receptor", Creating::kQuery, 0, Operation::kWriteToStream},
};

class LeftBehind : public HostileHost, public ::testing::WithParamInterface<LeftBehindCase> {
protected:
    VosResult Run(Operation operation) {
        const StreamSpec spec{0, &target};
        // This holder stands for the codec's caller. A pointer wrongly passed on would be released
        // when it goes out of scope, which happens before the test reads the tripwire's count.
        HostRef<IVosDict> dict;
        switch (operation) {
            case Operation::kEditOptions:
                return writer->EditOptions(nullptr, dict.Put());
            case Operation::kGetOptions:
                return writer->GetOptions(dict.Put());
            case Operation::kImport:
                return ImportInto(&hostReceptor);
            case Operation::kProbe:
                target.MutableBytes() = SmallTarga();
                return reader->Probe(&spec, 0);
            case Operation::kWriteToFile:
                // The export is fully set up, so the host call that was made to fail is what stops
                // it.
                SetRgbExport(2, 2);
                return writer->WriteToFile(&spec);
            case Operation::kWriteToStream:
                SetRgbExport(2, 2);
                return writer->WriteToStream(&target);
        }
        return kVosResult_Ok;
    }
    // Supplies the pointer that failing calls leave behind and counts its use, so that a wrong
    // call shows up as a number instead of a crash.
    refhost::Tripwire tripwire;
};

TEST_P(LeftBehind, IsNeitherUsedNorReleased) {
    const LeftBehindCase& c = GetParam();
    void* left = tripwire.Pointer();
    switch (c.call) {
        case Creating::kCreateInstance:
            // The failing call is numbered from the host's first CreateInstance, so calls made
            // before this point are added. With 3 already made, nth = 2 fails the fifth.
            host.callback.FailCreateCall(
                static_cast<int>(host.callback.CreateCalls().size()) + c.nth, kHostCode, left);
            break;
        case Creating::kNewDict:
            host.services.FailNewDict(c.nth, kHostCode, left);
            break;
        case Creating::kOpenSourceStream:
            host.services.FailOpenSourceStream(c.nth, kHostCode, left);
            break;
        case Creating::kStreamFromSpec:
            host.services.FailStreamFromSpec(c.nth, kHostCode, left);
            break;
        case Creating::kQuery:
            // SetUp already holds its three interfaces, so this affects the queries made from here
            // on, such as the one an export makes for its receptor.
            instance->FailQueryInterface(kHostCode, c.nth, left);
            break;
    }
    // The exact code is compared, not just failure: a BadParam would mean that the codec replaced
    // the host's answer with its own.
    EXPECT_EQ(Run(c.operation), kHostCode);
    EXPECT_EQ(tripwire.Touches(), 0);
    if (c.operation == Operation::kImport) {
        EXPECT_TRUE(hostReceptor.Log().empty());
    }
    writer->SetExportSource(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Hosts,
                         LeftBehind,
                         ::testing::ValuesIn(kLeftBehindCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(HostileHost, NullPointersInReaderSlots) {
    // The expected codes differ by slot: GetReceptorID needs somewhere to put its answer, while
    // the slots expected to return Ok must skip the write and still succeed.
    EXPECT_EQ(reader->GetReceptorID(0, nullptr), kVosErr_BadParam);
    EXPECT_EQ(reader->CountReceptors(nullptr), kVosResult_Ok);
    EXPECT_EQ(reader->GetOptions(nullptr), kVosResult_Ok);
    EXPECT_EQ(reader->GetDefaultOptions(nullptr), kVosResult_Ok);
    EXPECT_EQ(reader->EditOptions(0, nullptr), kVosResult_Ok);
    EXPECT_EQ(reader->GetNullValue(nullptr), kVosResult_Ok);
    EXPECT_TRUE(VosFailed(reader->Probe(nullptr, 0)));
    // Receptor, interface id and import source are taken away one at a time, with the rest valid,
    // so each check is reached by itself.
    EXPECT_EQ(reader->PushImage(nullptr, &IID_IVosReceptorPixels), kVosErr_BadParam);
    EXPECT_EQ(reader->PushImage(&hostReceptor, nullptr), kVosErr_BadParam);
    reader->SetImportSource(nullptr);
    EXPECT_TRUE(VosFailed(reader->PushImage(&hostReceptor, &IID_IVosReceptorPixels)));
    EXPECT_TRUE(hostReceptor.Log().empty());
}

TEST_F(HostileHost, NullPointersInWriterSlots) {
    // The writer is stricter than the reader: the same null gives BadParam here for
    // CountReceptors, GetOptions and GetDefaultOptions, where the reader's slots answer Ok. The
    // two must not be made alike without changing these expectations.
    EXPECT_EQ(writer->CountReceptors(nullptr), kVosErr_BadParam);
    EXPECT_EQ(writer->GetReceptorID(0, nullptr), kVosErr_BadParam);
    EXPECT_EQ(writer->SetOptions(nullptr), kVosErr_BadParam);
    EXPECT_EQ(writer->GetOptions(nullptr), kVosErr_BadParam);
    EXPECT_EQ(writer->GetDefaultOptions(nullptr), kVosErr_BadParam);
    EXPECT_EQ(writer->GetNullValue(nullptr), kVosResult_Ok);
    // With a source attached, the null argument is what stops both exports, and PushCalls shows
    // that it is noticed before the source is asked for anything.
    SetRgbExport(1, 1);
    EXPECT_EQ(writer->WriteToFile(nullptr), kVosErr_BadParam);
    EXPECT_EQ(writer->WriteToStream(nullptr), kVosErr_BadParam);
    EXPECT_EQ(source.PushCalls(), 0);
}

TEST_F(HostileHost, NullPointersInReceptorSlots) {
    int32_t kinds[1] = {kPixelKind_RGB};
    int32_t size[2] = {1, 1};
    int32_t orders[1] = {kRowOrder_BottomUp};
    EXPECT_EQ(receptor->ChooseFormat(1, nullptr, 1, size, 0, 1, orders), kVosErr_BadParam);
    EXPECT_EQ(receptor->ChooseFormat(1, kinds, 1, size, 0, 1, nullptr), kVosErr_BadParam);
    // The arrays are valid but the count of kinds is 0, so there is nothing to choose from and the
    // codec must not read the first entry.
    EXPECT_EQ(receptor->ChooseFormat(0, kinds, 1, size, 0, 1, orders), kVosErr_BadParam);
    // The size array is optional: the choice succeeds without it, so the codec may not read it
    // unchecked.
    EXPECT_EQ(receptor->ChooseFormat(1, kinds, 1, nullptr, 0, 1, orders), kVosResult_Ok);
    EXPECT_EQ(receptor->BeginImage(nullptr), kVosErr_BadParam);
    EXPECT_EQ(receptor->PutRow(0, nullptr, 3), kVosErr_BadParam);

    // The same within an export, where a stream is there to be written.
    SetRgbExport(1, 1);
    std::vector<VosResult> results;
    source.SetScript([&](refhost::ExportSource& self, IVosReceptorPixels* r, const VosGUID*) {
        results.push_back(self.StepChooseFormat(r));
        results.push_back(r->BeginImage(nullptr));
        // Succeeding right after the refused null format shows that the refusal leaves the agreed
        // kind and order in place, so that a second ChooseFormat is not needed.
        results.push_back(self.StepBeginImage(r));
        // Row 0 with 3 bytes is just what a 1 x 1 RGB image expects next, so the null pixel
        // pointer is the only thing wrong.
        results.push_back(r->PutRow(0, nullptr, 3));
        return kVosResult_Ok;
    });
    const StreamSpec spec{0, &target};
    EXPECT_EQ(writer->WriteToFile(&spec), kVosResult_Ok);
    const std::vector<VosResult> expected = {kVosResult_Ok, kVosErr_BadParam, kVosResult_Ok,
                                             kVosErr_BadParam};
    EXPECT_EQ(results, expected);
}

TEST_F(HostileHost, NullPointersInEntryPoints) {
    uint32_t size = 0;
    VosInstanceFn create = nullptr;
    VosInstanceFn destroy = nullptr;
    // The size, create and destroy slots are null in turn while the other two are valid, so one
    // shared check cannot pass for a missing one.
    EXPECT_TRUE(VosFailed(ModuleGetClassForm(nullptr, nullptr, &create, &destroy)));
    EXPECT_TRUE(VosFailed(ModuleGetClassForm(nullptr, &size, nullptr, &destroy)));
    EXPECT_TRUE(VosFailed(ModuleGetClassForm(nullptr, &size, &create, nullptr)));
    ClassInfoRecord* table = nullptr;
    EXPECT_TRUE(VosFailed(ModuleGetClassInfo(nullptr, &table)));
    EXPECT_TRUE(VosFailed(ModuleGetClassInfo(&host.allocator, nullptr)));
    void* out = nullptr;
    // Record, interface id and out pointer are null in turn. The second argument is null in all
    // three calls and is not what is being tested.
    EXPECT_TRUE(VosFailed(ModuleGetInterface(nullptr, nullptr, &IID_IVosReader, &out)));
    EXPECT_TRUE(VosFailed(ModuleGetInterface(instance->Record(), nullptr, nullptr, &out)));
    EXPECT_TRUE(
        VosFailed(ModuleGetInterface(instance->Record(), nullptr, &IID_IVosReader, nullptr)));
    // The two failing calls that were given this slot must leave no pointer in it, since a caller
    // could take one for a reference.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(ModuleGetClassObject(nullptr, nullptr, nullptr), kVosErr_NotFound);
    HostRef<IVosRegister> reg = instance->Get<IVosRegister>(IID_IVosRegister);
    ASSERT_TRUE(reg);
    // A valid dictionary makes the null first argument the reason for the failure. The `reg`
    // reference is released at the end of the test, before TearDown destroys the instance.
    refhost::Dict moduleDict;
    EXPECT_TRUE(VosFailed(reg->Register(nullptr, &moduleDict)));
}

// --- fields no operation has set yet --------------------------------------------------------

// The host fills a new record with 0xCD; the create function must leave nothing of that in
// the fields that hostile calls could reach before an export or import sets them.
TEST_F(HostileHost, FreshInstanceFieldsHoldSafeValues) {
    const CVosDaxTargaCodec* c = Codec();
    // Four fill bytes read as a signed 32-bit value. Fields that merely have to be initialized are
    // compared as not equal to it; those whose starting value matters must have exactly that
    // value.
    const int32_t kFill = static_cast<int32_t>(0xCDCDCDCDu);
    EXPECT_NE(c->expectedRow, kFill);
    EXPECT_NE(c->rowCount, kFill);
    EXPECT_NE(c->rowOrder, kFill);
    EXPECT_NE(c->chosenKind, kFill);
    // Idle and not running are what let a first operation start: leftover fill would make a new
    // instance look busy.
    EXPECT_EQ(c->exportStage, kExportStage_Idle);
    EXPECT_EQ(c->exportRunning, 0);
    EXPECT_EQ(c->currentStream, nullptr);
    // Pointers must be null and not just different from the fill, because null is how the code
    // tells that there is no stream or color map to use or give back.
    EXPECT_EQ(c->targa.stream, nullptr);
    EXPECT_EQ(c->targa.colorMap, nullptr);
    EXPECT_EQ(c->targa.colorMapEntries, 0);
    // Both pending marks must be 0, so that no half-finished packet seems to be waiting to be
    // carried into the first row.
    EXPECT_EQ(c->targa.pendingRun, 0);
    EXPECT_EQ(c->targa.pendingRaw, 0);
    EXPECT_NE(c->targa.pendingCount, kFill);
    EXPECT_NE(c->targa.imageKind, kFill);
    // Compared with two fill bytes, the pattern a 16-bit field would hold; against the four-byte
    // value such a field would differ whatever it contained.
    EXPECT_NE(c->targa.nextRow, 0xCDCD);
    EXPECT_NE(c->exportFormat.pixelKind, kFill);
}

}  // namespace
