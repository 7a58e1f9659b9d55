// The device module: opening the camera with the consumer's access, the
// close steps, device information answered from the interface, the stream
// identifier, and devices closing while the interface enumerates.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "device_test_support.h"

using namespace GenTL;
using devtest::callsOf;
using devtest::gigeRecord;
using devtest::scriptRecords;

namespace {

class DeviceModule : public devtest::InterfaceFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(InterfaceFixture::SetUp());
        ASSERT_NO_FATAL_FAILURE(update());
        id = qztest::deviceIdAt(tree.iface, 0);
        ASSERT_EQ(QZV(QZV_ClearCallLog)(), 0);
    }

    std::string id;
};

const std::vector<std::string> kHandleCalls = {"QZ_CC_CreateHandle", "QZ_CC_OpenDevice", "QZ_CC_CloseDevice",
                                               "QZ_CC_DestroyHandle"};

TEST_F(DeviceModule, OpenFlagsSelectTheLibraryAccessMode)
{
    struct Case {
        DEVICE_ACCESS_FLAGS flags;
        const char* mode;
    };
    for (const Case c : {Case{DEVICE_ACCESS_READONLY, "7"}, Case{DEVICE_ACCESS_CONTROL, "3"},
                         Case{DEVICE_ACCESS_EXCLUSIVE, "1"}}) {
        ASSERT_EQ(QZV(QZV_ClearCallLog)(), 0);
        DEV_HANDLE device = nullptr;
        ASSERT_EQ(open(id, device, c.flags), GC_ERR_SUCCESS) << c.flags;
        EXPECT_EQ(callsOf({"QZ_CC_OpenDevice"}), std::vector<std::string>{std::string("QZ_CC_OpenDevice mode=") + c.mode});
        ASSERT_EQ(GENTL(DevClose)(device), GC_ERR_SUCCESS);
    }
}

TEST_F(DeviceModule, OtherOpenFlagsAreRefusedBeforeTheLibraryIsCalled)
{
    const DEVICE_ACCESS_FLAGS refused[] = {DEVICE_ACCESS_UNKNOWN, DEVICE_ACCESS_NONE, 5, DEVICE_ACCESS_CUSTOM_ID, -1};
    for (DEVICE_ACCESS_FLAGS flags : refused) {
        DEV_HANDLE device = nullptr;
        EXPECT_EQ(open(id, device, flags), GC_ERR_INVALID_PARAMETER) << flags;
        EXPECT_EQ(device, nullptr);
    }
    EXPECT_EQ(devtest::callLog(), "");
}

TEST_F(DeviceModule, RefusedOpenDestroysTheHandleAndRegistersNothing)
{
    ASSERT_EQ(QZV(QZV_SetOpenedByOtherHost)(0, 1), 0);
    DEV_HANDLE device = nullptr;
    EXPECT_EQ(open(id, device, DEVICE_ACCESS_CONTROL), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(device, nullptr);
    const std::vector<std::string> calls = callsOf(kHandleCalls);
    ASSERT_EQ(calls.size(), 3u) << devtest::callLog();
    EXPECT_EQ(calls[0].rfind("QZ_CC_CreateHandle", 0), 0u);
    EXPECT_EQ(calls[1], "QZ_CC_OpenDevice mode=3");
    EXPECT_EQ(calls[2], "QZ_CC_DestroyHandle");
    // Nothing is left for the interface to close.
    ASSERT_EQ(QZV(QZV_ClearCallLog)(), 0);
    EXPECT_EQ(GENTL(IFClose)(tree.iface), GC_ERR_SUCCESS);
    EXPECT_EQ(callsOf(kHandleCalls).size(), 0u);
}

TEST_F(DeviceModule, HandleThatCannotBeCreatedIsResourceExhausted)
{
    ASSERT_EQ(QZV(QZV_FailOperation)("QZ_CC_CreateHandle", QZV_ERR_INTERNAL, 1), 0);
    DEV_HANDLE device = nullptr;
    EXPECT_EQ(open(id, device), GC_ERR_RESOURCE_EXHAUSTED);
    EXPECT_EQ(callsOf(kHandleCalls), std::vector<std::string>{callsOf({"QZ_CC_CreateHandle"}).at(0)});
    // The camera is still free.
    EXPECT_EQ(open(id, device), GC_ERR_SUCCESS);
}

TEST_F(DeviceModule, UnreadableDescriptionLocationStillOpensAndIsReadLater)
{
    ASSERT_EQ(QZV(QZV_FailOperation)("QZ_CC_ReadMemory", QZV_ERR_INTERNAL, 1), 0);
    DEV_HANDLE device = nullptr;
    ASSERT_EQ(open(id, device), GC_ERR_SUCCESS);
    PORT_HANDLE port = nullptr;
    ASSERT_EQ(GENTL(DevGetPort)(device, &port), GC_ERR_SUCCESS);
    char url[512];
    size_t size = sizeof url;
    EXPECT_EQ(GENTL(GCGetPortURL)(port, url, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(url).rfind("Local:QzVirtualCamera.xml;100000;", 0), 0u) << url;
}

TEST_F(DeviceModule, DeviceInformationComesFromTheLatestEnumeration)
{
    DEV_HANDLE device = nullptr;
    ASSERT_EQ(open(id, device), GC_ERR_SUCCESS);
    char text[256];
    size_t size = sizeof text;
    INFO_DATATYPE type = 0;
    ASSERT_EQ(GENTL(DevGetInfo)(device, DEVICE_INFO_ID, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(text, id);
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    size = sizeof text;
    ASSERT_EQ(GENTL(DevGetInfo)(device, DEVICE_INFO_SERIAL_NUMBER, nullptr, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "QZV-0001");
    // The camera's vendor changes in the next enumeration.
    ASSERT_NO_FATAL_FAILURE(scriptRecords({gigeRecord("Other", "QZ Virtual Camera 01", "QZV-0001")}));
    ASSERT_NO_FATAL_FAILURE(update());
    size = sizeof text;
    ASSERT_EQ(GENTL(DevGetInfo)(device, DEVICE_INFO_VENDOR, nullptr, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "Other");
    // No longer listed: no information, but the registers still answer.
    ASSERT_NO_FATAL_FAILURE(scriptRecords({gigeRecord("V", "M", "7")}));
    ASSERT_NO_FATAL_FAILURE(update());
    size = sizeof text;
    EXPECT_EQ(GENTL(DevGetInfo)(device, DEVICE_INFO_VENDOR, nullptr, text, &size), GC_ERR_INVALID_ID);
    uint32_t version = 0;
    size = sizeof version;
    EXPECT_EQ(GENTL(GCReadPort)(device, QZV_REG_VERSION, &version, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(version, 0x00000200u); // 0x00020000 read big-endian
}

TEST_F(DeviceModule, StreamCountIdentifierAndParent)
{
    DEV_HANDLE device = nullptr;
    ASSERT_EQ(open(id, device), GC_ERR_SUCCESS);
    uint32_t count = 0;
    EXPECT_EQ(GENTL(DevGetNumDataStreams)(device, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(GENTL(DevGetNumDataStreams)(device, nullptr), GC_ERR_INVALID_PARAMETER);

    char sid[16];
    std::memset(sid, 'x', sizeof sid);
    size_t size = 0;
    EXPECT_EQ(GENTL(DevGetDataStreamID)(device, 0, nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 8u);
    size = 7;
    EXPECT_EQ(GENTL(DevGetDataStreamID)(device, 0, sid, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(sid[0], 'x');
    size = sizeof sid;
    EXPECT_EQ(GENTL(DevGetDataStreamID)(device, 0, sid, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 8u);
    EXPECT_STREQ(sid, "Stream0");
    EXPECT_EQ(sid[8], 'x');
    EXPECT_EQ(GENTL(DevGetDataStreamID)(device, 1, sid, &size), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(GENTL(DevGetDataStreamID)(device, 0, sid, nullptr), GC_ERR_INVALID_PARAMETER);

    IF_HANDLE parent = nullptr;
    EXPECT_EQ(GENTL(DevGetParentIF)(device, &parent), GC_ERR_SUCCESS);
    EXPECT_EQ(parent, tree.iface);
    EXPECT_EQ(GENTL(DevGetParentIF)(device, nullptr), GC_ERR_INVALID_PARAMETER);
}

TEST_F(DeviceModule, CloseReleasesTheCameraOnceAndFreesItForAnotherOpen)
{
    DEV_HANDLE device = nullptr;
    ASSERT_EQ(open(id, device, DEVICE_ACCESS_EXCLUSIVE), GC_ERR_SUCCESS);
    PORT_HANDLE port = nullptr;
    ASSERT_EQ(GENTL(DevGetPort)(device, &port), GC_ERR_SUCCESS);
    DS_HANDLE stream = nullptr;
    ASSERT_EQ(GENTL(DevOpenDataStream)(device, "any", &stream), GC_ERR_SUCCESS);
    ASSERT_EQ(QZV(QZV_ClearCallLog)(), 0);
    ASSERT_EQ(GENTL(DevClose)(device), GC_ERR_SUCCESS);
    EXPECT_EQ(callsOf(kHandleCalls), (std::vector<std::string>{"QZ_CC_CloseDevice", "QZ_CC_DestroyHandle"}));
    uint32_t value = 0;
    size_t size = sizeof value;
    for (void* handle : {static_cast<void*>(device), static_cast<void*>(port), static_cast<void*>(stream)})
        EXPECT_EQ(GENTL(GCReadPort)(handle, 0, &value, &size), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(GENTL(DevClose)(device), GC_ERR_INVALID_HANDLE);
    DEV_HANDLE again = nullptr;
    EXPECT_EQ(open(id, again, DEVICE_ACCESS_EXCLUSIVE), GC_ERR_SUCCESS);
}

// The interface's tables are reached by device calls that hold only their
// device's lock; run with the thread sanitizer to see the races.
TEST(DeviceTablesRace, UpdatesRaceDeviceInformationAndReopening)
{
    ASSERT_EQ(setenv("QZ_VIRTUAL_CAMERAS", "4", 1), 0);
    ASSERT_NE(QZV(QZV_Reset), nullptr);
    ASSERT_EQ(QZV(QZV_Reset)(), 0);
    qztest::Tree tree;
    ASSERT_NO_FATAL_FAILURE(qztest::openInterface(tree));
    std::vector<std::string> ids;
    for (uint32_t i = 0; i < 4; ++i)
        ids.push_back(qztest::deviceIdAt(tree.iface, i));
    std::vector<DEV_HANDLE> devices(4);
    for (uint32_t i = 0; i < 4; ++i)
        ASSERT_EQ(GENTL(IFOpenDevice)(tree.iface, ids[i].c_str(), DEVICE_ACCESS_READONLY, &devices[i]), GC_ERR_SUCCESS);

    std::atomic<int> workersLeft{2};
    std::atomic<int> failures{0};
    std::atomic<int> updates{0};
    std::thread updater([&] {
        while (workersLeft > 0) {
            bool8_t changed = 0;
            if (GENTL(IFUpdateDeviceList)(tree.iface, &changed, 0) != GC_ERR_SUCCESS)
                ++failures;
            ++updates;
        }
    });
    std::vector<std::thread> workers;
    for (uint32_t w = 0; w < 2; ++w) {
        // Device w is queried; device w + 2 is closed and opened again.
        workers.emplace_back([&, w] {
            DEV_HANDLE queried = devices[w];
            DEV_HANDLE cycled = devices[w + 2];
            for (int i = 0; i < 300; ++i) {
                char text[256];
                size_t size = sizeof text;
                if (GENTL(DevGetInfo)(queried, DEVICE_INFO_SERIAL_NUMBER, nullptr, text, &size) != GC_ERR_SUCCESS ||
                    ids[w].find(text) == std::string::npos)
                    ++failures;
                if (GENTL(DevClose)(cycled) != GC_ERR_SUCCESS ||
                    GENTL(IFOpenDevice)(tree.iface, ids[w + 2].c_str(), DEVICE_ACCESS_READONLY, &cycled) !=
                        GC_ERR_SUCCESS)
                    ++failures;
            }
            devices[w + 2] = cycled;
            --workersLeft;
        });
    }
    for (std::thread& t : workers)
        t.join();
    updater.join();
    EXPECT_GT(updates.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    // Every device that is still open is closed with the interface, once.
    ASSERT_EQ(QZV(QZV_ClearCallLog)(), 0);
    ASSERT_EQ(GENTL(IFClose)(tree.iface), GC_ERR_SUCCESS);
    EXPECT_EQ(devtest::countCalls("QZ_CC_CloseDevice"), 4u);
}

} // namespace
