// The stream's frame counters: frames the camera's frame numbers skip are
// lost, and underruns when no buffer was queued meanwhile; started counts
// every frame the camera sent.
#include "CheckingFixture.h"

namespace soundness {
namespace {

class Counters : public CameraStreamTest {};

// Frames the camera skips while the stream holds a buffer are lost but no
// underrun; frames it skips while no buffer is queued are both.
TEST_F(Counters, GapsInTheFrameNumbersAreCountedAsTheyHappen)
{
    ASSERT_EQ(QZD(QZD_SetFrameRate)(0, 5.0), 0);
    std::vector<BUFFER_HANDLE> buffers = announce(ds, 2, size);
    EVENT_HANDLE event = newBufferEvent(ds);
    ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    BUFFER_HANDLE first = nullptr;
    ASSERT_EQ(fetch(event, 60000, &first), GC_ERR_SUCCESS);
    EXPECT_EQ(describe(ds, first).frameId, 1u);
    // The second buffer waits in a frame request: 4 frames go by meanwhile.
    ASSERT_TRUE(waitFor([] { return QZD(QZD_PendingFrameRequests)(0) == 1; }, 60000));
    ASSERT_EQ(QZD(QZD_SkipFrames)(0, 4), 0);
    BUFFER_HANDLE second = nullptr;
    ASSERT_EQ(fetch(event, 60000, &second), GC_ERR_SUCCESS);
    EXPECT_EQ(describe(ds, second).frameId, 6u);
    StreamCounters c = counters(ds);
    EXPECT_EQ(c.started, 6u);
    EXPECT_EQ(c.delivered, 2u);
    EXPECT_EQ(c.underrun, 0u) << "a buffer was queued all the time";
    // Now no buffer is queued: 3 frames go by before one is.
    ASSERT_TRUE(waitFor([&] { return streamInfo<size_t>(ds, STREAM_INFO_NUM_QUEUED) == 0 &&
                                     QZD(QZD_PendingFrameRequests)(0) == 0; },
                        60000));
    ASSERT_EQ(QZD(QZD_SkipFrames)(0, 3), 0);
    ASSERT_EQ(GENTL(DSQueueBuffer)(ds, first), GC_ERR_SUCCESS);
    BUFFER_HANDLE third = nullptr;
    ASSERT_EQ(fetch(event, 60000, &third), GC_ERR_SUCCESS);
    EXPECT_EQ(describe(ds, third).frameId, 10u);
    c = counters(ds);
    EXPECT_EQ(c.started, 10u);
    EXPECT_EQ(c.delivered, 3u);
    EXPECT_EQ(c.underrun, 3u);
    // A new acquisition counts from zero.
    ASSERT_EQ(GENTL(DSStopAcquisition)(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    c = counters(ds);
    EXPECT_EQ(c.started + c.delivered + c.underrun, 0u);
}

} // namespace
} // namespace soundness
