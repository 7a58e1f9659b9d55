// SignalEvent: a count held at 0 or 1, auto and manual reset, the timeout
// rules and the deadline's carry into the next second.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "stream/SignalEvent.h"
#include "support/Waiting.h"

namespace {

using qz::SignalEvent;

// Drives SignalEvent through its static functions and checks their return codes: wait gives 0,
// ETIMEDOUT or EINVAL, while signal, reset and release give 1 on success and 0 for null. The
// fixture makes a fresh, unsignalled event for each of its tests and releases it in TearDown, so
// those tests must not release it themselves. The manual-reset, null and deadline tests do without
// the fixture.
class SignalEventTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(event, nullptr); }
    void TearDown() override { EXPECT_EQ(SignalEvent::release(event), 1); }
    SignalEvent* event = SignalEvent::create(0, 0);
};

TEST_F(SignalEventTest, SignalsBeforeAWaitWakeExactlyOneWait)
{
    EXPECT_EQ(SignalEvent::signal(event), 1);
    // The count is already 1 and stays there, though the call still reports success. The first
    // wait below takes that one signal and the second runs out its 20 ms.
    EXPECT_EQ(SignalEvent::signal(event), 1);
    EXPECT_EQ(SignalEvent::wait(event, 0), 0);
    EXPECT_EQ(SignalEvent::wait(event, 20), ETIMEDOUT);
}

TEST_F(SignalEventTest, ResetDropsAPendingSignalAndIsHarmlessOtherwise)
{
    // Nothing is pending yet; the reset must still return 1 and leave the event unsignalled.
    EXPECT_EQ(SignalEvent::reset(event), 1);
    EXPECT_EQ(SignalEvent::wait(event, 0), ETIMEDOUT);
    EXPECT_EQ(SignalEvent::signal(event), 1);
    EXPECT_EQ(SignalEvent::reset(event), 1);
    EXPECT_EQ(SignalEvent::wait(event, 0), ETIMEDOUT);
}

TEST_F(SignalEventTest, TimeoutRules)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SignalEvent::wait(event, 0), ETIMEDOUT);
    // Of the negative timeouts only -1 means an unlimited wait; the others are refused at once,
    // which the 500 ms bound below confirms.
    EXPECT_EQ(SignalEvent::wait(event, -5), EINVAL);
    EXPECT_EQ(SignalEvent::wait(event, INT32_MIN), EINVAL);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(SignalEvent::wait(nullptr, 0), EINVAL);
    EXPECT_EQ(SignalEvent::wait(nullptr, -1), EINVAL);
}

TEST_F(SignalEventTest, UnlimitedWaitEndsWithASignalFromAnotherThread)
{
    // Taken outside the lambda, because it must be the id of the thread that waits, not of the
    // signaller.
    const pid_t waiter = qztest::currentThreadId();
    std::thread signaller([&] {
        // Signalled once the wait below has begun, so that it ends the wait.
        EXPECT_TRUE(qztest::waitUntilBlocked(waiter));
        SignalEvent::signal(event);
    });
    EXPECT_EQ(SignalEvent::wait(event, -1), 0);
    signaller.join();
    // The wait above used up the signal, so none is left over.
    EXPECT_EQ(SignalEvent::wait(event, 0), ETIMEDOUT);
}

TEST(SignalEventManualReset, StaysSignalledUntilReset)
{
    SignalEvent* event = SignalEvent::create(1, 1);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(SignalEvent::wait(event, 0), 0);
    EXPECT_EQ(SignalEvent::wait(event, 0), 0);
    EXPECT_EQ(SignalEvent::reset(event), 1);
    EXPECT_EQ(SignalEvent::wait(event, 0), ETIMEDOUT);
    EXPECT_EQ(SignalEvent::release(event), 1);
}

TEST(SignalEventNull, EveryOperationRefusesNull)
{
    EXPECT_EQ(SignalEvent::signal(nullptr), 0);
    EXPECT_EQ(SignalEvent::reset(nullptr), 0);
    EXPECT_EQ(SignalEvent::release(nullptr), 0);
}

TEST(SignalEventDeadline, MillisecondsAndMicrosecondsCarryIntoTheSeconds)
{
    struct Case {
        long usec;
        int32_t timeoutMs;
        time_t seconds;
        long nanoseconds;
    };
    const Case cases[] = {
        {500000, 999, 1001, 499000000},  // carries one second
        {0, 0, 1000, 0},
        {999999, 1, 1001, 999000},       // just past the boundary
        {999999, 999, 1001, 998999000},  // the largest sum
        {250000, 2500, 1002, 750000000}, // whole seconds plus a remainder
        {0, INT32_MAX, 1000 + INT32_MAX / 1000, (INT32_MAX % 1000) * 1000000L},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeoutMs);
        timeval now{};
        now.tv_sec = 1000;
        now.tv_usec = c.usec;
        // For the first case, 500000 us plus 999 ms is 1499000 us: one second to carry and
        // 499000000 ns left, so tv_nsec stays below a full second.
        const timespec deadline = SignalEvent::deadlineAfter(now, c.timeoutMs);
        EXPECT_EQ(deadline.tv_sec, c.seconds);
        EXPECT_EQ(deadline.tv_nsec, c.nanoseconds);
    }
}

} // namespace
