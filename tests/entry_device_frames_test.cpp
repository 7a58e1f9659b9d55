// The entry layer's frames for devices and their ports: handles of devices
// that never existed or were closed, the closing cascade from the interface
// and the system, and the port routing of unknown handles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "device_test_support.h"

using namespace GenTL;

namespace {

// An invented address that no open call handed out. The tests only pass it to the entry layer as a
// handle and never dereference it.
void* const kBogus = reinterpret_cast<void*>(static_cast<uintptr_t>(0x5a5a5a50));

// The count is thrown away: with a valid output pointer, the returned code depends on the handle
// alone.
GC_ERROR deviceCall(DEV_HANDLE device)
{
    uint32_t count = 0;
    return GENTL(DevGetNumDataStreams)(device, &count);
}

// Reads four bytes at address 0, which an open device's port answers with success, so an error
// code shows how the handle was routed.
GC_ERROR portRead(PORT_HANDLE port)
{
    uint32_t value = 0;
    size_t size = sizeof value;
    return GENTL(GCReadPort)(port, 0, &value, &size);
}

class DeviceFrames : public devtest::InterfaceFixture {
protected:
    void SetUp() override
    {
        // The camera count goes into the environment before the base fixture starts, and the check
        // for 2 devices below confirms that it took effect.
        ASSERT_EQ(setenv("QZ_VIRTUAL_CAMERAS", "2", 1), 0);
        ASSERT_NO_FATAL_FAILURE(InterfaceFixture::SetUp());
        ASSERT_NO_FATAL_FAILURE(update());
        ASSERT_EQ(numDevices(), 2u);
    }

    // Uses EXPECT because gtest's ASSERT macros need a function returning void. A failed open
    // therefore doesn't stop the test, and a caller that depends on the handle has to check it.
    DEV_HANDLE openAt(uint32_t index)
    {
        DEV_HANDLE device = nullptr;
        EXPECT_EQ(open(qztest::deviceIdAt(tree.iface, index), device), GC_ERR_SUCCESS);
        return device;
    }
};

TEST_F(DeviceFrames, UnknownDeviceIsExhaustedUntilTheRegistryExistsThenInvalid)
{
    char text[64];
    size_t size = sizeof text;
    // These two checks must stay ahead of the first open call, even a failing one, because that
    // call changes the answer for the same handle from exhausted to invalid.
    EXPECT_EQ(GENTL(DevGetInfo)(kBogus, DEVICE_INFO_ID, nullptr, text, &size), GC_ERR_RESOURCE_EXHAUSTED);
    EXPECT_EQ(deviceCall(kBogus), GC_ERR_RESOURCE_EXHAUSTED);
    // A failed open creates the registry but leaves no device in it.
    DEV_HANDLE device = nullptr;
    EXPECT_EQ(open("no such camera", device), GC_ERR_INVALID_ID);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(deviceCall(kBogus), GC_ERR_INVALID_HANDLE);
    device = openAt(0);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(GENTL(DevClose)(device), GC_ERR_SUCCESS);
    // The size is both input and output, so it is set back to the full buffer before it is used
    // again.
    size = sizeof text;
    EXPECT_EQ(GENTL(DevGetInfo)(device, DEVICE_INFO_ID, nullptr, text, &size), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(GENTL(DevClose)(device), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(deviceCall(kBogus), GC_ERR_INVALID_HANDLE);
    DEV_HANDLE null = nullptr;
    // Each of these three calls spoils one argument: the output pointer, the device ID, then the
    // interface handle.
    EXPECT_EQ(GENTL(IFOpenDevice)(tree.iface, "x", DEVICE_ACCESS_CONTROL, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GENTL(IFOpenDevice)(tree.iface, nullptr, DEVICE_ACCESS_CONTROL, &null), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GENTL(IFOpenDevice)(kBogus, "x", DEVICE_ACCESS_CONTROL, &null), GC_ERR_INVALID_HANDLE);
}

TEST_F(DeviceFrames, ClosedPortIsExhaustedUntilAStreamWasEverOpenedThenInvalid)
{
    // Unknown port handles fall through to the stream registry.
    DEV_HANDLE device = openAt(0);
    PORT_HANDLE port = nullptr;
    ASSERT_EQ(GENTL(DevGetPort)(device, &port), GC_ERR_SUCCESS);
    EXPECT_EQ(portRead(port), GC_ERR_SUCCESS);
    ASSERT_EQ(GENTL(DevClose)(device), GC_ERR_SUCCESS);
    // No stream has been opened yet, so the closed port, the closed device and null all end in a
    // stream registry that doesn't exist.
    EXPECT_EQ(portRead(port), GC_ERR_RESOURCE_EXHAUSTED);
    EXPECT_EQ(portRead(device), GC_ERR_RESOURCE_EXHAUSTED);
    EXPECT_EQ(portRead(nullptr), GC_ERR_RESOURCE_EXHAUSTED);

    // Opening and closing one stream is enough: the registry outlives it, and the same kinds of
    // handle now give invalid instead of exhausted.
    device = openAt(0);
    DS_HANDLE stream = nullptr;
    ASSERT_EQ(GENTL(DevOpenDataStream)(device, "Stream0", &stream), GC_ERR_SUCCESS);
    ASSERT_EQ(GENTL(DSClose)(stream), GC_ERR_SUCCESS);
    for (void* handle : {static_cast<void*>(port), kBogus, static_cast<void*>(nullptr), static_cast<void*>(stream)})
        EXPECT_EQ(portRead(handle), GC_ERR_INVALID_HANDLE) << handle;
    // A device handle is itself accepted as a port, and the reopened device still answers while
    // the stale handles are refused.
    EXPECT_EQ(portRead(device), GC_ERR_SUCCESS);
}

TEST_F(DeviceFrames, DevCloseInvalidatesItsPortAndDeviceButNotOthers)
{
    DEV_HANDLE first = openAt(0);
    DEV_HANDLE second = openAt(1);
    PORT_HANDLE firstPort = nullptr, secondPort = nullptr;
    ASSERT_EQ(GENTL(DevGetPort)(first, &firstPort), GC_ERR_SUCCESS);
    ASSERT_EQ(GENTL(DevGetPort)(second, &secondPort), GC_ERR_SUCCESS);
    // The stream is left open on purpose, so that DevClose has to take it down too. Having opened
    // it also makes the dead handles below read as invalid rather than exhausted.
    DS_HANDLE stream = nullptr;
    ASSERT_EQ(GENTL(DevOpenDataStream)(first, "Stream0", &stream), GC_ERR_SUCCESS);
    ASSERT_EQ(GENTL(DevClose)(first), GC_ERR_SUCCESS);
    EXPECT_EQ(portRead(firstPort), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(portRead(stream), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(deviceCall(first), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(portRead(secondPort), GC_ERR_SUCCESS);
    EXPECT_EQ(deviceCall(second), GC_ERR_SUCCESS);
    // The interface closes only the device still open.
    ASSERT_EQ(QZV(QZV_ClearCallLog)(), 0);
    ASSERT_EQ(GENTL(IFClose)(tree.iface), GC_ERR_SUCCESS);
    EXPECT_EQ(devtest::countCalls("QZ_CC_CloseDevice"), 1u);
    EXPECT_EQ(portRead(secondPort), GC_ERR_INVALID_HANDLE);
}

TEST_F(DeviceFrames, ClosingTheInterfaceOrTheSystemClosesOpenDevices)
{
    struct Case {
        const char* name;
        // Takes the fixture as an argument so that each round reads the current handles from the
        // tree, which change when the interface is reopened.
        std::function<GC_ERROR(DeviceFrames&)> close;
    };
    const Case cases[] = {
        {"IFClose", [](DeviceFrames& f) { return GENTL(IFClose)(f.tree.iface); }},
        {"TLClose", [](DeviceFrames& f) { return GENTL(TLClose)(f.tree.system); }},
    };
    for (const Case& c : cases) {
        if (tree.system == nullptr) {
            ASSERT_NO_FATAL_FAILURE(qztest::openSystem(tree));
        }
        // After the IFClose round the system is still open and only the interface is null. The new
        // interface needs its own update before openAt can find cameras by index.
        if (tree.iface == nullptr) {
            ASSERT_EQ(GENTL(TLOpenInterface)(tree.system, "GigE Vision", &tree.iface), GC_ERR_SUCCESS);
            ASSERT_NO_FATAL_FAILURE(update());
        }
        DEV_HANDLE devices[2] = {openAt(0), openAt(1)};
        PORT_HANDLE port = nullptr;
        ASSERT_EQ(GENTL(DevGetPort)(devices[1], &port), GC_ERR_SUCCESS);
        ASSERT_EQ(QZV(QZV_ClearCallLog)(), 0);
        ASSERT_EQ(c.close(*this), GC_ERR_SUCCESS) << c.name;
        // The expected order is close then destroy for one device before the next is touched, not
        // both closes followed by both destroys.
        EXPECT_EQ(devtest::callsOf({"QZ_CC_CloseDevice", "QZ_CC_DestroyHandle"}),
                  (std::vector<std::string>{"QZ_CC_CloseDevice", "QZ_CC_DestroyHandle", "QZ_CC_CloseDevice",
                                            "QZ_CC_DestroyHandle"}))
            << c.name;
        for (DEV_HANDLE d : devices)
            EXPECT_EQ(deviceCall(d), GC_ERR_INVALID_HANDLE) << c.name;
        // Exhausted here, unlike after DevClose in the previous test, because this test opens no
        // stream.
        EXPECT_EQ(portRead(port), GC_ERR_RESOURCE_EXHAUSTED) << c.name;
        // The closed handles are set to null so that the checks at the top of the loop reopen
        // them. Closing the system takes the interface with it, so that case clears both; it is
        // recognised by its name, which must match the table.
        tree.iface = nullptr;
        if (std::string(c.name) == "TLClose")
            tree.system = nullptr;
    }
    // A fresh interface starts empty and opens the released cameras again.
    ASSERT_NO_FATAL_FAILURE(qztest::openSystem(tree));
    ASSERT_EQ(GENTL(TLOpenInterface)(tree.system, "GigE Vision", &tree.iface), GC_ERR_SUCCESS);
    // The device list isn't carried over from the closed interface: it stays at 0 until update
    // runs.
    EXPECT_EQ(numDevices(), 0u);
    ASSERT_NO_FATAL_FAILURE(update());
    DEV_HANDLE device = nullptr;
    EXPECT_EQ(open(qztest::deviceIdAt(tree.iface, 0), device, DEVICE_ACCESS_EXCLUSIVE), GC_ERR_SUCCESS);
}

} // namespace
