// DSRevokeBuffer of a discarded buffer that the camera still fills: the
// revoke waits for the fill to end without holding the stream, so that
// other calls on the stream go on meanwhile, the stop among them, which
// ends the request and with it the revoke's wait.
#include <atomic>
#include <ostream>
#include <thread>

#include "CheckingFixture.h"
#include "support/Waiting.h"

namespace soundness {
namespace {

struct StreamCall {
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const StreamCall& c) { return os << c.name; }
    GC_ERROR (*call)(DS_HANDLE ds);
};

// A revoke, in a thread of its own, of a discarded buffer whose frame
// request the camera holds until grabbing stops or the mode changes; it
// has begun waiting once startRevokeInFlight returns.
class RevokeFixture : public CameraStreamTest {
protected:
    void startRevokeInFlight()
    {
        ASSERT_EQ(QZD(QZD_SetFrameMode)(0, QZD_FRAMES_BLOCK_UNTIL_STOP, 0), 0);
        const BUFFER_HANDLE filled = announce(ds, 1, size).front();
        ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
        ASSERT_TRUE(waitFor([] { return QZD(QZD_PendingFrameRequests)(0) == 1; }, 60000)) << "no frame request";
        ASSERT_EQ(GENTL(DSFlushQueue)(ds, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
        revoker = std::thread([this, filled] {
            revokerId.store(qztest::currentThreadId());
            revokeResult = GENTL(DSRevokeBuffer)(ds, filled, nullptr, nullptr);
            revoked.store(true);
        });
        ASSERT_TRUE(waitFor([&] { return qztest::sleepsInCall(revokerId.load()) || revoked.load(); }, 60000));
    }

    void TearDown() override
    {
        // Ends a request still held, so that the revoke can finish.
        if (revoker.joinable()) {
            QZD(QZD_SetFrameMode)(0, QZD_FRAMES_NORMAL, 0);
            revoker.join();
        }
        CameraStreamTest::TearDown();
    }

    std::thread revoker;
    std::atomic<pid_t> revokerId{0};
    std::atomic<bool> revoked{false};
    GC_ERROR revokeResult = GC_ERR_ERROR;
};

class RevokeInFlight : public RevokeFixture, public ::testing::WithParamInterface<StreamCall> {};

TEST_P(RevokeInFlight, HoldsUpNoOtherCallOnTheStream)
{
    ASSERT_NO_FATAL_FAILURE(startRevokeInFlight());
    // The other call, while the request is still pending (or, for a stop,
    // ended by the call itself).
    std::atomic<bool> called{false};
    GC_ERROR callResult = GC_ERR_ERROR;
    std::thread caller([&] {
        callResult = GetParam().call(ds);
        called.store(true);
    });
    const bool returned = waitFor([&] { return called.load(); }, 20000);
    EXPECT_TRUE(returned) << GetParam().name << " waited for the revoke of a buffer in flight";
    EXPECT_EQ(callResult, GC_ERR_SUCCESS);
    // Ends the request whatever happened, so that both threads finish.
    ASSERT_EQ(QZD(QZD_SetFrameMode)(0, QZD_FRAMES_NORMAL, 0), 0);
    caller.join();
    // The request has ended: the revoke follows.
    if (!waitFor([&] { return revoked.load(); }, 20000)) {
        ADD_FAILURE() << "the revoke did not end with the frame request";
        GENTL(DSStopAcquisition)(ds, ACQ_STOP_FLAGS_DEFAULT);
    }
    revoker.join();
    EXPECT_EQ(revokeResult, GC_ERR_SUCCESS) << "the revoke waits for the fill and then succeeds";
    EXPECT_EQ(streamInfo<size_t>(ds, STREAM_INFO_NUM_ANNOUNCED), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, RevokeInFlight,
    ::testing::Values(
        StreamCall{"DSGetInfo",
                   [](DS_HANDLE ds) {
                       GC_ERROR r = GC_ERR_ERROR;
                       (void)streamInfo<size_t>(ds, STREAM_INFO_NUM_ANNOUNCED, &r);
                       return r;
                   }},
        StreamCall{"DSAllocAndAnnounceBuffer",
                   [](DS_HANDLE ds) {
                       BUFFER_HANDLE h = nullptr;
                       const GC_ERROR r = GENTL(DSAllocAndAnnounceBuffer)(ds, 64, nullptr, &h);
                       return r == GC_ERR_SUCCESS ? GENTL(DSRevokeBuffer)(ds, h, nullptr, nullptr) : r;
                   }},
        StreamCall{"DSStopAcquisition", [](DS_HANDLE ds) { return GENTL(DSStopAcquisition)(ds, ACQ_STOP_FLAGS_DEFAULT); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The stream closed while the revoke waits: the revoke ends with the
// stream's handle refused, and nothing is used after the close.
class RevokeAndClose : public RevokeFixture {};

TEST_F(RevokeAndClose, RevokeInFlightEndsWithTheStreamsClose)
{
    ASSERT_NO_FATAL_FAILURE(startRevokeInFlight());
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        EXPECT_EQ(GENTL(DSClose)(ds), GC_ERR_SUCCESS);
        closed.store(true);
    });
    EXPECT_TRUE(waitFor([&] { return closed.load(); }, 20000)) << "DSClose waited for the revoke";
    ASSERT_EQ(QZD(QZD_SetFrameMode)(0, QZD_FRAMES_NORMAL, 0), 0);
    closer.join();
    revoker.join();
    // Revoked before the close took the stream, or refused after it.
    EXPECT_TRUE(revokeResult == GC_ERR_SUCCESS || revokeResult == GC_ERR_INVALID_HANDLE) << revokeResult;
}

} // namespace
} // namespace soundness
