// A second session in one process: GCCloseLib closes whatever the first
// session left open (the acquisition stops, waiters return, the camera
// handles are destroyed), and after GCInitLib, with or without the consumer
// unloading and reloading the producer in between, the next session starts
// as the first did while the first session's handles are refused.
#include <dlfcn.h>

#include <atomic>
#include <ostream>
#include <thread>

#include "CheckingFixture.h"

namespace soundness {
namespace {

// EventGetData's answer for an event handle no stream holds any more.
constexpr GC_ERROR kUnknownEventHandle = static_cast<GC_ERROR>(0x80000000u);

struct ReloadCase {
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const ReloadCase& c) { return os << c.name; }
    bool unload; // dlclose every reference to the producer and dlopen it again
};

class SecondSession : public CheckingTest, public ::testing::WithParamInterface<ReloadCase> {
protected:
    // Drops the process's references to the producer and loads it again, as
    // a consumer that unloads the producer after GCCloseLib does.
    static void reloadProducer()
    {
        const std::string path = qztest::binPath("QzProducerGEV.cti");
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(handle, nullptr) << dlerror();
        dlclose(handle); // this reference
        dlclose(handle); // the tests' own
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        ASSERT_EQ(dlsym(handle, "GCInitLib"), reinterpret_cast<void*>(GENTL(GCInitLib)));
    }
};

TEST_P(SecondSession, StartsLikeTheFirstAndRefusesTheFirstSessionsHandles)
{
    // First session: camera 0 acquiring, its acquisition thread held in a
    // frame request, and a consumer thread in EventGetData(INFINITE); camera
    // 1 open with its remote port.
    ASSERT_EQ(QZD(QZD_SetFrameMode)(0, QZD_FRAMES_BLOCK_UNTIL_STOP, 0), 0);
    DEV_HANDLE grabbing = openDevice(0);
    ASSERT_NE(grabbing, nullptr);
    DS_HANDLE ds = openStream(grabbing);
    ASSERT_NE(ds, nullptr);
    announce(ds, 2, payload(ds));
    EVENT_HANDLE event = newBufferEvent(ds);
    ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    DEV_HANDLE idle = openDevice(1);
    ASSERT_NE(idle, nullptr);
    PORT_HANDLE port = remotePort(idle);
    ASSERT_TRUE(waitFor([] { return QZD(QZD_PendingFrameRequests)(0) == 1; }, 10000));
    ASSERT_EQ(QZD(QZD_LiveHandles)(), 2u);

    std::atomic<bool> entered{false};
    std::atomic<bool> returned{false};
    GC_ERROR waited = GC_ERR_SUCCESS;
    std::thread waiter([&] {
        entered.store(true);
        waited = fetch(event, GENTL_INFINITE);
        returned.store(true);
    });
    while (!entered.load())
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    const qztest::Tree first = tree;
    tree = {};
    EXPECT_EQ(GENTL(GCCloseLib)(), GC_ERR_SUCCESS);
    const bool ended = waitFor([&] { return returned.load(); }, 10000);
    if (!ended)
        GENTL(EventKill)(event); // lets the thread go, so that the test can end
    waiter.join();
    EXPECT_TRUE(ended) << "EventGetData(INFINITE) went on waiting after GCCloseLib";
    if (ended) {
        // Aborted in the wait, or refused if it came after the close.
        EXPECT_TRUE(waited == GC_ERR_ABORT || waited == kUnknownEventHandle) << waited;
    }
    EXPECT_EQ(QZD(QZD_IsGrabbing)(0), 0) << "the first session's stream still grabs";
    EXPECT_EQ(QZD(QZD_LiveHandles)(), 0u) << "a camera handle of the first session survived";

    if (GetParam().unload) {
        ASSERT_NO_FATAL_FAILURE(reloadProducer());
    }
    ASSERT_EQ(QZD(QZD_SetFrameMode)(0, QZD_FRAMES_NORMAL, 0), 0);
    ASSERT_EQ(GENTL(GCInitLib)(), GC_ERR_SUCCESS);

    // Checked before the second session opens modules that may take the
    // same addresses.
    uint32_t count = 0;
    uint64_t value = 0;
    size_t size = sizeof value;
    EXPECT_EQ(GENTL(TLGetNumInterfaces)(first.system, &count), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(GENTL(IFGetNumDevices)(first.iface, &count), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(GENTL(DevGetNumDataStreams)(grabbing, &count), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(GENTL(DevGetNumDataStreams)(idle, &count), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(GENTL(GCReadPort)(port, 0, &value, &size), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(GENTL(DSGetInfo)(ds, STREAM_INFO_NUM_DELIVERED, nullptr, &value, &size), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(fetch(event, 0), kUnknownEventHandle);

    ASSERT_EQ(GENTL(TLOpen)(&tree.system), GC_ERR_SUCCESS);
    bool8_t changed = 0;
    ASSERT_EQ(GENTL(TLUpdateInterfaceList)(tree.system, &changed, 1000), GC_ERR_SUCCESS);
    EXPECT_EQ(changed, 1) << "the new system's first update reports its interface";
    ASSERT_EQ(GENTL(TLOpenInterface)(tree.system, "GigE Vision", &tree.iface), GC_ERR_SUCCESS);
    ASSERT_EQ(GENTL(IFUpdateDeviceList)(tree.iface, &changed, 1000), GC_ERR_SUCCESS);
    DEV_HANDLE device = openDevice(0);
    ASSERT_NE(device, nullptr);
    DS_HANDLE stream = openStream(device);
    ASSERT_NE(stream, nullptr);
    const size_t bytes = payload(stream);
    announce(stream, 2, bytes);
    EVENT_HANDLE newEvent = newBufferEvent(stream);
    ASSERT_EQ(GENTL(DSStartAcquisition)(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    BUFFER_HANDLE h = nullptr;
    ASSERT_EQ(fetch(newEvent, 5000, &h), GC_ERR_SUCCESS);
    EXPECT_EQ(checkImage(describe(stream, h), bytes), "");
    EXPECT_EQ(QZD(QZD_LiveHandles)(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Reloads, SecondSession,
                         ::testing::Values(ReloadCase{"StaysLoaded", false}, ReloadCase{"DlcloseAndDlopen", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace soundness
