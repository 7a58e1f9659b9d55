// Several consumer threads queue, fetch, query, flush, stop and restart one
// stream while the acquisition thread delivers. Meant for the thread
// sanitizer; without it, it checks that nothing is lost, doubled or stuck.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "stream_test_fixture.h"

namespace {

using namespace GenTL;
using namespace streamtest;
using Clock = std::chrono::steady_clock;

// Runs four threads against one stream for two seconds: two fetch and requeue buffers, one
// queries, and one flushes, revokes, stops and restarts. The races make several results legal, so
// each thread accepts a small set of codes and notes anything else in a shared flag, which is read
// after the join. The main thread then drains the stream, requeues what is announced and fetches
// once more to show that it still works.
class StreamStressTest : public StreamTest {};

TEST_F(StreamStressTest, ConsumersAndTheAcquisitionThreadShareOneStream)
{
    // Read before the format shrinks, so the buffers are sized for the larger image while a frame
    // needs just 64 * 32 = 2048 bytes.
    const size_t payload = payloadSize();
    ASSERT_EQ(QZV(QZV_SetImageFormat)(0, 64, 32, QZV_PIXEL_MONO8), 0);
    const size_t kBuffers = 8;
    // Once the threads run, only the flushing thread touches this vector, so it needs no lock. The
    // querying thread asks the stream for handles instead.
    std::vector<BUFFER_HANDLE> handles = allocBuffers(kBuffers, payload);
    queueAll(handles);
    EVENT_HANDLE event = registerEvent();
    ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);

    const auto end = Clock::now() + std::chrono::seconds(2);
    std::atomic<uint64_t> fetched{0};
    std::atomic<bool> unexpected{false};
    // The flag is set but not cleared, so a single bad result in any thread survives to the end.
    auto check = [&](bool ok) {
        if (!ok)
            unexpected.store(true);
    };

    std::vector<std::thread> threads;
    // Fetchers: every buffer handed out is a known one and goes back at once.
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            while (Clock::now() < end) {
                EVENT_NEW_BUFFER_DATA data{};
                size_t size = sizeof data;
                // The short timeout brings the loop back to its end time, so the join is not held
                // up when nothing arrives.
                const GC_ERROR r = GENTL(EventGetData)(event, &data, &size, 20);
                if (r == GC_ERR_SUCCESS) {
                    const uintptr_t v = reinterpret_cast<uintptr_t>(data.BufferHandle);
                    // Valid handles are 6, 22, 38 and so on.
                    check(v >= 6 && (v - 6) % 16 == 0);
                    const GC_ERROR q = GENTL(DSQueueBuffer)(ds, data.BufferHandle);
                    // In use is legal: a flush may have queued the buffer again between the fetch
                    // and this call.
                    check(q == GC_ERR_SUCCESS || q == GC_ERR_RESOURCE_IN_USE);
                    fetched.fetch_add(1);
                } else {
                    check(r == GC_ERR_TIMEOUT || r == GC_ERR_ABORT);
                }
            }
        });
    // Queries of every buffer (one may be revoked meanwhile) and of the
    // stream.
    threads.emplace_back([&] {
        while (Clock::now() < end) {
            BUFFER_HANDLE h = nullptr;
            // The number of buffers changes while this runs, so the walk goes on until an index is
            // refused.
            for (uint32_t i = 0; GENTL(DSGetBufferID)(ds, i, &h) == GC_ERR_SUCCESS; ++i) {
                uint64_t value = 0;
                size_t size = sizeof value;
                for (int32_t cmd : {BUFFER_INFO_FRAMEID, BUFFER_INFO_WIDTH, BUFFER_INFO_IS_ACQUIRING,
                                    BUFFER_INFO_TIMESTAMP_NS, BUFFER_INFO_SIZE_FILLED}) {
                    size = sizeof value;
                    const GC_ERROR r = GENTL(DSGetBufferInfo)(ds, h, cmd, nullptr, &value, &size);
                    // An invalid handle means the buffer was revoked after its ID was read.
                    check(r == GC_ERR_SUCCESS || r == GC_ERR_INVALID_HANDLE);
                }
            }
            for (int32_t cmd : {STREAM_INFO_NUM_QUEUED, STREAM_INFO_NUM_AWAIT_DELIVERY, STREAM_INFO_NUM_DELIVERED,
                                STREAM_INFO_IS_GRABBING}) {
                uint64_t value = 0;
                size_t size = sizeof value;
                // The stream stays open throughout, so unlike the buffer queries this one has no
                // excuse to fail.
                check(GENTL(DSGetInfo)(ds, cmd, nullptr, &value, &size) == GC_ERR_SUCCESS);
            }
            uint64_t value = 0;
            size_t size = sizeof value;
            check(GENTL(EventGetInfo)(event, EVENT_NUM_IN_QUEUE, nullptr, &value, &size) == GC_ERR_SUCCESS);
        }
    });
    // Flushes, refused revokes, stops and restarts.
    threads.emplace_back([&] {
        int round = 0;
        while (Clock::now() < end) {
            ++round;
            // Rounds 1 and 2 flush to the input queue, round 3 discards, and so on, so buffers are
            // both recycled and taken out of use.
            check(GENTL(DSFlushQueue)(ds, round % 3 == 0 ? ACQ_QUEUE_ALL_DISCARD : ACQ_QUEUE_ALL_TO_INPUT) ==
                  GC_ERR_SUCCESS);
            // Revoking a buffer that is in use is refused; one that is free
            // goes, and a new one takes its place.
            BUFFER_HANDLE victim = handles[round % handles.size()];
            const GC_ERROR revoke = GENTL(DSRevokeBuffer)(ds, victim, nullptr, nullptr);
            if (revoke == GC_ERR_SUCCESS) {
                BUFFER_HANDLE h = nullptr;
                check(GENTL(DSAllocAndAnnounceBuffer)(ds, payload, nullptr, &h) == GC_ERR_SUCCESS);
                check(GENTL(DSQueueBuffer)(ds, h) == GC_ERR_SUCCESS);
                // The new handle takes the old slot; otherwise a later round would revoke a handle
                // that is gone and get something other than busy.
                handles[round % handles.size()] = h;
            } else {
                check(revoke == GC_ERR_BUSY);
            }
            if (round % 5 == 0) {
                check(GENTL(DSStopAcquisition)(ds, ACQ_STOP_FLAGS_DEFAULT) == GC_ERR_SUCCESS);
                // Refills the input queue before the restart, since a discard may have left it
                // empty.
                check(GENTL(DSFlushQueue)(ds, ACQ_QUEUE_ALL_TO_INPUT) == GC_ERR_SUCCESS);
                check(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) == GC_ERR_SUCCESS);
            }
            if (round % 7 == 0)
                check(GENTL(EventFlush)(event) == GC_ERR_SUCCESS);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (std::thread& t : threads)
        t.join();
    EXPECT_FALSE(unexpected.load());
    // Without this the test would pass even if no buffer was ever delivered.
    EXPECT_GT(fetched.load(), 0u);

    // Still whole: stop, bring every buffer back, and grab once more.
    GENTL(DSStopAcquisition)(ds, ACQ_STOP_FLAGS_DEFAULT);
    // Takes the buffers out of the queues first, as queueing one that is still queued would be
    // refused below.
    ASSERT_EQ(GENTL(DSFlushQueue)(ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    std::set<BUFFER_HANDLE> announced;
    BUFFER_HANDLE h = nullptr;
    for (uint32_t i = 0; GENTL(DSGetBufferID)(ds, i, &h) == GC_ERR_SUCCESS; ++i)
        announced.insert(h);
    ASSERT_GE(announced.size(), 1u);
    for (BUFFER_HANDLE b : announced)
        ASSERT_EQ(GENTL(DSQueueBuffer)(ds, b), GC_ERR_SUCCESS);
    // Equal counts mean that no announced buffer was lost and none is queued twice.
    EXPECT_EQ(streamSizeT(STREAM_INFO_NUM_QUEUED), announced.size());
    ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    EVENT_NEW_BUFFER_DATA data{};
    EXPECT_EQ(fetch(event, 2000, data), GC_ERR_SUCCESS);
    EXPECT_EQ(announced.count(data.BufferHandle), 1u);
    // Closes the stream while it is still acquiring without a frame limit, so the close has to end
    // the acquisition itself.
    ASSERT_EQ(GENTL(DSClose)(ds), GC_ERR_SUCCESS);
}

} // namespace
