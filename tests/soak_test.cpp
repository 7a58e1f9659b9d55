// Open and close the whole module tree many times, grabbing two frames each
// time: the producer's resident memory must not grow with the cycles, and
// under the address sanitizer nothing may leak (checked at exit).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "GenTL.h"
#include "QzVirtualCameraControl.h"
#include "support/Producer.h"

namespace {

using namespace GenTL;

// The sanitizers keep freed memory in quarantine and history buffers, and
// qemu-user, which runs the ARM tests, keeps memory of every thread that
// ended: there the resident set says nothing about the producer.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__arm__)
constexpr bool kResidentSetMeaningful = false;
#else
constexpr bool kResidentSetMeaningful = true;
#endif

// 10,000 cycles; 1,000 on ARM, whose tests run under an emulator, and under
// the thread sanitizer. QZ_SOAK_CYCLES overrides.
unsigned cycleCount()
{
    if (const char* text = std::getenv("QZ_SOAK_CYCLES"))
        return static_cast<unsigned>(std::strtoul(text, nullptr, 10));
#if defined(__arm__) || defined(__SANITIZE_THREAD__)
    return 1000;
#else
    return 10000;
#endif
}

// Resident set in bytes, from /proc/self/statm.
long residentBytes()
{
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr)
        return -1;
    long size = 0, resident = 0;
    const int n = std::fscanf(f, "%ld %ld", &size, &resident);
    std::fclose(f);
    return n == 2 ? resident * sysconf(_SC_PAGESIZE) : -1;
}

// One full cycle; the first failing step's name, or empty.
std::string cycle()
{
    TL_HANDLE system = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
    DS_HANDLE stream = nullptr;
    if (GENTL(GCInitLib)() != GC_ERR_SUCCESS || GENTL(TLOpen)(&system) != GC_ERR_SUCCESS)
        return "open system";
    bool8_t changed = 0;
    char id[256] = {};
    size_t size = sizeof id;
    if (GENTL(TLOpenInterface)(system, "GigE Vision", &iface) != GC_ERR_SUCCESS ||
        GENTL(IFUpdateDeviceList)(iface, &changed, 100) != GC_ERR_SUCCESS ||
        GENTL(IFGetDeviceID)(iface, 0, id, &size) != GC_ERR_SUCCESS)
        return "open interface";
    if (GENTL(IFOpenDevice)(iface, id, DEVICE_ACCESS_CONTROL, &device) != GC_ERR_SUCCESS ||
        GENTL(DevOpenDataStream)(device, "Stream0", &stream) != GC_ERR_SUCCESS)
        return "open device and stream";
    size_t payload = 0;
    size = sizeof payload;
    if (GENTL(DSGetInfo)(stream, STREAM_INFO_PAYLOAD_SIZE, nullptr, &payload, &size) != GC_ERR_SUCCESS)
        return "payload size";
    // Three buffers: the third keeps the acquisition thread busy with a
    // frame request, so that the stop finds it between frames.
    BUFFER_HANDLE buffers[3] = {};
    for (BUFFER_HANDLE& b : buffers) {
        if (GENTL(DSAllocAndAnnounceBuffer)(stream, payload, nullptr, &b) != GC_ERR_SUCCESS ||
            GENTL(DSQueueBuffer)(stream, b) != GC_ERR_SUCCESS)
            return "announce and queue";
    }
    EVENT_HANDLE event = nullptr;
    if (GENTL(GCRegisterEvent)(stream, EVENT_NEW_BUFFER, &event) != GC_ERR_SUCCESS ||
        GENTL(DSStartAcquisition)(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) != GC_ERR_SUCCESS)
        return "start";
    for (int i = 0; i < 2; ++i) {
        EVENT_NEW_BUFFER_DATA data{};
        size = sizeof data;
        if (GENTL(EventGetData)(event, &data, &size, 5000) != GC_ERR_SUCCESS)
            return "grab";
    }
    if (GENTL(DSStopAcquisition)(stream, ACQ_STOP_FLAGS_DEFAULT) != GC_ERR_SUCCESS ||
        GENTL(DSFlushQueue)(stream, ACQ_QUEUE_ALL_DISCARD) != GC_ERR_SUCCESS)
        return "stop";
    for (BUFFER_HANDLE b : buffers) {
        if (GENTL(DSRevokeBuffer)(stream, b, nullptr, nullptr) != GC_ERR_SUCCESS)
            return "revoke";
    }
    if (GENTL(GCUnregisterEvent)(stream, EVENT_NEW_BUFFER) != GC_ERR_SUCCESS ||
        GENTL(DSClose)(stream) != GC_ERR_SUCCESS || GENTL(DevClose)(device) != GC_ERR_SUCCESS ||
        GENTL(IFClose)(iface) != GC_ERR_SUCCESS || GENTL(TLClose)(system) != GC_ERR_SUCCESS ||
        GENTL(GCCloseLib)() != GC_ERR_SUCCESS)
        return "close";
    return {};
}

TEST(Soak, TenThousandOpenGrabCloseCyclesKeepMemoryFlat)
{
    ASSERT_NE(QZV(QZV_Reset), nullptr);
    ASSERT_EQ(QZV(QZV_Reset)(), 0);
    ASSERT_EQ(QZV(QZV_SetAcquisitionFrameRate)(0, 0, 30.0), 0);
    ASSERT_EQ(QZV(QZV_SetImageFormat)(0, 64, 32, QZV_PIXEL_MONO8), 0);
    // Warm-up: the registries, the library's tables and the allocator's
    // pools reach their size.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(cycle(), "") << "warm-up cycle " << i;
    const long before = residentBytes();
    ASSERT_GT(before, 0);
    const unsigned cycles = cycleCount();
    for (unsigned i = 0; i < cycles; ++i) {
        const std::string failed = cycle();
        ASSERT_EQ(failed, "") << "cycle " << i;
    }
    const long after = residentBytes();
    // Leaks under the address sanitizer are LeakSanitizer's part.
    if (kResidentSetMeaningful) {
        // 1 MiB: one leaked buffer record or thread stack per cycle would
        // exceed it many times over.
        EXPECT_LT(after - before, 1L << 20) << "resident " << before << " -> " << after << " bytes after "
                                            << cycles << " cycles";
    }
}

} // namespace
