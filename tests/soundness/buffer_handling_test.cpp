// The buffer handling modes: a consumer that pauses while frames arrive
// gets what its mode promises, never a buffer twice or one still being
// filled, and the counters follow. The mode is set through the register
// behind the stream node map's StreamBufferHandlingMode, as a GenApi
// consumer sets it by name.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <ostream>
#include <random>
#include <set>
#include <thread>

#include "CheckingFixture.h"

namespace soundness {
namespace {

// StreamBufferHandlingMode's register in the stream's own register space
// (above the camera's 32-bit one): 4 bytes, big-endian.
constexpr uint64_t kStreamHandlingModeAddress = 0x101000044ull;

GC_ERROR writeHandlingMode(DS_HANDLE ds, uint32_t mode)
{
    unsigned char bytes[4] = {static_cast<unsigned char>(mode >> 24), static_cast<unsigned char>(mode >> 16),
                              static_cast<unsigned char>(mode >> 8), static_cast<unsigned char>(mode)};
    size_t size = sizeof bytes;
    return GENTL(GCWritePort)(ds, kStreamHandlingModeAddress, bytes, &size);
}

struct ModeCase {
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const ModeCase& m) { return os << m.name; }
    uint32_t mode;
    bool newestFirst; // the consumer gets the newest waiting buffer first
    bool overwrites;  // frames keep coming while no buffer is queued
};

class HandlingMode : public CameraStreamTest, public ::testing::WithParamInterface<ModeCase> {};

// Three buffers, and a consumer that takes nothing until the camera has
// sent 30 frames (or, oldest first, until all three are filled); then the
// camera stops sending and the consumer takes what waits.
TEST_P(HandlingMode, PausedConsumerGetsWhatTheModePromises)
{
    const ModeCase& m = GetParam();
    constexpr size_t kBuffers = 3;
    announce(ds, kBuffers, size);
    EVENT_HANDLE event = newBufferEvent(ds);
    ASSERT_EQ(writeHandlingMode(ds, m.mode), GC_ERR_SUCCESS);
    ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    EXPECT_NE(writeHandlingMode(ds, m.mode), GC_ERR_SUCCESS) << "the mode changed during acquisition";
    if (m.overwrites) {
        ASSERT_TRUE(waitFor([] { return QZD(QZD_LastFrameNumber)(0) >= 30; }, 60000)) << "frames stopped coming";
    } else {
        ASSERT_TRUE(waitFor([&] { return streamInfo<size_t>(ds, STREAM_INFO_NUM_AWAIT_DELIVERY) == kBuffers; },
                            60000));
    }
    // The camera stops sending; once the second request after that has
    // begun, every frame it sent has been delivered.
    ASSERT_EQ(QZD(QZD_SetFrameMode)(0, QZD_FRAMES_NO_DATA_AT_ONCE, 0), 0);
    const uint64_t requests = QZD(QZD_FrameRequests)(0);
    if (m.overwrites) {
        ASSERT_TRUE(waitFor([&] { return QZD(QZD_FrameRequests)(0) >= requests + 2; }, 60000));
    }
    const uint32_t newest = QZD(QZD_LastFrameNumber)(0);
    const size_t kept = streamInfo<size_t>(ds, STREAM_INFO_NUM_AWAIT_DELIVERY);
    ASSERT_GE(kept, 1u);
    ASSERT_LE(kept, kBuffers);

    std::vector<uint64_t> ids;
    std::set<BUFFER_HANDLE> handedOut;
    for (size_t i = 0; i < kept; ++i) {
        BUFFER_HANDLE h = nullptr;
        ASSERT_EQ(fetch(event, 0, &h), GC_ERR_SUCCESS) << "buffer " << i << " of " << kept;
        EXPECT_TRUE(handedOut.insert(h).second) << "handed out twice";
        const Delivered d = describe(ds, h);
        EXPECT_EQ(checkImage(d, size), "");
        ids.push_back(d.frameId);
    }
    EXPECT_EQ(fetch(event, 0), GC_ERR_TIMEOUT) << "more buffers than were waiting";
    // The newest `kept` frames, in the mode's order.
    std::vector<uint64_t> expected;
    for (uint64_t id = newest - kept + 1; id <= newest; ++id)
        expected.push_back(id);
    if (m.newestFirst)
        std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected);
    const StreamCounters c = counters(ds);
    EXPECT_EQ(c.started, newest);
    EXPECT_EQ(c.underrun, 0u);
    if (m.overwrites) {
        EXPECT_GE(newest, 30u);
    } else {
        EXPECT_EQ(newest, kBuffers);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, HandlingMode,
    ::testing::Values(ModeCase{"OldestFirst", 0, false, false}, ModeCase{"OldestFirstOverwrite", 1, false, true},
                      ModeCase{"NewestOnly", 2, false, true}, ModeCase{"NewestFirst", 3, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Newest only keeps one buffer waiting, whatever the number queued.
class HandlingModes : public CameraStreamTest {};

TEST_F(HandlingModes, NewestOnlyKeepsOneBufferWaiting)
{
    announce(ds, 4, size);
    EVENT_HANDLE event = newBufferEvent(ds);
    ASSERT_EQ(writeHandlingMode(ds, 2), GC_ERR_SUCCESS);
    ASSERT_EQ(QZD(QZD_SetFrameRate)(0, 200.0), 0);
    ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    ASSERT_TRUE(waitFor([] { return QZD(QZD_LastFrameNumber)(0) >= 10; }, 60000));
    for (int i = 0; i < 20; ++i)
        EXPECT_LE(streamInfo<size_t>(ds, STREAM_INFO_NUM_AWAIT_DELIVERY), 1u);
    BUFFER_HANDLE h = nullptr;
    ASSERT_EQ(fetch(event, 60000, &h), GC_ERR_SUCCESS);
    EXPECT_EQ(checkImage(describe(ds, h), size), "");
}

// Mode changes, flushes, revokes and announces between acquisitions race
// a consumer that takes and gives back buffers: every buffer handed out
// holds a whole frame and is out of both queues.
TEST_F(HandlingModes, ModeChangesFlushesAndRevokesRaceDeliveries)
{
    std::vector<BUFFER_HANDLE> buffers = announce(ds, 4, size);
    EVENT_HANDLE event = newBufferEvent(ds);
    std::atomic<bool> done{false};
    std::atomic<int> faults{0};
    std::atomic<uint64_t> fetched{0};
    // Held by the consumer from taking a buffer to giving it back, and by
    // the main thread while it rearranges the buffers between acquisitions.
    std::mutex consumerTurn;
    std::atomic<bool> mainWaits{false};
    std::thread consumer([&] {
        while (!done.load()) {
            if (mainWaits.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            std::lock_guard<std::mutex> turn(consumerTurn);
            BUFFER_HANDLE h = nullptr;
            if (fetch(event, 20, &h) != GC_ERR_SUCCESS)
                continue;
            if (bufferInfo<bool8_t>(ds, h, BUFFER_INFO_IS_QUEUED) != 0)
                faults.fetch_add(1);
            if (!checkImage(describe(ds, h), size).empty())
                faults.fetch_add(1);
            fetched.fetch_add(1);
            EXPECT_EQ(GENTL(DSQueueBuffer)(ds, h), GC_ERR_SUCCESS);
        }
    });
    std::mt19937 random(7);
    for (int round = 0; round < repeats(40); ++round) {
        ASSERT_EQ(writeHandlingMode(ds, static_cast<uint32_t>(random() % 4)), GC_ERR_SUCCESS);
        ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
        const uint64_t before = fetched.load();
        ASSERT_TRUE(waitFor([&] { return fetched.load() >= before + 3; }, 60000)) << "round " << round;
        mainWaits.store(true);
        std::lock_guard<std::mutex> turn(consumerTurn);
        mainWaits.store(false);
        // Against deliveries: a flush of either kind.
        ASSERT_EQ(GENTL(DSFlushQueue)(ds, random() % 2 == 0 ? ACQ_QUEUE_ALL_DISCARD : ACQ_QUEUE_ALL_TO_INPUT),
                  GC_ERR_SUCCESS);
        ASSERT_EQ(GENTL(DSStopAcquisition)(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
        // One buffer revoked and a new one announced, then all queued again.
        const size_t which = random() % buffers.size();
        ASSERT_EQ(GENTL(DSFlushQueue)(ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
        ASSERT_EQ(GENTL(DSRevokeBuffer)(ds, buffers[which], nullptr, nullptr), GC_ERR_SUCCESS);
        ASSERT_EQ(GENTL(DSAllocAndAnnounceBuffer)(ds, size, nullptr, &buffers[which]), GC_ERR_SUCCESS);
        ASSERT_EQ(GENTL(DSFlushQueue)(ds, ACQ_QUEUE_ALL_TO_INPUT), GC_ERR_SUCCESS);
    }
    done.store(true);
    consumer.join();
    EXPECT_EQ(faults.load(), 0);
}

} // namespace
} // namespace soundness
