// EventKill counts: with N threads in EventGetData, N kills end all N waits,
// on the new-buffer and on the error event alike; kills sent while nobody
// waits end as many later calls, and the end of the session clears them.
#include <atomic>
#include <ostream>
#include <thread>
#include <vector>

#include "CheckingFixture.h"
#include "support/Waiting.h"

namespace soundness {
namespace {

constexpr int kWaiters = 4;

struct EventKind {
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const EventKind& k) { return os << k.name; }
    EVENT_TYPE type;
};

class KillCount : public CameraStreamTest, public ::testing::WithParamInterface<EventKind> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CameraStreamTest::SetUp());
        ASSERT_EQ(GENTL(GCRegisterEvent)(ds, GetParam().type, &event), GC_ERR_SUCCESS);
    }

    // EventGetData with room for either event's data.
    GC_ERROR getData(uint64_t timeoutMs) const
    {
        unsigned char data[512] = {};
        size_t size = sizeof data;
        return GENTL(EventGetData)(event, data, &size, timeoutMs);
    }

    EVENT_HANDLE event = nullptr;
};

// No frame ever comes (the new-buffer event has no queued buffer, the error
// event no fault), so only kills end the waits.
TEST_P(KillCount, EachKillEndsOneOfManyWaits)
{
    std::atomic<int> ended{0};
    std::vector<GC_ERROR> results(kWaiters, GC_ERR_SUCCESS);
    std::vector<std::atomic<pid_t>> tids(kWaiters);
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&, i] {
            tids[i].store(qztest::currentThreadId());
            results[i] = getData(GENTL_INFINITE);
            ended.fetch_add(1);
        });
    }
    const bool allWait = waitFor(
        [&] {
            for (auto& tid : tids) {
                if (!qztest::sleepsInCall(tid.load()))
                    return false;
            }
            return true;
        },
        60000);
    ASSERT_TRUE(allWait) << "the waiters never blocked";
    for (int i = 0; i < kWaiters; ++i)
        ASSERT_EQ(GENTL(EventKill)(event), GC_ERR_SUCCESS);
    const bool allEnded = waitFor([&] { return ended.load() == kWaiters; }, 30000);
    EXPECT_TRUE(allEnded) << kWaiters << " kills ended " << ended.load() << " of " << kWaiters << " waits";
    // Ends the waits that the kills left, so that the threads can be joined.
    while (ended.load() != kWaiters) {
        GENTL(EventKill)(event);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (std::thread& t : waiters)
        t.join();
    for (GC_ERROR r : results)
        EXPECT_EQ(r, GC_ERR_ABORT);
    // The kills are used up: the next call waits its timeout.
    EXPECT_EQ(getData(0), GC_ERR_TIMEOUT);
}

// Kills sent while nobody waits end that many later calls, then no more.
TEST_P(KillCount, KillsWithoutAWaiterEndAsManyLaterCalls)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(GENTL(EventKill)(event), GC_ERR_SUCCESS);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(getData(0), GC_ERR_ABORT) << "call " << i;
    EXPECT_EQ(getData(0), GC_ERR_TIMEOUT);
}

// Unregistering clears every pending kill: the next registration's first
// call waits its timeout.
TEST_P(KillCount, UnregisteringClearsAllPendingKills)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(GENTL(EventKill)(event), GC_ERR_SUCCESS);
    ASSERT_EQ(GENTL(GCUnregisterEvent)(ds, GetParam().type), GC_ERR_SUCCESS);
    ASSERT_EQ(GENTL(GCRegisterEvent)(ds, GetParam().type, &event), GC_ERR_SUCCESS);
    EXPECT_EQ(getData(0), GC_ERR_TIMEOUT);
}

INSTANTIATE_TEST_SUITE_P(Events, KillCount,
                         ::testing::Values(EventKind{"NewBuffer", EVENT_NEW_BUFFER}, EventKind{"Error", EVENT_ERROR}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace soundness
