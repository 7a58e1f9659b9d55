// Announcing, listing, queueing, flushing and revoking buffers, and the
// stream's place under its device.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "stream_test_fixture.h"

namespace {

using namespace GenTL;
using namespace streamtest;

// Drives a GenTL data stream through its C entry points and checks the buffer bookkeeping. A
// buffer is announced, queued, filled by the camera, waits for delivery and is fetched through the
// new-buffer event; the tests compare handles, per-buffer flags and the stream's counters after
// each step. BuffersTest works on a stream whose buffers each test sets up itself, while FlushTest
// derives from it and starts with one buffer in each of three states. The last test goes without a
// fixture, because it has to act before a stream is opened.
class BuffersTest : public StreamTest {
protected:
    // The handles of the announced buffers by index, in order.
    std::vector<BUFFER_HANDLE> listed()
    {
        std::vector<BUFFER_HANDLE> handles;
        BUFFER_HANDLE h = nullptr;
        // The stream is asked for index 0, 1, 2 and so on until a call fails, so no count is
        // needed and an empty stream gives an empty vector.
        for (uint32_t i = 0; GENTL(DSGetBufferID)(ds, i, &h) == GC_ERR_SUCCESS; ++i)
            handles.push_back(h);
        return handles;
    }
};

TEST_F(BuffersTest, HandlesCountEveryAnnounceAndIndicesCloseUp)
{
    // Three separate blocks, because a base address that is still announced is refused a second
    // time.
    char memory[3][16];
    std::vector<BUFFER_HANDLE> h(3);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(GENTL(DSAnnounceBuffer)(ds, memory[i], sizeof memory[i], nullptr, &h[i]), GC_ERR_SUCCESS);
    // Handles are numbers, not addresses: 6 for the first announce and 16 more for each later one,
    // so 6, 22, 38.
    EXPECT_EQ(h, (std::vector<BUFFER_HANDLE>{handleOf(6), handleOf(22), handleOf(38)}));
    EXPECT_EQ(listed(), h);

    // Both output pointers may be null when the caller does not want the base address or private
    // pointer back.
    ASSERT_EQ(GENTL(DSRevokeBuffer)(ds, h[0], nullptr, nullptr), GC_ERR_SUCCESS);
    // Indices are positions, not identities: after the revoke h[1] moves from index 1 to 0 and
    // h[2] from 2 to 1, while their handle values stay the same.
    EXPECT_EQ(listed(), (std::vector<BUFFER_HANDLE>{h[1], h[2]}));
    EXPECT_EQ(streamSizeT(STREAM_INFO_NUM_ANNOUNCED), 2u);

    // A new buffer never takes the value of one still announced.
    BUFFER_HANDLE fresh = nullptr;
    ASSERT_EQ(GENTL(DSAnnounceBuffer)(ds, memory[0], sizeof memory[0], nullptr, &fresh), GC_ERR_SUCCESS);
    // The fourth announce gives 6 + 3 * 16 = 54. The numbering follows announces made, not buffers
    // present, so the freed value 6 is not reused even though memory[0] is.
    EXPECT_EQ(fresh, handleOf(54));
    EXPECT_EQ(listed(), (std::vector<BUFFER_HANDLE>{h[1], h[2], fresh}));
    // The revoked handle stays unknown.
    EXPECT_EQ(GENTL(DSRevokeBuffer)(ds, h[0], nullptr, nullptr), GC_ERR_INVALID_HANDLE);
    // Queueing an unknown handle answers GC_ERR_RESOURCE_IN_USE, unlike revoking, which answers
    // GC_ERR_INVALID_HANDLE.
    EXPECT_EQ(GENTL(DSQueueBuffer)(ds, h[0]), GC_ERR_RESOURCE_IN_USE);
}

TEST_F(BuffersTest, AnnounceAndIndexErrors)
{
    char memory[8];
    BUFFER_HANDLE h = nullptr;
    // With no buffer announced, index 0 is already out of range, and that is reported ahead of the
    // null output pointer. The last check repeats the call with a valid index and gets the
    // parameter error instead.
    EXPECT_EQ(GENTL(DSGetBufferID)(ds, 0, nullptr), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(GENTL(DSAnnounceBuffer)(ds, nullptr, 8, nullptr, &h), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GENTL(DSAnnounceBuffer)(ds, memory, 8, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GENTL(DSAllocAndAnnounceBuffer)(ds, 8, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
    // A size of zero is accepted and takes up the base address, so the next announce of the same
    // memory is refused although its size differs.
    ASSERT_EQ(GENTL(DSAnnounceBuffer)(ds, memory, 0, nullptr, &h), GC_ERR_SUCCESS);
    EXPECT_EQ(GENTL(DSAnnounceBuffer)(ds, memory, 8, nullptr, &h), GC_ERR_RESOURCE_IN_USE);
    // Only the one successful announce counts; the refused ones left no entry behind.
    EXPECT_EQ(streamSizeT(STREAM_INFO_NUM_ANNOUNCED), 1u);
    EXPECT_EQ(GENTL(DSGetBufferID)(ds, 1, &h), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(GENTL(DSGetBufferID)(ds, 0, nullptr), GC_ERR_INVALID_PARAMETER);
}

TEST_F(BuffersTest, RevokeReturnsConsumerMemoryAndFreesProducerMemory)
{
    char memory[32];
    int tag = 0;
    BUFFER_HANDLE mine = nullptr;
    BUFFER_HANDLE allocated = nullptr;
    ASSERT_EQ(GENTL(DSAnnounceBuffer)(ds, memory, sizeof memory, &tag, &mine), GC_ERR_SUCCESS);
    ASSERT_EQ(GENTL(DSAllocAndAnnounceBuffer)(ds, 64, &tag, &allocated), GC_ERR_SUCCESS);

    void* base = nullptr;
    void* priv = nullptr;
    ASSERT_EQ(GENTL(DSRevokeBuffer)(ds, mine, &base, &priv), GC_ERR_SUCCESS);
    EXPECT_EQ(base, memory);
    EXPECT_EQ(priv, &tag);
    // A recognisable non-null value: the revoke must leave it alone, since memory the producer
    // allocated is not handed back. The private pointer is still returned.
    void* untouched = &base;
    priv = nullptr;
    ASSERT_EQ(GENTL(DSRevokeBuffer)(ds, allocated, &untouched, &priv), GC_ERR_SUCCESS);
    EXPECT_EQ(untouched, &base);
    EXPECT_EQ(priv, &tag);
    EXPECT_EQ(GENTL(DSGetBufferID)(ds, 0, &mine), GC_ERR_INVALID_INDEX);
}

// Handle values that name no buffer, including near misses of real ones;
// none may be taken for a buffer.
TEST_F(BuffersTest, UnknownHandleValuesAreRefusedEverywhere)
{
    allocBuffers(2, 16);
    // The real handles here are 6 and 22. The list holds their direct neighbours, 38 as the next
    // value to be given out, 0x1000006 as 6 plus a multiple of 16, and -10 as 6 - 16, one step
    // below the first. The last entry is an ordinary address.
    const uintptr_t values[] = {1, 5, 7, 21, 23, 38, 0x1000006, static_cast<uintptr_t>(-10),
                                static_cast<uintptr_t>(-1), reinterpret_cast<uintptr_t>(&values)};
    for (uintptr_t v : values) {
        SCOPED_TRACE(v);
        BUFFER_HANDLE h = handleOf(v);
        size_t size = 8;
        uint64_t out = 0;
        // The 7s are markers: a refused call must not write its output, which is checked at the
        // end of each round.
        uint32_t parts = 7;
        size_t chunks = 7;
        EXPECT_EQ(GENTL(DSRevokeBuffer)(ds, h, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(GENTL(DSQueueBuffer)(ds, h), GC_ERR_RESOURCE_IN_USE);
        EXPECT_EQ(GENTL(DSGetBufferInfo)(ds, h, BUFFER_INFO_BASE, nullptr, &out, &size), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(GENTL(DSGetNumBufferParts)(ds, h, &parts), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(GENTL(DSGetBufferChunkData)(ds, h, nullptr, &chunks), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(parts, 7u);
        EXPECT_EQ(chunks, 7u);
    }
    EXPECT_EQ(GENTL(DSRevokeBuffer)(ds, nullptr, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
    // Null has its own answer when queueing, GC_ERR_INVALID_PARAMETER, whereas revoking null is
    // treated like any other unknown handle.
    EXPECT_EQ(GENTL(DSQueueBuffer)(ds, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(streamSizeT(STREAM_INFO_NUM_QUEUED), 0u);
}

TEST_F(BuffersTest, QueueingTwiceIsRefused)
{
    BUFFER_HANDLE h = allocBuffers(1, 16)[0];
    ASSERT_EQ(GENTL(DSQueueBuffer)(ds, h), GC_ERR_SUCCESS);
    EXPECT_EQ(GENTL(DSQueueBuffer)(ds, h), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(streamSizeT(STREAM_INFO_NUM_QUEUED), 1u);
    EXPECT_TRUE(bufferBool(h, BUFFER_INFO_IS_QUEUED));
}

// Three buffers: one queued, one delivered and waiting, one announced only.
class FlushTest : public BuffersTest {
protected:
    // The order fixes which buffer ends in which state. Only handles[1] is queued while the camera
    // runs, so it takes the frame, and nobody fetches it. handles[0] is queued after the stop, so
    // it stays unfilled, and handles[2] is never queued.
    void SetUp() override
    {
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before the stream is used.
        ASSERT_NO_FATAL_FAILURE(BuffersTest::SetUp());
        handles = allocBuffers(3, payloadSize());
        event = registerEvent();
        ASSERT_EQ(GENTL(DSQueueBuffer)(ds, handles[1]), GC_ERR_SUCCESS);
        ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
        ASSERT_TRUE(qztest::waitUntil([&] { return streamSizeT(STREAM_INFO_NUM_AWAIT_DELIVERY) == 1; }));
        ASSERT_EQ(GENTL(DSStopAcquisition)(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
        ASSERT_EQ(GENTL(DSQueueBuffer)(ds, handles[0]), GC_ERR_SUCCESS);
        ASSERT_EQ(streamSizeT(STREAM_INFO_NUM_QUEUED), 1u);
        ASSERT_EQ(streamSizeT(STREAM_INFO_NUM_AWAIT_DELIVERY), 1u);
    }

    std::vector<BUFFER_HANDLE> handles;
    EVENT_HANDLE event = nullptr;
};

// The three starting states add up to 1 + 1 + 1 = 3 queued: handles[0] is not entered twice, and
// handles[1] leaves the output queue, so the event has nothing left to fetch.
TEST_F(FlushTest, AllToInputQueuesEveryBufferOnce)
{
    ASSERT_EQ(GENTL(DSFlushQueue)(ds, ACQ_QUEUE_ALL_TO_INPUT), GC_ERR_SUCCESS);
    EXPECT_EQ(streamSizeT(STREAM_INFO_NUM_QUEUED), 3u);
    EXPECT_EQ(streamSizeT(STREAM_INFO_NUM_AWAIT_DELIVERY), 0u);
    for (BUFFER_HANDLE h : handles) {
        EXPECT_TRUE(bufferBool(h, BUFFER_INFO_IS_QUEUED));
        EXPECT_EQ(GENTL(DSQueueBuffer)(ds, h), GC_ERR_RESOURCE_IN_USE);
    }
    EVENT_NEW_BUFFER_DATA data{};
    EXPECT_EQ(fetch(event, 0, data), GC_ERR_TIMEOUT);
}

TEST_F(FlushTest, AllDiscardEmptiesBothQueuesAndKeepsTheFrames)
{
    ASSERT_EQ(GENTL(DSFlushQueue)(ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    EXPECT_EQ(streamSizeT(STREAM_INFO_NUM_QUEUED), 0u);
    EXPECT_EQ(streamSizeT(STREAM_INFO_NUM_AWAIT_DELIVERY), 0u);
    for (BUFFER_HANDLE h : handles)
        EXPECT_FALSE(bufferBool(h, BUFFER_INFO_IS_QUEUED));
    // Discarding changes only the queue membership. The delivered buffer still reports new data
    // and its width, and since no buffer is in a queue any more, all three can be revoked.
    EXPECT_TRUE(bufferBool(handles[1], BUFFER_INFO_NEW_DATA));
    EXPECT_EQ(bufferSizeT(handles[1], BUFFER_INFO_WIDTH), 640u);
    for (BUFFER_HANDLE h : handles)
        EXPECT_EQ(GENTL(DSRevokeBuffer)(ds, h, nullptr, nullptr), GC_ERR_SUCCESS);
}

TEST_F(FlushTest, OtherOperationsChangeNothing)
{
    const ACQ_QUEUE_TYPE others[] = {ACQ_QUEUE_INPUT_TO_OUTPUT, ACQ_QUEUE_OUTPUT_DISCARD,
                                     ACQ_QUEUE_UNQUEUED_TO_INPUT, 0, 1000, -1};
    // The counters are compared after every refused operation, so a partial flush would show up at
    // the value that caused it.
    for (ACQ_QUEUE_TYPE op : others) {
        EXPECT_EQ(GENTL(DSFlushQueue)(ds, op), GC_ERR_NOT_IMPLEMENTED) << op;
        EXPECT_EQ(streamSizeT(STREAM_INFO_NUM_QUEUED), 1u);
        EXPECT_EQ(streamSizeT(STREAM_INFO_NUM_AWAIT_DELIVERY), 1u);
    }
}

// Flushing through the event reaches only what waits for delivery: handles[1] is dropped, while
// handles[0] stays in the input queue.
TEST_F(FlushTest, EventFlushDiscardsTheOutputQueueOnly)
{
    ASSERT_EQ(GENTL(EventFlush)(event), GC_ERR_SUCCESS);
    EXPECT_EQ(streamSizeT(STREAM_INFO_NUM_AWAIT_DELIVERY), 0u);
    EXPECT_EQ(streamSizeT(STREAM_INFO_NUM_QUEUED), 1u);
    EVENT_NEW_BUFFER_DATA data{};
    EXPECT_EQ(fetch(event, 0, data), GC_ERR_TIMEOUT);
    // The flushed buffer is announced only again.
    EXPECT_FALSE(bufferBool(handles[1], BUFFER_INFO_IS_QUEUED));
    EXPECT_EQ(GENTL(DSRevokeBuffer)(ds, handles[1], nullptr, nullptr), GC_ERR_SUCCESS);
}

TEST_F(FlushTest, RevokingAQueuedOrWaitingBufferIsBusy)
{
    for (int i : {0, 1}) {
        EXPECT_EQ(GENTL(DSRevokeBuffer)(ds, handles[i], nullptr, nullptr), GC_ERR_BUSY) << i;
    }
    // A busy revoke removes nothing, so all three buffers and both queues are as before.
    EXPECT_EQ(streamSizeT(STREAM_INFO_NUM_ANNOUNCED), 3u);
    EXPECT_EQ(streamSizeT(STREAM_INFO_NUM_QUEUED), 1u);
    EXPECT_EQ(streamSizeT(STREAM_INFO_NUM_AWAIT_DELIVERY), 1u);
    EXPECT_EQ(GENTL(DSRevokeBuffer)(ds, handles[2], nullptr, nullptr), GC_ERR_SUCCESS);
    // Once fetched, the delivered buffer can go.
    EVENT_NEW_BUFFER_DATA data{};
    ASSERT_EQ(fetch(event, 0, data), GC_ERR_SUCCESS);
    EXPECT_EQ(data.BufferHandle, handles[1]);
    EXPECT_EQ(GENTL(DSRevokeBuffer)(ds, handles[1], nullptr, nullptr), GC_ERR_SUCCESS);
}

// A buffer that a discarding flush took out while the camera fills it is
// the consumer's again: its revoke waits for the fill to end instead of
// failing, and the frame never reaches the output queue.
TEST_F(BuffersTest, RevokingADiscardedBufferInFlightWaitsForItsFill)
{
    // Slow frames: the first is due at once, the second keeps its buffer in
    // the camera's hands for half a second.
    std::vector<BUFFER_HANDLE> handles = allocBuffers(2, payloadSize());
    // At 2.0 frames per second a frame takes 1 / 2.0 = 0.5 s, which is the time left to see the
    // second buffer being filled and to flush it.
    ASSERT_EQ(QZV(QZV_SetAcquisitionFrameRate)(0, 1, 2.0), 0);
    queueAll(handles);
    EVENT_HANDLE event = registerEvent();
    ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    BUFFER_HANDLE h = handles[1];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Polls without sleeping to use as much of that half second as possible; the deadline keeps a
    // camera that never starts the fill from hanging the test.
    while (!bufferBool(h, BUFFER_INFO_IS_ACQUIRING) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(bufferBool(h, BUFFER_INFO_IS_ACQUIRING));
    // The flush has to come before the revoke, because a buffer that is still queued would be
    // refused as busy. It also discards any frame already waiting in handles[0], so the output
    // queue is expected to be empty below.
    ASSERT_EQ(GENTL(DSFlushQueue)(ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    EXPECT_FALSE(bufferBool(h, BUFFER_INFO_IS_QUEUED));
    EXPECT_EQ(GENTL(DSRevokeBuffer)(ds, h, nullptr, nullptr), GC_ERR_SUCCESS);
    EXPECT_EQ(streamSizeT(STREAM_INFO_NUM_ANNOUNCED), 1u);
    EXPECT_EQ(streamSizeT(STREAM_INFO_NUM_AWAIT_DELIVERY), 0u);
    EVENT_NEW_BUFFER_DATA data{};
    EXPECT_EQ(fetch(event, 0, data), GC_ERR_TIMEOUT);
    ASSERT_EQ(GENTL(DSStopAcquisition)(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
}

TEST_F(BuffersTest, StreamBelongsToItsDeviceOnce)
{
    DEV_HANDLE parent = nullptr;
    ASSERT_EQ(GENTL(DSGetParentDev)(ds, &parent), GC_ERR_SUCCESS);
    EXPECT_EQ(parent, tree.device);
    EXPECT_EQ(GENTL(DSGetParentDev)(ds, nullptr), GC_ERR_INVALID_PARAMETER);

    DS_HANDLE second = nullptr;
    // A device has a single stream, so a second open is refused while the first is open, and the
    // output handle stays null.
    EXPECT_EQ(GENTL(DevOpenDataStream)(tree.device, "Stream0", &second), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(second, nullptr);
    ASSERT_EQ(GENTL(DSClose)(ds), GC_ERR_SUCCESS);
    EXPECT_EQ(GENTL(DSClose)(ds), GC_ERR_INVALID_HANDLE);
    // Any identifier opens the device's one stream.
    ASSERT_EQ(GENTL(DevOpenDataStream)(tree.device, "AnyName", &second), GC_ERR_SUCCESS);
    BUFFER_HANDLE h = nullptr;
    ASSERT_EQ(GENTL(DSAllocAndAnnounceBuffer)(second, 8, nullptr, &h), GC_ERR_SUCCESS);
    // Numbering starts again at 6 with the newly opened stream, so a handle value identifies a
    // buffer only within its own stream.
    EXPECT_EQ(h, handleOf(6));
}

// The same unknown port handle is read three times: before a stream is opened, while it is open
// and after it is closed. Only the first read answers GC_ERR_RESOURCE_EXHAUSTED, so it must come
// before DevOpenDataStream.
TEST(StreamRoutingTest, UnknownPortHandlesAnswerExhaustedUntilTheFirstStream)
{
    ASSERT_EQ(QZV(QZV_Reset)(), 0);
    qztest::Tree tree;
    ASSERT_NO_FATAL_FAILURE(qztest::openDevice(tree));
    int bogus = 0;
    uint32_t value = 0;
    size_t size = sizeof value;
    EXPECT_EQ(GENTL(GCReadPort)(&bogus, 0, &value, &size), GC_ERR_RESOURCE_EXHAUSTED);
    DS_HANDLE ds = nullptr;
    ASSERT_EQ(GENTL(DevOpenDataStream)(tree.device, "Stream0", &ds), GC_ERR_SUCCESS);
    // The size is both input and output of a port read, so it is set again before each call.
    size = sizeof value;
    EXPECT_EQ(GENTL(GCReadPort)(&bogus, 0, &value, &size), GC_ERR_INVALID_HANDLE);
    // The stream handle reaches the camera's registers.
    size = sizeof value;
    EXPECT_EQ(GENTL(GCReadPort)(ds, QZV_REG_VERSION, &value, &size), GC_ERR_SUCCESS);
    // And stays -1006 once the stream is closed again.
    ASSERT_EQ(GENTL(DSClose)(ds), GC_ERR_SUCCESS);
    size = sizeof value;
    EXPECT_EQ(GENTL(GCReadPort)(&bogus, 0, &value, &size), GC_ERR_INVALID_HANDLE);
    // There is no fixture here to close the system, so the test does it itself.
    GENTL(TLClose)(tree.system);
}

} // namespace
