// Frames of the virtual camera library: frame information, the documented
// test pattern, pacing, pausing, stopping and scripted frame results.
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "virtual_camera_helpers.h"

namespace vctest {
namespace {

using Clock = std::chrono::steady_clock;

// Grabs frames from a virtual camera opened afresh for each test and compares codes, frame info
// and pixels with what was set up. QZV calls script the library from outside, CC calls are the
// camera interface under test, and register writes go through the handle. A test sets rate, format
// and registers, calls start(), then asks for frames with frame() or nextFrame(). Tests that rely
// on exact frame numbers turn pacing off, so that no frame falls due unasked. Where a blocked
// request matters, it runs on another thread and waitForWaiters() tells when to act.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Gives the monotonic clock in the 10 ns unit of the frame timestamps, so both can be compared
// directly: 2 s and 50 ns become 200000005. The seconds are widened to 64 bits before the
// multiplication, which would overflow 32 bits.
uint64_t monotonicTicks()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec)) / 10;
}

// Hands each test a camera that is open but not yet grabbing, so that registers and format can be
// set before start().
class VirtualCameraFrames : public VirtualCameraTest {
protected:
    void SetUp() override
    {
        VirtualCameraTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function; without this check
        // the camera would be opened on a failed set-up.
        if (HasFatalFailure())
            return;
        camera = openCamera();
        ASSERT_NE(camera, nullptr);
    }

    // On failure the assertion leaves this helper only, and the calling test goes on.
    void start() { ASSERT_EQ(CC(QZ_CC_StartGrabbingEx)(camera->get(), 0), 0); }

    // Requests one frame into `buffer` (resized to hold the payload plus a
    // guard area).
    int frame(std::vector<uint8_t>& buffer, CameraFrameInfo& info, uint32_t timeoutMs = 2000)
    {
        // Read anew for each request, because tests change the format between frames, even during
        // a grab.
        const uint32_t payload = camera->reg(QZV_REG_PAYLOAD_SIZE);
        // The fill value shows which bytes the library wrote: the 16 bytes past the payload must
        // keep it, and so must the whole buffer when a request delivers no image.
        buffer.assign(payload + 16, 0xCD);
        std::memset(&info, 0x77, sizeof info);
        return CC(QZ_CC_GetOneFrameTimeout)(camera->get(), buffer.data(), static_cast<uint32_t>(buffer.size()),
                                            &info, timeoutMs);
    }

    // For tests that look at the frame info alone: the pixels go with the local buffer. A failed
    // request is recorded as a test failure, but the caller still gets the info back.
    CameraFrameInfo nextFrame()
    {
        std::vector<uint8_t> buffer;
        CameraFrameInfo info{};
        EXPECT_EQ(frame(buffer, info), 0);
        return info;
    }

    // Waits (at most 5 s) until `count` requests are blocked in the camera.
    bool waitForWaiters(uint32_t count)
    {
        // The count must match exactly, so more blocked requests than asked for also end in false
        // after the 5 s.
        const auto start = Clock::now();
        while (QZV(QZV_WaitingFrameRequests)(0) != count) {
            if (secondsSince(start) > 5)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Tests that call QZV_Reset put a newly opened handle in its place.
    std::unique_ptr<Handle> camera;
};

TEST_F(VirtualCameraFrames, FrameInfoDescribesTheFrame)
{
    ASSERT_EQ(QZV(QZV_SetAcquisitionFrameRate)(0, 0, 30.0), 0);
    // Read before the grab starts and again after the second frame, so that the two readings
    // enclose both timestamps.
    const uint64_t before = monotonicTicks();
    start();
    std::vector<uint8_t> buffer;
    CameraFrameInfo first{}, second{};
    ASSERT_EQ(frame(buffer, first), 0);
    ASSERT_EQ(frame(buffer, second), 0);
    const uint64_t after = monotonicTicks();

    EXPECT_EQ(first.width, 640);
    EXPECT_EQ(first.height, 480);
    EXPECT_EQ(first.extendedWidth, 640u);
    EXPECT_EQ(first.extendedHeight, 480u);
    EXPECT_EQ(first.pixelFormat, QZV_PIXEL_MONO8);
    EXPECT_EQ(first.frameLength, 640u * 480u);
    EXPECT_EQ(first.frameNumber, 1u);
    EXPECT_EQ(second.frameNumber, 2u);
    // Timestamps are 10 ns ticks of the monotonic clock.
    EXPECT_GE(timestampOf(first), before);
    EXPECT_GE(timestampOf(second), timestampOf(first));
    EXPECT_LE(timestampOf(second), after);
    // Only the payload is written.
    EXPECT_EQ(std::vector<uint8_t>(buffer.end() - 16, buffer.end()), std::vector<uint8_t>(16, 0xCD));
    // frame() filled the info with 0x77 beforehand, so zeros here can only come from the library.
    uint8_t reserved[sizeof first.reserved28];
    std::memset(reserved, 0, sizeof reserved);
    EXPECT_EQ(std::memcmp(first.reserved28, reserved, sizeof reserved), 0);
}

TEST_F(VirtualCameraFrames, PacedTimestampsFollowTheSchedule)
{
    const uint64_t before = monotonicTicks();
    start(); // 30 fps by default
    const CameraFrameInfo first = nextFrame();
    const CameraFrameInfo second = nextFrame();
    EXPECT_GE(timestampOf(first), before);
    // The numbers are unsigned, so their order is settled before they are subtracted. The gap may
    // exceed one, since a paced frame can pass while the test is held up.
    ASSERT_GT(second.frameNumber, first.frameNumber);
    const double frames = second.frameNumber - first.frameNumber;
    // One period at 30 fps is 3333333.3 ticks of 10 ns. Frames 1 and 3 would have to lie 6666666.6
    // ticks apart, give or take 4.
    EXPECT_NEAR(static_cast<double>(timestampOf(second) - timestampOf(first)), frames * 3333333.3, 2 * frames);
}

// One image set-up to be checked. The offsets belong to it because the pattern is computed from
// them as well as from the position in the image.
struct PatternCase {
    const char* name;
    uint32_t pixelFormat;
    uint32_t pattern;
    uint32_t width, height, offsetX, offsetY;
};

TEST_F(VirtualCameraFrames, ImagesFollowTheDocumentedPattern)
{
    const PatternCase cases[] = {
        {"Mono8 moving", QZV_PIXEL_MONO8, QZV_PATTERN_DIAGONAL_MOVING, 37, 11, 3, 5},
        {"Mono8 wider than a period", QZV_PIXEL_MONO8, QZV_PATTERN_DIAGONAL_MOVING, 700, 3, 250, 0},
        {"Mono16 moving", QZV_PIXEL_MONO16, QZV_PATTERN_DIAGONAL_MOVING, 1030, 3, 0, 1022},
        {"RGB8 moving", QZV_PIXEL_RGB8, QZV_PATTERN_DIAGONAL_MOVING, 300, 4, 1, 2},
        {"BayerRG8 moving", QZV_PIXEL_BAYER_RG8, QZV_PATTERN_DIAGONAL_MOVING, 16, 300, 0, 0},
        {"Mono8 horizontal ramp", QZV_PIXEL_MONO8, QZV_PATTERN_HORIZONTAL_RAMP, 300, 2, 7, 9},
        {"Mono16 horizontal ramp", QZV_PIXEL_MONO16, QZV_PATTERN_HORIZONTAL_RAMP, 1100, 2, 0, 0},
        {"RGB8 horizontal ramp", QZV_PIXEL_RGB8, QZV_PATTERN_HORIZONTAL_RAMP, 5, 5, 300, 0},
        {"RGB8 black", QZV_PIXEL_RGB8, QZV_PATTERN_BLACK, 20, 3, 0, 0},
        {"single pixel", QZV_PIXEL_MONO16, QZV_PATTERN_DIAGONAL_MOVING, 1, 1, 0, 0},
    };
    ASSERT_EQ(QZV(QZV_SetAcquisitionFrameRate)(0, 0, 30.0), 0);
    for (const PatternCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The offsets return to 0 before the format changes and get their new values after it.
        // Otherwise a new size would meet the offsets of the case before, such as the 250 columns
        // of the second case when the third sets a width of 1030.
        ASSERT_EQ(camera->setReg(QZV_REG_OFFSET_X, 0), 0);
        ASSERT_EQ(camera->setReg(QZV_REG_OFFSET_Y, 0), 0);
        ASSERT_EQ(QZV(QZV_SetImageFormat)(0, c.width, c.height, c.pixelFormat), 0);
        ASSERT_EQ(camera->setReg(QZV_REG_OFFSET_X, c.offsetX), 0);
        ASSERT_EQ(camera->setReg(QZV_REG_OFFSET_Y, c.offsetY), 0);
        ASSERT_EQ(camera->setReg(QZV_REG_TEST_PATTERN, c.pattern), 0);
        start();
        std::vector<uint8_t> previous;
        for (int i = 0; i < 3; ++i) {
            std::vector<uint8_t> buffer;
            CameraFrameInfo info{};
            ASSERT_EQ(frame(buffer, info), 0);
            ASSERT_EQ(info.frameLength, c.width * c.height * bytesPerPixel(c.pixelFormat));
            ASSERT_EQ(info.pixelFormat, c.pixelFormat);
            // Cuts off the guard bytes that frame() keeps behind the payload.
            const std::vector<uint8_t> image(buffer.begin(), buffer.begin() + info.frameLength);
            // The moving pattern depends on the frame number, so the expected image is built from
            // the number the camera reported, not from the loop counter.
            EXPECT_EQ(image, expectedFrame(c.pixelFormat, c.pattern, c.width, c.height, c.offsetX, c.offsetY,
                                           info.frameNumber))
                << "frame " << info.frameNumber;
            // The first frame has no predecessor to compare with. From the second on, the moving
            // pattern must differ from the frame before, even in the single-pixel case, and the
            // other patterns must repeat it.
            if (!previous.empty() && c.pattern == QZV_PATTERN_DIAGONAL_MOVING) {
                EXPECT_NE(image, previous) << "the pattern moves";
            }
            if (!previous.empty() && c.pattern != QZV_PATTERN_DIAGONAL_MOVING) {
                EXPECT_EQ(image, previous) << "the pattern stands still";
            }
            previous = image;
        }
        // The next case calls start() again, which fails while a grab is still on.
        ASSERT_EQ(CC(QZ_CC_StopGrabbingEx)(camera->get(), 0), 0);
    }
}

TEST_F(VirtualCameraFrames, PatternChangesApplyToTheNextFrame)
{
    ASSERT_EQ(QZV(QZV_SetAcquisitionFrameRate)(0, 0, 30.0), 0);
    ASSERT_EQ(QZV(QZV_SetImageFormat)(0, 64, 2, QZV_PIXEL_MONO8), 0);
    start();
    std::vector<uint8_t> buffer;
    CameraFrameInfo info{};
    ASSERT_EQ(frame(buffer, info), 0);
    ASSERT_EQ(camera->setReg(QZV_REG_TEST_PATTERN, QZV_PATTERN_BLACK), 0);
    ASSERT_EQ(frame(buffer, info), 0);
    // 64 x 2 Mono8 pixels are 128 bytes, and all of them must be zero in the first frame requested
    // after the register write.
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 128), std::vector<uint8_t>(128, 0));
    // Without the lock the format may change while grabbing; frames follow it.
    ASSERT_EQ(QZV(QZV_SetImageFormat)(0, 10, 3, QZV_PIXEL_RGB8), 0);
    ASSERT_EQ(camera->setReg(QZV_REG_TEST_PATTERN, QZV_PATTERN_DIAGONAL_MOVING), 0);
    ASSERT_EQ(frame(buffer, info), 0);
    EXPECT_EQ(info.width, 10);
    // 10 x 3 pixels of 3 bytes each.
    EXPECT_EQ(info.frameLength, 90u);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 90),
              expectedFrame(QZV_PIXEL_RGB8, QZV_PATTERN_DIAGONAL_MOVING, 10, 3, 0, 0, info.frameNumber));
}

TEST_F(VirtualCameraFrames, ExposureAndGainScaleThePattern)
{
    ASSERT_EQ(QZV(QZV_SetAcquisitionFrameRate)(0, 0, 30.0), 0);
    // The ramp does not change from frame to frame, so only exposure and gain can alter the sample
    // at column 100.
    ASSERT_EQ(camera->setReg(QZV_REG_TEST_PATTERN, QZV_PATTERN_HORIZONTAL_RAMP), 0);
    start();
    // Samples of column 100 (RGB8: R = 100, G = 185, B = 155; Mono16: 6400).
    struct Case {
        uint32_t pixelFormat;
        float exposureUs;
        float gainDb;
        std::vector<uint8_t> bytes;
    };
    // About 6.02 dB, the gain that doubles a sample. An exposure of 10000 us leaves samples as
    // they are and others scale in proportion: 5000 us turns 100 into 50, while 20000 us with
    // doubled gain gives 400, which is clipped to 255.
    const float doubled = 20.0f * std::log10(2.0f);
    // Mono16 samples are stored low byte first: 12800 is 0x3200 and so appears as 0x00, 0x32.
    const Case cases[] = {
        {QZV_PIXEL_MONO8, 10000, 0, {100}},
        {QZV_PIXEL_MONO8, 5000, 0, {50}},
        {QZV_PIXEL_MONO8, 10000, doubled, {200}},
        {QZV_PIXEL_MONO8, 20000, doubled, {255}},                 // clipped
        {QZV_PIXEL_RGB8, 10000, doubled, {200, 255, 255}},        // 370 and 310 clipped
        {QZV_PIXEL_RGB8, 2500, 0, {25, 46, 39}},                  // 46.25 and 38.75 rounded
        {QZV_PIXEL_MONO16, 10000, doubled, {0x00, 0x32}},         // 12800
        {QZV_PIXEL_MONO16, 10000, 24.0f, {0xFF, 0xFF}},           // 6400 * 15.85 clipped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.pixelFormat << std::dec << " " << c.exposureUs << " us "
                                        << c.gainDb << " dB");
        ASSERT_EQ(QZV(QZV_SetImageFormat)(0, 128, 1, c.pixelFormat), 0);
        ASSERT_EQ(camera->setFloat(QZV_REG_EXPOSURE_TIME, c.exposureUs), 0);
        ASSERT_EQ(camera->setFloat(QZV_REG_GAIN, c.gainDb), 0);
        std::vector<uint8_t> buffer;
        CameraFrameInfo info{};
        ASSERT_EQ(frame(buffer, info), 0);
        // The expected bytes make up exactly one pixel, so their number is also the distance
        // between pixels: column 100 starts at byte 100 for Mono8, 200 for Mono16 and 300 for
        // RGB8.
        const std::size_t at = 100 * c.bytes.size();
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + at, buffer.begin() + at + c.bytes.size()), c.bytes);
    }
}

// All steps share one grab, so each builds on the state the one before left. Every stage ends with
// a short request that must time out, or with a request that uses up the last trigger, so that no
// spare frame reaches the next stage.
TEST_F(VirtualCameraFrames, SoftwareTriggerAndFrameCountGateTheFrames)
{
    ASSERT_EQ(QZV(QZV_SetAcquisitionFrameRate)(0, 0, 30.0), 0);
    ASSERT_EQ(camera->setReg(QZV_REG_TRIGGER_MODE, 1), 0);
    // A trigger before the acquisition starts is not kept.
    ASSERT_EQ(camera->setReg(QZV_REG_TRIGGER_SOFTWARE, 1), 0);
    start();
    std::vector<uint8_t> buffer;
    CameraFrameInfo info{};
    EXPECT_EQ(frame(buffer, info, 100), QZ_CAMERA_ERR_NO_DATA);
    // Triggers count up: two triggers, two frames, then none.
    ASSERT_EQ(camera->setReg(QZV_REG_TRIGGER_SOFTWARE, 1), 0);
    ASSERT_EQ(camera->setReg(QZV_REG_TRIGGER_SOFTWARE, 1), 0);
    EXPECT_EQ(frame(buffer, info, 1000), 0);
    EXPECT_EQ(frame(buffer, info, 1000), 0);
    EXPECT_EQ(frame(buffer, info, 50), QZ_CAMERA_ERR_NO_DATA);
    // A waiting request is served by the trigger that comes meanwhile.
    std::future<int> waiting = std::async(std::launch::async, [&] {
        // A buffer and info of its own, because frame() resizes and refills whatever it is given
        // while the outer ones belong to the test thread.
        std::vector<uint8_t> own;
        CameraFrameInfo ownInfo{};
        return frame(own, ownInfo, 5000);
    });
    // The trigger must come after the request has blocked. Sent earlier, it would be counted in
    // advance and the request served without waiting.
    ASSERT_TRUE(waitForWaiters(1));
    ASSERT_EQ(camera->setReg(QZV_REG_TRIGGER_SOFTWARE, 1), 0);
    EXPECT_EQ(waiting.get(), 0);

    // Untriggered, multi-frame: the frame count, then a pause until
    // AcquisitionStart.
    ASSERT_EQ(camera->setReg(QZV_REG_TRIGGER_MODE, 0), 0);
    ASSERT_EQ(camera->setReg(QZV_REG_ACQUISITION_FRAME_COUNT, 2), 0);
    ASSERT_EQ(camera->setReg(QZV_REG_ACQUISITION_MODE, QZV_ACQUISITION_MULTI_FRAME), 0);
    // Stopping and starting the acquisition begins a new count of two frames, while the grab
    // itself stays on.
    ASSERT_EQ(camera->setReg(QZV_REG_ACQUISITION_STOP, 1), 0);
    ASSERT_EQ(camera->setReg(QZV_REG_ACQUISITION_START, 1), 0);
    EXPECT_EQ(frame(buffer, info), 0);
    EXPECT_EQ(frame(buffer, info), 0);
    EXPECT_EQ(frame(buffer, info, 50), QZ_CAMERA_ERR_NO_DATA);
    // AcquisitionStart alone lifts the pause after the counted frames; the grab is not restarted.
    ASSERT_EQ(camera->setReg(QZV_REG_ACQUISITION_START, 1), 0);
    EXPECT_EQ(frame(buffer, info), 0);
}

TEST_F(VirtualCameraFrames, LargeSizesUseTheExtendedFields)
{
    struct Case {
        uint32_t width, height;
        uint16_t reportedWidth, reportedHeight;
    };
    // Up to 65534 the 16-bit fields hold the size itself; from 65535 on they read 0xFFFF and the
    // extended fields tell the real size, so a width of 70000 is reported as 0xFFFF and 70000.
    // Width and height are tried separately, with the other side at most 3 to keep the images
    // small.
    const Case cases[] = {
        {65534, 1, 65534, 1},     {65535, 1, 0xFFFF, 1},    {70000, 2, 0xFFFF, 2},
        {1, 65534, 1, 65534},     {1, 65535, 1, 0xFFFF},    {3, 70001, 3, 0xFFFF},
    };
    ASSERT_EQ(QZV(QZV_SetAcquisitionFrameRate)(0, 0, 30.0), 0);
    for (const Case& c : cases) {
        ASSERT_EQ(QZV(QZV_SetImageFormat)(0, c.width, c.height, QZV_PIXEL_MONO8), 0);
        start();
        std::vector<uint8_t> buffer;
        CameraFrameInfo info{};
        ASSERT_EQ(frame(buffer, info), 0);
        EXPECT_EQ(info.width, c.reportedWidth) << c.width;
        EXPECT_EQ(info.height, c.reportedHeight) << c.height;
        EXPECT_EQ(info.extendedWidth, c.width);
        EXPECT_EQ(info.extendedHeight, c.height);
        EXPECT_EQ(info.frameLength, c.width * c.height);
        // Pattern 0 is what the camera draws here without any write to the pattern register.
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + info.frameLength),
                  expectedFrame(QZV_PIXEL_MONO8, 0, c.width, c.height, 0, 0, info.frameNumber));
        ASSERT_EQ(CC(QZ_CC_StopGrabbingEx)(camera->get(), 0), 0);
    }
}

TEST_F(VirtualCameraFrames, PacedFramesNobodyAskedForAreLost)
{
    const double fps = 20;
    const uint64_t periodTicks = 5000000; // 50 ms
    ASSERT_EQ(QZV(QZV_SetAcquisitionFrameRate)(0, 1, fps), 0);
    ASSERT_EQ(QZV(QZV_SetImageFormat)(0, 32, 4, QZV_PIXEL_MONO8), 0);
    start();
    const CameraFrameInfo a = nextFrame();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto beforeB = Clock::now();
    const CameraFrameInfo b = nextFrame();
    // Six periods of 50 ms fit into the sleep, but a gap of 4 is enough to pass, which leaves room
    // for delays in either request.
    EXPECT_GE(b.frameNumber, a.frameNumber + 4) << "about six frames fell due while nobody asked";

    // Moves on to the last of the four frames that follow b, so that the pair b and f further down
    // covers the whole run.
    CameraFrameInfo f = b;
    for (int i = 0; i < 4; ++i) {
        const CameraFrameInfo next = nextFrame();
        EXPECT_GT(next.frameNumber, f.frameNumber);
        f = next;
    }
    // b fell due at most one period before it was asked for, and each later
    // frame a period after the one before: five frames span over three periods.
    EXPECT_GE(secondsSince(beforeB), 3 / fps - 0.001);
    // Each frame is stamped with its place in the schedule.
    for (const auto& [x, y] : {std::pair{a, b}, std::pair{b, f}}) {
        // Lost frames keep their place in the schedule: a number gap of 6 calls for 30000000
        // ticks, to within 2 ticks.
        const uint64_t frames = y.frameNumber - x.frameNumber;
        const int64_t expected = static_cast<int64_t>(frames * periodTicks);
        EXPECT_NEAR(static_cast<double>(timestampOf(y) - timestampOf(x)), static_cast<double>(expected), 2.0);
    }
}

TEST_F(VirtualCameraFrames, UnpacedFramesComeAsFastAsAskedWithoutGaps)
{
    ASSERT_EQ(QZV(QZV_SetAcquisitionFrameRate)(0, 0, 1.0), 0); // 1 fps if it were paced
    ASSERT_EQ(QZV(QZV_SetImageFormat)(0, 32, 4, QZV_PIXEL_MONO8), 0);
    start();
    const auto begin = Clock::now();
    uint64_t previousStamp = 0;
    for (uint32_t n = 1; n <= 20; ++n) {
        // With pacing, frames would be lost during this pause. Here a frame is made only when
        // asked for, so the number still goes from 9 to 10.
        if (n == 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const CameraFrameInfo info = nextFrame();
        EXPECT_EQ(info.frameNumber, n);
        EXPECT_GE(timestampOf(info), previousStamp);
        previousStamp = timestampOf(info);
    }
    EXPECT_LT(secondsSince(begin), 5.0) << "paced at 1 fps this would take 19 s";

    // Enabling the rate paces again: the schedule restarts at the change, and
    // the third frame after it falls due two periods later.
    const auto change = Clock::now();
    // The rate is written before pacing is enabled; the other way round, the schedule would begin
    // at the 1 fps set above.
    ASSERT_EQ(camera->setFloat(QZV_REG_FRAME_RATE, 10.0f), 0);
    ASSERT_EQ(camera->setReg(QZV_REG_FRAME_RATE_ENABLE, 1), 0);
    nextFrame();
    nextFrame();
    nextFrame();
    // Two periods at 10 fps are 0.2 s. The clock was read before the register writes, so the
    // measured time can only be longer than the schedule's, and 1 ms is allowed for rounding.
    EXPECT_GE(secondsSince(change), 0.2 - 0.001);
}

TEST_F(VirtualCameraFrames, PausedAcquisitionTimesOutAndResumes)
{
    // Takes the command addresses and value from the camera's own description instead of the
    // QZV_REG constants, so the test also shows that the description leads to working registers.
    const std::string xml = readDescription(*camera);
    const RegisterRef stop = registerOf(xml, "AcquisitionStop");
    const RegisterRef resume = registerOf(xml, "AcquisitionStart");
    // Base 0 lets strtoul accept decimal as well as 0x-prefixed text. The value serves both
    // commands below.
    const uint32_t command = static_cast<uint32_t>(std::strtoul(child(element(xml, "AcquisitionStop"), "CommandValue").c_str(), nullptr, 0));
    start();
    const CameraFrameInfo before = nextFrame();
    ASSERT_EQ(camera->setReg(stop.address, command), 0);
    std::vector<uint8_t> buffer;
    CameraFrameInfo info{};
    const auto begin = Clock::now();
    EXPECT_EQ(frame(buffer, info, 150), QZ_CAMERA_ERR_NO_DATA);
    // The request has to use up its 150 ms, with 5 ms of tolerance; an early no-data answer would
    // be wrong.
    EXPECT_GE(secondsSince(begin), 0.145);
    // Zero is a valid timeout and ends with the same code as a wait that ran out.
    EXPECT_EQ(frame(buffer, info, 0), QZ_CAMERA_ERR_NO_DATA);

    // A request waiting while paused gets the frame once acquisition resumes.
    auto waiting = std::async(std::launch::async, [&] {
        // Exactly the payload of the default 640 x 480 Mono8 image, without the guard bytes of
        // frame().
        std::vector<uint8_t> b(640 * 480);
        CameraFrameInfo i{};
        const int result = CC(QZ_CC_GetOneFrameTimeout)(camera->get(), b.data(), static_cast<uint32_t>(b.size()), &i, 10000);
        return std::pair{result, i.frameNumber};
    });
    ASSERT_TRUE(waitForWaiters(1));
    ASSERT_EQ(camera->setReg(resume.address, command), 0);
    // Half of the request's own 10 s timeout, so a request that missed the resume fails here
    // before it can time out by itself.
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const auto [result, number] = waiting.get();
    EXPECT_EQ(result, 0);
    EXPECT_GT(number, before.frameNumber) << "frame numbers go on after a pause";
}

TEST_F(VirtualCameraFrames, SingleFrameModePausesAfterEachFrame)
{
    ASSERT_EQ(camera->setReg(QZV_REG_ACQUISITION_MODE, QZV_ACQUISITION_SINGLE_FRAME), 0);
    start();
    std::vector<uint8_t> buffer;
    CameraFrameInfo info{};
    ASSERT_EQ(frame(buffer, info), 0);
    EXPECT_EQ(frame(buffer, info, 100), QZ_CAMERA_ERR_NO_DATA);
    // The mode pauses the acquisition but leaves the grab on, so this write is enough for one more
    // frame, after which the camera pauses again.
    ASSERT_EQ(camera->setReg(QZV_REG_ACQUISITION_START, 1), 0);
    EXPECT_EQ(frame(buffer, info), 0);
    EXPECT_EQ(frame(buffer, info, 50), QZ_CAMERA_ERR_NO_DATA);
}

TEST_F(VirtualCameraFrames, BadRequestsFailAtOnce)
{
    std::vector<uint8_t> buffer(640 * 480);
    CameraFrameInfo info{};
    // Asks with a 20 s timeout and expects an answer within 5 s, so a bad request that is waited
    // out instead of refused is noticed. The code goes back to the caller, which checks that it is
    // not the no-data code of an ordinary timeout.
    auto request = [&](uint32_t size, CameraFrameInfo* frameInfo, void* data) {
        const auto begin = Clock::now();
        const int result = CC(QZ_CC_GetOneFrameTimeout)(camera->get(), data, size, frameInfo, 20000);
        EXPECT_LT(secondsSince(begin), 5.0);
        return result;
    };
    // Everything but the grab is in order here, so the error can only come from the missing
    // start().
    const int notGrabbing = request(static_cast<uint32_t>(buffer.size()), &info, buffer.data());
    EXPECT_NE(notGrabbing, 0);
    EXPECT_NE(notGrabbing, QZ_CAMERA_ERR_NO_DATA);
    start();
    // The last size is one byte short of the payload, the largest that must still be refused. The
    // buffer behind it is always full-sized.
    for (uint32_t size : {0u, 1u, 640u * 480u - 1}) {
        const int result = request(size, &info, buffer.data());
        EXPECT_NE(result, 0) << size;
        EXPECT_NE(result, QZ_CAMERA_ERR_NO_DATA) << size;
    }
    EXPECT_NE(request(static_cast<uint32_t>(buffer.size()), nullptr, buffer.data()), 0);
    EXPECT_NE(request(static_cast<uint32_t>(buffer.size()), &info, nullptr), 0);
    // The refused requests must leave the grab intact, so a correct one still succeeds.
    EXPECT_EQ(request(static_cast<uint32_t>(buffer.size()), &info, buffer.data()), 0) << "exactly the payload";
    ASSERT_EQ(CC(QZ_CC_StopGrabbingEx)(camera->get(), 0), 0);
    const int stopped = request(static_cast<uint32_t>(buffer.size()), &info, buffer.data());
    EXPECT_NE(stopped, 0);
    EXPECT_NE(stopped, QZ_CAMERA_ERR_NO_DATA);
}

TEST_F(VirtualCameraFrames, GrabbingStartsAndStopsOnce)
{
    ASSERT_EQ(QZV(QZV_SetAcquisitionFrameRate)(0, 0, 30.0), 0);
    EXPECT_NE(CC(QZ_CC_StopGrabbingEx)(camera->get(), 0), 0);
    start();
    EXPECT_NE(CC(QZ_CC_StartGrabbingEx)(camera->get(), 0), 0);
    // The plain and the Ex functions share one grabbing state: either start is refused during a
    // grab begun by the other, and either stop ends it, but only once.
    EXPECT_NE(CC(QZ_CC_StartGrabbing)(camera->get()), 0);
    EXPECT_EQ(CC(QZ_CC_StopGrabbing)(camera->get()), 0);
    EXPECT_NE(CC(QZ_CC_StopGrabbingEx)(camera->get(), 0), 0);
    EXPECT_EQ(CC(QZ_CC_StartGrabbing)(camera->get()), 0);
    EXPECT_EQ(nextFrame().frameNumber, 1u);
    EXPECT_EQ(CC(QZ_CC_StopGrabbingEx)(camera->get(), 0), 0);
}

TEST_F(VirtualCameraFrames, FrameNumbersRestartWithEachGrab)
{
    ASSERT_EQ(QZV(QZV_SetAcquisitionFrameRate)(0, 0, 30.0), 0);
    for (int grab = 0; grab < 2; ++grab) {
        start();
        // The second round must begin at 1 again although the first one reached 3.
        for (uint32_t n = 1; n <= 3; ++n)
            EXPECT_EQ(nextFrame().frameNumber, n);
        ASSERT_EQ(CC(QZ_CC_StopGrabbingEx)(camera->get(), 0), 0);
    }
}

// Ways of ending a grab or its acquisition that must wake a request blocked
// in the camera.
TEST_F(VirtualCameraFrames, EndingTheGrabWakesBlockedRequests)
{
    // The first four end the grab itself. The last one stops an acquisition that is already paused
    // at that point, and must still wake the requests. Reset acts on the whole library and so has
    // no use for the handle.
    const std::pair<const char*, std::function<void(Handle&)>> endings[] = {
        {"StopGrabbingEx", [](Handle& h) { EXPECT_EQ(CC(QZ_CC_StopGrabbingEx)(h.get(), 0), 0); }},
        {"StopGrabbing", [](Handle& h) { EXPECT_EQ(CC(QZ_CC_StopGrabbing)(h.get()), 0); }},
        {"CloseDevice", [](Handle& h) { EXPECT_EQ(CC(QZ_CC_CloseDevice)(h.get()), 0); }},
        {"Reset", [](Handle&) { EXPECT_EQ(QZV(QZV_Reset)(), 0); }},
        {"AcquisitionStop", [](Handle& h) { EXPECT_EQ(h.setReg(QZV_REG_ACQUISITION_STOP, 1), 0); }},
    };
    for (const auto& [name, end] : endings) {
        SCOPED_TRACE(name);
        // The ending of the round before leaves the camera stopped, closed or reset, so each round
        // starts from a fresh library and a new handle.
        ASSERT_EQ(QZV(QZV_Reset)(), 0);
        camera = openCamera();
        // After its one frame this mode has nothing more to deliver, which keeps the requests
        // below blocked until the ending wakes them.
        ASSERT_EQ(camera->setReg(QZV_REG_ACQUISITION_MODE, QZV_ACQUISITION_SINGLE_FRAME), 0);
        start();
        nextFrame(); // acquisition now paused
        std::vector<std::future<int>> waiting;
        // Two requests, so that an ending which wakes just one of them is caught.
        for (int i = 0; i < 2; ++i) {
            waiting.push_back(std::async(std::launch::async, [&] {
                std::vector<uint8_t> b(640 * 480);
                CameraFrameInfo info{};
                return CC(QZ_CC_GetOneFrameTimeout)(camera->get(), b.data(), static_cast<uint32_t>(b.size()), &info,
                                                    30000);
            }));
        }
        // Both must be blocked before the ending runs. A request that arrived later would fail
        // merely because no grab is on and would say nothing about waking.
        ASSERT_TRUE(waitForWaiters(2));
        const auto begin = Clock::now();
        end(*camera);
        for (auto& w : waiting) {
            ASSERT_EQ(w.wait_for(std::chrono::seconds(5)), std::future_status::ready);
            const int result = w.get();
            EXPECT_NE(result, 0);
            // No-data would tell the caller to keep asking; a request whose grab or acquisition
            // was ended must report something else. The 30 s timeout also rules out that the wait
            // simply expired.
            EXPECT_NE(result, QZ_CAMERA_ERR_NO_DATA);
        }
        EXPECT_LT(secondsSince(begin), 5.0);
    }
}

TEST_F(VirtualCameraFrames, QueuedFrameResultsComeInOrder)
{
    // Set before QZV_Reset so that the library comes up with two cameras. The second one is there
    // to show that its queued result does not reach the first.
    setenv("QZ_VIRTUAL_CAMERAS", "2", 1);
    ASSERT_EQ(QZV(QZV_Reset)(), 0);
    camera = openCamera();
    ASSERT_EQ(QZV(QZV_SetAcquisitionFrameRate)(0, 0, 30.0), 0);
    ASSERT_EQ(QZV(QZV_SetImageFormat)(0, 16, 2, QZV_PIXEL_MONO8), 0);
    CameraFrameInfo custom;
    // Gives every byte a known value, reserved ones included, so that the memcmp below compares
    // the whole record. The width set next contradicts the real 16-pixel image on purpose: the
    // info must come back as queued.
    std::memset(&custom, 0x3C, sizeof custom);
    custom.width = 0xFFFF;
    custom.extendedWidth = 123456;
    custom.frameNumber = 99;
    ASSERT_EQ(QZV(QZV_QueueFrameResult)(0, 0x1234, nullptr), 0);
    ASSERT_EQ(QZV(QZV_QueueFrameResult)(0, 0, &custom), 0);
    ASSERT_EQ(QZV(QZV_QueueFrameResult)(1, 0x5555, nullptr), 0); // another camera's queue
    start();

    std::vector<uint8_t> buffer;
    CameraFrameInfo info{};
    // The queued code is returned as it is, and the failure uses up no frame: the image delivered
    // next is still number 1.
    EXPECT_EQ(frame(buffer, info), 0x1234);
    EXPECT_EQ(buffer, std::vector<uint8_t>(buffer.size(), 0xCD)) << "no frame written";

    ASSERT_EQ(frame(buffer, info), 0);
    // A queued result of 0 replaces only the info. The pixels are real, so the expected image
    // below uses frame number 1 and not the scripted 99.
    EXPECT_EQ(std::memcmp(&info, &custom, sizeof info), 0) << "the scripted frame info, exactly";
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 32),
              expectedFrame(QZV_PIXEL_MONO8, 0, 16, 2, 0, 0, 1))
        << "the frame itself is the first real one";

    // The queue is empty now and the camera's own info is back. The number is 2 because the
    // delivery with scripted info counted as frame 1.
    ASSERT_EQ(frame(buffer, info), 0);
    EXPECT_EQ(info.frameNumber, 2u);
    EXPECT_EQ(info.width, 16);
}

TEST_F(VirtualCameraFrames, ConcurrentRequestsGetDistinctFrames)
{
    ASSERT_EQ(QZV(QZV_SetAcquisitionFrameRate)(0, 0, 30.0), 0);
    ASSERT_EQ(QZV(QZV_SetImageFormat)(0, 64, 64, QZV_PIXEL_MONO8), 0);
    start();
    constexpr int kThreads = 4, kFrames = 200;
    std::vector<std::future<std::vector<uint32_t>>> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.push_back(std::async(std::launch::async, [&] {
            std::vector<uint32_t> numbers;
            std::vector<uint8_t> b(64 * 64);
            for (int i = 0; i < kFrames; ++i) {
                CameraFrameInfo info{};
                // A number is recorded only if the image matches it, so a failed request or an
                // image mixed from two frames leaves the worker's list short of 200.
                if (CC(QZ_CC_GetOneFrameTimeout)(camera->get(), b.data(), static_cast<uint32_t>(b.size()), &info,
                                                 2000) == 0 &&
                    b == expectedFrame(QZV_PIXEL_MONO8, 0, 64, 64, 0, 0, info.frameNumber))
                    numbers.push_back(info.frameNumber);
            }
            return numbers;
        }));
    }
    std::set<uint32_t> all;
    for (auto& w : workers) {
        const auto numbers = w.get();
        EXPECT_EQ(numbers.size(), static_cast<size_t>(kFrames)) << "every frame arrived intact";
        all.insert(numbers.begin(), numbers.end());
    }
    // The set drops duplicates. A size of 800 with 1 as the smallest and 800 as the largest number
    // means that each number from 1 to 800 was handed out exactly once.
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kFrames));
    EXPECT_EQ(*all.begin(), 1u);
    EXPECT_EQ(*all.rbegin(), static_cast<uint32_t>(kThreads * kFrames));
}

TEST_F(VirtualCameraFrames, RegistersStayUsableWhileFramesFlow)
{
    ASSERT_EQ(QZV(QZV_SetAcquisitionFrameRate)(0, 0, 30.0), 0);
    ASSERT_EQ(QZV(QZV_SetImageFormat)(0, 256, 256, QZV_PIXEL_RGB8), 0);
    // Holds the format for the length of the grab, so the payload of 256 x 256 x 3 = 196608 bytes
    // is a fixed value for the threads below.
    ASSERT_EQ(camera->setReg(QZV_REG_TL_PARAMS_LOCKED, 1), 0);
    start();
    std::atomic<bool> done{false};
    // Collects frames until told to stop and returns their count, or -1 at the first request that
    // fails, has the wrong length or does not raise the frame number. Numbers must rise strictly
    // because this is the only thread asking for frames.
    auto frames = std::async(std::launch::async, [&] {
        int good = 0;
        std::vector<uint8_t> b(256 * 256 * 3);
        uint32_t last = 0;
        while (!done) {
            CameraFrameInfo info{};
            if (CC(QZ_CC_GetOneFrameTimeout)(camera->get(), b.data(), static_cast<uint32_t>(b.size()), &info, 2000) != 0 ||
                info.frameLength != b.size() || info.frameNumber <= last)
                return -1;
            last = info.frameNumber;
            ++good;
        }
        return good;
    });
    const std::string xml = readDescription(*camera);
    auto registers = std::async(std::launch::async, [&] {
        // A second handle, opened read-only, reads the registers while the first one grabs and
        // writes.
        Handle monitor(enumerate()[0]);
        if (monitor.open(QZ_CAMERA_ACCESS_READONLY) != 0)
            return false;
        bool ok = true;
        // A mismatch is kept in ok and the loop runs on, so the reads load the camera for all 200
        // rounds. The payload size is checked by register and by name.
        for (int i = 0; i < 200; ++i) {
            ok &= readDescription(monitor) == xml;
            ok &= monitor.reg(QZV_REG_PAYLOAD_SIZE) == 256u * 256u * 3u;
            CameraIntValue value{};
            ok &= CC(QZ_CC_GetIntValueEx)(monitor.get(), "PayloadSize", &value) == 0 &&
                  value.currentValue == 256u * 256u * 3u;
        }
        return ok;
    });
    // Writes from the test thread alongside both workers. None of these registers affects the
    // payload size, so the checks in the workers stay valid.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(camera->setFloat(QZV_REG_EXPOSURE_TIME, 100.0f + static_cast<float>(i)), 0);
        ASSERT_EQ(camera->setReg(QZV_REG_TEST_PATTERN, static_cast<uint32_t>(i % 3)), 0);
        // Both names are written as 4 bytes: "odd" needs its explicit zero to fill them, while
        // "even" takes all four and carries no terminator.
        ASSERT_EQ(camera->write(QZV_REG_USER_DEFINED_NAME, i % 2 ? "odd\0" : "even", 4), 0);
    }
    // Waits for the register reads before done is set, so that frames keep flowing for as long as
    // the registers are read.
    EXPECT_TRUE(registers.get());
    done = true;
    // Fails for the -1 of a broken run as well as for a run that delivered nothing.
    EXPECT_GT(frames.get(), 0);
}

} // namespace
} // namespace vctest
