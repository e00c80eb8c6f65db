// The read-ahead buffer over a host stream: one reference for its life, small reads from
// one fill, large reads past it, and the unread bytes given back to the stream.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "refhost/stream.h"
#include "targa/stream_buffer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using refhost::StreamOp;

constexpr VosResult kHostFailure = static_cast<VosResult>(0x80047777u);

Bytes Counting(size_t count, uint8_t start = 0) {
    Bytes b(count);
    for (size_t i = 0; i < count; ++i) b[i] = static_cast<uint8_t>(start + i);
    return b;
}

class StreamBufferTest : public ::testing::Test {
protected:
    StreamBufferTest() { stream.RecordCalls(true); }
    refhost::MemoryStream stream{Counting(1000)};
};

TEST_F(StreamBufferTest, HoldsOneReferenceForItsLife) {
    {
        CStreamBuffer buffer(&stream);
        EXPECT_EQ(stream.RefCount(), 1u);
    }
    EXPECT_EQ(stream.RefCount(), 0u);
    EXPECT_EQ(stream.OverReleases(), 0);
}

TEST_F(StreamBufferTest, SmallReadsComeFromOneFill) {
    CStreamBuffer buffer(&stream);
    uint8_t bytes[10] = {};
    int32_t done = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(buffer.ReadBytes(bytes, 10, &done), kVosResult_Ok);
        EXPECT_EQ(done, 10);
        EXPECT_EQ(bytes[0], 10 * i);
    }
    EXPECT_EQ(stream.Calls(StreamOp::Read), 1);
}

TEST_F(StreamBufferTest, GiveBackPutsReadAheadBack) {
    CStreamBuffer buffer(&stream);
    uint8_t bytes[5] = {};
    int32_t done = 0;
    ASSERT_EQ(buffer.ReadBytes(bytes, 5, &done), kVosResult_Ok);
    EXPECT_EQ(stream.Position(), 512);
    EXPECT_EQ(buffer.GiveBack(), kVosResult_Ok);
    EXPECT_EQ(stream.Position(), 5);
}

TEST_F(StreamBufferTest, DestructionLeavesThePositionAlone) {
    {
        CStreamBuffer buffer(&stream);
        uint8_t bytes[5] = {};
        int32_t done = 0;
        ASSERT_EQ(buffer.ReadBytes(bytes, 5, &done), kVosResult_Ok);
    }
    EXPECT_EQ(stream.Position(), 512);
    EXPECT_EQ(stream.Calls(StreamOp::SetPosition), 0);
}

// A host that reports a position closer to the start than the bytes read ahead: the
// rewind fails instead of computing a position below INT32_MIN, and nothing is moved.
TEST_F(StreamBufferTest, GiveBackRefusesAPositionBeforeTheReadAhead) {
    stream.OverReport(StreamOp::GetPosition, 1, INT32_MIN);
    CStreamBuffer buffer(&stream);
    uint8_t bytes[5] = {};
    int32_t done = 0;
    ASSERT_EQ(buffer.ReadBytes(bytes, 5, &done), kVosResult_Ok);
    EXPECT_EQ(buffer.GiveBack(), kVosErr_BadParam);
    EXPECT_EQ(stream.Calls(StreamOp::SetPosition), 0);
}

// A stream that cannot tell or change its position is reported, not passed over.
TEST_F(StreamBufferTest, GiveBackReportsTheStreamsFailure) {
    for (const StreamOp op : {StreamOp::GetPosition, StreamOp::SetPosition}) {
        refhost::MemoryStream failing{Counting(1000)};
        failing.FailCall(op, 1, kHostFailure);
        CStreamBuffer buffer(&failing);
        uint8_t bytes[5] = {};
        int32_t done = 0;
        ASSERT_EQ(buffer.ReadBytes(bytes, 5, &done), kVosResult_Ok);
        EXPECT_EQ(buffer.GiveBack(), kHostFailure);
        EXPECT_EQ(failing.Calls(StreamOp::SetPosition), op == StreamOp::SetPosition ? 1 : 0);
    }
}

TEST_F(StreamBufferTest, LargeRequestBypassesBuffer) {
    CStreamBuffer buffer(&stream);
    Bytes bytes(600);
    int32_t done = 0;
    ASSERT_EQ(buffer.ReadBytes(bytes.data(), 600, &done), kVosResult_Ok);
    EXPECT_EQ(done, 600);
    EXPECT_EQ(bytes, Counting(600));
    ASSERT_EQ(stream.Calls(StreamOp::Read), 1);
    EXPECT_EQ(stream.Log().back().argument, 600);
}

TEST_F(StreamBufferTest, BufferedPartThenOneRefill) {
    CStreamBuffer buffer(&stream);
    Bytes bytes(510);
    int32_t done = 0;
    ASSERT_EQ(buffer.ReadBytes(bytes.data(), 510, &done), kVosResult_Ok);
    // 2 bytes left in the buffer; 8 more come from one refill.
    ASSERT_EQ(buffer.ReadBytes(bytes.data(), 10, &done), kVosResult_Ok);
    EXPECT_EQ(done, 10);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 10), Counting(10, 254));
    EXPECT_EQ(stream.Calls(StreamOp::Read), 2);
}

TEST_F(StreamBufferTest, ShortFillDeliversFewerBytes) {
    stream.ShortCount(StreamOp::Read, 1, 3);
    CStreamBuffer buffer(&stream);
    uint8_t bytes[10] = {};
    int32_t done = 0;
    EXPECT_EQ(buffer.ReadBytes(bytes, 10, &done), kVosResult_Ok);
    EXPECT_EQ(done, 3);
    EXPECT_EQ(stream.Calls(StreamOp::Read), 1);
}

// A stream that reports more bytes than it was asked for: the buffer delivers only bytes
// that came from the stream, the count it reports stays within the request.
TEST_F(StreamBufferTest, AStreamThatOverReportsMovesNoBoundBeyondTheRequest) {
    stream.OverReport(StreamOp::Read, 1, 100);
    CStreamBuffer buffer(&stream);
    Bytes bytes;
    for (int i = 0; i < 6; ++i) {
        uint8_t chunk[100] = {};
        int32_t done = 0;
        ASSERT_EQ(buffer.ReadBytes(chunk, 100, &done), kVosResult_Ok);
        ASSERT_EQ(done, 100);
        bytes.insert(bytes.end(), chunk, chunk + done);
    }
    EXPECT_EQ(bytes, Counting(600));
    EXPECT_LE(buffer.BufferedCount(), static_cast<uint32_t>(kStreamBufferBytes));
}

TEST_F(StreamBufferTest, ALargeReadThatOverReportsDeliversTheRequestOnly) {
    stream.OverReport(StreamOp::Read, 1, 50);
    CStreamBuffer buffer(&stream);
    Bytes bytes(600);
    int32_t done = 0;
    ASSERT_EQ(buffer.ReadBytes(bytes.data(), 600, &done), kVosResult_Ok);
    EXPECT_EQ(done, 600);
    EXPECT_EQ(bytes, Counting(600));
}

TEST_F(StreamBufferTest, NothingDeliveredReportsEndOrFailure) {
    refhost::MemoryStream empty;
    {
        CStreamBuffer buffer(&empty);
        uint8_t byte = 0;
        int32_t done = 7;
        EXPECT_EQ(buffer.ReadBytes(&byte, 1, &done), kVosErr_EndOfStream);
        EXPECT_EQ(done, 0);
    }
    stream.FailCall(StreamOp::Read, 0, kHostFailure);
    CStreamBuffer buffer(&stream);
    uint8_t byte = 0;
    int32_t done = 7;
    EXPECT_EQ(buffer.ReadBytes(&byte, 1, &done), kHostFailure);
    EXPECT_EQ(done, 0);
}

}  // namespace
