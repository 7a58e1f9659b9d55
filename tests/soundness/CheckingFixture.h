// Fixture of the soundness tests: the producer copied beside the checking
// camera double (bin/checking/), run from that folder so that the producer
// binds to the double, and a test that fails on any violation the double
// recorded. Helpers open streams, announce buffers and check every buffer
// handed out against the double's test pattern.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "GenTL.h"
#include "QzCheckingDouble.h"
#include "support/Producer.h"
#include "support/Tree.h"

// QZD(QZD_Reset)() calls a control function of the double.
#define QZD(name) (reinterpret_cast<decltype(&::name)>(::qztest::cameraSymbol(#name)))

namespace soundness {

using namespace GenTL;
using Clock = std::chrono::steady_clock;

#if defined(QZ_UNDER_EMULATION)
constexpr bool kEmulated = true;
#else
constexpr bool kEmulated = false;
#endif

// Repeats of a race: enough to hit today's windows on a native build, fewer
// under an emulator where every repeat costs tens of times more.
constexpr int repeats(int native) { return kEmulated ? (native + 3) / 4 : native; }

inline int64_t msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Runs `probe` until it is true or `ms` have passed; its last answer.
inline bool waitFor(const std::function<bool()>& probe, int ms)
{
    const auto start = Clock::now();
    while (!probe()) {
        if (msSince(start) > ms)
            return probe();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

template <typename T>
T streamInfo(DS_HANDLE ds, STREAM_INFO_CMD cmd, GC_ERROR* result = nullptr)
{
    T value{};
    size_t size = sizeof value;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    const GC_ERROR r = GENTL(DSGetInfo)(ds, cmd, &type, &value, &size);
    if (result != nullptr)
        *result = r;
    else
        EXPECT_EQ(r, GC_ERR_SUCCESS) << "DSGetInfo " << cmd;
    return value;
}

// The stream's frame counters at one moment.
struct StreamCounters {
    uint64_t started, delivered, underrun;
};

inline StreamCounters counters(DS_HANDLE ds)
{
    return {streamInfo<uint64_t>(ds, STREAM_INFO_NUM_STARTED), streamInfo<uint64_t>(ds, STREAM_INFO_NUM_DELIVERED),
            streamInfo<uint64_t>(ds, STREAM_INFO_NUM_UNDERRUN)};
}

template <typename T>
T bufferInfo(DS_HANDLE ds, BUFFER_HANDLE h, BUFFER_INFO_CMD cmd)
{
    T value{};
    size_t size = sizeof value;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    EXPECT_EQ(GENTL(DSGetBufferInfo)(ds, h, cmd, &type, &value, &size), GC_ERR_SUCCESS) << "DSGetBufferInfo " << cmd;
    return value;
}

// What a handed-out buffer holds, as the consumer sees it.
struct Delivered {
    BUFFER_HANDLE handle = nullptr;
    uint64_t frameId = 0;
    size_t filled = 0;
    const unsigned char* base = nullptr;
};

inline Delivered describe(DS_HANDLE ds, BUFFER_HANDLE h)
{
    Delivered d;
    d.handle = h;
    d.frameId = bufferInfo<uint64_t>(ds, h, BUFFER_INFO_FRAMEID);
    d.filled = bufferInfo<size_t>(ds, h, BUFFER_INFO_SIZE_FILLED);
    d.base = static_cast<const unsigned char*>(bufferInfo<void*>(ds, h, BUFFER_INFO_BASE));
    return d;
}

// The buffer's image is frame frameId's test pattern over `expected` bytes.
// Empty when it is; else what is wrong.
inline std::string checkImage(const Delivered& d, size_t expected)
{
    if (d.frameId == 0)
        return "frame ID 0";
    if (d.filled != expected)
        return "filled size " + std::to_string(d.filled) + ", expected " + std::to_string(expected);
    if (d.base == nullptr)
        return "no base address";
    const long long bad = QZD(QZD_CheckPattern)(d.base, d.filled, static_cast<uint32_t>(d.frameId));
    if (bad >= 0)
        return "image differs from frame " + std::to_string(d.frameId) + " at byte " + std::to_string(bad);
    return {};
}

class CheckingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The producer finds its camera library through the current folder.
        ASSERT_EQ(chdir(QZ_BIN_DIR), 0) << QZ_BIN_DIR;
        ASSERT_NE(QZD(QZD_Reset), nullptr) << "the checking double is not at " QZ_BIN_DIR;
        ASSERT_EQ(QZD(QZD_Reset)(), 0);
        ASSERT_NO_FATAL_FAILURE(qztest::openInterface(tree));
    }

    void TearDown() override
    {
        if (tree.system != nullptr)
            GENTL(TLClose)(tree.system);
        GENTL(GCCloseLib)();
        expectNoViolation();
    }

    static void expectNoViolation()
    {
        char text[256] = {};
        QZD(QZD_FirstViolation)(text, sizeof text);
        EXPECT_EQ(QZD(QZD_ViolationCount)(), 0u) << "first violation: " << text;
    }

    static bool violated() { return QZD(QZD_ViolationCount)() != 0; }

    DEV_HANDLE openDevice(uint32_t index)
    {
        DEV_HANDLE device = nullptr;
        const std::string id = qztest::deviceIdAt(tree.iface, index);
        EXPECT_EQ(GENTL(IFOpenDevice)(tree.iface, id.c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS);
        return device;
    }

    static DS_HANDLE openStream(DEV_HANDLE device)
    {
        DS_HANDLE ds = nullptr;
        EXPECT_EQ(GENTL(DevOpenDataStream)(device, "Stream0", &ds), GC_ERR_SUCCESS);
        return ds;
    }

    static PORT_HANDLE remotePort(DEV_HANDLE device)
    {
        PORT_HANDLE port = nullptr;
        EXPECT_EQ(GENTL(DevGetPort)(device, &port), GC_ERR_SUCCESS);
        return port;
    }

    // Writes a 32-bit register of the camera (big-endian, as GigE Vision).
    static GC_ERROR writeRegister(DEV_HANDLE device, uint64_t address, uint32_t value)
    {
        unsigned char bytes[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                  static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
        size_t size = sizeof bytes;
        return GENTL(GCWritePort)(remotePort(device), address, bytes, &size);
    }

    // Announces `count` producer-allocated buffers of `size` bytes and
    // queues them when `queue`.
    static std::vector<BUFFER_HANDLE> announce(DS_HANDLE ds, size_t count, size_t size, bool queue = true)
    {
        std::vector<BUFFER_HANDLE> handles(count);
        for (BUFFER_HANDLE& h : handles) {
            EXPECT_EQ(GENTL(DSAllocAndAnnounceBuffer)(ds, size, nullptr, &h), GC_ERR_SUCCESS);
            if (queue) {
                EXPECT_EQ(GENTL(DSQueueBuffer)(ds, h), GC_ERR_SUCCESS);
            }
        }
        return handles;
    }

    static EVENT_HANDLE newBufferEvent(DS_HANDLE ds)
    {
        EVENT_HANDLE event = nullptr;
        EXPECT_EQ(GENTL(GCRegisterEvent)(ds, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
        return event;
    }

    // EventGetData on a new-buffer event; the buffer in `out`.
    static GC_ERROR fetch(EVENT_HANDLE event, uint64_t timeoutMs, BUFFER_HANDLE* out = nullptr)
    {
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        const GC_ERROR r = GENTL(EventGetData)(event, &data, &size, timeoutMs);
        if (out != nullptr)
            *out = r == GC_ERR_SUCCESS ? data.BufferHandle : nullptr;
        return r;
    }

    static size_t payload(DS_HANDLE ds) { return streamInfo<size_t>(ds, STREAM_INFO_PAYLOAD_SIZE); }

    qztest::Tree tree;
};

// A checking test on the stream of camera 0.
class CameraStreamTest : public CheckingTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(CheckingTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(openCameraStream());
    }

    // Opens camera 0 and its stream and reads the payload size.
    void openCameraStream()
    {
        device = openDevice(0);
        ASSERT_NE(device, nullptr);
        ds = openStream(device);
        ASSERT_NE(ds, nullptr);
        size = payload(ds);
    }

    DEV_HANDLE device = nullptr;
    DS_HANDLE ds = nullptr;
    size_t size = 0;
};

} // namespace soundness
