// Several consumer threads in EventGetData on one stream: a stop, a close or
// an unregistration must get through however many waiters queue up, and a
// bounded wait must not be held up by another thread's unbounded one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <vector>

#include "stream_test_fixture.h"

namespace {

using namespace GenTL;
using namespace streamtest;

class EventWaitContention : public StreamTest {
protected:
    // Fails and ends the process if `f` is not done within the hang guard: a
    // hang would otherwise keep the test from reporting.
    template <typename T>
    T withinGuard(std::future<T>& f, const char* what)
    {
        if (f.wait_for(qztest::kHangGuard) != std::future_status::ready) {
            ADD_FAILURE() << what << " did not return";
            std::_Exit(1);
        }
        return f.get();
    }
};

struct Handover {
    const char* name;
    std::function<GC_ERROR(DS_HANDLE)> call;
};

void PrintTo(const Handover& h, std::ostream* os) { *os << h.name; }

class QueuedWaiters : public EventWaitContention, public ::testing::WithParamInterface<Handover> {};

// The hand-over wakes one waiter; the next one to take the wait lock used to
// start an unbounded wait of its own and keep the hand-over out for good.
TEST_P(QueuedWaiters, HandOverGetsPastEveryWaiter)
{
    EVENT_HANDLE event = registerEvent();
    constexpr int kWaiters = 6;
    std::vector<std::future<GC_ERROR>> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.push_back(std::async(std::launch::async, [&] {
            EVENT_NEW_BUFFER_DATA data{};
            return fetch(event, GENTL_INFINITE, data);
        }));
    // Let them queue up on the wait lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto handover = std::async(std::launch::async, [&] { return GetParam().call(ds); });
    EXPECT_EQ(withinGuard(handover, GetParam().name), GC_ERR_SUCCESS);
    // Whoever is still waiting is released by closing the stream.
    auto close = std::async(std::launch::async, [&] { return GENTL(DSClose)(ds); });
    const GC_ERROR closed = withinGuard(close, "DSClose");
    EXPECT_TRUE(closed == GC_ERR_SUCCESS || closed == GC_ERR_INVALID_HANDLE) << closed;
    // Aborted, or after an unregistration timed out at once for want of an
    // event, or refused once the stream is gone.
    for (auto& w : waiters) {
        const GC_ERROR r = withinGuard(w, "EventGetData");
        EXPECT_TRUE(r == GC_ERR_ABORT || r == GC_ERR_TIMEOUT || r == static_cast<GC_ERROR>(0x80000000u)) << r;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, QueuedWaiters,
    ::testing::Values(Handover{"Close", [](DS_HANDLE ds) { return GENTL(DSClose)(ds); }},
                      Handover{"Unregister",
                               [](DS_HANDLE ds) { return GENTL(GCUnregisterEvent)(ds, EVENT_NEW_BUFFER); }}),
    [](const ::testing::TestParamInfo<Handover>& info) { return std::string(info.param.name); });

TEST_F(EventWaitContention, BoundedWaitTimesOutBesideAnUnboundedOne)
{
    EVENT_HANDLE event = registerEvent();
    std::promise<pid_t> unboundedThread;
    auto unbounded = std::async(std::launch::async, [&] {
        EVENT_NEW_BUFFER_DATA data{};
        unboundedThread.set_value(qztest::currentThreadId());
        return fetch(event, GENTL_INFINITE, data);
    });
    EXPECT_TRUE(qztest::waitUntilBlocked(unboundedThread.get_future().get()));
    for (uint64_t timeout : {0ull, 50ull}) {
        auto bounded = std::async(std::launch::async, [&] {
            EVENT_NEW_BUFFER_DATA data{};
            return fetch(event, timeout, data);
        });
        EXPECT_EQ(withinGuard(bounded, "bounded EventGetData"), GC_ERR_TIMEOUT) << timeout;
    }
    ASSERT_EQ(GENTL(EventKill)(event), GC_ERR_SUCCESS);
    EXPECT_EQ(withinGuard(unbounded, "unbounded EventGetData"), GC_ERR_ABORT);
}

} // namespace
