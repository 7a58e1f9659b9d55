// Closes that race each other on an acquiring stream: the camera handle
// outlives every use of it, a close acts only on the object it was given,
// and a stream opened while the previous one is torn down either is refused
// or really acquires.
#include <atomic>
#include <thread>

#include <ostream>

#include "CheckingFixture.h"

namespace soundness {
namespace {

class CloseOrder : public CheckingTest {
protected:
    // Device 0 with an acquiring stream that has delivered a frame, so that
    // its acquisition thread is busy in frame requests.
    void openAcquiring(DEV_HANDLE& device, DS_HANDLE& ds)
    {
        device = openDevice(0);
        ASSERT_NE(device, nullptr);
        ds = openStream(device);
        ASSERT_NE(ds, nullptr);
        announce(ds, 3, payload(ds));
        EVENT_HANDLE event = newBufferEvent(ds);
        ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
        ASSERT_EQ(fetch(event, 3000), GC_ERR_SUCCESS);
    }

    void reopenTree()
    {
        ASSERT_EQ(GENTL(TLOpen)(&tree.system), GC_ERR_SUCCESS);
        ASSERT_EQ(GENTL(TLOpenInterface)(tree.system, "GigE Vision", &tree.iface), GC_ERR_SUCCESS);
        bool8_t changed = 0;
        ASSERT_EQ(GENTL(IFUpdateDeviceList)(tree.iface, &changed, 1000), GC_ERR_SUCCESS);
    }
};

// Runs `a` and `b` on two threads released at the same moment, `b` after
// spinning for `delayUs` more, so that repeats sweep the window.
void race(const std::function<void()>& a, const std::function<void()>& b, int delayUs = 0)
{
    std::atomic<int> ready{0};
    auto run = [&](const std::function<void()>& f, int delay) {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        const auto until = Clock::now() + std::chrono::microseconds(delay);
        while (Clock::now() < until) {
        }
        f();
    };
    std::thread first(run, std::cref(a), 0);
    std::thread second(run, std::cref(b), delayUs);
    first.join();
    second.join();
}

enum class Parent { Device, Interface, System };

struct ParentCase {
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const ParentCase& c) { return os << c.name; }
    Parent parent;
};

class StreamCloseRacesParentClose : public CloseOrder, public ::testing::WithParamInterface<ParentCase> {};

// DSClose of an acquiring stream racing the close of its device, interface
// or system: no call on the camera handle after it is destroyed or during
// its close, and no destroy while it grabs.
TEST_P(StreamCloseRacesParentClose, NeverUsesADestroyedCameraHandle)
{
    const int n = repeats(200);
    for (int i = 0; i < n && !violated(); ++i) {
        SCOPED_TRACE("repeat " + std::to_string(i));
        DEV_HANDLE device = nullptr;
        DS_HANDLE ds = nullptr;
        ASSERT_NO_FATAL_FAILURE(openAcquiring(device, ds));
        const Parent parent = GetParam().parent;
        race([&] { GENTL(DSClose)(ds); },
             [&] {
                 switch (parent) {
                 case Parent::Device: GENTL(DevClose)(device); break;
                 case Parent::Interface: GENTL(IFClose)(tree.iface); break;
                 case Parent::System: GENTL(TLClose)(tree.system); break;
                 }
             },
             (i % 8) * 25);
        if (parent == Parent::System) {
            tree = {};
            ASSERT_NO_FATAL_FAILURE(reopenTree());
        } else if (parent == Parent::Interface) {
            ASSERT_EQ(GENTL(TLOpenInterface)(tree.system, "GigE Vision", &tree.iface), GC_ERR_SUCCESS);
            bool8_t changed = 0;
            ASSERT_EQ(GENTL(IFUpdateDeviceList)(tree.iface, &changed, 1000), GC_ERR_SUCCESS);
        }
        EXPECT_TRUE(waitFor([] { return QZD(QZD_LiveHandles)() == 0; }, 3000)) << "a camera handle stayed open";
    }
}

// The same closes one after the other: the baseline, which the double
// accepts.
TEST_P(StreamCloseRacesParentClose, SequentialClosesAreAccepted)
{
    DEV_HANDLE device = nullptr;
    DS_HANDLE ds = nullptr;
    ASSERT_NO_FATAL_FAILURE(openAcquiring(device, ds));
    EXPECT_EQ(GENTL(DSClose)(ds), GC_ERR_SUCCESS);
    switch (GetParam().parent) {
    case Parent::Device: EXPECT_EQ(GENTL(DevClose)(device), GC_ERR_SUCCESS); break;
    case Parent::Interface: EXPECT_EQ(GENTL(IFClose)(tree.iface), GC_ERR_SUCCESS); break;
    case Parent::System:
        EXPECT_EQ(GENTL(TLClose)(tree.system), GC_ERR_SUCCESS);
        tree = {};
        break;
    }
    EXPECT_EQ(QZD(QZD_LiveHandles)(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Parents, StreamCloseRacesParentClose,
                         ::testing::Values(ParentCase{"DevClose", Parent::Device},
                                           ParentCase{"IFClose", Parent::Interface},
                                           ParentCase{"TLClose", Parent::System}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stream opened on the device while its previous stream is being torn
// down: the open is refused with GC_ERR_RESOURCE_IN_USE, or the new stream
// delivers frames once started. The camera is paced so that the old
// acquisition thread sits in a frame request while DSClose joins it.
TEST_F(CloseOrder, StreamOpenedDuringTeardownIsRefusedOrAcquires)
{
    ASSERT_EQ(QZD(QZD_SetFrameRate)(0, 10.0), 0);
    const int n = repeats(12);
    for (int i = 0; i < n && !HasFailure(); ++i) {
        SCOPED_TRACE("repeat " + std::to_string(i));
        DEV_HANDLE device = nullptr;
        DS_HANDLE old = nullptr;
        ASSERT_NO_FATAL_FAILURE(openAcquiring(device, old));
        std::atomic<bool> closed{false};
        race(
            [&] {
                GENTL(DSClose)(old);
                closed.store(true);
            },
            [&] {
                // Tries until the open succeeds or the old stream is gone,
                // then starts the new stream at once.
                DS_HANDLE fresh = nullptr;
                GC_ERROR opened = GC_ERR_ERROR;
                for (;;) {
                    const bool last = closed.load();
                    opened = GENTL(DevOpenDataStream)(device, "Stream0", &fresh);
                    if (opened == GC_ERR_SUCCESS || last)
                        break;
                    EXPECT_EQ(opened, GC_ERR_RESOURCE_IN_USE);
                }
                ASSERT_EQ(opened, GC_ERR_SUCCESS);
                announce(fresh, 2, payload(fresh));
                EVENT_HANDLE event = newBufferEvent(fresh);
                if (GENTL(DSStartAcquisition)(fresh, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) != GC_ERR_SUCCESS)
                    return;
                BUFFER_HANDLE h = nullptr;
                EXPECT_EQ(fetch(event, 3000, &h), GC_ERR_SUCCESS) << "the start succeeded and no frame arrived";
                if (h != nullptr) {
                    EXPECT_EQ(checkImage(describe(fresh, h), payload(fresh)), "");
                }
            });
        EXPECT_EQ(GENTL(DevClose)(device), GC_ERR_SUCCESS);
    }
}

// DevClose(d1) racing DSClose(s1) followed by DevOpenDataStream(d2): the
// device closes only its own stream, even when d2's new stream takes s1's
// address.
TEST_F(CloseOrder, DeviceCloseLeavesAnotherDevicesNewStreamOpen)
{
    DEV_HANDLE d2 = openDevice(1);
    ASSERT_NE(d2, nullptr);
    const int n = repeats(60);
    for (int i = 0; i < n && !HasFailure(); ++i) {
        SCOPED_TRACE("repeat " + std::to_string(i));
        DEV_HANDLE d1 = openDevice(0);
        ASSERT_NE(d1, nullptr);
        DS_HANDLE s1 = openStream(d1);
        ASSERT_NE(s1, nullptr);
        DS_HANDLE s2 = nullptr;
        GC_ERROR opened = GC_ERR_ERROR;
        race([&] { GENTL(DevClose)(d1); },
             [&] {
                 GENTL(DSClose)(s1);
                 opened = GENTL(DevOpenDataStream)(d2, "Stream0", &s2);
             });
        ASSERT_EQ(opened, GC_ERR_SUCCESS);
        GC_ERROR info = GC_ERR_ERROR;
        streamInfo<size_t>(s2, STREAM_INFO_NUM_ANNOUNCED, &info);
        ASSERT_EQ(info, GC_ERR_SUCCESS) << "d2's new stream was closed by DevClose(d1)";
        announce(s2, 2, payload(s2));
        EVENT_HANDLE event = newBufferEvent(s2);
        ASSERT_EQ(GENTL(DSStartAcquisition)(s2, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
        BUFFER_HANDLE h = nullptr;
        ASSERT_EQ(fetch(event, 3000, &h), GC_ERR_SUCCESS);
        EXPECT_EQ(checkImage(describe(s2, h), payload(s2)), "");
        ASSERT_EQ(GENTL(DSClose)(s2), GC_ERR_SUCCESS);
    }
}

} // namespace
} // namespace soundness
