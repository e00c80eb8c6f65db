// The module through its entry points, as a host meets it: the class-info table, the class
// form, interface objects and their reference counts, QueryInterface forwarding, instance
// set-up and teardown, unloading; and the result codes' numbers. The allocation retry of
// the frame: frame_alloc_test.cpp. The module file's export table:
// module_file_test_posix.cpp (ELF) and abi_test_win32.cpp (PE).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "frame/codec_instance.h"
#include "refhost/host.h"
#include "refhost/trace.h"

namespace {

// Stands in for an identifier the module does not know. The cases below expect it to be refused
// both as a class and as an interface.
const VosGUID kForeignID = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
// Checked twice in the class-info test: as a number in the first six records, and as bytes at
// offset 16, where little-endian order turns 0x0A0103C0 into C0 03 01 0A.
const uint32_t kVersion = 0x0A0103C0;

// Gives each test its own host with the module loaded and one instance already created. TearDown
// then destroys the instance and asks both the instance and the host for problems, so a leak fails
// a test whose own checks passed.
class ModuleTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.Loaded()) << host.LoadError();
        host.RecordCalls(true);
        // Starts as an error so that a NewInstance which never wrote the result could not pass the
        // check below.
        VosResult r = kVosErr_BadParam;
        instance = host.NewInstance(&r);
        ASSERT_EQ(r, kVosResult_Ok);
        ASSERT_NE(instance, nullptr);
    }
    void TearDown() override {
        // A failed ASSERT in SetUp skips the test body but not TearDown, so the pointer can still
        // be null here.
        if (instance) {
            // InstanceDestroyTest has already called Destroy in its body, so this can be the
            // second call on the same instance. It comes before InstanceProblems so that whatever
            // teardown uncovers is in the list.
            instance->Destroy();
            EXPECT_EQ(refhost::InstanceProblems(*instance), std::vector<std::string>{});
        }
        // The instance goes before the host is questioned, so nothing it still holds can show up
        // as a host problem.
        instance.reset();
        EXPECT_EQ(host.Problems(), std::vector<std::string>{});
    }
    const refhost::Plugin& Module() const { return *host.plugin; }

    // Declared before the instance, because members are destroyed in reverse order and the host
    // has to outlive what was created from it.
    refhost::Host host;
    std::unique_ptr<refhost::Instance> instance;
};

// --- result codes ----------------------------------------------------------------------

// Every other test compares results with these names; here the names meet the numbers a
// host outside this repository compares with, once each.
TEST(ResultCodes, HaveTheNumbersOfTheContract) {
    struct Code {
        const char* name;
        VosResult value;
        // Written as a literal in the table rather than taken from the enumeration, so renumbering
        // a code in the header fails here.
        uint32_t contract;
    };
    const Code kCodes[] = {
        {"kVosResult_Ok", kVosResult_Ok, 0},
        {"kVosResult_False", kVosResult_False, 1},
        {"kVosErr_BadParam", kVosErr_BadParam, 0x80040001u},
        {"kVosErr_OutOfMem", kVosErr_OutOfMem, 0x80040002u},
        {"kVosErr_InUse", kVosErr_InUse, 0x80040003u},
        {"kVosErr_NoInterface", kVosErr_NoInterface, 0x80040004u},
        {"kVosErr_NotFound", kVosErr_NotFound, 0x80040005u},
        {"kVosErr_EndOfStream", kVosErr_EndOfStream, 0x80040054u},
        {"kVosErr_Cancelled", kVosErr_Cancelled, 0x80045208u},
    };
    for (const Code& c : kCodes) EXPECT_EQ(static_cast<uint32_t>(c.value), c.contract) << c.name;
}

// --- DllGetClassInfo -----------------------------------------------------------------

TEST_F(ModuleTest, ClassInfoTableIsSevenRecordsInClassOrder) {
    VosResult r = kVosErr_BadParam;
    std::vector<uint8_t> block;
    const std::vector<ClassInfoRecord> records = Module().ClassInfo(host.allocator, &r, &block);
    ASSERT_EQ(r, kVosResult_Ok);
    // Seven records of 40 bytes: class ID at 0 (16 bytes), version at 16 (4), interface ID at 20
    // (16) and flags at 36 (4), so 7 * 40 = 280.
    ASSERT_EQ(block.size(), 280u);
    ASSERT_EQ(records.size(), 7u);
    // Index i is the expected content of record i, so a changed order fails as well as a missing
    // entry. Record 0 carries the class marker where the other five carry an interface ID.
    const VosGUID* interfaceIDs[6] = {&kVosClassEntryMarker,   &IID_IVosAgent,  &IID_IVosWriter,
                                      &IID_IVosReceptorPixels, &IID_IVosReader, &IID_IVosRegister};
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        EXPECT_TRUE(SameID(records[i].classID, CLSID_CVosDaxTargaCodec));
        EXPECT_EQ(records[i].version, kVersion);
        EXPECT_TRUE(SameID(records[i].interfaceID, *interfaceIDs[i]));
        EXPECT_EQ(records[i].interfaceFlags, 1u);
    }
    // The seventh record closes the table with null identifiers. Its version and flags are not
    // checked.
    EXPECT_TRUE(SameID(records[6].classID, kVosNullID));
    EXPECT_TRUE(SameID(records[6].interfaceID, kVosNullID));
    // The byte layout as the host reads it: the class ID's first field little-endian at 0,
    // the version at 16, the marker at 20, the flags at 36.
    EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 4),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xE4, 0x4A}));
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 16, block.begin() + 20),
              (std::vector<uint8_t>{0xC0, 0x03, 0x01, 0x0A}));
    EXPECT_EQ(block[20], 0x01);
    EXPECT_EQ(block[36], 0x01);
    // One Alloc for the table, freed by the host (ClassInfo), nothing else.
    EXPECT_EQ(host.allocator.AllocSizes(), std::vector<uint32_t>{280});
}

// Running out of memory must clear the output pointer, unlike the refusals further down, which
// must leave theirs alone. The pointer therefore starts at a non-null address, and reading null
// afterwards proves that the module wrote it.
TEST_F(ModuleTest, ClassInfoFailsWithNullTableWhenTheAllocatorFails) {
    host.allocator.FailAllocCall(1);
    int stale = 0;
    ClassInfoRecord* table = reinterpret_cast<ClassInfoRecord*>(&stale);
    EXPECT_EQ(Module().GetClassInfo(&host.allocator, &table), kVosErr_OutOfMem);
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(host.allocator.AllocCalls(), 1);  // one attempt, no retry loop
}

// --- DllGetClassForm -----------------------------------------------------------------

TEST_F(ModuleTest, ClassFormForNullAndOwnClass) {
    // A null class ID selects the module's one class, so both requests must describe the same
    // form, down to identical function pointers.
    refhost::ClassForm byNull;
    refhost::ClassForm byID;
    ASSERT_EQ(Module().Form(nullptr, &byNull), kVosResult_Ok);
    ASSERT_EQ(Module().Form(&CLSID_CVosDaxTargaCodec, &byID), kVosResult_Ok);
    EXPECT_EQ(byNull.instanceSize, static_cast<uint32_t>(sizeof(CVosDaxTargaCodec)));
    EXPECT_EQ(byID.instanceSize, byNull.instanceSize);
    EXPECT_NE(byNull.create, nullptr);
    EXPECT_NE(byNull.destroy, nullptr);
    EXPECT_EQ(byID.create, byNull.create);
    EXPECT_EQ(byID.destroy, byNull.destroy);
}

TEST_F(ModuleTest, ClassFormForForeignClassLeavesOutputs) {
    uint32_t size = 77;
    // The two small addresses are markers that are compared and never called. Two different values
    // also reveal outputs that were swapped.
    VosInstanceFn create = reinterpret_cast<VosInstanceFn>(0x10);
    VosInstanceFn destroy = reinterpret_cast<VosInstanceFn>(0x20);
    // The marker and the reader ID are known to the module in other roles, but neither names a
    // class, so they must fail just like the foreign ID.
    for (const VosGUID* id : {&kForeignID, &kVosClassEntryMarker, &IID_IVosReader}) {
        EXPECT_EQ(Module().GetClassForm(id, &size, &create, &destroy), kVosErr_NotFound);
    }
    EXPECT_EQ(size, 77u);
    EXPECT_EQ(create, reinterpret_cast<VosInstanceFn>(0x10));
    EXPECT_EQ(destroy, reinterpret_cast<VosInstanceFn>(0x20));
}

// --- DllGetInterface -----------------------------------------------------------------

struct InterfaceCase {
    // Becomes part of the generated test name, so it has to be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    const VosGUID* clsid;
    const VosGUID* iid;
    VosResult expected;
};
// The five interfaces succeed with a null class. The refusals vary one thing at a time: a foreign
// class with a valid interface, then identifiers that are no interface of this class, among them
// the marker that does appear in the class-info table.
const InterfaceCase kInterfaceCases[] = {
    {"null_class_agent", nullptr, &IID_IVosAgent, kVosResult_Ok},
    {"null_class_writer", nullptr, &IID_IVosWriter, kVosResult_Ok},
    {"null_class_receptor", nullptr, &IID_IVosReceptorPixels, kVosResult_Ok},
    {"null_class_reader", nullptr, &IID_IVosReader, kVosResult_Ok},
    {"null_class_register", nullptr, &IID_IVosRegister, kVosResult_Ok},
    {"own_class_reader", &CLSID_CVosDaxTargaCodec, &IID_IVosReader, kVosResult_Ok},
    {"foreign_class_writer", &kForeignID, &IID_IVosWriter, kVosErr_NoInterface},
    {"class_entry_marker", nullptr, &kVosClassEntryMarker, kVosErr_NoInterface},
    {"null_identifier", nullptr, &kVosNullID, kVosErr_NoInterface},
    {"host_interface", nullptr, &IID_IVosDictServices, kVosErr_NoInterface},
    {"foreign_interface", &CLSID_CVosDaxTargaCodec, &kForeignID, kVosErr_NoInterface},
};

class ModuleInterfaceTest : public ModuleTest, public testing::WithParamInterface<InterfaceCase> {};

TEST_P(ModuleInterfaceTest, CreatesOnlyTheClassInterfaces) {
    const InterfaceCase& c = GetParam();
    int stale = 0;
    void* out = &stale;
    ASSERT_EQ(Module().GetInterface(instance->Record(), c.clsid, c.iid, &out), c.expected);
    if (c.expected != kVosResult_Ok) {
        EXPECT_EQ(out, &stale);  // untouched
        EXPECT_EQ(Module().CanUnloadNow(), kVosResult_Ok);
        EXPECT_EQ(instance->RefCount(), 0u);
        return;
    }
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Module().CanUnloadNow(), kVosErr_InUse);
    // A new object takes two references on the instance, and its last Release returns both.
    // ReferenceCountsMirrorOntoTheInstance traces the order.
    EXPECT_EQ(instance->RefCount(), 2u);
    EXPECT_TRUE(host.allocator.Owns(out));  // interface objects come from the host allocator
    // The returned 0 means this was the object's last reference, which is what lets the module
    // report itself unloadable on the next line.
    EXPECT_EQ(static_cast<IVosUnknown*>(out)->Release(), 0u);
    EXPECT_EQ(Module().CanUnloadNow(), kVosResult_Ok);
}

INSTANTIATE_TEST_SUITE_P(Identifiers,
                         ModuleInterfaceTest,
                         testing::ValuesIn(kInterfaceCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ModuleTest, CreateFunctionOutOfMemoryChangesNothing) {
    // The new-handler belongs to the whole process, and standard operator new keeps retrying while
    // one is set. It is cleared for this test and restored at the end. The checks in between are
    // EXPECT rather than ASSERT, so a failure cannot skip the restoring line.
    std::new_handler previous = std::set_new_handler(nullptr);
    host.allocator.FailAllocsFrom(1);
    int stale = 0;
    void* out = &stale;
    EXPECT_EQ(instance->GetInterface(IID_IVosWriter, &out), kVosErr_OutOfMem);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(instance->RefCount(), 0u);
    // A final count of 0 could also come from an AddRef followed by a Release. Counting the calls
    // shows that the instance was not touched at all.
    EXPECT_EQ(instance->AddRefCalls(), 0);
    EXPECT_EQ(Module().CanUnloadNow(), kVosResult_Ok);
    std::set_new_handler(previous);
}

// --- DllGetClassObject and DllCanUnloadNow ---------------------------------------------

TEST_F(ModuleTest, ClassObjectIsNeverAvailable) {
    int stale = 0;
    void* out = &stale;
    EXPECT_EQ(Module().GetClassObject(&CLSID_CVosDaxTargaCodec, &IID_IVosReader, &out),
              kVosErr_NotFound);
    // The answer does not depend on the arguments, so three nulls must be accepted without being
    // dereferenced.
    EXPECT_EQ(Module().GetClassObject(nullptr, nullptr, nullptr), kVosErr_NotFound);
    EXPECT_EQ(out, &stale);
}

// Uses two objects so that releasing the first still leaves one alive: the module must stay in use
// until the second is gone, whatever the interface.
TEST_F(ModuleTest, CanUnloadNowFollowsLiveObjects) {
    EXPECT_EQ(Module().CanUnloadNow(), kVosResult_Ok);
    HostRef<IVosReader> reader = instance->Get<IVosReader>(IID_IVosReader);
    ASSERT_TRUE(reader);
    HostRef<IVosWriter> writer = instance->Get<IVosWriter>(IID_IVosWriter);
    ASSERT_TRUE(writer);
    EXPECT_EQ(Module().CanUnloadNow(), kVosErr_InUse);
    reader.Reset();
    EXPECT_EQ(Module().CanUnloadNow(), kVosErr_InUse);
    writer.Reset();
    EXPECT_EQ(Module().CanUnloadNow(), kVosResult_Ok);
}

// --- Interface objects ----------------------------------------------------------------

TEST_F(ModuleTest, ReferenceCountsMirrorOntoTheInstance) {
    refhost::Trace trace;
    void* out = nullptr;
    ASSERT_EQ(instance->GetInterface(IID_IVosReader, &out), kVosResult_Ok);
    IVosUnknown* object = static_cast<IVosUnknown*>(out);
    // The allocator and the instance write to one trace, which puts their events in a single
    // order. It is attached after creation, so the two AddRef calls made there count in
    // AddRefCalls but not in the trace.
    host.allocator.SetTrace(&trace);
    instance->SetTrace(&trace);
    // The instance's count goes from 2 to 3 with this AddRef and back to 2 with the first Release.
    // The last Release takes it through 1 to 0.
    EXPECT_EQ(object->AddRef(), 2u);
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(instance->AddRefCalls(), 3);  // two at creation, one for the AddRef
    EXPECT_EQ(instance->ReleaseCalls(), 3);
    EXPECT_EQ(instance->RefCount(), 0u);
    // The last Release gives the memory back first, then both references.
    const std::string objectFree = "Free " + std::to_string(host.allocator.AllocSizes().back());
    EXPECT_EQ(trace.Events(),
              (std::vector<std::string>{"instance.AddRef 3", "instance.Release 2", objectFree,
                                        "instance.Release 1", "instance.Release 0"}));
    // The trace is a local that dies with the test body, while TearDown still uses the allocator
    // and the instance, so both must let go of it here.
    host.allocator.SetTrace(nullptr);
    instance->SetTrace(nullptr);
}

TEST_F(ModuleTest, QueryInterfaceIsAnsweredByTheInstance) {
    const VosGUID* iids[5] = {&IID_IVosAgent, &IID_IVosWriter, &IID_IVosReceptorPixels,
                              &IID_IVosReader, &IID_IVosRegister};
    for (const VosGUID* iid : iids) {
        void* out = nullptr;
        ASSERT_EQ(instance->GetInterface(*iid, &out), kVosResult_Ok);
        IVosUnknown* object = static_cast<IVosUnknown*>(out);
        // The query log grows across the loop, so the check below measures the increase and not an
        // absolute size.
        const size_t before = instance->QueryCalls().size();

        // Success: the instance hands out a new interface object.
        void* writer = nullptr;
        EXPECT_EQ(object->QueryInterface(&IID_IVosWriter, &writer), kVosResult_Ok);
        ASSERT_EQ(instance->QueryCalls().size(), before + 1);
        EXPECT_TRUE(SameID(instance->QueryCalls().back().iid, IID_IVosWriter));
        // The caller's own output address must reach the instance, not the address of a temporary
        // that is copied back afterwards.
        EXPECT_EQ(instance->QueryCalls().back().out, &writer);
        ASSERT_NE(writer, nullptr);
        static_cast<IVosUnknown*>(writer)->Release();

        // The instance's code comes back unchanged, whatever it is.
        instance->FailQueryInterface(kVosErr_Cancelled);
        void* none = nullptr;
        EXPECT_EQ(object->QueryInterface(&kForeignID, &none), kVosErr_Cancelled);
        EXPECT_TRUE(SameID(instance->QueryCalls().back().iid, kForeignID));
        EXPECT_EQ(instance->QueryCalls().back().out, &none);
        // Without this the injected failure would still be active when the next interface makes
        // its successful query.
        instance->ClearFaults();
        object->Release();
    }
}

// --- Instance set-up and teardown -------------------------------------------------------

TEST_F(ModuleTest, InstanceCreateAssignsEveryField) {
    // The record was filled with 0xCD before the create function ran.
    const CVosDaxTargaCodec* codec = static_cast<const CVosDaxTargaCodec*>(instance->Record());
    // Because of that fill, a field the create function skipped would read as a 0xCD pattern and
    // not as null or 0.
    EXPECT_EQ(codec->exportSource, nullptr);
    EXPECT_EQ(codec->importSource, nullptr);
    EXPECT_EQ(codec->currentStream, nullptr);
    EXPECT_EQ(codec->ownsStream, 0);
    EXPECT_EQ(codec->targa.allocator, &host.allocator);
    EXPECT_EQ(codec->targa.colorMap, nullptr);
    EXPECT_EQ(codec->targa.colorMapEntries, 0);
    EXPECT_EQ(codec->compression, 0);
    // A fresh instance exports 24 bits, with the depth still marked as automatic.
    EXPECT_EQ(codec->bitsPerPixel, 24);
    EXPECT_EQ(codec->depthAutomatic, 1);
    EXPECT_TRUE(instance->HeaderIntact());
}

struct DestroyCase {
    const char* name;
    uint8_t ownsStream;
    uint32_t refsAfter;  // of the stream, which starts with one
};
const DestroyCase kDestroyCases[] = {
    {"owned_import_stream_is_released", 1, 0},
    {"borrowed_export_stream_is_kept", 0, 1},
};

class InstanceDestroyTest : public ModuleTest, public testing::WithParamInterface<DestroyCase> {};

TEST_P(InstanceDestroyTest, InstanceDestroyReleasesOnlyAnOwnedStream) {
    refhost::MemoryStream stream;
    stream.RecordCalls(true);
    // Brings the stream to one reference. With ownsStream at 1, teardown must drop it to 0; with
    // ownsStream at 0 it must stay at 1 and is released by the last line of this test.
    stream.AddRef();
    CVosDaxTargaCodec* codec = static_cast<CVosDaxTargaCodec*>(instance->Record());
    codec->currentStream = &stream;
    codec->ownsStream = GetParam().ownsStream;
    // Both start at values that teardown must not leave, so the test also fails if the callback
    // below never runs.
    IVosStream* streamAfter = &stream;
    int ownsAfter = -1;
    // The record's memory is gone once Destroy returns. The callback reads the fields in the last
    // moment they exist, after the destroy function has run and before the free.
    instance->OnBeforeFree([&](void* record) {
        const CVosDaxTargaCodec* c = static_cast<const CVosDaxTargaCodec*>(record);
        streamAfter = c->currentStream;
        ownsAfter = c->ownsStream;
    });
    instance->Destroy();
    EXPECT_EQ(instance->DestroyResult(), kVosResult_Ok);
    EXPECT_EQ(streamAfter, nullptr);
    EXPECT_EQ(ownsAfter, 0);
    EXPECT_EQ(stream.RefCount(), GetParam().refsAfter);
    EXPECT_EQ(stream.OverReleases(), 0);
    EXPECT_EQ(stream.Log().size(), 0u);  // no Close or other call reaches it
    if (stream.RefCount() != 0) stream.Release();
}

INSTANTIATE_TEST_SUITE_P(Streams,
                         InstanceDestroyTest,
                         testing::ValuesIn(kDestroyCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
