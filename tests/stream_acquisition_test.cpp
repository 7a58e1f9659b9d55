// Frames from the virtual camera through the acquisition thread and the
// new-buffer event: delivery, frame descriptions, scripted camera results,
// and stopping or closing while a consumer waits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "stream_test_fixture.h"
#include "support/Waiting.h"

namespace {

using namespace GenTL;
using namespace streamtest;
using Clock = std::chrono::steady_clock;

class AcquisitionTest : public StreamTest {};

// The documented diagonal pattern of a Mono8 frame: (x + y + f) mod 256.
bool matchesPattern(const uint8_t* image, size_t width, size_t height, uint64_t frame)
{
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x)
            if (image[y * width + x] != static_cast<uint8_t>(x + y + frame))
                return false;
    return true;
}

TEST_F(AcquisitionTest, HundredFramesArriveInOrderWithTheirDescriptionAndImage)
{
    const size_t payload = payloadSize();
    ASSERT_EQ(payload, 640u * 480u);
    const size_t kBuffers = 3;
    std::vector<std::vector<uint8_t>> memory(kBuffers, std::vector<uint8_t>(payload));
    std::vector<BUFFER_HANDLE> handles(kBuffers);
    for (size_t i = 0; i < kBuffers; ++i) {
        ASSERT_EQ(GENTL(DSAnnounceBuffer)(ds, memory[i].data(), payload, &memory[i], &handles[i]), GC_ERR_SUCCESS);
        EXPECT_EQ(handles[i], handleOf(6 + 16 * i));
    }
    queueAll(handles);
    EVENT_HANDLE event = registerEvent();
    EXPECT_EQ(event, ds);
    ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);

    uint64_t previousId = 0;
    for (int n = 0; n < 100; ++n) {
        EVENT_NEW_BUFFER_DATA data{};
        ASSERT_EQ(fetch(event, kGuardMs, data), GC_ERR_SUCCESS) << "frame " << n;
        const size_t index = (reinterpret_cast<uintptr_t>(data.BufferHandle) - 6) / 16;
        ASSERT_LT(index, kBuffers);
        ASSERT_EQ(data.BufferHandle, handles[index]);
        EXPECT_EQ(data.pUserPointer, &memory[index]);

        const uint64_t id = bufferU64(data.BufferHandle, BUFFER_INFO_FRAMEID);
        EXPECT_EQ(id, previousId + 1);
        previousId = id;
        EXPECT_EQ(bufferSizeT(data.BufferHandle, BUFFER_INFO_WIDTH), 640u);
        EXPECT_EQ(bufferSizeT(data.BufferHandle, BUFFER_INFO_HEIGHT), 480u);
        EXPECT_EQ(bufferU64(data.BufferHandle, BUFFER_INFO_PIXELFORMAT), QZV_PIXEL_MONO8);
        EXPECT_EQ(bufferSizeT(data.BufferHandle, BUFFER_INFO_SIZE_FILLED), payload);
        const uint64_t ticks = bufferU64(data.BufferHandle, BUFFER_INFO_TIMESTAMP);
        EXPECT_NE(ticks, 0u);
        EXPECT_EQ(bufferU64(data.BufferHandle, BUFFER_INFO_TIMESTAMP_NS), ticks * 10);
        EXPECT_TRUE(bufferBool(data.BufferHandle, BUFFER_INFO_NEW_DATA));
        EXPECT_FALSE(bufferBool(data.BufferHandle, BUFFER_INFO_IS_QUEUED));
        EXPECT_TRUE(matchesPattern(memory[index].data(), 640, 480, id)) << "frame " << id;
        ASSERT_EQ(GENTL(DSQueueBuffer)(ds, data.BufferHandle), GC_ERR_SUCCESS);
    }
    EXPECT_GE(streamU64(STREAM_INFO_NUM_DELIVERED), 100u);
    ASSERT_EQ(GENTL(DSStopAcquisition)(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    // The camera library filled the buffers itself: every request named the
    // consumer's buffer size.
    std::vector<char> log(QZV(QZV_GetCallLog)(nullptr, 0) + 1);
    QZV(QZV_GetCallLog)(log.data(), log.size());
    EXPECT_NE(std::strstr(log.data(), "QZ_CC_GetOneFrameTimeout size=307200 timeout=1000"), nullptr);
}

TEST_F(AcquisitionTest, ScriptedFrameResultsAreRetriedAndDescribed)
{
    const size_t payload = payloadSize();
    BUFFER_HANDLE h = allocBuffers(1, payload)[0];
    EVENT_HANDLE event = registerEvent();

    CameraFrameInfo wide = frameInfo(0xFFFF, 480, 7, 1234);
    wide.extendedWidth = 5000;
    wide.extendedHeight = 9999; // ignored: the 16-bit height is not 0xFFFF
    wide.timestampHigh = 1;
    wide.timestampLow = 0;
    wide.pixelFormat = 0x1122334455667788ull;
    ASSERT_EQ(QZV(QZV_QueueFrameResult)(0, QZV_ERR_NO_DATA, nullptr), 0);
    ASSERT_EQ(QZV(QZV_QueueFrameResult)(0, QZV_ERR_INTERNAL, nullptr), 0);
    ASSERT_EQ(QZV(QZV_QueueFrameResult)(0, QZV_ERR_NO_DATA, nullptr), 0);
    ASSERT_EQ(QZV(QZV_QueueFrameResult)(0, 0, &wide), 0);
    ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, 1), GC_ERR_SUCCESS);
    // Queued once the camera grabs: a request made before would fail for
    // that and be one more than the scripted ones.
    queueAll({h});

    EVENT_NEW_BUFFER_DATA data{};
    ASSERT_EQ(fetch(event, kGuardMs, data), GC_ERR_SUCCESS);
    EXPECT_EQ(data.BufferHandle, h);
    EXPECT_EQ(bufferSizeT(h, BUFFER_INFO_WIDTH), 5000u);
    EXPECT_EQ(bufferSizeT(h, BUFFER_INFO_HEIGHT), 480u);
    EXPECT_EQ(bufferU64(h, BUFFER_INFO_TIMESTAMP), 4294967296ull);
    EXPECT_EQ(bufferU64(h, BUFFER_INFO_TIMESTAMP_NS), 42949672960ull);
    EXPECT_EQ(bufferSizeT(h, BUFFER_INFO_SIZE_FILLED), 1234u);
    EXPECT_EQ(bufferU64(h, BUFFER_INFO_FRAMEID), 7u);
    EXPECT_EQ(bufferU64(h, BUFFER_INFO_PIXELFORMAT), 0x1122334455667788ull);

    // iNumToAcquire 1 does not end the acquisition.
    ASSERT_EQ(GENTL(DSQueueBuffer)(ds, h), GC_ERR_SUCCESS);
    ASSERT_EQ(fetch(event, kGuardMs, data), GC_ERR_SUCCESS);
    EXPECT_EQ(bufferSizeT(h, BUFFER_INFO_WIDTH), 640u);
    EXPECT_EQ(streamU64(STREAM_INFO_NUM_DELIVERED), 2u);
    ASSERT_EQ(GENTL(DSStopAcquisition)(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);

    // Four failed requests and two frames, all into the one buffer.
    std::vector<char> log(QZV(QZV_GetCallLog)(nullptr, 0) + 1);
    QZV(QZV_GetCallLog)(log.data(), log.size());
    int requests = 0;
    for (const char* p = log.data(); (p = std::strstr(p, "QZ_CC_GetOneFrameTimeout")) != nullptr; ++p)
        ++requests;
    EXPECT_EQ(requests, 5);
}

TEST_F(AcquisitionTest, StartAndStopRefuseBadArgumentsAndRepeats)
{
    struct Case {
        ACQ_START_FLAGS flags;
        uint64_t count;
        GC_ERROR expected;
    };
    // Without buffers: flags and count are checked first.
    for (const Case& c : {Case{1, 1, GC_ERR_NOT_IMPLEMENTED}, Case{0, 0, GC_ERR_INVALID_PARAMETER},
                          Case{0, 1, GC_ERR_INVALID_BUFFER}})
        EXPECT_EQ(GENTL(DSStartAcquisition)(ds, c.flags, c.count), c.expected) << c.flags << "/" << c.count;
    EXPECT_EQ(GENTL(DSStopAcquisition)(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_RESOURCE_IN_USE);

    // Announced but none queued: starts, and idles until a buffer comes.
    BUFFER_HANDLE h = allocBuffers(1, payloadSize())[0];
    EVENT_HANDLE event = registerEvent();
    ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    EXPECT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_RESOURCE_IN_USE);
    bool8_t grabbing = 0;
    size_t size = 1;
    ASSERT_EQ(GENTL(DSGetInfo)(ds, STREAM_INFO_IS_GRABBING, nullptr, &grabbing, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(grabbing, 1);
    EVENT_NEW_BUFFER_DATA data{};
    EXPECT_EQ(fetch(event, 50, data), GC_ERR_TIMEOUT);
    ASSERT_EQ(GENTL(DSQueueBuffer)(ds, h), GC_ERR_SUCCESS);
    EXPECT_EQ(fetch(event, kGuardMs, data), GC_ERR_SUCCESS);

    EXPECT_EQ(GENTL(DSStopAcquisition)(ds, 2), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(GENTL(DSStopAcquisition)(ds, ACQ_STOP_FLAGS_KILL), GC_ERR_SUCCESS);
    EXPECT_EQ(GENTL(DSStopAcquisition)(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_RESOURCE_IN_USE);
    ASSERT_EQ(GENTL(DSGetInfo)(ds, STREAM_INFO_IS_GRABBING, nullptr, &grabbing, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(grabbing, 0);

    // A restart counts deliveries from 0; the event keeps counting.
    ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    EXPECT_EQ(streamU64(STREAM_INFO_NUM_DELIVERED), 0u);
    uint64_t fired = 0;
    size = sizeof fired;
    ASSERT_EQ(GENTL(EventGetInfo)(event, EVENT_NUM_FIRED, nullptr, &fired, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(fired, 1u);
}

TEST_F(AcquisitionTest, CameraRefusalsAreReportedAsAbort)
{
    allocBuffers(1, payloadSize());
    ASSERT_EQ(QZV(QZV_FailOperation)("QZ_CC_StartGrabbingEx", QZV_ERR_INTERNAL, 1), 0);
    EXPECT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, 1), GC_ERR_ABORT);
    // Nothing stays of the failed start: the stream is idle and starts again.
    EXPECT_EQ(streamBool(STREAM_INFO_IS_GRABBING), false);
    EXPECT_EQ(GENTL(DSStopAcquisition)(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_RESOURCE_IN_USE);
    ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, 1), GC_ERR_SUCCESS);
    ASSERT_EQ(QZV(QZV_FailOperation)("QZ_CC_StopGrabbingEx", QZV_ERR_INTERNAL, 1), 0);
    EXPECT_EQ(GENTL(DSStopAcquisition)(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_ABORT);
    EXPECT_EQ(GENTL(DSStopAcquisition)(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_RESOURCE_IN_USE);
}

TEST_F(AcquisitionTest, StopKeepsQueuedAndDeliveredBuffers)
{
    std::vector<BUFFER_HANDLE> handles = allocBuffers(3, payloadSize());
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(GENTL(DSQueueBuffer)(ds, handles[i]), GC_ERR_SUCCESS);
    EVENT_HANDLE event = registerEvent();
    ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_TRUE(qztest::waitUntil([&] { return streamSizeT(STREAM_INFO_NUM_AWAIT_DELIVERY) == 2; }));
    ASSERT_EQ(GENTL(DSStopAcquisition)(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    ASSERT_EQ(GENTL(DSQueueBuffer)(ds, handles[2]), GC_ERR_SUCCESS);
    EXPECT_EQ(streamSizeT(STREAM_INFO_NUM_QUEUED), 1u);
    EXPECT_EQ(streamSizeT(STREAM_INFO_NUM_AWAIT_DELIVERY), 2u);
    // Handed out in delivery order without waiting; then the queue is dry.
    EVENT_NEW_BUFFER_DATA data{};
    ASSERT_EQ(fetch(event, 0, data), GC_ERR_SUCCESS);
    EXPECT_EQ(data.BufferHandle, handles[0]);
    ASSERT_EQ(fetch(event, 0, data), GC_ERR_SUCCESS);
    EXPECT_EQ(data.BufferHandle, handles[1]);
    const auto start = Clock::now();
    EXPECT_EQ(fetch(event, 100, data), GC_ERR_TIMEOUT);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));
}

// A consumer blocked without limit is released by each of these calls on
// another thread.
struct Interruption {
    const char* name;
    GC_ERROR expected;
    void (*interrupt)(DS_HANDLE ds, qztest::Tree& tree);
};

void PrintTo(const Interruption& i, std::ostream* os) { *os << i.name; }

class InterruptTest : public StreamTest, public ::testing::WithParamInterface<Interruption> {};

TEST_P(InterruptTest, ReleasesAnInfiniteWait)
{
    allocBuffers(1, payloadSize());
    EVENT_HANDLE event = registerEvent();
    ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    std::promise<pid_t> thread;
    auto waiter = std::async(std::launch::async, [&] {
        EVENT_NEW_BUFFER_DATA data{};
        thread.set_value(qztest::currentThreadId());
        return fetch(event, GENTL_INFINITE, data);
    });
    EXPECT_TRUE(qztest::waitUntilBlocked(thread.get_future().get()));
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    GetParam().interrupt(ds, tree);
    ASSERT_EQ(waiter.wait_for(qztest::kHangGuard), std::future_status::ready);
    EXPECT_EQ(waiter.get(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, InterruptTest,
    ::testing::Values(
        Interruption{"Stop", GC_ERR_ABORT,
                     [](DS_HANDLE ds, qztest::Tree&) {
                         EXPECT_EQ(GENTL(DSStopAcquisition)(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
                     }},
        // Woken even though the flags are refused.
        Interruption{"StopWithBadFlags", GC_ERR_ABORT,
                     [](DS_HANDLE ds, qztest::Tree&) {
                         EXPECT_EQ(GENTL(DSStopAcquisition)(ds, 2), GC_ERR_NOT_IMPLEMENTED);
                     }},
        Interruption{"Kill", GC_ERR_ABORT,
                     [](DS_HANDLE ds, qztest::Tree&) { EXPECT_EQ(GENTL(EventKill)(ds), GC_ERR_SUCCESS); }},
        Interruption{"Unregister", GC_ERR_ABORT,
                     [](DS_HANDLE ds, qztest::Tree&) {
                         EXPECT_EQ(GENTL(GCUnregisterEvent)(ds, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
                     }},
        Interruption{"Close", GC_ERR_ABORT,
                     [](DS_HANDLE ds, qztest::Tree&) { EXPECT_EQ(GENTL(DSClose)(ds), GC_ERR_SUCCESS); }},
        Interruption{"DevClose", GC_ERR_ABORT,
                     [](DS_HANDLE, qztest::Tree& tree) {
                         EXPECT_EQ(GENTL(DevClose)(tree.device), GC_ERR_SUCCESS);
                         tree.device = nullptr;
                     }}),
    [](const ::testing::TestParamInfo<Interruption>& info) { return std::string(info.param.name); });

TEST_F(AcquisitionTest, KillAbortsTheNextWaitOnceWhenNobodyWaits)
{
    allocBuffers(1, payloadSize());
    EVENT_HANDLE event = registerEvent();
    ASSERT_EQ(GENTL(EventKill)(event), GC_ERR_SUCCESS);
    EVENT_NEW_BUFFER_DATA data{};
    EXPECT_EQ(fetch(event, 1000, data), GC_ERR_ABORT);
    // The kill is used up: the next wait times out as usual.
    EXPECT_EQ(fetch(event, 10, data), GC_ERR_TIMEOUT);
}

// A flush leaves the signal of the delivery whose buffer it discarded; the
// next wait must not take that for an interruption of its own.
TEST_F(AcquisitionTest, AWaitAfterTheOutputQueueWasFlushedTimesOut)
{
    const std::vector<BUFFER_HANDLE> handles = allocBuffers(1, payloadSize());
    queueAll(handles);
    EVENT_HANDLE event = registerEvent();
    ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_TRUE(qztest::waitUntil([&] { return streamSizeT(STREAM_INFO_NUM_AWAIT_DELIVERY) == 1; }));
    ASSERT_EQ(GENTL(DSFlushQueue)(ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);

    EVENT_NEW_BUFFER_DATA data{};
    EXPECT_EQ(fetch(event, 100, data), GC_ERR_TIMEOUT);
    // The stream goes on: a buffer queued again is filled and handed out.
    queueAll(handles);
    ASSERT_EQ(fetch(event, kGuardMs, data), GC_ERR_SUCCESS);
    EXPECT_EQ(data.BufferHandle, handles[0]);
}

// The stop ends a pending frame request at once instead of waiting for it:
// the buffer it held stays first in the input queue, unchanged, and takes
// the first frame after a restart.
TEST_F(AcquisitionTest, StopEndsAPendingFrameRequest)
{
    std::vector<BUFFER_HANDLE> handles = allocBuffers(2, payloadSize());
    EVENT_HANDLE event = registerEvent();
    // One frame in ten seconds: the request waits for the whole test.
    ASSERT_EQ(QZV(QZV_SetAcquisitionFrameRate)(0, 1, 0.1), 0);
    ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    queueAll(handles);
    EVENT_NEW_BUFFER_DATA data{};
    ASSERT_EQ(fetch(event, kGuardMs, data), GC_ERR_SUCCESS);
    ASSERT_EQ(data.BufferHandle, handles[0]);
    ASSERT_TRUE(qztest::waitUntil([] { return QZV(QZV_WaitingFrameRequests)(0) == 1; }));
    ASSERT_TRUE(bufferBool(handles[1], BUFFER_INFO_IS_ACQUIRING));

    ASSERT_EQ(GENTL(DSStopAcquisition)(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    EXPECT_EQ(QZV(QZV_WaitingFrameRequests)(0), 0u);
    EXPECT_FALSE(bufferBool(handles[1], BUFFER_INFO_IS_ACQUIRING));
    EXPECT_TRUE(bufferBool(handles[1], BUFFER_INFO_IS_QUEUED));
    EXPECT_EQ(streamSizeT(STREAM_INFO_NUM_QUEUED), 1u);
    EXPECT_EQ(fetch(event, 0, data), GC_ERR_TIMEOUT);

    ASSERT_EQ(QZV(QZV_SetAcquisitionFrameRate)(0, 0, 30.0), 0);
    ASSERT_EQ(GENTL(DSQueueBuffer)(ds, handles[0]), GC_ERR_SUCCESS);
    ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_EQ(fetch(event, kGuardMs, data), GC_ERR_SUCCESS);
    EXPECT_EQ(data.BufferHandle, handles[1]);
    EXPECT_EQ(bufferU64(handles[1], BUFFER_INFO_FRAMEID), 1u);
    ASSERT_EQ(GENTL(DSStopAcquisition)(ds, ACQ_STOP_FLAGS_KILL), GC_ERR_SUCCESS);
}

// DevClose while the acquisition thread waits in a frame request: grabbing
// stops before the camera closes, and the camera closes only after the
// thread has ended.
TEST_F(AcquisitionTest, DevCloseStopsAnAcquiringStream)
{
    std::vector<BUFFER_HANDLE> handles = allocBuffers(2, payloadSize());
    queueAll(handles);
    registerEvent();
    // One frame in ten seconds: the thread waits in its first request.
    ASSERT_EQ(QZV(QZV_SetAcquisitionFrameRate)(0, 1, 0.1), 0);
    ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_TRUE(qztest::waitUntil([] { return QZV(QZV_WaitingFrameRequests)(0) == 1; }));
    ASSERT_EQ(GENTL(DevClose)(tree.device), GC_ERR_SUCCESS);
    tree.device = nullptr;
    EXPECT_EQ(QZV(QZV_WaitingFrameRequests)(0), 0u);
    EXPECT_EQ(GENTL(DSGetInfo)(ds, STREAM_INFO_ID, nullptr, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
    EVENT_NEW_BUFFER_DATA data{};
    EXPECT_EQ(fetch(ds, 0, data), static_cast<GC_ERROR>(0x80000000u));
    std::vector<char> log(QZV(QZV_GetCallLog)(nullptr, 0) + 1);
    QZV(QZV_GetCallLog)(log.data(), log.size());
    const char* stop = std::strstr(log.data(), "QZ_CC_StopGrabbingEx flags=0");
    ASSERT_NE(stop, nullptr);
    const char* close = std::strstr(stop, "QZ_CC_CloseDevice");
    ASSERT_NE(close, nullptr);
    // A request ended by its timeout just before the stop may be followed by
    // one more, made before the thread saw the stop; it fails at once.
    // Nothing follows the close.
    const std::string stopToClose(stop, close);
    size_t requests = 0;
    for (size_t at = stopToClose.find("QZ_CC_GetOneFrameTimeout"); at != std::string::npos;
         at = stopToClose.find("QZ_CC_GetOneFrameTimeout", at + 1))
        ++requests;
    EXPECT_LE(requests, 1u) << stopToClose;
    EXPECT_EQ(std::strstr(close, "QZ_CC_GetOneFrameTimeout"), nullptr) << close;
}

} // namespace
