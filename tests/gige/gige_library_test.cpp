// The GigE backend at the camera library's interface: frame numbering past
// the 16-bit block ID, access modes against the camera's control channel,
// addresses beyond 32 bits, a frame request woken by a stop, and the lines
// about unusable QZ_GIGE_CAMERAS entries.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "FakeCamera.h"
#include "gige/FrameCounter.h"
#include "virtual_camera_helpers.h"

namespace {

using gigetest::bigEndian;

TEST(GigeFrameCounter, KeepsCountingPastTheBlockIdWrap)
{
    struct Case {
        std::vector<uint64_t> ids;
        std::vector<uint32_t> numbers;
    };
    // A 16-bit ID runs from 1 to 65535, so one lap is 65535 numbers. From 65530, ID 3 lies 5 + 3 =
    // 8 further on, giving 65538. In the fifth case the second 65535 comes 65534 after 65536,
    // giving 131070.
    const Case cases[] = {
        {{1, 2, 3}, {1, 2, 3}},
        {{65534, 65535, 1, 2}, {65534, 65535, 65536, 65537}}, // 0 is skipped
        {{65530, 3}, {65530, 65538}},                         // lost blocks across the wrap
        {{10, 14}, {10, 14}},                                 // lost blocks
        {{65535, 1, 65535, 1}, {65535, 65536, 131070, 131071}},
        {{0x12345678, 0x12345679}, {0x12345678, 0x12345679}}, // extended IDs as they are
    };
    for (const Case& c : cases) {
        // The counter remembers the last block, so each case needs a fresh one.
        qzg::FrameCounter counter;
        std::vector<uint32_t> numbers;
        for (const uint64_t id : c.ids)
            numbers.push_back(counter.next(id));
        EXPECT_EQ(numbers, c.numbers) << "first id " << c.ids.front();
    }
    qzg::FrameCounter counter;
    EXPECT_EQ(counter.nextUnknown(), 0u) << "nothing known before the first block";
    // Here the block without an ID takes 65536, the place of ID 1 after the wrap; ID 3 is then two
    // further on, 65538.
    counter.next(65535);
    EXPECT_EQ(counter.nextUnknown(), 65536u) << "a block without its ID follows the last";
    EXPECT_EQ(counter.next(3), 65538u) << "and the next ID counts from it";
    counter.reset();
    EXPECT_EQ(counter.next(7), 7u) << "a new stream counts from its own first block";
}

class GigeLibrary : public gigetest::FakeCameraTest {
protected:
    void SetUp() override
    {
        FakeCameraTest::SetUp();
        // A skip in the base set-up returns only from that function, so without this check the
        // lines below would run with no camera.
        if (IsSkipped())
            return;
        ASSERT_NE(QZV(QZV_Reset), nullptr);
        ASSERT_EQ(QZV(QZV_Reset)(), 0);
        const auto records = vctest::enumerate();
        // One address is configured and QZ_VIRTUAL_CAMERAS is "0", so exactly one record is
        // expected; the tests below all work from it.
        ASSERT_EQ(records.size(), 1u);
        record_ = records[0];
        ASSERT_EQ(record_.tlayerType, 1u);
        ASSERT_STREQ(record_.gigeSerialNumber, "GV01");
    }
    CameraDeviceInfo record_{};
};

TEST_F(GigeLibrary, AccessModesFollowTheControlChannel)
{
    EXPECT_EQ(CC(QZ_CC_IsDeviceAccessible)(&record_, QZ_CAMERA_ACCESS_CONTROL), 1);
    {
        // The inner block bounds the lifetime of the three handles: the check after it expects
        // control to be free again once they are destroyed.
        vctest::Handle controller(record_);
        ASSERT_EQ(controller.open(QZ_CAMERA_ACCESS_CONTROL), 0);
        // The low two bits of this register tell the privilege held: 2 for control here, 1 for
        // exclusive at the end of the test.
        EXPECT_EQ(controller.reg(0x0A00) & 3u, 2u) << "control privilege held";
        EXPECT_EQ(CC(QZ_CC_IsDeviceAccessible)(&record_, QZ_CAMERA_ACCESS_CONTROL), 0);
        EXPECT_EQ(CC(QZ_CC_IsDeviceAccessible)(&record_, QZ_CAMERA_ACCESS_READONLY), 1);

        vctest::Handle second(record_);
        EXPECT_EQ(second.open(QZ_CAMERA_ACCESS_CONTROL), QZV_ERR_ACCESS);
        EXPECT_EQ(second.open(QZ_CAMERA_ACCESS_EXCLUSIVE), QZV_ERR_ACCESS);
        vctest::Handle reader(record_);
        ASSERT_EQ(reader.open(QZ_CAMERA_ACCESS_READONLY), 0);
        EXPECT_EQ(reader.reg(gigetest::kWidthRegister), 512u);
        const uint8_t value[4] = {0, 0, 1, 0};
        EXPECT_EQ(reader.write(gigetest::kWidthRegister, value, 4), QZV_ERR_ACCESS);
        EXPECT_EQ(CC(QZ_CC_StartGrabbingEx)(reader.get(), 0), QZV_ERR_ACCESS);
        // Read back through the controller's own handle, after the reader's refused write and
        // refused start of grabbing.
        EXPECT_EQ(controller.reg(0x0A00) & 3u, 2u) << "the reader left control to the controller";
    }
    EXPECT_EQ(CC(QZ_CC_IsDeviceAccessible)(&record_, QZ_CAMERA_ACCESS_CONTROL), 1) << "released at close";
    vctest::Handle exclusive(record_);
    ASSERT_EQ(exclusive.open(QZ_CAMERA_ACCESS_EXCLUSIVE), 0);
    EXPECT_EQ(exclusive.reg(0x0A00) & 3u, 1u) << "exclusive privilege held";
}

TEST_F(GigeLibrary, RecordsNamingUnidentifiedHostsAreRefused)
{
    // The record keeps the camera's address (127.0.0.1) in its reserved
    // bytes; a caller's copy that names another host must not make the
    // library contact that host.
    CameraDeviceInfo forged = record_;
    const uint8_t loopback[4] = {127, 0, 0, 1};
    // The address is found by its byte pattern, so the test does not depend on its offset within
    // the reserved bytes. Changing the last byte makes it 127.0.0.2.
    uint8_t* const first = std::search(std::begin(forged.reserved36), std::end(forged.reserved36),
                                       std::begin(loopback), std::end(loopback));
    ASSERT_NE(first, std::end(forged.reserved36)) << "the record carries the camera's address";
    first[3] = 2;
    void* handle = nullptr;
    EXPECT_EQ(CC(QZ_CC_CreateHandle)(&handle, &forged), QZV_ERR_PARAMETER);
    EXPECT_EQ(CC(QZ_CC_IsDeviceAccessible)(&forged, QZ_CAMERA_ACCESS_READONLY), 0);

    // Shows that the refusals above come from the altered address and not from the record as such.
    vctest::Handle genuine(record_);
    EXPECT_EQ(genuine.open(QZ_CAMERA_ACCESS_READONLY), 0) << "the enumerated record still opens";
}

TEST_F(GigeLibrary, AddressesBeyondThirtyTwoBitsAreRefused)
{
    vctest::Handle camera(record_);
    ASSERT_EQ(camera.open(QZ_CAMERA_ACCESS_CONTROL), 0);
    struct Case {
        uint64_t address;
        uint64_t length;
    };
    // The second range starts inside 32 bits but ends at 0x100000002. The third would wrap to 0 if
    // address and length were added in 64 bits. The last has a valid start and a length of 4 GiB.
    const Case cases[] = {
        {0x100000100ull, 4}, // would read 0x100 if truncated
        {0xFFFFFFFEull, 4},
        {~0ull, 1},
        {0, 0x100000000ull},
    };
    std::vector<uint8_t> bytes(16, 0xAB);
    for (const Case& c : cases) {
        // The buffer holds 16 bytes, so the 4 GiB case goes to the other branch, where the read
        // has to be refused before the buffer is touched.
        if (c.length <= bytes.size()) {
            EXPECT_EQ(camera.read(c.address, bytes.data(), c.length), QZV_ERR_ADDRESS) << std::hex << c.address;
            EXPECT_EQ(camera.write(c.address, bytes.data(), c.length), QZV_ERR_ADDRESS) << std::hex << c.address;
        } else {
            EXPECT_EQ(camera.read(c.address, bytes.data(), c.length), QZV_ERR_ADDRESS) << "length " << c.length;
        }
    }
    // 0x100 is the width register, so a write with a truncated address would have replaced 512
    // with the 0xAB filler.
    EXPECT_EQ(camera.reg(gigetest::kWidthRegister), 512u) << "nothing was written";
    CameraIntValue payload{};
    ASSERT_EQ(CC(QZ_CC_GetIntValueEx)(camera.get(), "PayloadSize", &payload), 0);
    EXPECT_EQ(payload.currentValue, 512u * 512u);
}

TEST_F(GigeLibrary, StopWakesAWaitingFrameRequest)
{
    vctest::Handle camera(record_);
    ASSERT_EQ(camera.open(QZ_CAMERA_ACCESS_CONTROL), 0);
    // The period is in microseconds: 10000000 is 10 s.
    ASSERT_EQ(camera.setReg(gigetest::kFramePeriodRegister, 10000000), 0);
    ASSERT_EQ(CC(QZ_CC_StartGrabbingEx)(camera.get(), 0), 0);
    int result = 0;
    // The thread writes result without a lock; the test reads it only after join().
    std::thread waiter([&] {
        std::vector<uint8_t> frame(512 * 512);
        CameraFrameInfo info{};
        // A frame may come at once when acquisition starts; the next does
        // not come for 10 s, far beyond the stop.
        do {
            // The 60 s timeout is longer than the frame period, so a timeout cannot be what ends
            // the wait soon after the stop.
            result = CC(QZ_CC_GetOneFrameTimeout)(camera.get(), frame.data(), static_cast<uint32_t>(frame.size()),
                                                  &info, 60000);
        } while (result == 0);
    });
    // Gives the waiter time to take any first frame and block in its next request before the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(CC(QZ_CC_StopGrabbingEx)(camera.get(), 0), 0);
    waiter.join();
    EXPECT_EQ(result, QZV_ERR_ABORTED);
    // Grabbing has already ended, so a second stop is out of order.
    EXPECT_EQ(CC(QZ_CC_StopGrabbingEx)(camera.get(), 0), QZV_ERR_ORDER);
}

TEST_F(GigeLibrary, FramesCarryTheirDescription)
{
    vctest::Handle camera(record_);
    ASSERT_EQ(camera.open(QZ_CAMERA_ACCESS_CONTROL), 0);
    ASSERT_EQ(camera.setReg(gigetest::kFramePeriodRegister, 2000), 0);
    ASSERT_EQ(CC(QZ_CC_StartGrabbingEx)(camera.get(), 0), 0);
    std::vector<uint8_t> frame(512 * 512);
    CameraFrameInfo first{}, second{};
    ASSERT_EQ(CC(QZ_CC_GetOneFrameTimeout)(camera.get(), frame.data(), static_cast<uint32_t>(frame.size()), &first,
                                           5000),
              0);
    // 1000 bytes against a frame of 262144. The full-size request after it must succeed, so the
    // refusal may not end the stream.
    EXPECT_EQ(CC(QZ_CC_GetOneFrameTimeout)(camera.get(), frame.data(), 1000, &second, 5000), QZV_ERR_BUFFER)
        << "a buffer smaller than the frame";
    ASSERT_EQ(CC(QZ_CC_GetOneFrameTimeout)(camera.get(), frame.data(), static_cast<uint32_t>(frame.size()), &second,
                                           5000),
              0);
    EXPECT_EQ(first.width, 512u);
    EXPECT_EQ(first.height, 512u);
    EXPECT_EQ(first.extendedWidth, 512u);
    EXPECT_EQ(first.pixelFormat, 0x01080001u); // Mono8
    EXPECT_EQ(first.frameLength, 512u * 512u);
    // Only a rising number is asked for, since frames may pass between the two successful
    // requests.
    EXPECT_GT(second.frameNumber, first.frameNumber);
    // The timestamp comes in two 32-bit halves; the cast before the shift keeps the high half from
    // being lost. The bound below works out to 200000 ticks, which at 10 ns each is 2 ms.
    const uint64_t t1 = static_cast<uint64_t>(first.timestampHigh) << 32 | first.timestampLow;
    const uint64_t t2 = static_cast<uint64_t>(second.timestampHigh) << 32 | second.timestampLow;
    // The fake camera stamps frames with its 1 GHz clock: 2 ms apart at
    // least, in 10 ns ticks.
    EXPECT_GE(t2 - t1, 2u * 2000u * 100u / 2u);
    EXPECT_EQ(CC(QZ_CC_StopGrabbingEx)(camera.get(), 0), 0);
}

// Standard error of this process while `body` runs.
std::string standardErrorOf(const std::function<void()>& body)
{
    // mkstemp writes the final name into this array, so it cannot be a pointer to a literal.
    char name[] = "/tmp/qz-gige-stderr-XXXXXX";
    const int file = mkstemp(name);
    if (file < 0)
        return "(no scratch file)";
    // The name goes at once, while the open descriptor keeps the file usable; nothing is left in
    // /tmp even if the body never returns.
    unlink(name);
    // Flushed before the switch so that earlier text does not land in the file, and again after
    // the body so that its text does.
    std::fflush(stderr);
    const int saved = dup(2);
    dup2(file, 2);
    body();
    std::fflush(stderr);
    dup2(saved, 2);
    ::close(saved);
    std::string text;
    char chunk[512];
    ssize_t n = 0;
    // Descriptor 2 was a duplicate of this one and shared its offset, which now stands after the
    // written text; without the rewind nothing would be read.
    lseek(file, 0, SEEK_SET);
    while ((n = read(file, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(n));
    ::close(file);
    return text;
}

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    // The search resumes after each match, so overlapping matches count once. The part must not be
    // empty, or the position would never advance.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Beside a camera that answers, a malformed entry and an address where
// nothing answers are each named once, over several listings; the camera's
// own entry is not.
TEST_F(GigeLibrary, UnusableEntriesAreNamedOnceBesideTheCamera)
{
    setenv("QZ_GIGE_CAMERAS", "127.0.0.1,notanip,127.0.0.2", 1);
    std::vector<CameraDeviceInfo> first, second;
    // Both listings run inside one capture, so a message repeated by the second would raise the
    // counts below to 2.
    const std::string said = standardErrorOf([&] {
        first = vctest::enumerate();
        second = vctest::enumerate();
    });
    ASSERT_EQ(first.size(), 1u);
    EXPECT_STREQ(first[0].gigeSerialNumber, "GV01");
    EXPECT_EQ(second.size(), 1u);
    EXPECT_EQ(occurrences(said, "libQzCameraControl: QZ_GIGE_CAMERAS entry='notanip' ignored: not an IPv4 address"),
              1u)
        << said;
    EXPECT_EQ(occurrences(said, "libQzCameraControl: QZ_GIGE_CAMERAS entry='127.0.0.2' not listed: no GigE Vision "
                                "camera answered there"),
              1u)
        << said;
    EXPECT_EQ(said.find("'127.0.0.1'"), std::string::npos) << said;
}

} // namespace
