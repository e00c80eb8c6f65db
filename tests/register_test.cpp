// The codec's registry entries: the three entries and their values as the host's registry
// cache receives them, and where registration stops when a host call fails.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/vos_interfaces.h"
#include "refhost/allocator.h"
#include "refhost/callback.h"
#include "refhost/dict.h"
#include "refhost/in_process.h"
#include "refhost/instance.h"
#include "refhost/plugin.h"
#include "refhost/registry.h"
#include "refhost/services.h"

namespace {

using refhost::Dict;
using refhost::RegistryCache;

// Runs the codec's Register call against a recording cache and checks what reaches it. The fixture
// creates a codec instance in process and fetches its registration interface; the tests pass in a
// cache and a module dictionary, then read the recorded entries back. The failure cases break one
// host call at a time and expect Register to stop there, return the host's code unchanged and
// leave the earlier entries in place.
constexpr VosResult kHostCode = static_cast<VosResult>(0x80041234u);

class RegisterTest : public ::testing::Test {
protected:
    void SetUp() override {
        services.RecordCalls(true);
        callback.RecordCalls(true);
        plugin = InProcessPlugin();
        instance = refhost::Instance::Create(*plugin, callback, allocator);
        ASSERT_NE(instance, nullptr);
        VosResult r = 0;
        registrar = instance->Get<IVosRegister>(IID_IVosRegister, &r);
        ASSERT_EQ(r, kVosResult_Ok);
    }
    void TearDown() override {
        registrar.Reset();
        instance.reset();
        EXPECT_EQ(allocator.LiveBlocks(), 0);
    }

    refhost::Allocator allocator;
    refhost::Services services;
    refhost::Callback callback{&services};
    std::unique_ptr<refhost::Plugin> plugin;
    std::unique_ptr<refhost::Instance> instance;
    HostRef<IVosRegister> registrar;
    RegistryCache cache;
    Dict moduleDict;
};

// Copies n raw bytes, so that an identifier can be compared with a stored dictionary value. p must
// point to at least n bytes.
std::vector<uint8_t> Bytes(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
}

TEST_F(RegisterTest, WritesThreeEntriesWithTheirValues) {
    ASSERT_EQ(registrar->Register(&cache, &moduleDict), kVosResult_Ok);

    const auto& entries = cache.Entries();
    ASSERT_EQ(entries.size(), 3u);
    // The order is part of the check: agent, writer, reader. The failure table below counts its
    // calls by it.
    const VosGUID* order[] = {&IID_IVosAgent, &IID_IVosWriter, &IID_IVosReader};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(SameID(entries[i].iid, *order[i])) << "entry " << i;
        EXPECT_TRUE(SameID(entries[i].clsid, CLSID_CVosDaxTargaCodec)) << "entry " << i;
        EXPECT_EQ(entries[i].moduleDict, &moduleDict) << "entry " << i;
        // The entry dictionaries stay with the cache: no reference added or given back.
        EXPECT_EQ(entries[i].dict->RefCount(), 0u);
        EXPECT_EQ(entries[i].dict->OverReleases(), 0);
    }

    const Dict& agent = *entries[0].dict;
    // Compares the order of the keys as well as their names, since Keys lists them as they were
    // put.
    EXPECT_EQ(agent.Keys(), (std::vector<std::string>{"Name", "FileExts", "FileTypes", "MimeType",
                                                      "MacScrapTypes", "Format"}));
    EXPECT_EQ(agent.GetString("Name"), "Targa");
    EXPECT_EQ(agent.GetString("FileExts"), "*.tga");
    EXPECT_EQ(agent.GetString("FileTypes"), "TPIC");
    EXPECT_EQ(agent.GetString("MimeType"), "image/tga");
    EXPECT_EQ(agent.GetString("MacScrapTypes"), "TPIC");
    EXPECT_EQ(agent.GetString("Format"), "kVosCfFormat_TGA");
    for (const auto& e : agent.Entries()) EXPECT_EQ(e.type, kVosDictType_CString) << e.key;

    const Dict& writer = *entries[1].dict;
    EXPECT_EQ(writer.Keys(), (std::vector<std::string>{"ProvidedReceptors", "HasUI"}));
    const refhost::DictEntry* provided = writer.Find("ProvidedReceptors");
    ASSERT_NE(provided, nullptr);
    EXPECT_EQ(provided->type, kVosDictType_Guid);
    // The value is compared as 16 raw bytes, which checks the stored size along with the content.
    EXPECT_EQ(provided->value, Bytes(&IID_IVosReceptorPixels, 16));
    const refhost::DictEntry* writerUI = writer.Find("HasUI");
    ASSERT_NE(writerUI, nullptr);
    EXPECT_EQ(writerUI->type, kVosDictType_Bool);
    // A bool is stored as one byte. The writer declares a user interface with 1, and the reader
    // below declares none with 0.
    EXPECT_EQ(writerUI->value, std::vector<uint8_t>{1});

    const Dict& reader = *entries[2].dict;
    EXPECT_EQ(reader.Keys(), (std::vector<std::string>{"UnderstoodReceptors", "HasUI"}));
    const refhost::DictEntry* understood = reader.Find("UnderstoodReceptors");
    ASSERT_NE(understood, nullptr);
    EXPECT_EQ(understood->type, kVosDictType_Guid);
    EXPECT_EQ(understood->value, Bytes(&IID_IVosReceptorPixels, 16));
    const refhost::DictEntry* readerUI = reader.Find("HasUI");
    ASSERT_NE(readerUI, nullptr);
    EXPECT_EQ(readerUI->type, kVosDictType_Bool);
    EXPECT_EQ(readerUI->value, std::vector<uint8_t>{0});

    EXPECT_EQ(moduleDict.PutCalls(), 0);  // only passed on
    EXPECT_EQ(cache.RefCount(), 0u);      // borrowed
}

TEST_F(RegisterTest, LeavesTheInstanceAlone) {
    const size_t headerBytes = sizeof(VosInstanceHeader);
    const uint8_t* record = static_cast<const uint8_t*>(instance->Record());
    // Takes a copy, because record points into the live instance and is read again after the call.
    // The header is left out here and checked on its own by HeaderIntact.
    const std::vector<uint8_t> before(record + headerBytes, record + instance->InstanceSize());
    ASSERT_EQ(registrar->Register(&cache, &moduleDict), kVosResult_Ok);
    const std::vector<uint8_t> after(record + headerBytes, record + instance->InstanceSize());
    EXPECT_EQ(before, after);
    EXPECT_TRUE(instance->HeaderIntact());
}

// One failing host call: either the nth AddRegistryEntry, or the Put of `key` in the entry
// for `entryIID`. `keys` lists what each entry holds afterwards.
struct RegisterFailureCase {
    const char* name;
    int failingAdd;           // 0: no AddRegistryEntry fails
    const VosGUID* entryIID;  // the entry whose Put fails
    const char* key;          // the key whose Put fails
    // Includes the failing call, so a failure in the second entry gives 2.
    int expectedAddCalls;
    // One inner list per entry that was created. An entry whose first Put fails exists with no
    // keys and appears as an empty inner list, whereas a failed AddRegistryEntry adds no list at
    // all.
    std::vector<std::vector<std::string>> keys;
};

// Stays above the table, which copies it while both are initialised in the order they are defined.
const std::vector<std::string> kAgentKeys = {"Name",     "FileExts",      "FileTypes",
                                             "MimeType", "MacScrapTypes", "Format"};

// In the mime_type case the fourth Put fails, so one entry remains with the three keys before it.
// Keys already written are not taken back, and no further entry is requested.
const RegisterFailureCase kRegisterFailures[] = {
    {"agent_entry", 1, nullptr, nullptr, 1, {}},
    {"name", 0, &IID_IVosAgent, "Name", 1, {{}}},
    {"mime_type", 0, &IID_IVosAgent, "MimeType", 1, {{"Name", "FileExts", "FileTypes"}}},
    {"format",
     0,
     &IID_IVosAgent,
     "Format",
     1,
     {{"Name", "FileExts", "FileTypes", "MimeType", "MacScrapTypes"}}},
    {"writer_entry", 2, nullptr, nullptr, 2, {kAgentKeys}},
    {"provided_receptors", 0, &IID_IVosWriter, "ProvidedReceptors", 2, {kAgentKeys, {}}},
    {"writer_has_ui", 0, &IID_IVosWriter, "HasUI", 2, {kAgentKeys, {"ProvidedReceptors"}}},
    {"reader_entry", 3, nullptr, nullptr, 3, {kAgentKeys, {"ProvidedReceptors", "HasUI"}}},
    {"understood_receptors",
     0,
     &IID_IVosReader,
     "UnderstoodReceptors",
     3,
     {kAgentKeys, {"ProvidedReceptors", "HasUI"}, {}}},
    {"reader_has_ui",
     0,
     &IID_IVosReader,
     "HasUI",
     3,
     {kAgentKeys, {"ProvidedReceptors", "HasUI"}, {"UnderstoodReceptors"}}},
};

class RegisterFailureTest : public RegisterTest,
                            public ::testing::WithParamInterface<RegisterFailureCase> {};

TEST_P(RegisterFailureTest, StopsAtTheFailingCallWithItsCode) {
    const RegisterFailureCase& c = GetParam();
    // The check keeps 0 from reaching the cache as a call number, since here it means that no add
    // fails.
    if (c.failingAdd != 0) cache.FailAddCall(c.failingAdd, kHostCode);
    if (c.key != nullptr) {
        // Copied into the hook, because the dictionary that has to fail does not exist yet; the
        // cache makes it during Register.
        const VosGUID failing = *c.entryIID;
        const std::string key = c.key;
        cache.OnEntryCreated([failing, key](Dict& dict, const VosGUID& iid) {
            // The interface has to match as well as the key. HasUI occurs in both the writer and
            // the reader entry, and without this test the reader case would already fail at the
            // writer.
            if (SameID(iid, failing)) dict.FailPut(key, kHostCode);
        });
    }

    // The same code is planted in every case, so getting it back shows that the codec passes host
    // errors through without replacing them.
    EXPECT_EQ(registrar->Register(&cache, &moduleDict), kHostCode);

    EXPECT_EQ(cache.AddCalls(), c.expectedAddCalls);
    const auto& entries = cache.Entries();
    // Asserted before the loop, because the loop indexes the expected lists by entry number.
    ASSERT_EQ(entries.size(), c.keys.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].dict->Keys(), c.keys[i]) << "entry " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Register,
                         RegisterFailureTest,
                         ::testing::ValuesIn(kRegisterFailures),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
