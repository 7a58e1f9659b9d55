// FrameFaults: the pause before the next frame request and the reports a
// run of failing requests makes on the stream's error event.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qzcamera/CameraRecords.h"
#include "stream/ErrorEvent.h"
#include "stream/FrameFaults.h"

namespace {

using namespace GenTL;

constexpr int kTransferFailed = static_cast<int>(0x80000009u);
constexpr int64_t kWaitedUs = 2000;
constexpr int64_t kAtOnceUs = 10;

struct Report {
    GC_ERROR code;
    std::string text;
};

class FrameFaultsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(events.registerEvent(), GC_ERR_SUCCESS); }

    // The reports posted so far, oldest first.
    std::vector<Report> reports()
    {
        std::vector<Report> out;
        for (;;) {
            unsigned char data[qz::ErrorEvent::kDataSizeMax];
            size_t size = sizeof data;
            if (!events.enter() || events.wait(data, &size, 0) != GC_ERR_SUCCESS)
                return out;
            int32_t code = 0;
            std::memcpy(&code, data, sizeof code);
            out.push_back({code, reinterpret_cast<const char*>(data + sizeof code)});
        }
    }

    qz::ErrorEvent events;
    qz::FrameFaults faults{nullptr, events, 1024};
};

// A request that waited may have missed a frame only by a little: the next
// one goes out at once, whatever the code. Requests that fail at once are
// paced after a few, so that such a library cannot make the thread spin.
TEST_F(FrameFaultsTest, OnlyRequestsThatFailAtOnceArePaced)
{
    struct Case {
        int result;
        int64_t elapsedUs;
        std::vector<uint32_t> pauses;
    };
    const Case cases[] = {
        {QZ_CAMERA_ERR_NO_DATA, kWaitedUs, {0, 0, 0, 0, 0, 0}},
        {kTransferFailed, kWaitedUs, {0, 0, 0, 0, 0, 0}},
        {QZ_CAMERA_ERR_NO_DATA, kAtOnceUs, {0, 0, 0, 5000, 5000, 5000}},
        {kTransferFailed, kAtOnceUs, {0, 0, 0, 5000, 5000, 5000}},
    };
    for (const Case& c : cases) {
        qz::FrameFaults fresh(nullptr, events, 1024);
        for (size_t i = 0; i < c.pauses.size(); ++i)
            EXPECT_EQ(fresh.failed(c.result, c.elapsedUs), c.pauses[i])
                << "result 0x" << std::hex << c.result << std::dec << " after " << c.elapsedUs << " us, failure "
                << i + 1;
    }
    // A waited failure ends a run of immediate ones.
    qz::FrameFaults mixed(nullptr, events, 1024);
    for (int i = 0; i < 4; ++i)
        (void)mixed.failed(kTransferFailed, kAtOnceUs);
    EXPECT_EQ(mixed.failed(kTransferFailed, kWaitedUs), 0u);
    EXPECT_EQ(mixed.failed(kTransferFailed, kAtOnceUs), 0u);
}

// Ten failures in a row of a camera that still answers are reported once;
// a frame told lost on the way ends the run like a delivered one.
TEST_F(FrameFaultsTest, RunsOfFailuresAreReportedOnceAndLostFramesEndThem)
{
    for (int i = 0; i < 9; ++i)
        (void)faults.failed(kTransferFailed, kWaitedUs);
    faults.frameLost();
    for (int i = 0; i < 9; ++i)
        (void)faults.failed(kTransferFailed, kWaitedUs);
    EXPECT_TRUE(reports().empty()) << "no run reached ten failures";
    for (int i = 0; i < 5; ++i)
        (void)faults.failed(kTransferFailed, kWaitedUs);
    const std::vector<Report> got = reports();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, GC_ERR_ERROR);
    EXPECT_NE(got[0].text.find("frame requests in a row failed"), std::string::npos) << got[0].text;
}

// A camera the library tells lost is reported at its first request, once
// per episode, and the requests are paced meanwhile.
TEST_F(FrameFaultsTest, CameraToldLostIsReportedAtOnce)
{
    EXPECT_EQ(faults.cameraLost(kTransferFailed), 100000u);
    EXPECT_EQ(faults.cameraLost(kTransferFailed), 100000u);
    std::vector<Report> got = reports();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, GC_ERR_IO);
    EXPECT_EQ(got[0].text.rfind("camera stopped answering", 0), 0u) << got[0].text;
    // Back again, then lost again: a new episode.
    faults.delivered();
    (void)faults.cameraLost(kTransferFailed);
    got = reports();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, GC_ERR_IO);
}

} // namespace
