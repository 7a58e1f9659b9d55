// EventGetData against kills, stops, closes and signals: a kill ends with
// its session, a finite wait keeps its timeout while another thread stops
// or closes the stream, and a signal neither ends an infinite wait nor
// shortens a finite one.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include <ostream>

#include "CheckingFixture.h"
#include "support/Waiting.h"

namespace soundness {
namespace {

class EventWait : public CameraStreamTest {
protected:
};

struct KillCase {
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const KillCase& c) { return os << c.name; }
    bool reregister; // else stop and start again
};

class KillEndsWithItsSession : public EventWait, public ::testing::WithParamInterface<KillCase> {};

// EventKill while nobody waits, then the end of that session: the first
// EventGetData of the next acquisition returns a buffer.
TEST_P(KillEndsWithItsSession, NextAcquisitionDeliversItsFirstBuffer)
{
    std::vector<BUFFER_HANDLE> buffers = announce(ds, 2, size);
    EVENT_HANDLE event = newBufferEvent(ds);
    ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_EQ(GENTL(EventKill)(event), GC_ERR_SUCCESS);
    ASSERT_EQ(GENTL(DSStopAcquisition)(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    if (GetParam().reregister) {
        ASSERT_EQ(GENTL(GCUnregisterEvent)(ds, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
        event = newBufferEvent(ds);
    }
    ASSERT_EQ(GENTL(DSFlushQueue)(ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    for (BUFFER_HANDLE h : buffers)
        ASSERT_EQ(GENTL(DSQueueBuffer)(ds, h), GC_ERR_SUCCESS);
    ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    BUFFER_HANDLE h = nullptr;
    ASSERT_EQ(fetch(event, 3000, &h), GC_ERR_SUCCESS) << "an old kill aborted the new acquisition's first wait";
    EXPECT_EQ(checkImage(describe(ds, h), size), "");
}

INSTANTIATE_TEST_SUITE_P(Sessions, KillEndsWithItsSession,
                         ::testing::Values(KillCase{"StopAndStart", false}, KillCase{"Reregister", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct HoldUpCase {
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const HoldUpCase& c) { return os << c.name; }
    GC_ERROR (*action)(DS_HANDLE ds);
};

class TimeoutKeptDuringHoldUp : public EventWait, public ::testing::WithParamInterface<HoldUpCase> {};

// A 10 ms EventGetData while another thread runs a DSStopAcquisition or a
// DSClose that the camera holds up in QZ_CC_StopGrabbingEx: the wait returns
// while the hold-up lasts, which ends only when the test releases it.
TEST_P(TimeoutKeptDuringHoldUp, BoundedWaitReturnsDuringTheHoldUp)
{
    announce(ds, 2, size);
    EVENT_HANDLE event = newBufferEvent(ds);
    ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_EQ(fetch(event, 3000), GC_ERR_SUCCESS);
    ASSERT_EQ(QZD(QZD_SetStopDelay)(0, static_cast<uint32_t>(qztest::kHangGuard.count())), 0);
    const uint64_t stopsBefore = QZD(QZD_CallCount)(QZD_OP_StopGrabbingEx);
    std::atomic<bool> held{true};
    std::thread holder([&] {
        GetParam().action(ds);
        held.store(false);
    });
    const bool inStop = waitFor([&] { return QZD(QZD_CallCount)(QZD_OP_StopGrabbingEx) > stopsBefore; }, 60000);
    EXPECT_TRUE(inStop) << "the stop never reached QZ_CC_StopGrabbingEx";
    BUFFER_HANDLE h = nullptr;
    fetch(event, 10, &h); // any answer: a buffer, a timeout or a closed handle
    EXPECT_TRUE(held.load()) << "the 10 ms wait returned only after the held-up stop";
    ASSERT_EQ(QZD(QZD_SetStopDelay)(0, 0), 0);
    holder.join();
}

INSTANTIATE_TEST_SUITE_P(
    HoldUps, TimeoutKeptDuringHoldUp,
    ::testing::Values(HoldUpCase{"DSStopAcquisition",
                                 [](DS_HANDLE ds) { return GENTL(DSStopAcquisition)(ds, ACQ_STOP_FLAGS_DEFAULT); }},
                      HoldUpCase{"DSClose", [](DS_HANDLE ds) { return GENTL(DSClose)(ds); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Installed without SA_RESTART, so that a blocking call sees EINTR.
void ignoreSignal(int) {}

class SignalledWait : public EventWait {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(EventWait::SetUp());
        struct sigaction action {};
        action.sa_handler = ignoreSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    }
    void TearDown() override
    {
        sigaction(SIGUSR1, &previous, nullptr);
        EventWait::TearDown();
    }

    // Signals `thread` every 20 ms for `ms`.
    static void signalFor(pthread_t thread, int ms)
    {
        const auto start = Clock::now();
        while (msSince(start) < ms) {
            pthread_kill(thread, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    struct sigaction previous {};
};

// An infinite wait that signals interrupt goes on waiting and returns the
// buffer delivered later.
TEST_F(SignalledWait, InfiniteWaitOutlastsSignalsAndReturnsTheLaterBuffer)
{
    // Announced but not queued: nothing is delivered until the queue below.
    std::vector<BUFFER_HANDLE> buffers = announce(ds, 1, size, false);
    EVENT_HANDLE event = newBufferEvent(ds);
    ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    std::atomic<bool> returned{false};
    std::atomic<pthread_t> waiterThread{};
    std::atomic<pid_t> waiterId{0};
    GC_ERROR result = GC_ERR_ERROR;
    BUFFER_HANDLE got = nullptr;
    std::thread waiter([&] {
        waiterThread.store(pthread_self());
        waiterId.store(qztest::currentThreadId());
        result = fetch(event, GENTL_INFINITE, &got);
        returned.store(true);
    });
    while (waiterId.load() == 0)
        std::this_thread::yield();
    // The signals reach the wait itself, not the way to it.
    EXPECT_TRUE(qztest::waitUntilBlocked(waiterId.load()));
    signalFor(waiterThread.load(), 200);
    EXPECT_FALSE(returned.load()) << "the infinite wait ended with " << result << " on a signal";
    ASSERT_EQ(GENTL(DSQueueBuffer)(ds, buffers[0]), GC_ERR_SUCCESS);
    if (!qztest::waitUntil([&] { return returned.load(); }))
        GENTL(EventKill)(event);
    waiter.join();
    ASSERT_EQ(result, GC_ERR_SUCCESS);
    EXPECT_EQ(got, buffers[0]);
}

// A finite wait that signals interrupt returns GC_ERR_TIMEOUT only after its
// whole timeout.
TEST_F(SignalledWait, FiniteWaitKeepsItsWholeTimeout)
{
    announce(ds, 1, size, false);
    EVENT_HANDLE event = newBufferEvent(ds);
    ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    constexpr int kTimeoutMs = 400;
    std::atomic<pthread_t> waiterThread{};
    std::atomic<pid_t> waiterId{0};
    GC_ERROR result = GC_ERR_ERROR;
    int64_t elapsed = 0;
    std::thread waiter([&] {
        waiterThread.store(pthread_self());
        waiterId.store(qztest::currentThreadId());
        const auto start = Clock::now();
        result = fetch(event, kTimeoutMs);
        elapsed = msSince(start);
    });
    while (waiterId.load() == 0)
        std::this_thread::yield();
    // Signalled while it waits; a wait that ended early is not waited for.
    qztest::waitUntil([&] { return qztest::blockedInEventWait(waiterId.load()); },
                      std::chrono::milliseconds(kTimeoutMs));
    signalFor(waiterThread.load(), 200);
    waiter.join();
    EXPECT_EQ(result, GC_ERR_TIMEOUT);
    EXPECT_GE(elapsed, kTimeoutMs - 5) << "the wait ended early on a signal";
}

} // namespace
} // namespace soundness
