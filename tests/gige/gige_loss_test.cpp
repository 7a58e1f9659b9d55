// Losses on the way from a GigE camera, through the producer as a consumer
// sees them, against the project's test camera (qz-test-gv-camera): chosen
// packets dropped with resend refused, allowed or absent, random loss, the
// camera dying mid-stream and coming back, a burst while the consumer
// sleeps, two cameras at once; and the frame status handshake at the camera
// library's interface, asked and not asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "GenTL.h"
#include "GvTestCamera.h"
#include "QzVirtualCameraControl.h"
#include "gige/StreamSizing.h"
#include "support/Producer.h"
#include "support/Tree.h"
#include "virtual_camera_helpers.h"

namespace {

using namespace GenTL;

constexpr uint32_t kWidth = 640, kHeight = 480;
constexpr uint64_t kPacketSizeRegister = 0x0D04; // GevSCPSPacketSize, bits 15..0
constexpr uint64_t kPacketDelayRegister = 0x0D08; // GevSCPD, in ticks of 1 ns
constexpr uint32_t kPacketOverhead = 20 + 8 + 8;  // IP, UDP, GVSP headers
constexpr uint64_t kLostFrameCount = 0x101000068; // stream registers
constexpr uint64_t kIncompleteFrameCount = 0x101000070;

// The test camera's image: (block ID + row + column) mod 256.
uint8_t pixel(uint64_t blockId, size_t offset, uint32_t width = kWidth)
{
    return static_cast<uint8_t>(blockId + offset / width + offset % width);
}

// One item of a buffer's information; a failed call fails the test.
template <typename T>
T streamBufferInfo(DS_HANDLE stream, BUFFER_HANDLE buffer, BUFFER_INFO_CMD cmd)
{
    T value{};
    size_t size = sizeof value;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    EXPECT_EQ(GENTL(DSGetBufferInfo)(stream, buffer, cmd, &type, &value, &size), GC_ERR_SUCCESS);
    return value;
}

struct Packets {
    uint32_t first, last; // payload packets, from 1
};

class GigeLoss : public ::testing::Test {
protected:
    void startCamera(std::vector<std::string> options)
    {
        options.insert(options.end(), {"--width", std::to_string(kWidth), "--height", std::to_string(kHeight)});
        std::string why;
        if (!camera_.start(options, why))
            GTEST_SKIP() << "GigE loopback test skipped: " << why;
        setenv("QZ_GIGE_CAMERAS", "127.0.0.1", 1);
        unsetenv("QZ_GIGE_DISCOVERY");
        setenv("QZ_VIRTUAL_CAMERAS", "0", 1);
        ASSERT_NE(QZV(QZV_Reset), nullptr);
        ASSERT_EQ(QZV(QZV_Reset)(), 0);
    }
    void TearDown() override
    {
        if (tree_.system != nullptr)
            GENTL(TLClose)(tree_.system);
        GENTL(GCCloseLib)();
    }

    void openStream(int buffers = 8)
    {
        ASSERT_NO_FATAL_FAILURE(qztest::openDevice(tree_));
        ASSERT_EQ(GENTL(DevGetPort)(tree_.device, &remotePort_), GC_ERR_SUCCESS);
        ASSERT_EQ(GENTL(DevOpenDataStream)(tree_.device, "Stream0", &tree_.stream), GC_ERR_SUCCESS);
        size_t size = sizeof payload_;
        ASSERT_EQ(GENTL(DSGetInfo)(tree_.stream, STREAM_INFO_PAYLOAD_SIZE, nullptr, &payload_, &size), GC_ERR_SUCCESS);
        ASSERT_EQ(payload_, size_t{kWidth} * kHeight);
        for (int i = 0; i < buffers; ++i) {
            BUFFER_HANDLE buffer = nullptr;
            ASSERT_EQ(GENTL(DSAllocAndAnnounceBuffer)(tree_.stream, payload_, nullptr, &buffer), GC_ERR_SUCCESS);
            ASSERT_EQ(GENTL(DSQueueBuffer)(tree_.stream, buffer), GC_ERR_SUCCESS);
        }
        ASSERT_EQ(GENTL(GCRegisterEvent)(tree_.stream, EVENT_NEW_BUFFER, &newBuffer_), GC_ERR_SUCCESS);
        ASSERT_EQ(GENTL(GCRegisterEvent)(tree_.stream, EVENT_ERROR, &errors_), GC_ERR_SUCCESS);
        ASSERT_EQ(GENTL(DSStartAcquisition)(tree_.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
        uint8_t bytes[4] = {};
        size = sizeof bytes;
        ASSERT_EQ(GENTL(GCReadPort)(remotePort_, kPacketSizeRegister, bytes, &size), GC_ERR_SUCCESS);
        dataPerPacket_ = ((uint32_t{bytes[2]} << 8) | bytes[3]) - kPacketOverhead;
    }
    void closeStream()
    {
        EXPECT_EQ(GENTL(DSStopAcquisition)(tree_.stream, ACQ_STOP_FLAGS_KILL), GC_ERR_SUCCESS);
        EXPECT_EQ(GENTL(DSClose)(tree_.stream), GC_ERR_SUCCESS);
        tree_.stream = nullptr;
        EXPECT_EQ(GENTL(DevClose)(tree_.device), GC_ERR_SUCCESS);
        EXPECT_EQ(GENTL(TLClose)(tree_.system), GC_ERR_SUCCESS);
        EXPECT_EQ(GENTL(GCCloseLib)(), GC_ERR_SUCCESS);
        tree_ = qztest::Tree{};
    }

    template <typename T>
    T bufferInfo(BUFFER_HANDLE buffer, BUFFER_INFO_CMD cmd)
    {
        return streamBufferInfo<T>(tree_.stream, buffer, cmd);
    }
    uint64_t streamRegister(uint64_t address)
    {
        unsigned char bytes[8] = {};
        size_t size = sizeof bytes;
        EXPECT_EQ(GENTL(GCReadPort)(tree_.stream, address, bytes, &size), GC_ERR_SUCCESS);
        uint64_t value = 0;
        for (unsigned char b : bytes)
            value = value << 8 | b;
        return value;
    }

    // Where frame `blockId` differs from the camera's image: "" when it is
    // whole, else the first offset that is wrong. Inside `holes` every byte
    // must be zero.
    std::string differences(const uint8_t* data, size_t size, uint64_t blockId, const std::vector<Packets>& holes)
    {
        for (size_t at = 0; at < size; ++at) {
            const uint32_t packet = static_cast<uint32_t>(at / dataPerPacket_) + 1;
            const bool hole = std::any_of(holes.begin(), holes.end(),
                                          [&](const Packets& p) { return packet >= p.first && packet <= p.last; });
            const uint8_t want = hole ? 0 : pixel(blockId, at);
            if (data[at] != want)
                return "byte " + std::to_string(at) + " (packet " + std::to_string(packet) + ") is " +
                       std::to_string(data[at]) + ", not " + std::to_string(want);
        }
        return "";
    }

    // The text of the next error event, "" when none is waiting.
    std::string nextError(uint64_t timeoutMs, int32_t& id)
    {
        std::vector<unsigned char> data(1024);
        size_t dataSize = data.size();
        if (GENTL(EventGetData)(errors_, data.data(), &dataSize, timeoutMs) != GC_ERR_SUCCESS)
            return "";
        size_t idSize = sizeof id;
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        EXPECT_EQ(GENTL(EventGetDataInfo)(errors_, data.data(), dataSize, EVENT_DATA_ID, &type, &id, &idSize),
                  GC_ERR_SUCCESS);
        char text[512] = {};
        size_t textSize = sizeof text;
        EXPECT_EQ(GENTL(EventGetDataInfo)(errors_, data.data(), dataSize, EVENT_DATA_VALUE, &type, text, &textSize),
                  GC_ERR_SUCCESS);
        return text;
    }

    gigetest::GvTestCamera camera_;
    qztest::Tree tree_;
    PORT_HANDLE remotePort_ = nullptr;
    EVENT_HANDLE newBuffer_ = nullptr;
    EVENT_HANDLE errors_ = nullptr;
    size_t payload_ = 0;
    uint32_t dataPerPacket_ = 0;
};

struct Drop {
    uint64_t frame; // camera numbering from 1, after the warm-up
    Packets packets; // 0 is the leader
    bool refused;    // resend refused too
};

struct DropCase {
    const char* name;
    std::vector<Drop> drops;
    bool noResend; // the camera resends nothing
    uint32_t frames; // sent after the warm-up
    std::vector<uint64_t> incomplete; // frames expected with holes
    std::vector<uint64_t> lost;       // never delivered
};

// Under an emulator the first frames lose packets while the emulator still
// translates the receiving code: the chosen losses come after them, and
// those frames are not checked.
uint64_t warmUpFrames()
{
    return gigetest::GvTestCamera::emulated() ? 10 : 0;
}

std::string dropList(const std::vector<Drop>& drops, bool refusedOnly, uint64_t offset)
{
    std::string list;
    for (const Drop& d : drops) {
        if (refusedOnly && !d.refused)
            continue;
        list += (list.empty() ? "" : ",") + std::to_string(d.frame + offset) + ":" + std::to_string(d.packets.first) +
                "-" + std::to_string(d.packets.last);
    }
    return list;
}

// Chosen packets left out of chosen frames. The first frame with holes
// comes early, while the pool's buffers are still as allocated; the second
// comes long after, in a reused buffer.
TEST_F(GigeLoss, ChosenPacketsDropped)
{
    const DropCase cases[] = {
        {"resend refused", {{3, {2, 2}, true}, {30, {5, 7}, true}}, false, 40, {3, 30}, {}},
        {"resent", {{3, {2, 2}, false}, {12, {1, 4}, false}, {30, {50, 50}, false}}, false, 40, {}, {}},
        {"camera without resend", {{4, {9, 9}, false}}, true, 12, {4}, {}},
        {"last packets of a frame refused", {{5, {209, 210}, true}}, false, 12, {5}, {}},
        {"leader refused", {{6, {0, 0}, true}}, false, 12, {}, {6}},
    };
    const uint64_t warmUp = warmUpFrames();
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options = {"--frame-rate", "25", "--frames", std::to_string(c.frames + warmUp),
                                            "--drop", dropList(c.drops, false, warmUp)};
        if (c.noResend)
            options.push_back("--no-resend");
        if (const std::string refused = dropList(c.drops, true, warmUp); !refused.empty())
            options.insert(options.end(), {"--refuse-resend", refused});
        ASSERT_NO_FATAL_FAILURE(startCamera(options));
        if (IsSkipped())
            return;
        ASSERT_NO_FATAL_FAILURE(openStream());
        std::vector<uint64_t> ids;
        uint64_t warmUpDelivered = 0, warmUpIncomplete = 0;
        for (uint64_t id = 0; id < c.frames + warmUp;) {
            EVENT_NEW_BUFFER_DATA data{};
            size_t size = sizeof data;
            ASSERT_EQ(GENTL(EventGetData)(newBuffer_, &data, &size, 30000), GC_ERR_SUCCESS)
                << "after frame " << id;
            id = bufferInfo<uint64_t>(data.BufferHandle, BUFFER_INFO_FRAMEID);
            const bool flagged = bufferInfo<bool8_t>(data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE) != 0;
            if (id <= warmUp) {
                ++warmUpDelivered;
                warmUpIncomplete += flagged ? 1 : 0;
                ASSERT_EQ(GENTL(DSQueueBuffer)(tree_.stream, data.BufferHandle), GC_ERR_SUCCESS);
                continue;
            }
            ids.push_back(id - warmUp);
            const auto base = bufferInfo<void*>(data.BufferHandle, BUFFER_INFO_BASE);
            const auto filled = bufferInfo<size_t>(data.BufferHandle, BUFFER_INFO_SIZE_FILLED);
            const bool holes = std::find(c.incomplete.begin(), c.incomplete.end(), id - warmUp) != c.incomplete.end();
            EXPECT_EQ(flagged, holes) << "frame " << id;
            std::vector<Packets> missing;
            for (const Drop& d : c.drops) {
                if (holes && d.frame == id - warmUp)
                    missing.push_back(d.packets);
            }
            // The whole frame is there, holes zero (the received bytes are
            // not told apart from the holes' zeros).
            EXPECT_EQ(filled, payload_) << "frame " << id;
            EXPECT_EQ(differences(static_cast<const uint8_t*>(base), payload_, id, missing), "") << "frame " << id;
            ASSERT_EQ(GENTL(DSQueueBuffer)(tree_.stream, data.BufferHandle), GC_ERR_SUCCESS);
        }
        // A frame with holes in a pool buffer not yet cleared counts as
        // lost (see GigeCamera.h). Natively the first chosen loss comes in
        // the pool's first round, whose buffers are as allocated; after an
        // emulator's warm-up it may not.
        std::vector<uint64_t> incomplete = c.incomplete, lost = c.lost;
        if (warmUp != 0) {
            for (const uint64_t id : c.incomplete) {
                if (std::find(ids.begin(), ids.end(), id) == ids.end() && id == c.incomplete.front()) {
                    incomplete.erase(std::find(incomplete.begin(), incomplete.end(), id));
                    lost.push_back(id);
                }
            }
        }
        std::vector<uint64_t> wanted;
        for (uint64_t id = 1; id <= c.frames; ++id) {
            if (std::find(lost.begin(), lost.end(), id) == lost.end())
                wanted.push_back(id);
        }
        EXPECT_EQ(ids, wanted);
        EXPECT_EQ(streamRegister(kIncompleteFrameCount), incomplete.size() + warmUpIncomplete);
        EXPECT_EQ(streamRegister(kLostFrameCount), lost.size() + (warmUp - warmUpDelivered));
        int32_t id = 0;
        EXPECT_EQ(nextError(0, id), "") << "an error event for losses the stream handles";
        closeStream();
        camera_.stop();
    }
}

// One packet in a hundred left out, resent when asked: nearly every frame
// arrives whole and the stream runs to its end without an error event.
TEST_F(GigeLoss, RandomLossWithResend)
{
    constexpr uint32_t kFrames = 200;
    ASSERT_NO_FATAL_FAILURE(startCamera({"--drop-rate", "0.01", "--seed", "7", "--frame-rate", "20", "--frames",
                                         std::to_string(kFrames)}));
    if (IsSkipped())
        return;
    ASSERT_NO_FATAL_FAILURE(openStream());
    const uint64_t warmUp = warmUpFrames();
    uint32_t complete = 0, received = 0;
    for (;;) {
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        // The camera sends kFrames frames and stops: the wait after its last
        // one ends the stream.
        if (GENTL(EventGetData)(newBuffer_, &data, &size, 3000) != GC_ERR_SUCCESS)
            break;
        const auto id = bufferInfo<uint64_t>(data.BufferHandle, BUFFER_INFO_FRAMEID);
        received += id > warmUp ? 1 : 0;
        if (id > warmUp && bufferInfo<bool8_t>(data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE) == 0) {
            ++complete;
            EXPECT_EQ(differences(static_cast<const uint8_t*>(bufferInfo<void*>(data.BufferHandle, BUFFER_INFO_BASE)),
                                  payload_, id, {}),
                      "")
                << "frame " << id;
        }
        ASSERT_EQ(GENTL(DSQueueBuffer)(tree_.stream, data.BufferHandle), GC_ERR_SUCCESS);
    }
    EXPECT_GE(complete * 100, (kFrames - warmUp) * 99u) << received << " frames received after the warm-up";
    int32_t id = 0;
    EXPECT_EQ(nextError(0, id), "");
    closeStream();
}

// The camera dies mid-stream: the stream's error event tells it, the
// requests the acquisition thread makes end, and no frame comes after.
// When the camera is back, it opens again in the same process.
TEST_F(GigeLoss, CameraDyingIsToldAndItReopensWhenBack)
{
    ASSERT_NO_FATAL_FAILURE(startCamera({"--frame-rate", "30", "--die-after-frames", "10", "--return-after-ms",
                                         "1000"}));
    if (IsSkipped())
        return;
    ASSERT_NO_FATAL_FAILURE(openStream());
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof data;
    for (int i = 0; i < 10; ++i) {
        size = sizeof data;
        ASSERT_EQ(GENTL(EventGetData)(newBuffer_, &data, &size, 30000), GC_ERR_SUCCESS) << "frame " << i;
        ASSERT_EQ(GENTL(DSQueueBuffer)(tree_.stream, data.BufferHandle), GC_ERR_SUCCESS);
    }
    int32_t id = 0;
    const std::string text = nextError(60000, id);
    EXPECT_EQ(id, GC_ERR_IO) << text;
    EXPECT_NE(text.find("camera stopped answering"), std::string::npos) << text;
    EXPECT_EQ(GENTL(EventGetData)(newBuffer_, &data, &size, 0), GC_ERR_TIMEOUT);
    closeStream();

    ASSERT_TRUE(camera_.waitForLine("ready", 60000)) << "the camera did not come back";
    ASSERT_NO_FATAL_FAILURE(openStream());
    for (int i = 0; i < 5; ++i) {
        size = sizeof data;
        ASSERT_EQ(GENTL(EventGetData)(newBuffer_, &data, &size, 30000), GC_ERR_SUCCESS) << "frame " << i;
        EXPECT_EQ(bufferInfo<bool8_t>(data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE), 0);
        ASSERT_EQ(GENTL(DSQueueBuffer)(tree_.stream, data.BufferHandle), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(nextError(0, id), "");
    closeStream();
}

// The consumer sleeps while the camera sends 100 ms of frames at 200 fps
// into its four buffers: the backend's pool (100 ms of frames, see
// StreamSizing.h) holds the rest, and every frame arrives whole, in order,
// none counted lost. A pool sized for fewer frames than the burst loses the
// ones beyond it.
TEST_F(GigeLoss, BurstWhileTheConsumerSleeps)
{
    if (gigetest::GvTestCamera::translated())
        GTEST_SKIP() << "a stream thread under qemu does not keep up with 200 frames a second";
    constexpr uint32_t kFrames = 20;
    ASSERT_NO_FATAL_FAILURE(startCamera({"--frame-rate", "200", "--frames", std::to_string(kFrames)}));
    if (IsSkipped())
        return;
    ASSERT_NO_FATAL_FAILURE(openStream(4));
    // The whole burst is sent meanwhile (100 ms); a slower camera only
    // makes the burst smaller, never the check weaker than "none lost".
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    std::vector<uint64_t> ids;
    for (;;) {
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        if (GENTL(EventGetData)(newBuffer_, &data, &size, ids.empty() ? 30000 : ids.size() < kFrames ? 5000 : 500) !=
            GC_ERR_SUCCESS)
            break;
        const auto id = bufferInfo<uint64_t>(data.BufferHandle, BUFFER_INFO_FRAMEID);
        ids.push_back(id);
        EXPECT_EQ(bufferInfo<bool8_t>(data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE), 0) << "frame " << id;
        ASSERT_EQ(GENTL(DSQueueBuffer)(tree_.stream, data.BufferHandle), GC_ERR_SUCCESS);
    }
    std::vector<uint64_t> wanted(kFrames);
    for (uint32_t i = 0; i < kFrames; ++i)
        wanted[i] = i + 1;
    EXPECT_EQ(ids, wanted);
    EXPECT_EQ(streamRegister(kLostFrameCount), 0u);
    int32_t id = 0;
    EXPECT_EQ(nextError(0, id), "");
    closeStream();
}

// Two cameras on one link through one producer, each paced with GevSCPD
// written through its remote port as a user would, and of different image
// sizes: each stream delivers its own camera's frames, all of them whole.
TEST(GigeLossCameras, TwoCamerasOnOneLink)
{
    struct Stream {
        Stream(const char* a, uint32_t w, uint32_t h) : address(a), width(w), height(h) {}
        const char* address;
        uint32_t width, height;
        gigetest::GvTestCamera camera;
        DEV_HANDLE device = nullptr;
        PORT_HANDLE port = nullptr;
        DS_HANDLE stream = nullptr;
        EVENT_HANDLE newBuffer = nullptr, errors = nullptr;
        std::vector<uint64_t> ids;
    };
    constexpr uint32_t kFrames = 40;
    const uint64_t warmUp = warmUpFrames();
    Stream streams[2] = {{"127.0.0.1", 640, 480}, {"127.0.0.2", 320, 240}};
    for (Stream& s : streams) {
        std::string why;
        if (!s.camera.start({"--address", s.address, "--serial", std::string("QZT-") + s.address, "--width",
                             std::to_string(s.width), "--height", std::to_string(s.height), "--frame-rate", "30",
                             "--frames", std::to_string(kFrames + warmUp)},
                            why))
            GTEST_SKIP() << "GigE loopback test skipped: " << why;
    }
    setenv("QZ_GIGE_CAMERAS", "127.0.0.1,127.0.0.2", 1);
    unsetenv("QZ_GIGE_DISCOVERY");
    setenv("QZ_VIRTUAL_CAMERAS", "0", 1);
    ASSERT_NE(QZV(QZV_Reset), nullptr);
    ASSERT_EQ(QZV(QZV_Reset)(), 0);
    qztest::Tree tree;
    ASSERT_NO_FATAL_FAILURE(qztest::openInterface(tree));
    uint32_t count = 0;
    ASSERT_EQ(GENTL(IFGetNumDevices)(tree.iface, &count), GC_ERR_SUCCESS);
    ASSERT_EQ(count, 2u);
    for (uint32_t i = 0; i < count; ++i) {
        DEV_HANDLE device = nullptr;
        ASSERT_EQ(GENTL(IFOpenDevice)(tree.iface, qztest::deviceIdAt(tree.iface, i).c_str(), DEVICE_ACCESS_CONTROL,
                                      &device),
                  GC_ERR_SUCCESS);
        PORT_HANDLE port = nullptr;
        ASSERT_EQ(GENTL(DevGetPort)(device, &port), GC_ERR_SUCCESS);
        char address[64] = {};
        size_t size = sizeof address;
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        ASSERT_EQ(GENTL(IFGetDeviceInfo)(tree.iface, qztest::deviceIdAt(tree.iface, i).c_str(),
                                         DEVICE_INFO_SERIAL_NUMBER, &type, address, &size),
                  GC_ERR_SUCCESS);
        Stream* s = std::string(address) == "QZT-127.0.0.1" ? &streams[0] : &streams[1];
        ASSERT_EQ(s->device, nullptr) << "two devices with serial " << address;
        s->device = device;
        s->port = port;
    }
    for (Stream& s : streams) {
        // Each camera's packets spaced by the other's share: (N - 1) x 12.3 us.
        const uint8_t delay[4] = {0x00, 0x00, 0x30, 0x10};
        size_t size = sizeof delay;
        ASSERT_EQ(GENTL(GCWritePort)(s.port, kPacketDelayRegister, delay, &size), GC_ERR_SUCCESS);
        ASSERT_EQ(GENTL(DevOpenDataStream)(s.device, "Stream0", &s.stream), GC_ERR_SUCCESS);
        size_t payload = 0;
        size = sizeof payload;
        ASSERT_EQ(GENTL(DSGetInfo)(s.stream, STREAM_INFO_PAYLOAD_SIZE, nullptr, &payload, &size), GC_ERR_SUCCESS);
        ASSERT_EQ(payload, size_t{s.width} * s.height);
        for (int i = 0; i < 8; ++i) {
            BUFFER_HANDLE buffer = nullptr;
            ASSERT_EQ(GENTL(DSAllocAndAnnounceBuffer)(s.stream, payload, nullptr, &buffer), GC_ERR_SUCCESS);
            ASSERT_EQ(GENTL(DSQueueBuffer)(s.stream, buffer), GC_ERR_SUCCESS);
        }
        ASSERT_EQ(GENTL(GCRegisterEvent)(s.stream, EVENT_NEW_BUFFER, &s.newBuffer), GC_ERR_SUCCESS);
        ASSERT_EQ(GENTL(GCRegisterEvent)(s.stream, EVENT_ERROR, &s.errors), GC_ERR_SUCCESS);
    }
    for (Stream& s : streams)
        ASSERT_EQ(GENTL(DSStartAcquisition)(s.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    // Both streams run at once: each is read in turn, a frame at a time.
    for (bool more = true; more;) {
        more = false;
        for (Stream& s : streams) {
            if (s.ids.size() >= kFrames + warmUp)
                continue;
            EVENT_NEW_BUFFER_DATA data{};
            size_t size = sizeof data;
            if (GENTL(EventGetData)(s.newBuffer, &data, &size, 5000) != GC_ERR_SUCCESS)
                continue;
            more = true;
            const auto id = streamBufferInfo<uint64_t>(s.stream, data.BufferHandle, BUFFER_INFO_FRAMEID);
            s.ids.push_back(id);
            const auto incomplete = streamBufferInfo<bool8_t>(s.stream, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE);
            const auto base = streamBufferInfo<void*>(s.stream, data.BufferHandle, BUFFER_INFO_BASE);
            const auto filled = streamBufferInfo<size_t>(s.stream, data.BufferHandle, BUFFER_INFO_SIZE_FILLED);
            // A camera numbers its frames from 1: a frame 0 is none of them.
            if (id > warmUp || id == 0) {
                EXPECT_EQ(incomplete, 0) << s.address << " frame " << id;
                EXPECT_EQ(filled, size_t{s.width} * s.height) << s.address << " frame " << id;
                const auto* bytes = static_cast<const uint8_t*>(base);
                for (size_t at = 0; at < size_t{s.width} * s.height; ++at) {
                    if (bytes[at] != pixel(id, at, s.width)) {
                        ADD_FAILURE() << s.address << " frame " << id << ": byte " << at << " is "
                                      << int{bytes[at]} << ", not " << int{pixel(id, at, s.width)};
                        break;
                    }
                }
            }
            ASSERT_EQ(GENTL(DSQueueBuffer)(s.stream, data.BufferHandle), GC_ERR_SUCCESS);
        }
    }
    for (Stream& s : streams) {
        SCOPED_TRACE(s.address);
        std::vector<uint64_t> checked;
        std::copy_if(s.ids.begin(), s.ids.end(), std::back_inserter(checked),
                     [&](uint64_t id) { return id > warmUp || id == 0; });
        // Every frame from the first. A stream whose packet ring caught the
        // other camera's packets while it started passed over its own first
        // frames (see PacketSocketReady.h).
        std::vector<uint64_t> wanted;
        for (uint64_t id = warmUp + 1; id <= kFrames + warmUp; ++id)
            wanted.push_back(id);
        EXPECT_EQ(checked, wanted);
        std::vector<unsigned char> data(1024);
        size_t size = data.size();
        EXPECT_EQ(GENTL(EventGetData)(s.errors, data.data(), &size, 0), GC_ERR_TIMEOUT) << "an error event";
        EXPECT_EQ(GENTL(DSStopAcquisition)(s.stream, ACQ_STOP_FLAGS_KILL), GC_ERR_SUCCESS);
        EXPECT_EQ(GENTL(DSClose)(s.stream), GC_ERR_SUCCESS);
        EXPECT_EQ(GENTL(DevClose)(s.device), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(GENTL(TLClose)(tree.system), GC_ERR_SUCCESS);
    EXPECT_EQ(GENTL(GCCloseLib)(), GC_ERR_SUCCESS);
}

// At the camera library's interface: what a frame request answers for a
// frame with holes and for a lost camera, asked through the handshake and
// not.
class GigeLossLibrary : public GigeLoss {
protected:
    void openCamera(std::vector<std::string> options)
    {
        ASSERT_NO_FATAL_FAILURE(startCamera(std::move(options)));
        if (IsSkipped())
            return;
        const auto records = vctest::enumerate();
        ASSERT_EQ(records.size(), 1u);
        handle_ = std::make_unique<vctest::Handle>(records[0]);
        ASSERT_EQ(handle_->open(QZ_CAMERA_ACCESS_CONTROL), 0);
        ASSERT_EQ(CC(QZ_CC_StartGrabbingEx)(handle_->get(), 0), 0);
    }
    int request(bool ask, CameraFrameInfo& info, uint32_t timeoutMs = 30000)
    {
        info = CameraFrameInfo{};
        std::memset(&info, 0x5A, sizeof info);
        if (ask) {
            info.statusTag = QZ_FRAME_STATUS_ASKED;
            info.frameStatus = 0;
        }
        return CC(QZ_CC_GetOneFrameTimeout)(handle_->get(), frame_.data(), static_cast<uint32_t>(frame_.size()),
                                            &info, timeoutMs);
    }
    std::unique_ptr<vctest::Handle> handle_;
    std::vector<uint8_t> frame_ = std::vector<uint8_t>(size_t{kWidth} * kHeight);
};

TEST_F(GigeLossLibrary, FrameWithHolesAskedAndNot)
{
    struct Case {
        bool ask;
        int result;
        uint32_t tag;
    };
    const Case cases[] = {
        {false, QZV_ERR_INCOMPLETE, 0x5A5A5A5Au}, // as before the handshake, tag untouched
        {true, 0, QZ_FRAME_STATUS_TOLD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ask ? "asked" : "not asked");
        const uint32_t warmUp = static_cast<uint32_t>(warmUpFrames());
        const uint32_t holed = warmUp + 3;
        const std::string packet = std::to_string(holed) + ":4";
        ASSERT_NO_FATAL_FAILURE(openCamera({"--frame-rate", "50", "--drop", packet, "--refuse-resend", packet}));
        if (IsSkipped())
            return;
        // The frames before the one with holes arrive complete; under an
        // emulator the first of them may not, and are passed over.
        CameraFrameInfo info{};
        uint32_t before = 0;
        for (int tries = 0; before + 1 < holed && tries < 100; ++tries) {
            const int result = request(c.ask, info);
            if (result == 0 && info.statusTag != QZ_FRAME_STATUS_TOLD)
                before = info.frameNumber;
            else
                ASSERT_NE(warmUp, 0u) << "frame " << before + 1 << " did not arrive complete: " << result;
        }
        ASSERT_EQ(before + 1, holed) << "the frame before the one with holes did not arrive complete";
        const int result = request(c.ask, info);
        EXPECT_EQ(info.statusTag, c.tag);
        // After the emulator's lossy first frames the frame may land in a
        // pool buffer not yet cleared since, and is then told lost instead.
        if (c.ask && warmUp != 0 && result != 0 && info.frameStatus == QZ_FRAME_STATUS_LOST) {
            EXPECT_EQ(info.frameNumber, holed);
        } else {
            EXPECT_EQ(result, c.result);
            if (c.ask) {
                EXPECT_EQ(info.frameStatus, static_cast<uint32_t>(QZ_FRAME_STATUS_INCOMPLETE));
                EXPECT_EQ(info.frameNumber, holed);
                EXPECT_EQ(info.frameLength, kWidth * kHeight);
                EXPECT_EQ(info.extendedWidth, kWidth);
            }
        }
        ASSERT_EQ(request(c.ask, info), 0);
        EXPECT_EQ(info.frameNumber, holed + 1);
        EXPECT_NE(info.statusTag, QZ_FRAME_STATUS_TOLD);
        handle_.reset();
        camera_.stop();
    }
}

// A request waiting for a frame when the camera dies ends before its
// timeout, told the camera is lost; later requests fail at once the same
// way, and without the handshake with the old result.
TEST_F(GigeLossLibrary, LostCameraEndsAWaitingRequest)
{
    // One frame, then silence: the request waits.
    ASSERT_NO_FATAL_FAILURE(openCamera({"--frame-rate", "1", "--frames", "1"}));
    if (IsSkipped())
        return;
    CameraFrameInfo info{};
    std::atomic<int> result{0};
    std::thread waiter([&] {
        int r = 0;
        do {
            r = request(true, info, 45000);
        } while (r == 0);
        result = r;
    });
    camera_.dieNow();
    ASSERT_TRUE(camera_.waitForLine("died", 30000));
    waiter.join();
    EXPECT_EQ(result.load(), QZV_ERR_UNREACHABLE);
    EXPECT_EQ(info.statusTag, QZ_FRAME_STATUS_TOLD);
    EXPECT_EQ(info.frameStatus, static_cast<uint32_t>(QZ_FRAME_STATUS_CAMERA_LOST));

    EXPECT_EQ(request(true, info), QZV_ERR_UNREACHABLE);
    EXPECT_EQ(info.frameStatus, static_cast<uint32_t>(QZ_FRAME_STATUS_CAMERA_LOST));
    EXPECT_EQ(request(false, info), QZV_ERR_UNREACHABLE);
    EXPECT_EQ(info.statusTag, 0x5A5A5A5Au);
}

// Pool and socket buffer sizes.
TEST(GigeStreamSizing, PoolCoversTheRetentionTimeWithinItsBounds)
{
    struct Case {
        uint64_t payload;
        double rate;
        uint32_t frames;
    };
    const Case cases[] = {
        {640 * 480, 30, 5},           // 3 frames in 100 ms, plus two
        {640 * 480, 200, 22},         // 20 plus two
        {640 * 480, 0, 12},           // rate unknown: 100 fps assumed
        {640 * 480, -1, 12},
        {640 * 480, 1, 4},            // at least four
        {640 * 480, 5000, 64},        // at most 64
        {1920 * 1080 * 3, 200, 21},   // 22 wanted, 21 within 128 MiB
        {64ull << 20, 200, 4},        // huge frames: four whatever the budget
        {0, 30, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qzg::poolFrames(c.payload, c.rate), c.frames) << c.payload << " bytes at " << c.rate << " fps";

    EXPECT_EQ(qzg::socketBufferBytes(1920 * 1080), 4u * 1920 * 1080);
    EXPECT_EQ(qzg::socketBufferBytes(1000), 256u << 10);
    EXPECT_EQ(qzg::socketBufferBytes(100ull << 20), 64u << 20);
}

} // namespace
