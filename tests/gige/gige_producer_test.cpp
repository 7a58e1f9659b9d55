// The GigE backend through the producer, as a consumer sees it: Aravis's
// fake camera listed, opened, its description read through the remote port,
// image size written, frames grabbed, a stop while a consumer waits and the
// camera killed mid-stream.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "FakeCamera.h"
#include "GenTL.h"
#include "QzVirtualCameraControl.h"
#include "support/GenApiSchema.h"
#include "support/Producer.h"
#include "support/Waiting.h"
#include "support/Tree.h"

namespace {

using namespace GenTL;
using gigetest::bigEndian;
using gigetest::putBigEndian;

// Gives the marker text "<error>" in place of a test failure, so a failed query shows up in the
// caller's string comparison. The buffer starts zeroed and takes at most 256 bytes.
std::string deviceInfoText(IF_HANDLE iface, const std::string& id, DEVICE_INFO_CMD cmd)
{
    char text[256] = {};
    size_t size = sizeof text;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    if (GENTL(IFGetDeviceInfo)(iface, id.c_str(), cmd, &type, text, &size) != GC_ERR_SUCCESS)
        return "<error>";
    return text;
}

// Fixture that holds the handles a test opens on its way down: system, interface, device, remote
// port, stream, event. The helpers depend on that order: openDevice() must run before the register
// helpers and before startStream(), and startStream() before nextBuffer() and the stream and
// buffer queries.
class GigeProducer : public gigetest::FakeCameraTest {
protected:
    void SetUp() override
    {
        FakeCameraTest::SetUp();
        // A skip in the base's SetUp returns from that function alone, so without this check the
        // rest of this one would still run.
        if (IsSkipped())
            return;
        // QZV() yields a function pointer that the next line calls. Stopping at null turns a
        // missing function into a test failure instead of a crash.
        ASSERT_NE(QZV(QZV_Reset), nullptr);
        ASSERT_EQ(QZV(QZV_Reset)(), 0);
    }
    void TearDown() override
    {
        // Several tests end with their stream and device still open, and this is the one place
        // that closes the system above them. It has to come before the library is closed. A null
        // handle means that no system was opened, or that the test has closed it already and
        // cleared the tree.
        if (tree_.system != nullptr)
            GENTL(TLClose)(tree_.system);
        GENTL(GCCloseLib)();
    }

    // Uses EXPECT because it has a value to return, so a failed read marks the test as failed and
    // lets it go on. The address in the message is printed in hex.
    uint32_t readRegister(uint64_t address)
    {
        uint8_t bytes[4] = {};
        size_t size = 4;
        EXPECT_EQ(GENTL(GCReadPort)(tree_.remotePort, address, bytes, &size), GC_ERR_SUCCESS) << std::hex << address;
        return bigEndian(bytes);
    }
    // The register takes four bytes, most significant first: 320 goes out as 00 00 01 40. A fatal
    // ASSERT leaves just this function, which is why callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    void writeRegister(uint64_t address, uint32_t value)
    {
        uint8_t bytes[4];
        putBigEndian(bytes, value);
        size_t size = 4;
        ASSERT_EQ(GENTL(GCWritePort)(tree_.remotePort, address, bytes, &size), GC_ERR_SUCCESS) << std::hex << address;
    }
    void openDevice()
    {
        // The qualification is needed: inside the class the plain name finds this member, which
        // takes no argument. The remote port fetched next is what readRegister() and
        // writeRegister() use.
        ASSERT_NO_FATAL_FAILURE(qztest::openDevice(tree_));
        ASSERT_EQ(GENTL(DevGetPort)(tree_.device, &tree_.remotePort), GC_ERR_SUCCESS);
    }
    // Opens the stream with `count` queued buffers and the new-buffer event.
    void startStream(size_t count)
    {
        ASSERT_EQ(GENTL(DevOpenDataStream)(tree_.device, "Stream0", &tree_.stream), GC_ERR_SUCCESS);
        size_t payload = 0;
        size_t size = sizeof payload;
        // The payload size is read once, here, and sizes the buffers allocated below. A test that
        // changes width or height must therefore write them before it calls startStream().
        ASSERT_EQ(GENTL(DSGetInfo)(tree_.stream, STREAM_INFO_PAYLOAD_SIZE, nullptr, &payload, &size), GC_ERR_SUCCESS);
        payload_ = payload;
        for (size_t i = 0; i < count; ++i) {
            BUFFER_HANDLE buffer = nullptr;
            ASSERT_EQ(GENTL(DSAllocAndAnnounceBuffer)(tree_.stream, payload, nullptr, &buffer), GC_ERR_SUCCESS);
            // Announcing a buffer just makes it known to the stream; it has to be queued as well
            // before a frame can be put into it.
            ASSERT_EQ(GENTL(DSQueueBuffer)(tree_.stream, buffer), GC_ERR_SUCCESS);
        }
        // Registered before acquisition starts, so the event is in place when the first frame
        // arrives.
        ASSERT_EQ(GENTL(GCRegisterEvent)(tree_.stream, EVENT_NEW_BUFFER, &event_), GC_ERR_SUCCESS);
        if (handlingMode_ != 0) {
            // StreamBufferHandlingMode's register in the stream's own space.
            uint8_t bytes[4];
            // The address is 2^32 + 0x01000000 + 0x44. The mode is written before the start below,
            // so the acquisition begins with it.
            putBigEndian(bytes, handlingMode_);
            size_t size = sizeof bytes;
            ASSERT_EQ(GENTL(GCWritePort)(tree_.stream, 0x101000044ull, bytes, &size), GC_ERR_SUCCESS);
        }
        // GENTL_INFINITE sets no frame limit: frames are taken until the test stops the stream.
        ASSERT_EQ(GENTL(DSStartAcquisition)(tree_.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    }
    // Some counters come back as 4 bytes and others as 8. The size the call reports decides: with
    // 4, just the low 32 bits of the value are kept.
    uint64_t streamCount(STREAM_INFO_CMD cmd)
    {
        uint64_t value = 0;
        size_t size = sizeof value;
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        EXPECT_EQ(GENTL(DSGetInfo)(tree_.stream, cmd, &type, &value, &size), GC_ERR_SUCCESS);
        return size == 4 ? static_cast<uint32_t>(value) : value;
    }
    // Hands the result code back without judging it, since the tests expect different ones:
    // success for a frame, a timeout after the camera dies, an abort after EventKill. On success
    // the caller has to queue data.BufferHandle again, or the stream has one buffer less to fill.
    GC_ERROR nextBuffer(uint64_t timeoutMs, EVENT_NEW_BUFFER_DATA& data)
    {
        size_t size = sizeof data;
        return GENTL(EventGetData)(event_, &data, &size, timeoutMs);
    }
    uint64_t bufferInfo(BUFFER_HANDLE buffer, BUFFER_INFO_CMD cmd)
    {
        uint64_t value = 0;
        size_t size = sizeof value;
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        EXPECT_EQ(GENTL(DSGetBufferInfo)(tree_.stream, buffer, cmd, &type, &value, &size), GC_ERR_SUCCESS);
        // The call writes into the start of `value`. When it reports 4 bytes, those first four are
        // copied out as a 32-bit number, which holds for either byte order.
        if (size == 4) {
            uint32_t narrow = 0;
            std::memcpy(&narrow, &value, 4);
            return narrow;
        }
        return value;
    }

    // Handles opened so far; null means not open. A test that closes a handle itself clears it
    // here, as TearDown() goes by the system handle.
    qztest::Tree tree_;
    // New-buffer event of tree_.stream, set by startStream(). nextBuffer() waits on it, and
    // killing it ends such a wait.
    EVENT_HANDLE event_ = nullptr;
    // Bytes per frame as the stream reported them in startStream(); zero until then.
    size_t payload_ = 0;
    // Has to be set before startStream(), which writes it to the stream when it is not 0. With 0
    // nothing is written and the stream keeps the mode it has.
    uint32_t handlingMode_ = 0; // OldestFirst
};

// The interface stays open across the cases. Each case changes the environment, resets the
// producer and updates the device list, so cameras must also disappear from an open interface when
// a later case no longer asks for them.
TEST_F(GigeProducer, ListedByAddressOrDiscoveryAfterTheVirtualCameras)
{
    // A null pointer means the variable is unset, which is a different case from an empty or "0"
    // value.
    struct Case {
        const char* cameras;
        const char* discovery;
        const char* virtualCameras;
        std::vector<std::string> serials;
    };
    // The third case shows how the address list is read: "bad", the repeated address and the empty
    // entry after the last comma add nothing, so GV01 appears once, behind the two virtual
    // cameras.
    const Case cases[] = {
        {"127.0.0.1", nullptr, "0", {"GV01"}},
        {"127.0.0.1", nullptr, "1", {"QZV-0001", "GV01"}},
        {"bad,127.0.0.1,127.0.0.1,", nullptr, "2", {"QZV-0001", "QZV-0002", "GV01"}},
        {nullptr, "1", "0", {"GV01"}},
        {nullptr, nullptr, "0", {"QZV-0001"}}, // nothing asked: 0 keeps its old meaning
        {"127.0.0.2", nullptr, "1", {"QZV-0001"}}, // nobody there
    };
    ASSERT_NO_FATAL_FAILURE(qztest::openInterface(tree_));
    for (const Case& c : cases) {
        // The last argument, 1, makes setenv replace the value left by the case before; a null
        // entry has to remove it for the same reason.
        c.cameras ? setenv("QZ_GIGE_CAMERAS", c.cameras, 1) : unsetenv("QZ_GIGE_CAMERAS");
        c.discovery ? setenv("QZ_GIGE_DISCOVERY", c.discovery, 1) : unsetenv("QZ_GIGE_DISCOVERY");
        setenv("QZ_VIRTUAL_CAMERAS", c.virtualCameras, 1);
        // The reset follows the environment change and precedes the list update, so that the
        // update works from this case's settings.
        ASSERT_EQ(QZV(QZV_Reset)(), 0);
        bool8_t changed = 0;
        ASSERT_EQ(GENTL(IFUpdateDeviceList)(tree_.iface, &changed, 2000), GC_ERR_SUCCESS);
        uint32_t count = 0;
        ASSERT_EQ(GENTL(IFGetNumDevices)(tree_.iface, &count), GC_ERR_SUCCESS);
        std::vector<std::string> serials;
        for (uint32_t i = 0; i < count; ++i)
            serials.push_back(deviceInfoText(tree_.iface, qztest::deviceIdAt(tree_.iface, i), DEVICE_INFO_SERIAL_NUMBER));
        // Comparing the whole vectors checks number, order and serials at once. The message names
        // the case by its camera list and discovery setting.
        EXPECT_EQ(serials, c.serials) << (c.cameras ? c.cameras : "-") << " / " << (c.discovery ? "discovery" : "-");
        const std::string last = qztest::deviceIdAt(tree_.iface, count - 1);
        if (!serials.empty() && serials.back() == "GV01") {
            EXPECT_EQ(deviceInfoText(tree_.iface, last, DEVICE_INFO_VENDOR), "Aravis");
            EXPECT_EQ(deviceInfoText(tree_.iface, last, DEVICE_INFO_MODEL), "Fake");
        }
    }
}

// The interface's node map lists the GigE camera beside the virtual one,
// with the network identity the camera itself reports. Raw port access at
// the registers QzInterface.xml describes.
TEST_F(GigeProducer, InterfaceFeaturesShowTheCamerasAddresses)
{
    constexpr uint64_t kFeatures = 0x01000000;
    // Addresses in the interface's own port: the selector, for example, is at 0x01000088. The
    // others are read after a camera index has been written to the selector.
    constexpr uint64_t kSelector = kFeatures + 0x088, kIp = kFeatures + 0x098, kMask = kFeatures + 0x09C,
                       kMac = kFeatures + 0x0A8, kSerial = kFeatures + 0x280;
    setenv("QZ_GIGE_CAMERAS", "127.0.0.1", 1);
    setenv("QZ_VIRTUAL_CAMERAS", "1", 1);
    ASSERT_EQ(QZV(QZV_Reset)(), 0);
    ASSERT_NO_FATAL_FAILURE(openDevice());
    uint32_t count = 0;
    ASSERT_EQ(GENTL(IFGetNumDevices)(tree_.iface, &count), GC_ERR_SUCCESS);
    ASSERT_EQ(count, 2u);
    // Opened camera 0 is the virtual one; the GigE camera's own registers
    // tell its addresses.
    DEV_HANDLE gige = nullptr;
    // Index 1 is the GigE camera, since the virtual one is listed first. Read-only access is
    // enough, as the test just reads its registers. The handle is kept outside tree_, so the test
    // closes it itself at the end.
    ASSERT_EQ(GENTL(IFOpenDevice)(tree_.iface, qztest::deviceIdAt(tree_.iface, 1).c_str(), DEVICE_ACCESS_READONLY,
                                  &gige),
              GC_ERR_SUCCESS);
    PORT_HANDLE gigePort = nullptr;
    ASSERT_EQ(GENTL(DevGetPort)(gige, &gigePort), GC_ERR_SUCCESS);
    // readRegister() would not do here: it reads tree_.remotePort, which belongs to the virtual
    // camera in this test.
    auto cameraRegister = [&](uint64_t address) {
        uint8_t bytes[4] = {};
        size_t size = 4;
        EXPECT_EQ(GENTL(GCReadPort)(gigePort, address, bytes, &size), GC_ERR_SUCCESS) << std::hex << address;
        return bigEndian(bytes);
    };
    // `size` is taken by value because GCReadPort may change it; the vector already has its full
    // length by then.
    auto interfaceBytes = [&](uint64_t address, size_t size) {
        std::vector<uint8_t> bytes(size);
        EXPECT_EQ(GENTL(GCReadPort)(tree_.iface, address, bytes.data(), &size), GC_ERR_SUCCESS) << std::hex << address;
        return bytes;
    };

    uint8_t one[4];
    putBigEndian(one, 1);
    size_t size = 4;
    // Selects the camera at index 1. The interface reads that follow answer for this camera until
    // the selector is written again.
    ASSERT_EQ(GENTL(GCWritePort)(tree_.iface, kSelector, one, &size), GC_ERR_SUCCESS);
    const std::vector<uint8_t> serial = interfaceBytes(kSerial, 64);
    EXPECT_STREQ(reinterpret_cast<const char*>(serial.data()), "GV01");
    EXPECT_EQ(bigEndian(interfaceBytes(kIp, 4).data()), 0x7F000001u);
    EXPECT_EQ(bigEndian(interfaceBytes(kMask, 4).data()), cameraRegister(0x0034));
    const std::vector<uint8_t> mac = interfaceBytes(kMac, 8);
    // A MAC address has 48 bits and sits here in 8 bytes: the first word carries the upper 16
    // bits, the second the lower 32. The mask drops the upper half of the camera's first word,
    // which is not part of the address.
    EXPECT_EQ(bigEndian(mac.data()), cameraRegister(0x0008) & 0xFFFFu);
    EXPECT_EQ(bigEndian(mac.data() + 4), cameraRegister(0x000C));

    // The virtual camera at selector 0 keeps its own.
    uint8_t zero[4] = {};
    // The size is both input and output of the port calls, so it is set again before it is reused.
    size = 4;
    ASSERT_EQ(GENTL(GCWritePort)(tree_.iface, kSelector, zero, &size), GC_ERR_SUCCESS);
    // A value other than the GigE camera's shows that the same register follows the selector.
    EXPECT_EQ(bigEndian(interfaceBytes(kIp, 4).data()), 0xC0A86401u);

    // The opened GigE camera's device module tells the same address
    // (GevDeviceIPAddress of QzDevice.xml, above 2^32).
    uint8_t bytes[4] = {};
    size = 4;
    // This goes to the device handle, not to gigePort, whose low addresses are the camera's own
    // registers. The sum is 0x101000210.
    ASSERT_EQ(GENTL(GCReadPort)(gige, (uint64_t{1} << 32) + kFeatures + 0x210, bytes, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(bigEndian(bytes), 0x7F000001u);
    EXPECT_EQ(GENTL(DevClose)(gige), GC_ERR_SUCCESS);
}

// The host network interface of the system's and interface's node maps is
// the one whose subnet holds a listed GigE camera: here loopback, the only
// interface of the test's network namespace; with only virtual cameras
// there is none. Raw port access at the registers QzSystem.xml and
// QzInterface.xml describe.
TEST_F(GigeProducer, HostInterfaceIsTheOneThatReachesTheGigECamera)
{
    constexpr uint64_t kFeatures = 0x01000000;
    // `onSystem` picks the port to read, the system's or the interface's. `size` must not exceed
    // 8, the length of the buffer in the loop below.
    struct Register {
        const char* name;
        bool onSystem;
        uint64_t offset;
        size_t size;
    };
    const Register registers[] = {
        {"system GevInterfaceMACAddress", true, 0x600, 8},
        {"system GevInterfaceDefaultIPAddress", true, 0x608, 4},
        {"system GevInterfaceDefaultSubnetMask", true, 0x60C, 4},
        {"system GevInterfaceDefaultGateway", true, 0x610, 4},
        {"interface GevInterfaceGateway", false, 0x0B4, 4},
        {"interface GevInterfaceMACAddress", false, 0x0B8, 8},
        {"interface GevInterfaceSubnetIPAddress", false, 0x0C8, 4},
        {"interface GevInterfaceSubnetMask", false, 0x0CC, 4},
    };
    // `values` needs one entry for each register, since the loop indexes both arrays with the same
    // number and does not check the length.
    struct Case {
        const char* cameras;
        std::vector<uint64_t> values; // in the order of `registers`
    };
    const Case cases[] = {
        // Loopback has no MAC address and no gateway.
        {"127.0.0.1", {0, 0x7F000001u, 0xFF000000u, 0, 0, 0, 0x7F000001u, 0xFF000000u}},
        {nullptr, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cameras != nullptr ? c.cameras : "virtual cameras only");
        c.cameras ? setenv("QZ_GIGE_CAMERAS", c.cameras, 1) : unsetenv("QZ_GIGE_CAMERAS");
        setenv("QZ_VIRTUAL_CAMERAS", "1", 1);
        // Environment first, then the reset, then the opening: the system and interface opened
        // next see this case's cameras.
        ASSERT_EQ(QZV(QZV_Reset)(), 0);
        ASSERT_NO_FATAL_FAILURE(qztest::openInterface(tree_));
        for (std::size_t i = 0; i < std::size(registers); ++i) {
            const Register& r = registers[i];
            uint8_t bytes[8] = {};
            // A copy, because the call takes a pointer it may write through and the table is
            // const.
            size_t size = r.size;
            ASSERT_EQ(GENTL(GCReadPort)(r.onSystem ? tree_.system : tree_.iface, kFeatures + r.offset, bytes, &size),
                      GC_ERR_SUCCESS)
                << r.name;
            uint64_t value = 0;
            // Folds the bytes into one number, most significant first, for both 4-byte and 8-byte
            // registers: 7F 00 00 01 becomes 0x7F, 0x7F00, 0x7F0000 and then 0x7F000001.
            for (size_t b = 0; b < r.size; ++b)
                value = value << 8 | bytes[b];
            EXPECT_EQ(value, c.values[i]) << r.name;
        }
        ASSERT_EQ(GENTL(TLClose)(tree_.system), GC_ERR_SUCCESS);
        // Forgets the closed handles, so the next case opens its own and TearDown() does not close
        // the system a second time.
        tree_ = qztest::Tree{};
        GENTL(GCCloseLib)();
    }
}

// Follows the path a consumer takes to the description: read the URL register, take address and
// length from its text, read that range through the same port. The result is then compared with
// the file the fake camera serves.
TEST_F(GigeProducer, DescriptionReadThroughTheRemotePort)
{
    ASSERT_NO_FATAL_FAILURE(openDevice());
    // One byte more than is read, and zeroed, so the text ends with a NUL even if the camera fills
    // all 512 bytes.
    char url[513] = {};
    size_t size = 512;
    ASSERT_EQ(GENTL(GCReadPort)(tree_.remotePort, gigetest::kFirstUrlRegister, url, &size), GC_ERR_SUCCESS);
    // "Local:<file>;<hex address>;<hex length>"
    const std::string text(url);
    ASSERT_EQ(text.rfind("Local:", 0), 0u) << text;
    const size_t first = text.find(';');
    // If the first ';' is missing, `first` is npos and first + 1 wraps to 0. The search then runs
    // from the start, finds nothing again, and the check below catches both cases.
    const size_t second = text.find(';', first + 1);
    ASSERT_NE(second, std::string::npos) << text;
    // strtoull stops at the first character that is not a hex digit. For "Local:a.xml;10000;1A2B"
    // it reads 0x10000 up to the ';' and then 0x1A2B up to the end.
    const uint64_t address = std::strtoull(text.c_str() + first + 1, nullptr, 16);
    const size_t length = std::strtoull(text.c_str() + second + 1, nullptr, 16);
    // The bounds stop a misread length before it is used to allocate the string: more than 100
    // bytes and less than 16 MiB.
    ASSERT_GT(length, 100u);
    ASSERT_LT(length, 1u << 24);
    std::string xml(length, '\0');
    size = length;
    ASSERT_EQ(GENTL(GCReadPort)(tree_.remotePort, address, xml.data(), &size), GC_ERR_SUCCESS);
    ASSERT_EQ(size, length);
    std::ifstream served(QZ_FAKE_CAMERA_DESCRIPTION, std::ios::binary);
    const std::string expected{std::istreambuf_iterator<char>(served), std::istreambuf_iterator<char>()};
    // An unreadable file gives an empty string as well, so this reports it here and not as a
    // difference in content.
    ASSERT_FALSE(expected.empty());
    // The camera may end the document with NULs up to the length its URL
    // gives; everything before them is the file, byte for byte.
    const size_t end = xml.find_last_not_of('\0');
    // npos would mean that the camera returned nothing but NULs.
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(xml.substr(0, end + 1), expected) << "the description read back differs from the one served";

    // Stands after the comparison because it can skip what follows it; the byte check has run by
    // then in either case.
    QZ_SKIP_UNLESS_SCHEMA_VALIDATION();
    std::string output;
    EXPECT_TRUE(qztest::validatesAgainstGenApiSchema(xml.substr(0, end + 1), output))
        << "the description does not follow the GenApi schema: " << output;
}

TEST_F(GigeProducer, ImageSizeWrittenThroughThePortAndHundredFramesGrabbed)
{
    ASSERT_NO_FATAL_FAILURE(openDevice());
    ASSERT_NO_FATAL_FAILURE(writeRegister(gigetest::kWidthRegister, 320));
    ASSERT_NO_FATAL_FAILURE(writeRegister(gigetest::kHeightRegister, 240));
    // The period is in microseconds, so this asks for a frame every 2 ms.
    ASSERT_NO_FATAL_FAILURE(writeRegister(gigetest::kFramePeriodRegister, 2000));
    EXPECT_EQ(readRegister(gigetest::kWidthRegister), 320u);
    EXPECT_EQ(readRegister(gigetest::kHeightRegister), 240u);

    ASSERT_NO_FATAL_FAILURE(startStream(8));
    // 320 * 240 = 76800, one byte per pixel. It also shows that the stream took up the sizes
    // written just before.
    EXPECT_EQ(payload_, 320u * 240u);
    uint64_t lastId = 0;
    for (int i = 0; i < 100; ++i) {
        EVENT_NEW_BUFFER_DATA data{};
        ASSERT_EQ(nextBuffer(5000, data), GC_ERR_SUCCESS) << "frame " << i;
        EXPECT_EQ(bufferInfo(data.BufferHandle, BUFFER_INFO_SIZE_FILLED), 320u * 240u);
        EXPECT_EQ(bufferInfo(data.BufferHandle, BUFFER_INFO_WIDTH), 320u);
        EXPECT_EQ(bufferInfo(data.BufferHandle, BUFFER_INFO_HEIGHT), 240u);
        const uint64_t id = bufferInfo(data.BufferHandle, BUFFER_INFO_FRAMEID);
        if (i > 0) {
            // Greater, not exactly one more: a dropped frame may leave a gap, but a repeated or
            // older frame fails. The first frame has nothing to be compared with.
            EXPECT_GT(id, lastId) << "frame " << i;
        }
        lastId = id;
        // With 8 buffers for 100 frames the loop depends on giving every buffer back.
        ASSERT_EQ(GENTL(DSQueueBuffer)(tree_.stream, data.BufferHandle), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(GENTL(DSStopAcquisition)(tree_.stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
}

// Newest only through the GigE backend: while the consumer pauses at most
// one buffer waits, and what it takes is always newer than before.
TEST_F(GigeProducer, NewestOnlyKeepsOneBufferWaiting)
{
    ASSERT_NO_FATAL_FAILURE(openDevice());
    ASSERT_NO_FATAL_FAILURE(writeRegister(gigetest::kFramePeriodRegister, 5000));
    // Set ahead of startStream(), which passes it on to the stream before the acquisition starts.
    handlingMode_ = 2; // NewestOnly
    ASSERT_NO_FATAL_FAILURE(startStream(4));
    uint64_t lastId = 0;
    for (int round = 0; round < 3; ++round) {
        const uint64_t started = streamCount(STREAM_INFO_NUM_STARTED);
        // Ten more frames are over twice the four buffers. As nothing is taken meanwhile, the
        // count can get there only if buffers holding older frames are used again.
        ASSERT_TRUE(qztest::waitUntil([&] { return streamCount(STREAM_INFO_NUM_STARTED) >= started + 10; }))
            << "frames stopped coming";
        // Frames keep coming during these reads, so the limit is sampled ten times while the
        // stream is running.
        for (int i = 0; i < 10; ++i)
            EXPECT_LE(streamCount(STREAM_INFO_NUM_AWAIT_DELIVERY), 1u);
        EVENT_NEW_BUFFER_DATA data{};
        ASSERT_EQ(nextBuffer(60000, data), GC_ERR_SUCCESS);
        EXPECT_EQ(bufferInfo(data.BufferHandle, BUFFER_INFO_SIZE_FILLED), payload_);
        const uint64_t id = bufferInfo(data.BufferHandle, BUFFER_INFO_FRAMEID);
        EXPECT_GT(id, lastId) << "round " << round;
        lastId = id;
        ASSERT_EQ(GENTL(DSQueueBuffer)(tree_.stream, data.BufferHandle), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(GENTL(DSStopAcquisition)(tree_.stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
}

TEST_F(GigeProducer, StopWhileAConsumerWaits)
{
    ASSERT_NO_FATAL_FAILURE(openDevice());
    // One frame every 10 s: the consumer waits.
    ASSERT_NO_FATAL_FAILURE(writeRegister(gigetest::kFramePeriodRegister, 10000000));
    ASSERT_NO_FATAL_FAILURE(startStream(4));
    // Written by the consumer thread and read here after the join, so it needs no lock.
    GC_ERROR waited = GC_ERR_SUCCESS;
    std::thread consumer([&] {
        EVENT_NEW_BUFFER_DATA data{};
        // A frame may still arrive before the stop. The loop gives its buffer back and waits
        // again, so the thread ends on a failed call and not on an early frame.
        do {
            waited = nextBuffer(60000, data);
        } while (waited == GC_ERR_SUCCESS && GENTL(DSQueueBuffer)(tree_.stream, data.BufferHandle) == GC_ERR_SUCCESS);
    });
    // Gives the consumer time to enter its wait. This is far shorter than the 10 s between frames.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(GENTL(DSStopAcquisition)(tree_.stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    // This is what wakes the consumer: its pending wait returns GC_ERR_ABORT long before the 60 s
    // timeout. It must come before the join, which would otherwise last until that timeout.
    EXPECT_EQ(GENTL(EventKill)(event_), GC_ERR_SUCCESS);
    consumer.join();
    EXPECT_EQ(waited, GC_ERR_ABORT);
    // The stream starts again after the stop.
    EXPECT_EQ(GENTL(DSStartAcquisition)(tree_.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    EXPECT_EQ(GENTL(DSStopAcquisition)(tree_.stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
}

TEST_F(GigeProducer, CameraKilledMidStreamGivesErrorsAndACleanClose)
{
    ASSERT_NO_FATAL_FAILURE(openDevice());
    ASSERT_NO_FATAL_FAILURE(writeRegister(gigetest::kFramePeriodRegister, 5000));
    ASSERT_NO_FATAL_FAILURE(startStream(4));
    // Five frames first, so the camera dies in a stream that is known to be running.
    for (int i = 0; i < 5; ++i) {
        EVENT_NEW_BUFFER_DATA data{};
        ASSERT_EQ(nextBuffer(5000, data), GC_ERR_SUCCESS);
        ASSERT_EQ(GENTL(DSQueueBuffer)(tree_.stream, data.BufferHandle), GC_ERR_SUCCESS);
    }
    // SIGKILL cannot be caught, so the camera process gets no chance to end the connection in an
    // orderly way.
    camera_.stop(SIGKILL);

    // Frames stop. Those already on the way still come, the last ones
    // incomplete; at most what the pool and the queue hold.
    GC_ERROR result = GC_ERR_SUCCESS;
    // The limit of 100 ends the loop if frames never stop; `result` is then still a success and
    // the check after the loop fails.
    for (int i = 0; i < 100 && result == GC_ERR_SUCCESS; ++i) {
        EVENT_NEW_BUFFER_DATA data{};
        result = nextBuffer(1500, data);
        if (result == GC_ERR_SUCCESS) {
            // Buffers go back even now, so the timeout means that the camera is silent and not
            // that the stream ran out of buffers.
            ASSERT_EQ(GENTL(DSQueueBuffer)(tree_.stream, data.BufferHandle), GC_ERR_SUCCESS);
        }
    }
    EXPECT_EQ(result, GC_ERR_TIMEOUT);
    uint8_t bytes[4] = {};
    size_t size = 4;
    // Any error will do; the test does not fix which one a dead camera gives.
    EXPECT_NE(GENTL(GCReadPort)(tree_.remotePort, gigetest::kWidthRegister, bytes, &size), GC_ERR_SUCCESS);

    // The result is left unchecked, as the camera can no longer answer. What the test requires is
    // that the stream and then the device still close with success.
    GENTL(DSStopAcquisition)(tree_.stream, ACQ_STOP_FLAGS_KILL);
    EXPECT_EQ(GENTL(DSClose)(tree_.stream), GC_ERR_SUCCESS);
    tree_.stream = nullptr;
    EXPECT_EQ(GENTL(DevClose)(tree_.device), GC_ERR_SUCCESS);
    tree_.device = nullptr;
}

} // namespace
