// The reference host's own behaviour that plug-in tests rely on: allocator accounting and
// faults, stream semantics, logs and faults, dictionary typing, the services' stream
// making, the callback's answers, the import receptor and the export source together.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/holders.h"
#include "refhost/allocator.h"
#include "refhost/callback.h"
#include "refhost/dict.h"
#include "refhost/export_source.h"
#include "refhost/host.h"
#include "refhost/receptor.h"
#include "refhost/registry.h"
#include "refhost/services.h"
#include "refhost/stream.h"

namespace {

using refhost::StreamOp;

// Takes ints so that numbers and character literals can be mixed without casts. Each value is
// narrowed to one byte, so 256 would become 0.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

// --- Allocator --------------------------------------------------------------------

TEST(RefhostAllocator, CountsBlocksAndRecordsBadFrees) {
    // A local allocator starts with its counters at zero, so the figures below come from this
    // test's calls alone: 10 + 6 = 16 live bytes in two blocks.
    refhost::Allocator a;
    void* p = a.Alloc(10);
    void* q = a.Alloc(6);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(p)[9], 0xCD);  // new blocks are not cleared
    EXPECT_EQ(a.LiveBlocks(), 2);
    EXPECT_EQ(a.LiveBytes(), 16u);
    EXPECT_EQ(a.BlockSize(q), 6u);
    EXPECT_EQ(a.Free(p), kVosResult_Ok);
    int notOurs = 0;
    // A pointer the allocator did not hand out is refused with a code instead of ending the
    // process, which lets a test provoke the mistake and then read the count.
    EXPECT_EQ(a.Free(&notOurs), kVosErr_BadParam);
    EXPECT_EQ(a.Free(p), kVosErr_BadParam);  // twice
    EXPECT_EQ(a.BadFrees(), 2);
    // The two refused frees left the live count alone: only q remains. FreeCalls still counts
    // them, so it is 3 (one good, one foreign, one repeated).
    EXPECT_EQ(a.LiveBlocks(), 1);
    EXPECT_EQ(a.AllocCalls(), 2);
    EXPECT_EQ(a.FreeCalls(), 3);
    a.Free(q);
}

TEST(RefhostAllocator, FaultHooksPickCalls) {
    refhost::Allocator a;
    // Three independent faults are planted together, with call numbers counted from 1. Call 2
    // fails by number, call 3 because it asks for 77 bytes, and calls 5 and 6 because they are at
    // or past 5. Calls 1 and 4 get a block.
    a.FailAllocCall(2);
    a.FailAllocsFrom(5);
    a.FailAllocWhen([](uint32_t bytes, int) { return bytes == 77; });
    std::vector<bool> got;
    const uint32_t sizes[] = {1, 1, 77, 1, 1, 1};
    for (uint32_t s : sizes) {
        void* p = a.Alloc(s);
        got.push_back(p != nullptr);
        // Freed without a null check on purpose: the four refused allocations pass null here, and
        // those frees are tallied in NullFrees.
        a.Free(p);
    }
    EXPECT_EQ(got, (std::vector<bool>{true, false, false, true, false, false}));
    EXPECT_EQ(a.FailedAllocs(), 4);
    EXPECT_EQ(a.NullFrees(), 4);
    // Without this the next allocation, the seventh, would still be refused by the fault that runs
    // from call 5 onwards.
    a.ClearFaults();
    void* p = a.Alloc(1);
    EXPECT_NE(p, nullptr);
    a.Free(p);
    EXPECT_EQ(a.LiveBlocks(), 0);
}

TEST(RefhostRefCounts, ReleaseToZeroKeepsObjectAndCountsOverRelease) {
    // The stream lives on the stack with a count that starts at 0, so Release must not delete it.
    // Reaching zero is only recorded, and a test can inspect the object afterwards.
    refhost::MemoryStream s;
    EXPECT_EQ(s.AddRef(), 1u);
    EXPECT_EQ(s.Release(), 0u);
    EXPECT_EQ(s.ReleasesToZero(), 1);
    // One release more than was added: the count stays at 0 instead of wrapping round, and the
    // surplus goes into OverReleases.
    EXPECT_EQ(s.Release(), 0u);
    EXPECT_EQ(s.OverReleases(), 1);
    EXPECT_EQ(s.Calls(StreamOp::Read), 0);  // still usable afterwards
}

// The one holder of host references, the plug-in's and the hosts'.
TEST(HostRef, ReleasesOnPutAndDestructionAndMovesWithoutCounting) {
    refhost::MemoryStream s;
    {
        HostRef<IVosStream> p;
        // Writing through Put takes over a reference without adding one. This AddRef plays the
        // part of a call that hands its caller a counted object through an out-parameter.
        s.AddRef();
        *p.Put() = &s;
        EXPECT_EQ(s.RefCount(), 1u);
        // Must come before the second Put. The count goes to 2 and Put's release brings it back to
        // 1; in the other order it would touch zero and spoil the ReleasesToZero check below.
        s.AddRef();
        *p.Put() = &s;  // Put releases what it held
        EXPECT_EQ(s.RefCount(), 1u);
        HostRef<IVosStream> moved(std::move(p));
        EXPECT_EQ(p.Get(), nullptr);
        EXPECT_EQ(moved.Get(), &s);
        // Hands the reference back to p, so `moved` is empty when the block ends and p alone gives
        // up the one reference.
        p = std::move(moved);
        EXPECT_EQ(s.RefCount(), 1u);
        // Checked inside the block, because p's destructor makes the first release to zero as the
        // block ends.
        EXPECT_EQ(s.ReleasesToZero(), 0);  // the moves neither added nor released
    }
    EXPECT_EQ(s.RefCount(), 0u);
    EXPECT_EQ(s.OverReleases(), 0);
}

// --- Streams ----------------------------------------------------------------------

TEST(RefhostMemoryStream, HostFileSemantics) {
    refhost::MemoryStream s(Bytes({1, 2, 3}));
    // Switched on before the first call, since the log indexes checked at the end count from Open.
    s.RecordCalls(true);
    ASSERT_EQ(s.Open(kVosStreamMode_Write, 2), kVosResult_Ok);
    EXPECT_EQ(s.Open(kVosStreamMode_Write, 2), kVosErr_BadParam);  // already open
    uint8_t buffer[8] = {};
    // Starts at -1 so that a count of 0 written by the stream can be told from a count never
    // written.
    int32_t done = -1;
    EXPECT_EQ(s.Read(buffer, 8, &done), kVosResult_Ok);  // short count, no failure
    EXPECT_EQ(done, 3);
    // Reading at the end of the data is a success with a count of 0, so a reader has to notice the
    // end by the count and not by the result code.
    EXPECT_EQ(s.Read(buffer, 8, &done), kVosResult_Ok);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(s.SetPosition(-1), kVosErr_BadParam);
    // A position past the end is accepted. The data has 3 bytes, so the one-byte write at 5 leaves
    // bytes 3 and 4 as the gap and makes the length 6.
    EXPECT_EQ(s.SetPosition(5), kVosResult_Ok);
    const uint8_t nine = 9;
    EXPECT_EQ(s.Write(&nine, 1, &done), kVosResult_Ok);
    EXPECT_EQ(s.Bytes(), Bytes({1, 2, 3, 0, 0, 9}));  // the gap is filled with zeros
    int32_t value = 0;
    EXPECT_EQ(s.GetPosition(&value), kVosResult_Ok);
    EXPECT_EQ(value, 6);
    EXPECT_EQ(s.GetEnd(&value), kVosResult_Ok);
    EXPECT_EQ(value, 6);
    EXPECT_EQ(s.Close(), kVosResult_Ok);
    EXPECT_EQ(s.Close(), kVosErr_BadParam);

    // Refused calls are logged as well: two Opens, two Reads, two SetPositions, Write,
    // GetPosition, GetEnd and two Closes make 11. Entry 2 is therefore the first Read and entry 6
    // the Write.
    ASSERT_EQ(s.Log().size(), 11u);
    EXPECT_EQ(s.Log()[2].op, StreamOp::Read);
    EXPECT_EQ(s.Log()[2].argument, 8);
    EXPECT_EQ(s.Log()[2].done, 3);
    EXPECT_EQ(s.Log()[6].op, StreamOp::Write);
    EXPECT_EQ(s.Log()[6].positionBefore, 5);
    EXPECT_EQ(s.Calls(StreamOp::Close), 2);
}

TEST(RefhostMemoryStream, WriteRefusedWhenOpenForReading) {
    refhost::MemoryStream s;
    ASSERT_EQ(s.Open(kVosStreamMode_Read, 2), kVosResult_Ok);
    int32_t done = -1;
    EXPECT_EQ(s.Write("x", 1, &done), kVosErr_BadParam);
    // The count is set to 0 on refusal too, replacing the -1, so a caller that looks only at the
    // count does not take the byte as written.
    EXPECT_EQ(done, 0);
    EXPECT_TRUE(s.Bytes().empty());
}

TEST(RefhostMemoryStream, RequireOpenRefusesCallsBeforeOpen) {
    refhost::MemoryStream s(Bytes({1}));
    // Strictness has to be asked for: by default a memory stream serves reads and writes that come
    // before Open, which the fault hook test below relies on.
    s.RequireOpen(true);
    uint8_t b = 0;
    int32_t done = -1;
    EXPECT_EQ(s.Read(&b, 1, &done), kVosErr_BadParam);
    EXPECT_EQ(s.Flush(), kVosErr_BadParam);
    ASSERT_EQ(s.Open(kVosStreamMode_Read, 2), kVosResult_Ok);
    EXPECT_EQ(s.Read(&b, 1, &done), kVosResult_Ok);
    EXPECT_EQ(b, 1);
}

TEST(RefhostMemoryStream, FaultHooks) {
    refhost::MemoryStream s(Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    // Each operation has its own call counter, starting at 1, so the third Read is hit whatever
    // other calls come between. The number 0 is used where the fault is not tied to one particular
    // call.
    s.FailCall(StreamOp::Read, 2, kVosErr_InUse);
    s.ShortCount(StreamOp::Read, 3, 1);
    s.ShortCount(StreamOp::Write, 0, 2);
    s.FailCall(StreamOp::GetEnd, 0, kVosErr_Cancelled);
    uint8_t buffer[4] = {};
    int32_t done = -1;
    EXPECT_EQ(s.Read(buffer, 2, &done), kVosResult_Ok);
    EXPECT_EQ(done, 2);
    EXPECT_EQ(s.Read(buffer, 2, &done), kVosErr_InUse);
    EXPECT_EQ(done, 0);
    // The first read took bytes 1 and 2, and the refused second one left the position at 2. This
    // one asks for three bytes, is cut to one and gets the value 3.
    EXPECT_EQ(s.Read(buffer, 3, &done), kVosResult_Ok);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(buffer[0], 3);  // the failed read moved nothing
    int32_t length = 0;
    EXPECT_EQ(s.GetEnd(&length), kVosErr_Cancelled);
    ASSERT_EQ(s.SetPosition(0), kVosResult_Ok);
    // Success with a short count: of the four bytes only 'a' and 'b' are stored, so the third byte
    // keeps its old value 3. Callers must compare the count as well as the result.
    EXPECT_EQ(s.Write("abcd", 4, &done), kVosResult_Ok);
    EXPECT_EQ(done, 2);
    EXPECT_EQ(s.Bytes()[1], 'b');
    EXPECT_EQ(s.Bytes()[2], 3);

    // Needed before GetEnd is used again, as its planted failure would otherwise still be in
    // force.
    s.ClearFaults();
    s.LimitReadableBytes(5);
    ASSERT_EQ(s.SetPosition(3), kVosResult_Ok);
    // With 5 readable bytes and the position at 3, only bytes 3 and 4 are left, so a request for 4
    // returns 2. This imitates data that ends earlier than the length promises.
    EXPECT_EQ(s.Read(buffer, 4, &done), kVosResult_Ok);
    EXPECT_EQ(done, 2);
    EXPECT_EQ(s.GetEnd(&length), kVosResult_Ok);
    EXPECT_EQ(length, 8);  // the stream still tells its full length
}

TEST(RefhostFileStream, WritesAndReadsARealFile) {
    const std::string path = testing::TempDir() + "refhost_file_stream.bin";
    // Removes what an earlier run may have left, so that the Open below really has to create the
    // file and its old bytes cannot show through.
    std::remove(path.c_str());
    {
        refhost::FileStream s(path);
        uint8_t b = 0;
        int32_t done = -1;
        EXPECT_EQ(s.Read(&b, 1, &done), kVosErr_BadParam);          // nothing works before Open
        ASSERT_EQ(s.Open(kVosStreamMode_Write, 2), kVosResult_Ok);  // creates the file
        // Starts past the beginning of an empty file, so the two skipped bytes must read back as
        // zeros and the length becomes 2 + 2 = 4.
        ASSERT_EQ(s.SetPosition(2), kVosResult_Ok);
        EXPECT_EQ(s.Write("xy", 2, &done), kVosResult_Ok);
        EXPECT_EQ(s.Flush(), kVosResult_Ok);
        EXPECT_EQ(s.Close(), kVosResult_Ok);
    }
    // A second stream over the same path, made after the first was closed and destroyed, so it
    // sees what reached the file and not what the writer held in memory.
    refhost::FileStream r(path);
    ASSERT_EQ(r.Open(kVosStreamMode_Read, 2), kVosResult_Ok);
    int32_t length = 0;
    EXPECT_EQ(r.GetEnd(&length), kVosResult_Ok);
    EXPECT_EQ(length, 4);
    uint8_t buffer[8] = {};
    int32_t done = -1;
    EXPECT_EQ(r.Read(buffer, 8, &done), kVosResult_Ok);
    EXPECT_EQ(done, 4);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), Bytes({0, 0, 'x', 'y'}));
    EXPECT_EQ(r.Close(), kVosResult_Ok);
    // The reader is closed first, as some platforms refuse to remove an open file. With the file
    // gone, the same path then serves as the missing one.
    std::remove(path.c_str());
    refhost::FileStream missing(path);
    EXPECT_EQ(missing.Open(kVosStreamMode_Read, 2), kVosErr_NotFound);
}

// The file stream gathers writes in a window of the file; whatever the order of the
// writes, the file must hold what a memory stream given the same calls holds.
struct WritePattern {
    // Becomes part of both the test name and the file name, so it must be unique among the
    // patterns and hold only letters, digits and underscores.
    const char* name;
    std::vector<std::pair<int32_t, int32_t>> writes;  // position, byte count
};

class RefhostFileStreamWrites : public testing::TestWithParam<WritePattern> {
protected:
    // The pattern's writes into `file` (open for writing) and into `expected`, then
    // Close; the lengths both tell must agree before the close.
    void WriteBoth(refhost::FileStream& file, refhost::MemoryStream& expected) {
        // The memory stream is opened here, but the file must already be open. A failing ASSERT
        // leaves only this function, so the calling test still goes on to compare the files.
        ASSERT_EQ(expected.Open(kVosStreamMode_Write, 0), kVosResult_Ok);
        // Runs on across all writes and wraps after 255, so that overlapping or misplaced writes
        // show up as different bytes. A row of 100000 bytes moves it on by 160 (100000 mod 256),
        // so neighbouring rows do not start alike.
        uint8_t next = 1;
        for (const auto& [at, count] : GetParam().writes) {
            std::vector<uint8_t> bytes(static_cast<size_t>(count));
            for (uint8_t& b : bytes) b = next++;
            int32_t done = -1;
            ASSERT_EQ(file.SetPosition(at), kVosResult_Ok);
            ASSERT_EQ(file.Write(bytes.data(), count, &done), kVosResult_Ok);
            EXPECT_EQ(done, count);
            expected.SetPosition(at);
            expected.Write(bytes.data(), count, &done);
        }
        int32_t fileEnd = 0;
        int32_t memoryEnd = 0;
        // Asked before Close on purpose: the end must include bytes still waiting in the window,
        // and also a file end that lies beyond the window when the last write went backwards.
        EXPECT_EQ(file.GetEnd(&fileEnd), kVosResult_Ok);
        expected.GetEnd(&memoryEnd);
        EXPECT_EQ(fileEnd, memoryEnd);  // held bytes count before they reach the file
        uint8_t b = 0;
        int32_t done = -1;
        EXPECT_EQ(file.Read(&b, 1, &done), kVosErr_BadParam);  // made for writing only
        EXPECT_EQ(file.Close(), kVosResult_Ok);
    }
    // One file per test and pattern: ctest runs the two tests of a pattern at once.
    std::string Path() const {
        // For a parameterised test the name reads "Test/pattern". The part from the slash on is
        // cut because it would act as a directory separator in the path; the pattern's name is
        // added again below.
        std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
        test = test.substr(0, test.find('/'));
        return testing::TempDir() + "refhost_writes_" + test + "_" + GetParam().name + ".bin";
    }
    // The file's bytes; the file is removed.
    std::vector<uint8_t> TakeFile(size_t atMost) {
        std::FILE* f = std::fopen(Path().c_str(), "rb");
        // Asks for one byte more than expected so that a file that is too long is noticed: with 6
        // expected, an 8-byte file gives 7 bytes and the comparison fails. A file that cannot be
        // opened gives an empty vector.
        std::vector<uint8_t> bytes(atMost + 1);
        // The argument is evaluated before resize runs, so fread still sees the full buffer and
        // the vector is then cut to what was read.
        bytes.resize(f ? std::fread(bytes.data(), 1, bytes.size(), f) : 0);
        if (f) std::fclose(f);
        std::remove(Path().c_str());
        return bytes;
    }
};

TEST_P(RefhostFileStreamWrites, FileHoldsWhatAMemoryStreamHolds) {
    refhost::MemoryStream expected;
    {
        // The inner block destroys the stream before the file is read back and removed.
        refhost::FileStream file(Path());
        ASSERT_EQ(file.Open(kVosStreamMode_Write, 0), kVosResult_Ok);
        WriteBoth(file, expected);
    }
    EXPECT_EQ(TakeFile(expected.Bytes().size()), expected.Bytes());
}

// Over a file the caller opened: the same bytes, and Close leaves the file open.
TEST_P(RefhostFileStreamWrites, AdoptedFileHoldsTheSameAndStaysOpen) {
    refhost::MemoryStream expected;
    // Opened by the test and closed by it below: the adopting stream only borrows the handle, in
    // contrast to one made from a path.
    std::FILE* own = std::fopen(Path().c_str(), "wb");
    ASSERT_NE(own, nullptr);
    {
        std::unique_ptr<refhost::FileStream> file = refhost::FileStream::Adopt(own);
        ASSERT_EQ(file->Open(kVosStreamMode_Write, 0), kVosResult_Ok);
        WriteBoth(*file, expected);
    }
    // The last write may have ended anywhere, for example in the first row when rows go backwards,
    // so the mark needs an explicit seek to the end. That fputc succeeds shows the handle is still
    // open.
    std::fseek(own, 0, SEEK_END);
    EXPECT_EQ(std::fputc('!', own), '!');
    // Must come before TakeFile, because the mark may still sit in the C library's buffer until
    // the handle is closed.
    std::fclose(own);
    std::vector<uint8_t> withMark = expected.Bytes();
    withMark.push_back('!');
    EXPECT_EQ(TakeFile(withMark.size()), withMark);
}

constexpr int32_t kRow = 100000;  // rows of 100 kB: a few fill the window

// In overwrites_and_gaps, {0, 12} overwrites bytes 10 and 11 of the first write, {12, 28} fills 12
// to 39 right up to the piece at 40, and {100, 7} goes back into the gap left by the jump to
// 300000, for a length of 300001. In larger_than_the_window, {3, 4} overwrites bytes 5 and 6 after
// the big write, and the last piece continues at 15 + 700000 = 700015.
INSTANTIATE_TEST_SUITE_P(
    Orders,
    RefhostFileStreamWrites,
    testing::Values(
        WritePattern{
            "header_then_rows_forward",
            {{0, 18}, {18, kRow}, {18 + kRow, kRow}, {18 + 2 * kRow, kRow}, {18 + 3 * kRow, kRow}}},
        // A bottom-up image: the header, the last row first, the footer after the rows.
        WritePattern{"rows_backward",
                     {{0, 18},
                      {18 + 4 * kRow, 26},
                      {18 + 3 * kRow, kRow},
                      {18 + 2 * kRow, kRow},
                      {18 + kRow, kRow},
                      {18, kRow}}},
        WritePattern{"overwrites_and_gaps",
                     {{10, 5}, {0, 12}, {40, 3}, {4, 2}, {12, 28}, {300000, 1}, {100, 7}}},
        WritePattern{"larger_than_the_window", {{5, 10}, {15, 700000}, {3, 4}, {700015, 9}}}),
    [](const testing::TestParamInfo<WritePattern>& c) { return c.param.name; });

// --- Dictionaries and the registry ---------------------------------------------------

TEST(RefhostDict, TypesAndSizesAreChecked) {
    refhost::Dict d;
    const int32_t seven = 7;
    const uint8_t yes = 1;
    // The size has to fit the type exactly: 4 for a Long, 1 for a Bool, 16 for a Guid. A refused
    // Put stores nothing, which the Has check on "bad" confirms.
    EXPECT_EQ(d.Put(kVosDictType_Long, &seven, 4, "n"), kVosResult_Ok);
    EXPECT_EQ(d.Put(kVosDictType_Long, &seven, 2, "bad"), kVosErr_BadParam);
    // Strings are put with size 0 and measured by their terminator; even 6, the true size of
    // "Targa" with its terminator, is refused. Get is different: there the size is the room in the
    // caller's buffer.
    EXPECT_EQ(d.Put(kVosDictType_CString, "Targa", 0, "s"), kVosResult_Ok);
    EXPECT_EQ(d.Put(kVosDictType_CString, "Targa", 6, "bad"), kVosErr_BadParam);
    EXPECT_EQ(d.Put(kVosDictType_Bool, &yes, 1, "b"), kVosResult_Ok);
    EXPECT_EQ(d.Put(kVosDictType_Guid, &IID_IVosReader, 16, "g"), kVosResult_Ok);
    // Keys come back in the order they were put, not sorted, so tests can check the order in which
    // a plug-in writes its entries.
    EXPECT_EQ(d.Keys(), (std::vector<std::string>{"n", "s", "b", "g"}));
    EXPECT_EQ(d.GetLong("n"), 7);
    EXPECT_EQ(d.GetString("s"), "Targa");
    EXPECT_TRUE(d.GetBool("b"));
    EXPECT_TRUE(SameID(d.GetGuid("g"), IID_IVosReader));
    EXPECT_FALSE(d.Has("bad"));

    int32_t value = 0;
    EXPECT_EQ(d.Get(kVosDictType_Long, &value, 4, "n"), kVosResult_Ok);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(d.Get(kVosDictType_Long, &value, 4, "missing"), kVosErr_NotFound);
    // The size 1 is right for a Bool, so it is the stored type that causes the refusal. The next
    // check keeps the type and varies the size.
    EXPECT_EQ(d.Get(kVosDictType_Bool, &value, 1, "n"), kVosErr_BadParam);  // type mismatch
    EXPECT_EQ(d.Get(kVosDictType_Long, &value, 2, "n"), kVosErr_BadParam);  // size mismatch
    char text[6] = {};
    EXPECT_EQ(d.Get(kVosDictType_CString, text, 5, "s"), kVosErr_BadParam);  // no room for 0
    EXPECT_EQ(d.Get(kVosDictType_CString, text, 6, "s"), kVosResult_Ok);
    EXPECT_STREQ(text, "Targa");
}

TEST(RefhostDict, FaultHooks) {
    refhost::Dict d;
    // Set from the test's side, which the Put counter does not see: "k" below is Put call 1 and
    // the first "m" is call 2.
    d.SetLong("n", 3);
    d.FailGet("n", kVosErr_InUse);
    d.FailPut("k", kVosErr_Cancelled);
    d.FailPutCall(2, kVosErr_OutOfMem);
    int32_t value = 0;
    EXPECT_EQ(d.Get(kVosDictType_Long, &value, 4, "n"), kVosErr_InUse);
    // Refused by its key, but still counted as a call, which is why the fault for call 2 then hits
    // the first "m". The repeated "m" is call 3 and goes through.
    EXPECT_EQ(d.Put(kVosDictType_Long, &value, 4, "k"), kVosErr_Cancelled);
    EXPECT_EQ(d.Put(kVosDictType_Long, &value, 4, "m"), kVosErr_OutOfMem);
    EXPECT_EQ(d.Put(kVosDictType_Long, &value, 4, "m"), kVosResult_Ok);
    EXPECT_EQ(d.Keys(), (std::vector<std::string>{"n", "m"}));
}

TEST(RefhostRegistry, RecordsEntriesAndFailsChosenCall) {
    refhost::RegistryCache cache;
    refhost::Dict module;
    cache.FailAddCall(2, kVosErr_InUse);
    IVosDict* entry = nullptr;
    EXPECT_EQ(cache.AddRegistryEntry(&module, &CLSID_CVosDaxTargaCodec, &IID_IVosAgent, &entry),
              kVosResult_Ok);
    ASSERT_NE(entry, nullptr);
    // `entry` still holds the first call's pointer here, so the null check that follows proves
    // that a failed call clears the out-parameter. The failed call adds no entry to the list
    // either.
    EXPECT_EQ(cache.AddRegistryEntry(&module, &CLSID_CVosDaxTargaCodec, &IID_IVosWriter, &entry),
              kVosErr_InUse);
    EXPECT_EQ(entry, nullptr);
    ASSERT_EQ(cache.Entries().size(), 1u);
    EXPECT_EQ(cache.Entries()[0].moduleDict, &module);
    EXPECT_TRUE(SameID(cache.Entries()[0].iid, IID_IVosAgent));
    EXPECT_EQ(cache.Entries()[0].dict->RefCount(), 0u);  // no reference for the caller
}

// --- Services and the callback ------------------------------------------------------

TEST(RefhostServices, StreamsFromSourcesAndSpecs) {
    refhost::Services services;
    // With recording on, the services keep released streams and the list of opens, and the counts
    // at the end of the test depend on both.
    services.RecordCalls(true);
    int created = 0;
    // The hook runs before the new stream reaches the caller, so a fault planted here already
    // works on its first call. It captures `created` by reference, so that must outlive the calls
    // that make streams.
    services.OnStreamCreated([&](refhost::RecordingStream& s) {
        ++created;
        s.FailCall(StreamOp::Flush, 0, kVosErr_InUse);
    });
    refhost::ImportSource source = refhost::ImportSource::FromBytes(Bytes({5, 6}));
    const StreamAccess access = {refhost::kRefhostTargaFormat, 0, {0, 1, -1, 2}};
    IVosStream* stream = nullptr;
    ASSERT_EQ(services.StreamServices()->OpenSourceStream(&source, &access, &stream),
              kVosResult_Ok);
    ASSERT_EQ(stream, services.LastStream());
    EXPECT_EQ(services.LastStream()->RefCount(), 1u);
    EXPECT_EQ(stream->Flush(), kVosErr_InUse);
    ASSERT_EQ(services.SourceOpens().size(), 1u);
    EXPECT_EQ(services.SourceOpens()[0].access.values[2], -1);
    stream->Release();

    refhost::MemoryStream registered;
    int token = 0;
    // Only the token's address matters, as the key under which the stream is found; the value
    // behind it plays no part.
    services.RegisterStream(&token, &registered);
    StreamSpec memorySpec = {1, &token};
    EXPECT_EQ(services.StreamServices()->StreamFromSpec(&memorySpec, &stream), kVosResult_Ok);
    EXPECT_EQ(stream, &registered);
    // A registered stream is handed out with a reference of its own for the caller, just like a
    // new one, so the caller's Release is always balanced.
    EXPECT_EQ(registered.RefCount(), 1u);
    stream->Release();
    int unknown = 0;
    StreamSpec unknownSpec = {1, &unknown};
    // Same kind but another address, so nothing is found, and the pointer left over from the
    // previous call is reset to null.
    EXPECT_EQ(services.StreamServices()->StreamFromSpec(&unknownSpec, &stream), kVosErr_NotFound);
    EXPECT_EQ(stream, nullptr);

    // The file need not exist, because making the stream does not touch it; only Open would.
    refhost::FileRef file{"/tmp/some/file.tga"};
    StreamSpec fileSpec = {kStreamSpecKind_File, &file};
    EXPECT_EQ(services.StreamServices()->StreamFromSpec(&fileSpec, &stream), kVosResult_Ok);
    ASSERT_NE(dynamic_cast<refhost::FileStream*>(services.LastStream()), nullptr);
    stream->Release();
    EXPECT_EQ(created, 2);  // registered streams are the test's, not made here
    EXPECT_EQ(services.Streams().size(), 2u);
}

// Plain services (the default) keep what the plug-in still holds and nothing else: a host
// making a stream and a dictionary per file for a long batch stays in constant memory.
TEST(RefhostServices, PlainServicesLetGoOfWhatIsReleased) {
    refhost::Services services;
    refhost::ImportSource source = refhost::ImportSource::FromBytes(Bytes({5, 6}));
    const StreamAccess access = {refhost::kRefhostTargaFormat, 0, {0, 1, -1, 2}};
    IVosStream* held = nullptr;
    ASSERT_EQ(services.StreamServices()->OpenSourceStream(&source, &access, &held), kVosResult_Ok);
    IVosStream* leftOpen = nullptr;
    ASSERT_EQ(services.StreamServices()->OpenSourceStream(&source, &access, &leftOpen),
              kVosResult_Ok);
    ASSERT_EQ(leftOpen->Open(kVosStreamMode_Read, 0), kVosResult_Ok);
    // Released but never closed: an open stream is kept even without references, so that a missing
    // Close can still be found.
    leftOpen->Release();
    for (int i = 0; i < 100; ++i) {
        IVosStream* stream = nullptr;
        ASSERT_EQ(services.StreamServices()->OpenSourceStream(&source, &access, &stream),
                  kVosResult_Ok);
        ASSERT_EQ(stream->Open(kVosStreamMode_Read, 0), kVosResult_Ok);
        // Closing before the release is what allows the services to drop the stream; otherwise all
        // hundred would pile up like `leftOpen`.
        ASSERT_EQ(stream->Close(), kVosResult_Ok);
        stream->Release();
        IVosDict* dict = nullptr;
        ASSERT_EQ(services.DictServices()->NewDict(&dict), kVosResult_Ok);
        dict->Release();
    }
    // The one still referenced, the one left open and the last one made; of the
    // dictionaries, the last one.
    EXPECT_EQ(services.Streams().size(), 3u);
    EXPECT_EQ(services.Streams()[0].get(), held);
    EXPECT_TRUE(services.Streams()[1]->IsOpen());
    EXPECT_EQ(services.Dicts().size(), 1u);
    services.RecordCalls(true);  // to read the list: nothing was kept while it was off
    EXPECT_TRUE(services.SourceOpens().empty());
    // The call counter runs even with recording off, since a plain number costs no memory per
    // file.
    EXPECT_EQ(services.NewDictCalls(), 100);
    held->Release();
}

TEST(RefhostServices, PathsFormatsAndFaults) {
    refhost::Services services;
    services.RecordCalls(true);
    refhost::FileRef file{"/tmp/a.tga"};
    char buffer[260];
    EXPECT_EQ(services.StreamServices()->SpecToPath(&file, 260, buffer), kVosResult_Ok);
    EXPECT_STREQ(buffer, "/tmp/a.tga");
    // The path has 10 characters and needs 11 bytes with its terminator, so a size of 10 is
    // refused and 11 is just enough.
    EXPECT_EQ(services.StreamServices()->SpecToPath(&file, 10, buffer), kVosErr_BadParam);
    EXPECT_EQ(services.StreamServices()->SpecToPath(&file, 11, buffer), kVosResult_Ok);
    uint16_t format = 0;
    EXPECT_EQ(services.FormatServices()->FormatFromName("kVosCfFormat_TGA", &format),
              kVosResult_Ok);
    EXPECT_EQ(format, refhost::kRefhostTargaFormat);
    EXPECT_EQ(services.FormatServices()->FormatFromName("kVosCfFormat_PNG", &format),
              kVosErr_NotFound);

    // Call numbers count from the creation of the services, not from the moment a fault is
    // planted. SpecToPath has been called three times and FormatFromName twice, so their next
    // calls are 4 and 3.
    services.FailNewDict(1, kVosErr_OutOfMem);
    services.FailOpenSourceStream(1, kVosErr_InUse);
    services.FailStreamFromSpec(0, kVosErr_Cancelled);
    services.FailSpecToPath(4, kVosErr_NotFound);
    services.FailFormatFromName(3, kVosErr_BadParam);
    IVosDict* dict = nullptr;
    EXPECT_EQ(services.DictServices()->NewDict(&dict), kVosErr_OutOfMem);
    EXPECT_EQ(dict, nullptr);
    EXPECT_EQ(services.DictServices()->NewDict(&dict), kVosResult_Ok);
    // The failed first call left no entry, so index 0 is the dictionary from the second call,
    // holding the caller's single reference.
    EXPECT_EQ(services.Dicts()[0]->RefCount(), 1u);
    dict->Release();
    refhost::ImportSource source;
    const StreamAccess access = {};
    IVosStream* stream = nullptr;
    EXPECT_EQ(services.StreamServices()->OpenSourceStream(&source, &access, &stream),
              kVosErr_InUse);
    StreamSpec spec = {kStreamSpecKind_File, &file};
    EXPECT_EQ(services.StreamServices()->StreamFromSpec(&spec, &stream), kVosErr_Cancelled);
    EXPECT_EQ(services.StreamServices()->SpecToPath(&file, 260, buffer), kVosErr_NotFound);
    EXPECT_EQ(services.FormatServices()->FormatFromName("kVosCfFormat_TGA", &format),
              kVosErr_BadParam);
    EXPECT_TRUE(services.Streams().empty());
}

TEST(RefhostCallback, CreateInstanceAnswersServicesOnly) {
    refhost::Services services;
    refhost::Callback callback(&services);
    callback.RecordCalls(true);
    void* out = nullptr;
    EXPECT_EQ(callback.CreateInstance(&CLSID_CVosDaxServices, &IID_IVosStreamServices, &out),
              kVosResult_Ok);
    EXPECT_EQ(out, services.StreamServices());
    // The callback adds the reference on the caller's behalf, and the Release below gives it back,
    // as a plug-in would have to.
    EXPECT_EQ(services.StreamServicesRefs(), 1u);
    services.StreamServices()->Release();
    // An unknown class and an unserved interface are told apart: the wrong class gives NotFound,
    // the right class with a foreign interface gives NoInterface.
    EXPECT_EQ(callback.CreateInstance(&CLSID_CVosDaxTargaCodec, &IID_IVosDictServices, &out),
              kVosErr_NotFound);
    EXPECT_EQ(callback.CreateInstance(&CLSID_CVosDaxServices, &IID_IVosReader, &out),
              kVosErr_NoInterface);
    EXPECT_EQ(out, nullptr);

    // Three calls have been made, so this hits the next one, whichever interface it asks for. The
    // fault below is tied to an interface and hits the call after that.
    callback.FailCreateCall(4, kVosErr_OutOfMem);
    callback.FailCreateFor(IID_IVosFormatServices, kVosErr_InUse);
    EXPECT_EQ(callback.CreateInstance(&CLSID_CVosDaxServices, &IID_IVosDictServices, &out),
              kVosErr_OutOfMem);
    EXPECT_EQ(callback.CreateInstance(&CLSID_CVosDaxServices, &IID_IVosFormatServices, &out),
              kVosErr_InUse);
    EXPECT_EQ(callback.CreateCalls().size(), 5u);
    // The refused request for the dictionary services must not leave a reference behind, as the
    // caller got no pointer to release.
    EXPECT_EQ(services.DictServicesRefs(), 0u);
}

TEST(RefhostCallback, ResourceBracket) {
    refhost::Services services;
    refhost::Callback callback(&services);
    callback.RecordCalls(true);
    int moduleToken = 0;
    // The handle is only passed through and compared, so the address of any local variable will do
    // and no real module has to be loaded.
    VosModule module = reinterpret_cast<VosModule>(&moduleToken);
    intptr_t cookie = 0;
    // Without a resource module set, the answer is the caller's own module; after
    // SetResourceModule it is the one set.
    EXPECT_EQ(callback.BeginResourceUse(module, &cookie), module);
    EXPECT_EQ(callback.EndResourceUse(module, cookie), kVosResult_Ok);
    int resourceToken = 0;
    callback.SetResourceModule(reinterpret_cast<VosModule>(&resourceToken));
    EXPECT_EQ(callback.BeginResourceUse(module, &cookie),
              reinterpret_cast<VosModule>(&resourceToken));
    // A cookie that does not belong to the bracket is refused, yet still counts as an end.
    // EndCount therefore matches BeginCount, and only MismatchedEnds shows the error.
    EXPECT_EQ(callback.EndResourceUse(module, cookie + 1), kVosErr_BadParam);
    EXPECT_EQ(callback.BeginCount(), 2);
    EXPECT_EQ(callback.EndCount(), 2);
    EXPECT_EQ(callback.MismatchedEnds(), 1);
}

// --- Receptor and export source ------------------------------------------------------

// Two host objects against each other: the export source drives the import receptor.
class RefhostDriveTest : public testing::Test {
protected:
    void SetUp() override {
        // 2 × 3 RGB image, row r filled with value 10 * (r + 1).
        std::vector<uint8_t> rgb;
        // Six bytes per row are 2 pixels of 3 bytes. The rows hold 10, 20 and 30, so a row
        // delivered under the wrong index can be recognised by its value.
        for (int r = 0; r < 3; ++r) rgb.insert(rgb.end(), 6, static_cast<uint8_t>(10 * (r + 1)));
        source.SetImage(refhost::ExportImage::Rgb(2, 3, rgb));
        source.RecordCalls(true);
        receptor.RecordCalls(true);
    }
    refhost::ExportSource source;
    refhost::Receptor receptor;
};

TEST_F(RefhostDriveTest, DeliversRowsInTheChosenOrder) {
    receptor.PreferOrder(kRowOrder_BottomUp);
    ASSERT_EQ(source.PushImage(&receptor, &IID_IVosReceptorPixels), kVosResult_Ok);
    // Bottom-up changes only the sequence of the calls: each row keeps its own index in the image,
    // so row 2 arrives first.
    EXPECT_EQ(receptor.Log(), (std::vector<std::string>{"ChooseFormat", "BeginImage", "PutRow 2",
                                                        "PutRow 1", "PutRow 0", "EndImage"}));
    ASSERT_EQ(receptor.Choices().size(), 1u);
    const refhost::Receptor::Choice& c = receptor.Choices()[0];
    EXPECT_EQ(c.unusedA, 1);
    EXPECT_EQ(c.unusedB, 0);
    EXPECT_EQ(c.height, 3);
    EXPECT_EQ(c.width, 2);
    EXPECT_EQ(c.ordersOffered, (std::vector<int32_t>{kRowOrder_TopDown, kRowOrder_BottomUp}));
    EXPECT_EQ(source.ChosenOrder(), kRowOrder_BottomUp);
    ASSERT_EQ(receptor.Formats().size(), 1u);
    EXPECT_EQ(receptor.Formats()[0].xResolution, 72);
    EXPECT_TRUE(receptor.Complete());
    EXPECT_TRUE(receptor.Problems().empty());
    // Rows are looked up by image index and not by arrival: row 0 came last and still holds 10.
    // Index 5 is the last byte of row 2.
    EXPECT_EQ(receptor.RowPixels(0)[0], 10);
    EXPECT_EQ(receptor.RowPixels(2)[5], 30);
}

TEST_F(RefhostDriveTest, ConvertsToTheKindTheReceptorPrefers) {
    source.OfferKinds({kPixelKind_RGB, kPixelKind_RGBA});
    receptor.PreferKind(kPixelKind_RGBA);
    ASSERT_EQ(source.PushImage(&receptor, &IID_IVosReceptorPixels), kVosResult_Ok);
    // Two pixels of 4 bytes make 8. Index 3 is the first pixel's alpha, which the RGB image lacks,
    // so the source fills in 255 for opaque.
    EXPECT_EQ(receptor.RowBytes(), 8);
    EXPECT_EQ(receptor.RowPixels(1)[3], 255);
}

TEST_F(RefhostDriveTest, FirstFailureStopsTheDrive) {
    // The number is the call, not the row: rows go top-down here, so the second call carries row
    // 1. The refused call is logged, and nothing follows it, not even EndImage.
    receptor.FailPutRow(2, kVosErr_InUse);
    EXPECT_EQ(source.PushImage(&receptor, &IID_IVosReceptorPixels), kVosErr_InUse);
    EXPECT_EQ(receptor.Log().back(), "PutRow 1");
    EXPECT_EQ(source.Steps().back().result, kVosErr_InUse);
    EXPECT_EQ(receptor.EndCalls(), 0);
    EXPECT_FALSE(receptor.Complete());
}

struct ReceptorFaultCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything; the
    // receptor to prepare is passed in.
    void (*plant)(refhost::Receptor&);
    // The number of calls the receptor logs, including the refused one.
    size_t callsSeen;
};
// The counts follow the call order ChooseFormat, BeginImage, three PutRows, EndImage: a refusal at
// the end is seen after 1 + 1 + 3 + 1 = 6 calls. A different image height in the fixture would
// change that 6.
const ReceptorFaultCase kReceptorFaults[] = {
    {"choose", [](refhost::Receptor& r) { r.FailChooseFormat(kVosErr_Cancelled); }, 1},
    {"begin", [](refhost::Receptor& r) { r.FailBeginImage(kVosErr_Cancelled); }, 2},
    {"end", [](refhost::Receptor& r) { r.FailEndImage(kVosErr_Cancelled); }, 6},
};
// Adds only the parameter interface, because the fixture already derives from testing::Test and
// TestWithParam would bring in that base a second time.
class RefhostReceptorFaultTest : public RefhostDriveTest,
                                 public testing::WithParamInterface<ReceptorFaultCase> {};
TEST_P(RefhostReceptorFaultTest, CodeComesBackUnchanged) {
    GetParam().plant(receptor);
    EXPECT_EQ(source.PushImage(&receptor, &IID_IVosReceptorPixels), kVosErr_Cancelled);
    EXPECT_EQ(receptor.Log().size(), GetParam().callsSeen);
}
INSTANTIATE_TEST_SUITE_P(Steps,
                         RefhostReceptorFaultTest,
                         testing::ValuesIn(kReceptorFaults),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(RefhostDriveTest, ReceptorRecordsAHostileCallingOrder) {
    // A script that skips ChooseFormat and BeginImage and sends a row at once.
    source.SetScript([](refhost::ExportSource&, IVosReceptorPixels* r, const VosGUID*) {
        const uint8_t row[6] = {};
        return r->PutRow(0, row, 6);
    });
    EXPECT_EQ(source.PushImage(&receptor, nullptr), kVosErr_BadParam);
    EXPECT_EQ(receptor.Problems(), (std::vector<std::string>{"PutRow 0 outside an image"}));
    // The null interface pointer passed to PushImage is recorded as the null ID, so the list can
    // be read without a null check.
    EXPECT_TRUE(SameID(source.PushIIDs()[0], kVosNullID));
}

TEST_F(RefhostDriveTest, ForcedKindIsWrittenEvenIfNotOffered) {
    // Unlike a preference, a forced value is written back without regard to what was offered. The
    // source records both values before it gives up with BadParam, so a test can see what it was
    // told.
    receptor.ForceKind(kPixelKind_Indexed);
    receptor.ForceOrder(7);
    EXPECT_EQ(source.PushImage(&receptor, &IID_IVosReceptorPixels), kVosErr_BadParam);
    EXPECT_EQ(source.ChosenKind(), kPixelKind_Indexed);
    EXPECT_EQ(source.ChosenOrder(), 7);
}

// --- The bundled host ----------------------------------------------------------------

TEST(RefhostHost, ProblemsNameWhatWasLeftBehind) {
    refhost::Host host;
    ASSERT_TRUE(host.Loaded()) << host.LoadError();
    host.RecordCalls(true);
    EXPECT_TRUE(host.Problems().empty());
    // Three things are left wrong on purpose, one for each line expected from Problems: an unfreed
    // block, an extra reference on a service, and a stream released too often.
    void* leaked = host.allocator.Alloc(4);
    host.services.DictServices()->AddRef();
    refhost::ImportSource source;
    const StreamAccess access = {};
    IVosStream* stream = nullptr;
    host.services.StreamServices()->OpenSourceStream(&source, &access, &stream);
    stream->Release();
    // The stream was handed out with one reference, so this release is one too many. The call
    // itself is valid because the object outlives its count reaching zero.
    stream->Release();
    // Taken as a copy before the tidying below, so the later Free and Release do not alter what is
    // compared.
    const std::vector<std::string> problems = host.Problems();
    EXPECT_EQ(problems,
              (std::vector<std::string>{"1 block(s) of 4 bytes not freed",
                                        "dictionary services holds 1 reference(s)",
                                        "stream 0 released 1 time(s) more than referenced"}));
    host.allocator.Free(leaked);
    host.services.DictServices()->Release();
}

TEST(RefhostHost, LoadFailureIsReported) {
    refhost::Host host("/nonexistent/libnothing.so");
    EXPECT_FALSE(host.Loaded());
    EXPECT_NE(host.LoadError().find("/nonexistent/libnothing.so"), std::string::npos);
    // Starts as Ok so that the failure code must have been written by NewInstance, which returns
    // null and reports through this out-parameter when no plug-in is loaded.
    VosResult r = kVosResult_Ok;
    EXPECT_EQ(host.NewInstance(&r), nullptr);
    EXPECT_EQ(r, kVosErr_NotFound);
}

}  // namespace
