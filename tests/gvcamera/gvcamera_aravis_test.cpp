// The test camera driven by Aravis's own GigE Vision client alone
// (arv_camera_new on 127.0.0.1): what packet resend recovers, how a frame
// that cannot be completed is reported, and how a camera that loses power
// shows. Frames come at a modest rate and every check counts frames, never
// time.
#include "TestCamera.h"

#include <arv.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

namespace {

using gvtest::kHangGuard;

// 320x240 Mono8 at packet size 1500: 1464 bytes per payload packet, so
// packets 1..53 carry the image and 54 is the trailer.
const std::vector<std::string> kSmallImage = {"--width", "320", "--height", "240", "--frame-rate", "50"};
// 76800 bytes / 1464 is 52.46, so 53 payload packets follow the leader, which is packet 0.
// Changing the image or packet size in kSmallImage moves this number.
constexpr uint32_t kTrailerId = 54;

// Copies the text before freeing the error. The clear also sets the caller's pointer to null,
// which GLib expects before the variable is used for another call.
std::string message(GError*& error)
{
    std::string text = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

// Filled by grab(). The two vectors run in parallel, with frame n at index n - 1. wrongBytes adds
// up over calls, while the packet counts are overwritten with the stream's latest totals.
struct Grabbed {
    std::vector<ArvBufferStatus> statuses; // by frame, from frame 1
    std::vector<guint64> frameIds;
    size_t wrongBytes = 0;
    guint64 resentPackets = 0;
    guint64 missingPackets = 0;
};

// Counts the bytes of a complete frame that differ from the test image.
size_t wrongBytes(ArvBuffer* buffer)
{
    size_t size = 0;
    const auto* data = static_cast<const uint8_t*>(arv_buffer_get_data(buffer, &size));
    const int width = arv_buffer_get_image_width(buffer);
    const int height = arv_buffer_get_image_height(buffer);
    // The pattern is computed modulo 256, so only the low byte of the frame ID counts: frame 3,
    // row 2, column 255 gives 260, stored as 4.
    const auto id = static_cast<uint8_t>(arv_buffer_get_frame_id(buffer));
    // A buffer of the wrong shape counts as size + 1 wrong bytes, which is above zero even when
    // the size is 0.
    if (data == nullptr || width <= 0 || size != static_cast<size_t>(width) * static_cast<size_t>(height))
        return size + 1;
    size_t wrong = 0;
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            wrong += data[static_cast<size_t>(row) * width + column] != static_cast<uint8_t>(id + row + column);
    return wrong;
}

// Pairs the camera under test with one Aravis client. A test calls startCamera(), openCamera() and
// grab() in that order; TearDown closes the client before the testCamera_ member is destroyed.
// TearDown also runs after a skipped SetUp, so closing has to work with nothing open.
class GvCameraAravis : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string why = gvtest::loopbackUnavailable();
        if (!why.empty())
            GTEST_SKIP() << "GigE loopback test skipped: " << why;
    }
    void TearDown() override { closeCamera(); }

    // Stops and releases the camera as an application does.
    void closeCamera()
    {
        // The error is not asked for, since the camera may be dead by now and the stop may go
        // unanswered.
        if (camera_ != nullptr)
            arv_camera_stop_acquisition(camera_, nullptr);
        // The stream goes before the camera it was created from. Both pointers become null, so a
        // second call, as from openCamera() and later TearDown, does nothing.
        g_clear_object(&stream_);
        g_clear_object(&camera_);
    }

    // Returns only once the camera was started; `why` carries the reason into the failure message.
    void startCamera(std::vector<std::string> options)
    {
        std::string why;
        ASSERT_TRUE(testCamera_.start(options, why)) << why;
    }

    void openCamera()
    {
        // Drops an earlier connection first, so a test can call this again to reconnect to a
        // revived camera.
        closeCamera();
        GError* error = nullptr;
        camera_ = arv_camera_new("127.0.0.1", &error);
        ASSERT_NE(camera_, nullptr) << message(error);
        stream_ = arv_camera_create_stream(camera_, nullptr, nullptr, &error);
        ASSERT_NE(stream_, nullptr) << message(error);
        const gint payload = arv_camera_get_payload(camera_, &error);
        ASSERT_EQ(error, nullptr) << message(error);
        // Buffers are queued before acquisition starts, since Aravis can only store a frame in a
        // buffer it has been given. Each holds one whole payload, 76800 bytes for the small image,
        // and grab() hands them back for reuse.
        for (int i = 0; i < 16; ++i)
            arv_stream_push_buffer(stream_, arv_buffer_new(static_cast<size_t>(payload), nullptr));
        arv_camera_start_acquisition(camera_, &error);
        ASSERT_EQ(error, nullptr) << message(error);
    }

    // Takes `frames` buffers off the stream, complete or not.
    void grab(int frames, Grabbed& grabbed)
    {
        for (int i = 0; i < frames; ++i) {
            // Aravis takes the timeout in microseconds and returns null when it expires.
            ArvBuffer* buffer = arv_stream_timeout_pop_buffer(stream_, std::chrono::microseconds(kHangGuard).count());
            ASSERT_NE(buffer, nullptr) << "no buffer " << i + 1 << " within the hang guard";
            grabbed.statuses.push_back(arv_buffer_get_status(buffer));
            grabbed.frameIds.push_back(arv_buffer_get_frame_id(buffer));
            // An incomplete frame has holes where packets are absent, so only complete ones are
            // compared with the pattern.
            if (grabbed.statuses.back() == ARV_BUFFER_STATUS_SUCCESS)
                grabbed.wrongBytes += wrongBytes(buffer);
            // Popping made the buffer ours; pushing gives it back and Aravis may refill it, so
            // everything needed is read before this.
            arv_stream_push_buffer(stream_, buffer);
        }
        // Taken while the stream still exists: closeCamera() releases it, and the loss test
        // compares these totals afterwards.
        arv_gv_stream_get_statistics(ARV_GV_STREAM(stream_), &grabbed.resentPackets, &grabbed.missingPackets);
    }

    gvtest::TestCamera testCamera_;
    ArvCamera* camera_ = nullptr;
    ArvStream* stream_ = nullptr;
};

// One run of the loss test. When minComplete equals frames, each frame must arrive whole; a
// smaller value leaves the frames outside `incomplete` to the total count.
struct LossCase {
    const char* name;
    std::vector<std::string> options;
    int frames;
    std::set<int> incomplete; // frame numbers that cannot be completed
    int minComplete;
    uint64_t droppedPackets; // by the camera, as chosen; ~0: at random, some
};

// GoogleTest finds this by its name and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const LossCase& c, std::ostream* out) { *out << c.name; }

// Losses are written frame:packet. The second case drops a leader (3:0), two payload packets
// (5:7-8) and a trailer (9:54), hence 4. The random case sends 200 frames of 55 packets, 11000 in
// all, so about 110 are lost, and two frames may stay incomplete.
const LossCase kLossCases[] = {
    {"NoLoss", {}, 30, {}, 30, 0},
    {"ChosenDropsAreResent", {"--drop", "3:0,5:7-8,9:" + std::to_string(kTrailerId)}, 12, {}, 12, 4},
    {"RefusedResendLeavesTheFrameIncomplete", {"--drop", "4:10", "--refuse-resend", "4:10"}, 8, {4}, 7, 1},
    {"NoResendLeavesTheFrameIncomplete", {"--no-resend", "--drop", "6:1"}, 8, {6}, 7, 1},
    {"OnePercentRandomLossIsResent", {"--drop-rate", "0.01", "--seed", "7"}, 200, {}, 198, ~uint64_t(0)},
};

class GvCameraLosses : public GvCameraAravis, public ::testing::WithParamInterface<LossCase> {};

TEST_P(GvCameraLosses, AravisReceives)
{
    const LossCase& c = GetParam();
    std::vector<std::string> options = kSmallImage;
    options.insert(options.end(), c.options.begin(), c.options.end());
    // The camera sends just as many frames as are grabbed, which lets frames_sent be checked
    // exactly below.
    options.insert(options.end(), {"--frames", std::to_string(c.frames)});
    startCamera(options);
    openCamera();
    Grabbed grabbed;
    grab(c.frames, grabbed);
    // The client leaves while the camera still runs; only then is the camera stopped for its final
    // counters.
    closeCamera();
    const auto counters = testCamera_.stop();

    int complete = 0;
    for (int frame = 1; frame <= c.frames; ++frame) {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        const ArvBufferStatus status = grabbed.statuses[frame - 1];
        // Holds for incomplete frames too: a frame with lost packets still takes its place in the
        // sequence and is not skipped.
        EXPECT_EQ(grabbed.frameIds[frame - 1], static_cast<guint64>(frame));
        complete += status == ARV_BUFFER_STATUS_SUCCESS;
        // Aravis may give up on a frame in either of two ways, and both count as incomplete.
        if (c.incomplete.count(frame) != 0) {
            EXPECT_TRUE(status == ARV_BUFFER_STATUS_TIMEOUT || status == ARV_BUFFER_STATUS_MISSING_PACKETS)
                << "status " << status;
        } else if (c.minComplete == c.frames) {
            EXPECT_EQ(status, ARV_BUFFER_STATUS_SUCCESS);
        }
    }
    // With 8 frames, a minimum of 7 and frame 4 bound to fail, this forces the other seven to
    // succeed.
    EXPECT_GE(complete, c.minComplete);
    EXPECT_EQ(grabbed.wrongBytes, 0u);
    ASSERT_EQ(counters.count("packets_dropped"), 1u);
    // The number of random drops is not pinned, only that there were some; otherwise the case
    // would prove nothing about resends.
    if (c.droppedPackets == ~uint64_t(0)) {
        EXPECT_GT(counters.at("packets_dropped"), 0u);
    } else {
        EXPECT_EQ(counters.at("packets_dropped"), c.droppedPackets);
    }
    EXPECT_EQ(counters.at("frames_sent"), static_cast<uint64_t>(c.frames));
    if (c.incomplete.empty() && c.droppedPackets != 0) {
        // What Aravis asked for and got again: at least each dropped packet
        // of a frame that completed.
        EXPECT_GE(counters.at("packets_resent"), c.droppedPackets == ~uint64_t(0) ? 1 : c.droppedPackets);
        EXPECT_GT(grabbed.resentPackets, 0u);
    }
    // Shows that the frame stayed incomplete because a resend was asked for and turned down.
    if (!c.incomplete.empty()) {
        EXPECT_GE(counters.at("resends_refused"), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GvCameraLosses, ::testing::ValuesIn(kLossCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Set by Aravis's control-lost signal, which comes on its heartbeat thread.
struct ControlLost {
    std::mutex mutex;
    std::condition_variable changed;
    bool lost = false;

    static void onSignal(ArvDevice*, gpointer self)
    {
        auto* me = static_cast<ControlLost*>(self);
        // The flag changes under the mutex that wait() holds while testing it, so the wake-up
        // cannot fall between its test and its sleep.
        std::lock_guard<std::mutex> guard(me->mutex);
        me->lost = true;
        me->changed.notify_all();
    }
    bool wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Returns at once if the signal came before the call, and false if the hang guard runs out
        // first.
        return changed.wait_for(lock, kHangGuard, [this] { return lost; });
    }
};

TEST_F(GvCameraAravis, PowerLossIsNoticed)
{
    std::vector<std::string> options = kSmallImage;
    startCamera(options);
    openCamera();
    ControlLost controlLost;
    // Connected before the power loss, so the signal cannot come unheard.
    const gulong handler = g_signal_connect(arv_camera_get_device(camera_), "control-lost",
                                            G_CALLBACK(&ControlLost::onSignal), &controlLost);
    Grabbed grabbed;
    grab(3, grabbed);
    ASSERT_EQ(grabbed.statuses, std::vector<ArvBufferStatus>(3, ARV_BUFFER_STATUS_SUCCESS));

    testCamera_.signal(SIGUSR1);
    // Until this line appears the camera may still answer, and the read below could succeed.
    ASSERT_TRUE(testCamera_.waitForLine("died"));
    GError* error = nullptr;
    arv_camera_get_integer(camera_, "Width", &error);
    EXPECT_NE(error, nullptr) << "a register read answered by a dead camera";
    g_clear_error(&error);
    EXPECT_TRUE(controlLost.wait()) << "Aravis did not report the control lost";
    // controlLost lives on this stack frame, but the device lives on until TearDown, so the
    // handler must go first.
    g_signal_handler_disconnect(arv_camera_get_device(camera_), handler);
}

TEST_F(GvCameraAravis, ReopensACameraBackFromAPowerLoss)
{
    std::vector<std::string> options = kSmallImage;
    options.insert(options.end(), {"--die-after-frames", "5", "--return-after-ms", "200"});
    startCamera(options);
    openCamera();
    Grabbed before;
    grab(5, before);
    EXPECT_EQ(before.statuses, std::vector<ArvBufferStatus>(5, ARV_BUFFER_STATUS_SUCCESS));
    ASSERT_TRUE(testCamera_.waitForLine("died"));
    // The camera prints a ready line at its first start as well; the one wanted here follows the
    // death.
    ASSERT_TRUE(testCamera_.waitForLine("ready "));

    // A fresh camera: control free again, block IDs from 1.
    openCamera();
    Grabbed after;
    grab(3, after);
    EXPECT_EQ(after.statuses, std::vector<ArvBufferStatus>(3, ARV_BUFFER_STATUS_SUCCESS));
    EXPECT_EQ(after.frameIds, (std::vector<guint64>{1, 2, 3}));
    EXPECT_EQ(after.wrongBytes, 0u);
}

} // namespace
