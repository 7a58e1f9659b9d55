// WorkerThread: runs its routine with its argument; join waits for it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "stream/WorkerThread.h"

namespace {

using qz::WorkerThread;

// Runs a routine on a WorkerThread that sleeps 50 ms before it raises the counter passed to it, so
// a join that did not wait would find 0 there.
void* slowIncrement(void* argument)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    static_cast<std::atomic<int>*>(argument)->fetch_add(1);
    return nullptr;
}

TEST(WorkerThreadTest, JoinWaitsForTheRoutine)
{
    std::atomic<int> counter{0};
    WorkerThread* thread = WorkerThread::start(&slowIncrement, &counter);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WorkerThread::join(thread), 0);
    EXPECT_EQ(counter.load(), 1);
    EXPECT_EQ(WorkerThread::release(thread), 0);
}

TEST(WorkerThreadTest, NullThreadIsJoinedSilentlyAndNotReleased)
{
    // The null join must print nothing as well as return 0, hence the captured output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(WorkerThread::join(nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(WorkerThread::release(nullptr), 1);
}

} // namespace
