// The frame's allocation with retry, in-process: a failed host allocation calls the
// process's new handler once and tries again, until a block comes or the handler gives up.
#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "frame/frame_internal.h"
#include "refhost/allocator.h"

namespace {

// Static storage is needed because std::new_handler is a plain function pointer, so the lambdas
// below can capture nothing. SetUp puts it back to 0 before each test.
int gHandlerCalls = 0;

void CountingNewHandler() {
    ++gHandlerCalls;
}

class AllocWithRetryTest : public testing::Test {
protected:
    void SetUp() override {
        allocator.RecordCalls(true);
        gHandlerCalls = 0;
        // The handler belongs to the whole process, so the old one is kept here for TearDown to
        // put back.
        previous = std::set_new_handler(nullptr);
    }
    void TearDown() override { std::set_new_handler(previous); }
    refhost::Allocator allocator;
    std::new_handler previous = nullptr;
};

TEST_F(AllocWithRetryTest, WithoutHandlerOneAttempt) {
    allocator.FailAllocsFrom(1);
    EXPECT_EQ(AllocWithRetry(16, &allocator), nullptr);
    EXPECT_EQ(allocator.AllocCalls(), 1);
}

TEST_F(AllocWithRetryTest, HandlerCalledOncePerFailureUntilABlockComes) {
    std::set_new_handler(CountingNewHandler);
    allocator.FailAllocCall(1);
    allocator.FailAllocCall(2);
    void* block = AllocWithRetry(16, &allocator);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(allocator.Owns(block));
    EXPECT_EQ(gHandlerCalls, 2);
    // Two failed attempts and the one that gives a block make 3, with the handler run once after
    // each failure, hence 2 handler calls.
    EXPECT_EQ(allocator.AllocCalls(), 3);
    EXPECT_EQ(allocator.AllocSizes(), (std::vector<uint32_t>{16, 16, 16}));
    EXPECT_EQ(FreeToAllocator(block, &allocator), kVosResult_Ok);
}

TEST_F(AllocWithRetryTest, HandlerThatThrowsEndsTheRetry) {
    std::set_new_handler([] {
        ++gHandlerCalls;
        throw std::bad_alloc();
    });
    allocator.FailAllocsFrom(1);
    EXPECT_EQ(AllocWithRetry(16, &allocator), nullptr);
    EXPECT_EQ(gHandlerCalls, 1);
    // The throw comes before a second attempt. A plain nullptr also shows that the exception stays
    // inside the function.
    EXPECT_EQ(allocator.AllocCalls(), 1);
}

TEST_F(AllocWithRetryTest, HandlerThatUninstallsItselfEndsTheRetry) {
    std::set_new_handler([] {
        ++gHandlerCalls;
        std::set_new_handler(nullptr);
    });
    allocator.FailAllocsFrom(1);
    EXPECT_EQ(AllocWithRetry(16, &allocator), nullptr);
    EXPECT_EQ(gHandlerCalls, 1);
    // This handler returns normally, so one more attempt follows; when that fails too, no handler
    // is installed and the loop stops.
    EXPECT_EQ(allocator.AllocCalls(), 2);
}

}  // namespace
