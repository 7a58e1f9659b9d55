// The data stream's error event: camera faults that the acquisition thread
// meets reach the consumer as EVENT_ERROR data with the GenTL code and a
// text, and the event ends like the new-buffer event does.
#include <atomic>
#include <cstring>
#include <thread>

#include <ostream>

#include "CheckingFixture.h"
#include "support/Waiting.h"

namespace soundness {
namespace {

// An unknown failure code of the camera library.
constexpr int kOtherFailure = static_cast<int>(0x80000010u);

class ErrorEvent : public CameraStreamTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CameraStreamTest::SetUp());
        ASSERT_EQ(GENTL(GCRegisterEvent)(ds, EVENT_ERROR, &errors), GC_ERR_SUCCESS);
        ASSERT_NE(errors, nullptr);
        ASSERT_NE(errors, static_cast<EVENT_HANDLE>(ds));
        size_t size = sizeof maxSize;
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        ASSERT_EQ(GENTL(EventGetInfo)(errors, EVENT_SIZE_MAX, &type, &maxSize, &size), GC_ERR_SUCCESS);
        ASSERT_GT(maxSize, 0u);
    }

    // Acquisition under way: a frame has been delivered.
    void startAcquiring()
    {
        announce(ds, 3, payload(ds));
        EVENT_HANDLE buffers = newBufferEvent(ds);
        ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
        ASSERT_EQ(fetch(buffers, 3000, &held), GC_ERR_SUCCESS);
    }

    // Gives the fetched buffer back, so that frames are asked for after a
    // fault was injected (the other buffers may all be filled by now).
    void requeueHeld() { ASSERT_EQ(GENTL(DSQueueBuffer)(ds, held), GC_ERR_SUCCESS); }

    BUFFER_HANDLE held = nullptr;

    EVENT_HANDLE errors = nullptr;
    size_t maxSize = 0;
};

TEST_F(ErrorEvent, ReportsItsType)
{
    int32_t type = -1;
    size_t size = sizeof type;
    INFO_DATATYPE dataType = INFO_DATATYPE_UNKNOWN;
    ASSERT_EQ(GENTL(EventGetInfo)(errors, EVENT_EVENT_TYPE, &dataType, &type, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(type, EVENT_ERROR);
}

struct FaultCase {
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const FaultCase& c) { return os << c.name; }
    void (*inject)();
    GC_ERROR expected;
};

class FaultReachesConsumer : public ErrorEvent, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultReachesConsumer, AsErrorEventWithCodeAndText)
{
    ASSERT_NO_FATAL_FAILURE(startAcquiring());
    GetParam().inject();
    ASSERT_NO_FATAL_FAILURE(requeueHeld());
    std::vector<unsigned char> data(maxSize);
    size_t size = data.size();
    ASSERT_EQ(GENTL(EventGetData)(errors, data.data(), &size, kEmulated ? 30000 : 8000), GC_ERR_SUCCESS)
        << "no error event for the fault";
    int32_t id = 0;
    size_t idSize = sizeof id;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    ASSERT_EQ(GENTL(EventGetDataInfo)(errors, data.data(), size, EVENT_DATA_ID, &type, &id, &idSize), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_INT32);
    EXPECT_EQ(id, GetParam().expected);
    char text[512] = {};
    size_t textSize = sizeof text;
    ASSERT_EQ(GENTL(EventGetDataInfo)(errors, data.data(), size, EVENT_DATA_VALUE, &type, text, &textSize),
              GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    EXPECT_GT(std::strlen(text), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultReachesConsumer,
    ::testing::Values(FaultCase{"LostCamera", [] { QZD(QZD_SetLost)(0, 1); }, GC_ERR_IO},
                      // The image grows (a Width change) past the queued buffers.
                      FaultCase{"BuffersTooSmall", [] { QZD(QZD_SetImageSize)(0, 128, 64); },
                                GC_ERR_INVALID_BUFFER},
                      FaultCase{"RepeatedFrameFailures",
                                [] { QZD(QZD_SetFrameMode)(0, QZD_FRAMES_FAIL_AT_ONCE, kOtherFailure); },
                                GC_ERR_ERROR}),
    [](const auto& info) { return std::string(info.param.name); });

struct EndCase {
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const EndCase& c) { return os << c.name; }
    GC_ERROR (*end)(DS_HANDLE ds, EVENT_HANDLE errors);
    bool handleStaysValid;
};

class WaitEnds : public ErrorEvent, public ::testing::WithParamInterface<EndCase> {};

// A wait on the error event ends when the event is killed, unregistered or
// its stream closed; after the last two the handle is no longer valid.
TEST_P(WaitEnds, WhenTheEventOrItsStreamEnds)
{
    std::atomic<pid_t> waiting{0};
    GC_ERROR result = GC_ERR_SUCCESS;
    std::thread waiter([&] {
        std::vector<unsigned char> data(maxSize);
        size_t size = data.size();
        waiting.store(qztest::currentThreadId());
        result = GENTL(EventGetData)(errors, data.data(), &size, qztest::kHangGuard.count());
    });
    while (waiting.load() == 0)
        std::this_thread::yield();
    EXPECT_TRUE(qztest::waitUntilBlocked(waiting.load()));
    // Woken, not timed out: the result says which.
    EXPECT_EQ(GetParam().end(ds, errors), GC_ERR_SUCCESS);
    waiter.join();
    if (GetParam().handleStaysValid) {
        EXPECT_EQ(result, GC_ERR_ABORT);
    } else {
        EXPECT_NE(result, GC_ERR_SUCCESS);
        EXPECT_NE(result, GC_ERR_TIMEOUT);
        std::vector<unsigned char> data(maxSize);
        size_t size = data.size();
        const GC_ERROR again = GENTL(EventGetData)(errors, data.data(), &size, 0);
        EXPECT_NE(again, GC_ERR_SUCCESS);
        EXPECT_NE(again, GC_ERR_TIMEOUT) << "the handle is still valid";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, WaitEnds,
    ::testing::Values(EndCase{"EventKill", [](DS_HANDLE, EVENT_HANDLE e) { return GENTL(EventKill)(e); }, true},
                      EndCase{"GCUnregisterEvent",
                              [](DS_HANDLE ds, EVENT_HANDLE) { return GENTL(GCUnregisterEvent)(ds, EVENT_ERROR); },
                              false},
                      EndCase{"DSClose", [](DS_HANDLE ds, EVENT_HANDLE) { return GENTL(DSClose)(ds); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace soundness
