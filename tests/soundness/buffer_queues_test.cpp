// Flushes and queues racing deliveries on an acquiring stream: each buffer
// is in one place at a time, a buffer with the consumer keeps its image and
// its description, and a discard leaves nothing to be delivered.
#include <ostream>

#include "CheckingFixture.h"

namespace soundness {
namespace {

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 32;
constexpr size_t kBuffers = 3;

// Queues a buffer again after a discard: accepted, or refused as still
// queued when the camera was filling it during the discard.
void requeueAfterDiscard(DS_HANDLE ds, BUFFER_HANDLE h)
{
    const GC_ERROR r = GENTL(DSQueueBuffer)(ds, h);
    EXPECT_TRUE(r == GC_ERR_SUCCESS || r == GC_ERR_RESOURCE_IN_USE) << "DSQueueBuffer after a discard: " << r;
}

class BufferQueues : public CameraStreamTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CheckingTest::SetUp());
        ASSERT_EQ(QZD(QZD_SetImageSize)(0, kWidth, kHeight), 0);
        ASSERT_NO_FATAL_FAILURE(openCameraStream());
        ASSERT_EQ(size, size_t{kWidth} * kHeight);
        buffers = announce(ds, bufferCount, size);
        event = newBufferEvent(ds);
        ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    }

    // NUM_QUEUED + NUM_AWAIT_DELIVERY never exceeds NUM_ANNOUNCED. Read in
    // the order that the acquisition thread's moves (input queue, being
    // filled, output queue) cannot make add up to more than the truth: two
    // separate queries are no snapshot, and several deliveries between them
    // would raise the later count while the earlier one is stale.
    void expectCountsConsistent()
    {
        const size_t waiting = streamInfo<size_t>(ds, STREAM_INFO_NUM_AWAIT_DELIVERY);
        const size_t queued = streamInfo<size_t>(ds, STREAM_INFO_NUM_QUEUED);
        const size_t announced = streamInfo<size_t>(ds, STREAM_INFO_NUM_ANNOUNCED);
        EXPECT_LE(queued + waiting, announced) << queued << " queued, " << waiting << " awaiting delivery";
    }

    // Fetches a buffer, checks its image and description twice while the
    // consumer holds it, and queues it again. False when nothing came.
    bool consumeOne(uint64_t timeoutMs = 1000)
    {
        BUFFER_HANDLE h = nullptr;
        if (fetch(event, timeoutMs, &h) != GC_ERR_SUCCESS)
            return false;
        const Delivered first = describe(ds, h);
        EXPECT_EQ(checkImage(first, size), "") << "as handed out";
        // Held for a moment, as a consumer processing the image does.
        for (int i = 0; i < 3; ++i)
            std::this_thread::yield();
        const Delivered later = describe(ds, h);
        EXPECT_EQ(later.frameId, first.frameId) << "the description changed while the consumer held the buffer";
        EXPECT_EQ(checkImage(later, size), "") << "while held";
        EXPECT_NE(GENTL(DSQueueBuffer)(ds, h), GC_ERR_RESOURCE_IN_USE)
            << "a handed-out buffer was still queued";
        return true;
    }

    size_t bufferCount = kBuffers;
    std::vector<BUFFER_HANDLE> buffers;
    EVENT_HANDLE event = nullptr;
};

struct RefillCase {
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const RefillCase& c) { return os << c.name; }
    // Gives every buffer the consumer does not hold back to the input queue.
    void (*refill)(DS_HANDLE ds, const std::vector<BUFFER_HANDLE>& buffers);
};

// Enough buffers that the acquisition thread never runs out between two
// refills: every refill meets deliveries in progress.
class RefillRacesDelivery : public BufferQueues, public ::testing::WithParamInterface<RefillCase> {
protected:
    RefillRacesDelivery() { bufferCount = 48; }
};

// The consumer refills in a tight loop while the camera delivers unpaced,
// taking whatever was delivered in between.
TEST_P(RefillRacesDelivery, EachBufferIsInOnePlace)
{
    const auto start = Clock::now();
    int delivered = 0;
    while (msSince(start) < (kEmulated ? 3000 : 1000) && !HasFailure()) {
        if (consumeOne(1))
            ++delivered;
        expectCountsConsistent();
        GetParam().refill(ds, buffers);
        expectCountsConsistent();
    }
    EXPECT_GT(delivered, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Refills, RefillRacesDelivery,
    ::testing::Values(RefillCase{"FlushAllToInput",
                                 [](DS_HANDLE ds, const std::vector<BUFFER_HANDLE>&) {
                                     EXPECT_EQ(GENTL(DSFlushQueue)(ds, ACQ_QUEUE_ALL_TO_INPUT), GC_ERR_SUCCESS);
                                 }},
                      RefillCase{"DiscardThenQueue",
                                 [](DS_HANDLE ds, const std::vector<BUFFER_HANDLE>& buffers) {
                                     EXPECT_EQ(GENTL(DSFlushQueue)(ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
                                     for (BUFFER_HANDLE h : buffers)
                                         requeueAfterDiscard(ds, h);
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// After DSFlushQueue(ALL_DISCARD) returns, no buffer it discarded is handed
// out: with nothing queued since, EventGetData finds nothing. The camera is
// paced, so that a frame request is mostly in progress.
TEST_F(BufferQueues, DiscardedBuffersAreNeverDelivered)
{
    ASSERT_EQ(QZD(QZD_SetFrameRate)(0, 1000.0), 0);
    const int n = repeats(300);
    for (int i = 0; i < n && !HasFailure(); ++i) {
        ASSERT_EQ(GENTL(DSFlushQueue)(ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
        BUFFER_HANDLE h = nullptr;
        EXPECT_EQ(fetch(event, 2, &h), GC_ERR_TIMEOUT) << "buffer " << h << " was delivered after its discard";
        for (BUFFER_HANDLE b : buffers)
            requeueAfterDiscard(ds, b);
        // Lets deliveries run again.
        std::this_thread::sleep_for(std::chrono::microseconds(50 * (i % 8)));
    }
}

struct StopSequence {
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const StopSequence& c) { return os << c.name; }
    bool stopFirst;
};

class ConsumerStop : public BufferQueues, public ::testing::WithParamInterface<StopSequence> {};

// The usual end of an acquisition: stop, discard every buffer and revoke
// them one by one through DSGetBufferID(0). No revoke meets GC_ERR_BUSY.
TEST_P(ConsumerStop, RevokesEveryBufferWithoutBusy)
{
    // Paced: a frame request holds a buffer most of the time.
    ASSERT_EQ(QZD(QZD_SetFrameRate)(0, 500.0), 0);
    const int n = repeats(60);
    for (int i = 0; i < n && !HasFailure(); ++i) {
        SCOPED_TRACE("repeat " + std::to_string(i));
        if (i > 0) {
            buffers = announce(ds, bufferCount, size);
            ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
        }
        ASSERT_TRUE(consumeOne());
        if (GetParam().stopFirst) {
            ASSERT_EQ(GENTL(DSStopAcquisition)(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
        }
        ASSERT_EQ(GENTL(DSFlushQueue)(ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
        for (;;) {
            BUFFER_HANDLE h = nullptr;
            if (GENTL(DSGetBufferID)(ds, 0, &h) != GC_ERR_SUCCESS)
                break;
            ASSERT_EQ(GENTL(DSRevokeBuffer)(ds, h, nullptr, nullptr), GC_ERR_SUCCESS) << "revoke of " << h;
        }
        if (!GetParam().stopFirst) {
            ASSERT_EQ(GENTL(DSStopAcquisition)(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
        }
        EXPECT_EQ(streamInfo<size_t>(ds, STREAM_INFO_NUM_ANNOUNCED), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, ConsumerStop,
                         ::testing::Values(StopSequence{"StopDiscardRevoke", true},
                                           StopSequence{"DiscardRevokeStop", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace soundness
