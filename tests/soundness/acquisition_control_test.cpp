// Starts and stops against a camera that refuses, blocks or fails: a failed
// start changes nothing, a stop ends a pending frame request and gives its
// buffer back first in line, failing requests are not retried in a busy
// loop, and buffers smaller than the payload get a clear answer.
#include <atomic>
#include <thread>

#include <ostream>

#include "CheckingFixture.h"

namespace soundness {
namespace {

class AcquisitionControl : public CameraStreamTest {
protected:
    bool grabbing() { return streamInfo<bool8_t>(ds, STREAM_INFO_IS_GRABBING) != 0; }

    GC_ERROR start() { return GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE); }

};

// The camera refuses QZ_CC_StartGrabbingEx: the start fails, the stream is
// not grabbing and requests no frames; once the camera accepts, the next
// start succeeds and delivers.
TEST_F(AcquisitionControl, RefusedStartChangesNothing)
{
    announce(ds, 2, size);
    EVENT_HANDLE event = newBufferEvent(ds);
    ASSERT_EQ(QZD(QZD_SetRefuseStart)(0, 1), 0);
    EXPECT_EQ(start(), GC_ERR_ABORT);
    EXPECT_FALSE(grabbing());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint64_t requests = QZD(QZD_FrameRequests)(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(QZD(QZD_FrameRequests)(0), requests) << "frames were requested after the failed start";

    ASSERT_EQ(QZD(QZD_SetRefuseStart)(0, 0), 0);
    ASSERT_EQ(start(), GC_ERR_SUCCESS);
    EXPECT_TRUE(grabbing());
    BUFFER_HANDLE h = nullptr;
    ASSERT_EQ(fetch(event, 3000, &h), GC_ERR_SUCCESS);
    EXPECT_EQ(checkImage(describe(ds, h), size), "");
}

struct StopCase {
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const StopCase& c) { return os << c.name; }
    bool acquisitionStopFirst; // else the frame request blocks until grabbing stops
    ACQ_STOP_FLAGS flags;
};

class StopEndsPendingRequest : public AcquisitionControl, public ::testing::WithParamInterface<StopCase> {};

// A frame request is pending on the first queued buffer when the stream is
// stopped: DSStopAcquisition returns (within a generous bound), and that
// buffer is first in the input queue and receives the next frame after a
// restart.
TEST_P(StopEndsPendingRequest, StopReturnsAndTheHeldBufferComesFirst)
{
    const StopCase& c = GetParam();
    std::vector<BUFFER_HANDLE> buffers = announce(ds, 2, size);
    EVENT_HANDLE event = newBufferEvent(ds);
    if (c.acquisitionStopFirst) {
        // The consumer's order: the camera's AcquisitionStop, then the stop of
        // the stream; the pending request waits for a frame that never comes.
        ASSERT_EQ(writeRegister(device, QZD_REG_ACQUISITION_STOP, 1), GC_ERR_SUCCESS);
    } else {
        ASSERT_EQ(QZD(QZD_SetFrameMode)(0, QZD_FRAMES_BLOCK_UNTIL_STOP, 0), 0);
    }
    ASSERT_EQ(start(), GC_ERR_SUCCESS);
    ASSERT_TRUE(waitFor([] { return QZD(QZD_PendingFrameRequests)(0) > 0; }, 3000));

    std::atomic<bool> stopped{false};
    GC_ERROR result = GC_ERR_ERROR;
    std::thread stopper([&] {
        result = GENTL(DSStopAcquisition)(ds, c.flags);
        stopped.store(true);
    });
    const bool returned = waitFor([&] { return stopped.load(); }, kEmulated ? 20000 : 5000);
    if (!returned)
        QZD(QZD_SetFrameMode)(0, QZD_FRAMES_NORMAL, 0); // releases the request, so the test can end
    stopper.join();
    ASSERT_TRUE(returned) << "DSStopAcquisition did not return while a frame request was pending";
    ASSERT_EQ(result, GC_ERR_SUCCESS);
    EXPECT_FALSE(grabbing());
    EXPECT_EQ(streamInfo<size_t>(ds, STREAM_INFO_NUM_QUEUED), 2u);

    ASSERT_EQ(QZD(QZD_SetFrameMode)(0, QZD_FRAMES_NORMAL, 0), 0);
    ASSERT_EQ(start(), GC_ERR_SUCCESS);
    if (c.acquisitionStopFirst) {
        ASSERT_EQ(writeRegister(device, QZD_REG_ACQUISITION_START, 1), GC_ERR_SUCCESS);
    }
    BUFFER_HANDLE h = nullptr;
    ASSERT_EQ(fetch(event, 3000, &h), GC_ERR_SUCCESS);
    EXPECT_EQ(h, buffers[0]) << "the buffer of the aborted request was not first in line";
    EXPECT_EQ(checkImage(describe(ds, h), size), "");
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StopEndsPendingRequest,
    ::testing::Values(StopCase{"BlockedRequest", false, ACQ_STOP_FLAGS_DEFAULT},
                      StopCase{"BlockedRequestKill", false, ACQ_STOP_FLAGS_KILL},
                      StopCase{"AcquisitionStopFirst", true, ACQ_STOP_FLAGS_DEFAULT}),
    [](const auto& info) { return std::string(info.param.name); });

// Frame requests that answer "no data" at once are not retried in a busy
// loop: a bounded number of them in half a second.
TEST_F(AcquisitionControl, ImmediateNoDataIsNotRetriedInABusyLoop)
{
    announce(ds, 2, size);
    ASSERT_EQ(QZD(QZD_SetFrameMode)(0, QZD_FRAMES_NO_DATA_AT_ONCE, 0), 0);
    ASSERT_EQ(start(), GC_ERR_SUCCESS);
    const uint64_t before = QZD(QZD_FrameRequests)(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const uint64_t requests = QZD(QZD_FrameRequests)(0) - before;
    EXPECT_LT(requests, 2000u) << requests << " frame requests in 500 ms";
}

// A queued buffer smaller than the payload: the start is refused with
// GC_ERR_INVALID_BUFFER and leaves the stream as it was.
TEST_F(AcquisitionControl, StartWithATooSmallQueuedBufferIsRefused)
{
    announce(ds, 1, size);
    announce(ds, 1, size / 2);
    EXPECT_EQ(start(), GC_ERR_INVALID_BUFFER);
    EXPECT_FALSE(grabbing());
    EXPECT_EQ(streamInfo<size_t>(ds, STREAM_INFO_NUM_QUEUED), 2u);
    EXPECT_EQ(streamInfo<size_t>(ds, STREAM_INFO_NUM_ANNOUNCED), 2u);
    EXPECT_EQ(QZD(QZD_IsGrabbing)(0), 0);
}

// A too-small buffer queued during acquisition is delivered flagged
// incomplete, filled to its own size with the beginning of the frame.
TEST_F(AcquisitionControl, TooSmallBufferQueuedDuringAcquisitionIsDeliveredIncomplete)
{
    std::vector<BUFFER_HANDLE> full = announce(ds, 1, size);
    EVENT_HANDLE event = newBufferEvent(ds);
    ASSERT_EQ(start(), GC_ERR_SUCCESS);
    BUFFER_HANDLE h = nullptr;
    ASSERT_EQ(fetch(event, 3000, &h), GC_ERR_SUCCESS);
    ASSERT_EQ(h, full[0]);
    const size_t small = size / 2 + 3;
    std::vector<BUFFER_HANDLE> part = announce(ds, 1, small);
    h = nullptr;
    ASSERT_EQ(fetch(event, 3000, &h), GC_ERR_SUCCESS) << "the too-small buffer was never delivered";
    ASSERT_EQ(h, part[0]);
    EXPECT_NE(bufferInfo<bool8_t>(ds, h, BUFFER_INFO_IS_INCOMPLETE), 0);
    EXPECT_EQ(checkImage(describe(ds, h), small), "");
}

// A camera that takes its time to start grabbing: no frame is requested
// before it grabs, so no failed request is reported as a fault and the
// first frame fills the first buffer.
TEST_F(AcquisitionControl, SlowStartRequestsNoFrameBeforeTheCameraGrabs)
{
    announce(ds, 2, size);
    EVENT_HANDLE event = newBufferEvent(ds);
    EVENT_HANDLE errors = nullptr;
    ASSERT_EQ(GENTL(GCRegisterEvent)(ds, EVENT_ERROR, &errors), GC_ERR_SUCCESS);
    ASSERT_EQ(QZD(QZD_SetStartDelay)(0, 300), 0);
    ASSERT_EQ(start(), GC_ERR_SUCCESS);
    BUFFER_HANDLE h = nullptr;
    ASSERT_EQ(fetch(event, 60000, &h), GC_ERR_SUCCESS);
    EXPECT_EQ(checkImage(describe(ds, h), size), "");
    EXPECT_EQ(describe(ds, h).frameId, 1u) << "frames were requested before the camera grabbed";
    unsigned char report[512] = {};
    size_t reportSize = sizeof report;
    EXPECT_EQ(GENTL(EventGetData)(errors, report, &reportSize, 0), GC_ERR_TIMEOUT)
        << "a fault was reported: " << reinterpret_cast<const char*>(report + 4);
}

} // namespace
} // namespace soundness
