// Camera faults that reach the consumer: buffers that cannot hold the
// payload, frame requests that keep failing, a camera that stops answering,
// and the EVENT_ERROR event that reports them; stops that end a pending
// frame request; a kill that ends with its acquisition.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "stream_test_fixture.h"
#include "support/Waiting.h"
#include "virtual_camera_helpers.h"

namespace {

using namespace GenTL;
using namespace streamtest;

struct ErrorReport {
    GC_ERROR result = GC_ERR_SUCCESS;
    int32_t code = 0;
    std::string text;
};

class FaultTest : public StreamTest {
public:
    DS_HANDLE stream() const { return ds; }
    DEV_HANDLE device() const { return tree.device; }

protected:
    EVENT_HANDLE registerErrorEvent()
    {
        EVENT_HANDLE event = nullptr;
        EXPECT_EQ(GENTL(GCRegisterEvent)(ds, EVENT_ERROR, &event), GC_ERR_SUCCESS);
        return event;
    }

    ErrorReport nextReport(EVENT_HANDLE event, uint64_t timeoutMs)
    {
        ErrorReport report;
        size_t max = 0;
        size_t size = sizeof max;
        EXPECT_EQ(GENTL(EventGetInfo)(event, EVENT_SIZE_MAX, nullptr, &max, &size), GC_ERR_SUCCESS);
        std::vector<char> data(max);
        size = data.size();
        report.result = GENTL(EventGetData)(event, data.data(), &size, timeoutMs);
        if (report.result != GC_ERR_SUCCESS)
            return report;
        INFO_DATATYPE type = 0;
        size_t codeSize = sizeof report.code;
        EXPECT_EQ(GENTL(EventGetDataInfo)(event, data.data(), size, EVENT_DATA_ID, &type, &report.code, &codeSize),
                  GC_ERR_SUCCESS);
        EXPECT_EQ(type, INFO_DATATYPE_INT32);
        char text[512] = {};
        size_t textSize = sizeof text;
        EXPECT_EQ(GENTL(EventGetDataInfo)(event, data.data(), size, EVENT_DATA_VALUE, &type, text, &textSize),
                  GC_ERR_SUCCESS);
        EXPECT_EQ(type, INFO_DATATYPE_STRING);
        report.text = text;
        return report;
    }

    void writeRemote(uint64_t address, uint32_t value)
    {
        const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                                  static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        size_t size = sizeof bytes;
        ASSERT_EQ(GENTL(GCWritePort)(tree.device, address, bytes, &size), GC_ERR_SUCCESS);
    }
};

TEST_F(FaultTest, StartRefusesAQueuedBufferSmallerThanThePayload)
{
    std::vector<BUFFER_HANDLE> handles = allocBuffers(1, payloadSize());
    BUFFER_HANDLE small = nullptr;
    ASSERT_EQ(GENTL(DSAllocAndAnnounceBuffer)(ds, payloadSize() - 1, nullptr, &small), GC_ERR_SUCCESS);
    queueAll(handles);
    ASSERT_EQ(GENTL(DSQueueBuffer)(ds, small), GC_ERR_SUCCESS);
    EXPECT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_INVALID_BUFFER);
    // Nothing changed: idle, both buffers queued.
    EXPECT_FALSE(streamBool(STREAM_INFO_IS_GRABBING));
    EXPECT_EQ(streamSizeT(STREAM_INFO_NUM_QUEUED), 2u);
    EXPECT_EQ(GENTL(DSStopAcquisition)(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_RESOURCE_IN_USE);
    // Unqueued, the small buffer does not stand in the way.
    ASSERT_EQ(GENTL(DSFlushQueue)(ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    queueAll(handles);
    EXPECT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
}

// A buffer queued during acquisition that cannot hold the payload gets the
// beginning of the frame, flagged incomplete, and the error event says why.
TEST_F(FaultTest, SmallBufferQueuedDuringAcquisitionIsDeliveredIncomplete)
{
    constexpr size_t kSmall = 4096;
    std::vector<BUFFER_HANDLE> handles = allocBuffers(1, payloadSize());
    EVENT_HANDLE frames = registerEvent();
    EVENT_HANDLE errors = registerErrorEvent();
    ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    BUFFER_HANDLE small = nullptr;
    ASSERT_EQ(GENTL(DSAllocAndAnnounceBuffer)(ds, kSmall, nullptr, &small), GC_ERR_SUCCESS);
    ASSERT_EQ(GENTL(DSQueueBuffer)(ds, small), GC_ERR_SUCCESS);

    EVENT_NEW_BUFFER_DATA data{};
    ASSERT_EQ(fetch(frames, kGuardMs, data), GC_ERR_SUCCESS);
    EXPECT_EQ(data.BufferHandle, small);
    EXPECT_TRUE(bufferBool(small, BUFFER_INFO_IS_INCOMPLETE));
    EXPECT_EQ(bufferSizeT(small, BUFFER_INFO_SIZE_FILLED), kSmall);
    void* base = nullptr;
    size_t size = sizeof base;
    ASSERT_EQ(GENTL(DSGetBufferInfo)(ds, small, BUFFER_INFO_BASE, nullptr, &base, &size), GC_ERR_SUCCESS);
    const uint64_t frameId = bufferU64(small, BUFFER_INFO_FRAMEID);
    const std::vector<uint8_t> expected =
        vctest::expectedFrame(QZV_PIXEL_MONO8, QZV_PATTERN_DIAGONAL_MOVING, 640, 480, 0, 0, frameId);
    EXPECT_EQ(std::memcmp(base, expected.data(), kSmall), 0);

    const ErrorReport report = nextReport(errors, kGuardMs);
    ASSERT_EQ(report.result, GC_ERR_SUCCESS);
    EXPECT_EQ(report.code, GC_ERR_INVALID_BUFFER);
    EXPECT_NE(report.text.find("4096"), std::string::npos) << report.text;

    // A buffer that fits is complete again.
    queueAll(handles);
    ASSERT_EQ(fetch(frames, kGuardMs, data), GC_ERR_SUCCESS);
    EXPECT_EQ(data.BufferHandle, handles[0]);
    EXPECT_FALSE(bufferBool(handles[0], BUFFER_INFO_IS_INCOMPLETE));
    EXPECT_EQ(bufferSizeT(handles[0], BUFFER_INFO_SIZE_FILLED), payloadSize());
}

// Lines of the camera's call log that contain `text`.
size_t callLogCount(const char* text)
{
    std::vector<char> log(QZV(QZV_GetCallLog)(nullptr, 0) + 1);
    QZV(QZV_GetCallLog)(log.data(), log.size());
    size_t count = 0;
    for (const char* at = std::strstr(log.data(), text); at != nullptr; at = std::strstr(at + 1, text))
        ++count;
    return count;
}

struct CameraFault {
    const char* name;
    std::vector<const char*> failingOperations;
    GC_ERROR reported;
};

void PrintTo(const CameraFault& f, std::ostream* os) { *os << f.name; }

class CameraFaultTest : public FaultTest, public ::testing::WithParamInterface<CameraFault> {};

// Frame requests fail without pause in the library; the consumer learns of
// it from the error event instead of seeing timeouts forever.
TEST_P(CameraFaultTest, IsReportedOnTheErrorEvent)
{
    const CameraFault& fault = GetParam();
    std::vector<BUFFER_HANDLE> handles = allocBuffers(2, payloadSize());
    queueAll(handles);
    EVENT_HANDLE errors = registerErrorEvent();
    // Scripted before the start, so that no request fills a buffer first and
    // leaves the thread idle with nothing to request.
    for (const char* operation : fault.failingOperations)
        ASSERT_EQ(QZV(QZV_FailOperation)(operation, QZV_ERR_INTERNAL, -1), 0) << operation;
    ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    const ErrorReport report = nextReport(errors, kGuardMs);
    ASSERT_EQ(report.result, GC_ERR_SUCCESS);
    EXPECT_EQ(report.code, fault.reported);
    EXPECT_FALSE(report.text.empty());
    // Reported once per episode, not once per failed request: after three
    // more checks of the camera (each after several failed requests) the
    // second of them has had its chance to report, and nothing came.
    ASSERT_EQ(QZV(QZV_ClearCallLog)(), 0);
    ASSERT_TRUE(qztest::waitUntil([] { return callLogCount("QZ_CC_ReadMemory addr=0x0 len=4") >= 3; }));
    EXPECT_EQ(nextReport(errors, 0).result, GC_ERR_TIMEOUT);
    ASSERT_EQ(QZV(QZV_Reset)(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CameraFaultTest,
    ::testing::Values(CameraFault{"FrameRequestsFail", {"QZ_CC_GetOneFrameTimeout"}, GC_ERR_ERROR},
                      CameraFault{"CameraStopsAnswering", {"QZ_CC_GetOneFrameTimeout", "QZ_CC_ReadMemory"},
                                  GC_ERR_IO}),
    [](const ::testing::TestParamInfo<CameraFault>& info) { return std::string(info.param.name); });

struct ErrorWaitEnd {
    const char* name;
    GC_ERROR result;
    std::function<void(FaultTest&, EVENT_HANDLE)> end;
};

void PrintTo(const ErrorWaitEnd& e, std::ostream* os) { *os << e.name; }

class ErrorWaitTest : public FaultTest, public ::testing::WithParamInterface<ErrorWaitEnd> {};

// An infinite wait on the error event ends with each of these, and the
// handle is no longer an event afterwards where the event is gone.
TEST_P(ErrorWaitTest, EndsAnInfiniteWait)
{
    const ErrorWaitEnd& end = GetParam();
    EVENT_HANDLE errors = registerErrorEvent();
    std::promise<pid_t> waiter;
    auto wait = std::async(std::launch::async, [&] {
        std::vector<char> data(512);
        size_t size = data.size();
        waiter.set_value(qztest::currentThreadId());
        return GENTL(EventGetData)(errors, data.data(), &size, GENTL_INFINITE);
    });
    EXPECT_TRUE(qztest::waitUntilBlocked(waiter.get_future().get()));
    ASSERT_EQ(wait.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    end.end(*this, errors);
    ASSERT_EQ(wait.wait_for(qztest::kHangGuard), std::future_status::ready);
    EXPECT_EQ(wait.get(), end.result);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ErrorWaitTest,
    ::testing::Values(
        ErrorWaitEnd{"Kill", GC_ERR_ABORT,
                     [](FaultTest&, EVENT_HANDLE e) { EXPECT_EQ(GENTL(EventKill)(e), GC_ERR_SUCCESS); }},
        ErrorWaitEnd{"Unregister", GC_ERR_ABORT,
                     [](FaultTest& t, EVENT_HANDLE e) {
                         EXPECT_EQ(GENTL(GCUnregisterEvent)(t.stream(), EVENT_ERROR),
                                   GC_ERR_SUCCESS);
                         size_t size = 0;
                         EXPECT_EQ(GENTL(EventGetInfo)(e, EVENT_NUM_FIRED, nullptr, nullptr, &size),
                                   GC_ERR_INVALID_HANDLE);
                     }},
        ErrorWaitEnd{"StreamClose", GC_ERR_ABORT,
                     [](FaultTest& t, EVENT_HANDLE e) {
                         EXPECT_EQ(GENTL(DSClose)(t.stream()), GC_ERR_SUCCESS);
                         // As for any event handle of a closed stream.
                         EXPECT_EQ(GENTL(EventKill)(e), static_cast<GC_ERROR>(0x80000000u));
                     }},
        ErrorWaitEnd{"DeviceClose", GC_ERR_ABORT,
                     [](FaultTest& t, EVENT_HANDLE) {
                         EXPECT_EQ(GENTL(DevClose)(t.device()), GC_ERR_SUCCESS);
                     }}),
    [](const ::testing::TestParamInfo<ErrorWaitEnd>& info) { return std::string(info.param.name); });

// The consumer's usual stop order, the remote AcquisitionStop and then
// DSStopAcquisition, while a frame request waits: the buffer stays queued.
TEST_F(FaultTest, StopAfterTheRemoteAcquisitionStopKeepsTheBufferQueued)
{
    std::vector<BUFFER_HANDLE> handles = allocBuffers(1, payloadSize());
    queueAll(handles);
    ASSERT_EQ(QZV(QZV_SetAcquisitionFrameRate)(0, 1, 0.1), 0);
    EVENT_HANDLE frames = registerEvent();
    ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    EVENT_NEW_BUFFER_DATA data{};
    ASSERT_EQ(fetch(frames, kGuardMs, data), GC_ERR_SUCCESS);
    ASSERT_EQ(GENTL(DSQueueBuffer)(ds, handles[0]), GC_ERR_SUCCESS);
    ASSERT_TRUE(qztest::waitUntil([] { return QZV(QZV_WaitingFrameRequests)(0) == 1; }));
    ASSERT_NO_FATAL_FAILURE(writeRemote(QZV_REG_ACQUISITION_STOP, 1));
    EXPECT_EQ(GENTL(DSStopAcquisition)(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    EXPECT_EQ(QZV(QZV_WaitingFrameRequests)(0), 0u);
    EXPECT_TRUE(bufferBool(handles[0], BUFFER_INFO_IS_QUEUED));
    EXPECT_EQ(streamSizeT(STREAM_INFO_NUM_QUEUED), 1u);
}

struct KillEnd {
    const char* name;
    std::function<void(FaultTest&, EVENT_HANDLE&)> between;
};

void PrintTo(const KillEnd& k, std::ostream* os) { *os << k.name; }

class PendingKillTest : public FaultTest, public ::testing::WithParamInterface<KillEnd> {};

// A kill sent while nobody waits does not abort the first wait of the next
// acquisition or registration.
TEST_P(PendingKillTest, EndsWithItsSession)
{
    std::vector<BUFFER_HANDLE> handles = allocBuffers(2, payloadSize());
    EVENT_HANDLE frames = registerEvent();
    ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_EQ(GENTL(EventKill)(frames), GC_ERR_SUCCESS);
    GetParam().between(*this, frames);
    queueAll(handles);
    EVENT_NEW_BUFFER_DATA data{};
    EXPECT_EQ(fetch(frames, kGuardMs, data), GC_ERR_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, PendingKillTest,
    ::testing::Values(KillEnd{"Stop",
                              [](FaultTest& t, EVENT_HANDLE&) {
                                  DS_HANDLE ds = t.stream();
                                  ASSERT_EQ(GENTL(DSStopAcquisition)(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
                                  ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE),
                                            GC_ERR_SUCCESS);
                              }},
                      KillEnd{"Unregister",
                              [](FaultTest& t, EVENT_HANDLE& event) {
                                  DS_HANDLE ds = t.stream();
                                  ASSERT_EQ(GENTL(GCUnregisterEvent)(ds, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
                                  ASSERT_EQ(GENTL(GCRegisterEvent)(ds, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
                              }}),
    [](const ::testing::TestParamInfo<KillEnd>& info) { return std::string(info.param.name); });

} // namespace
