// A newly registered object is reachable by its handle only once its creator
// has set it up: another thread holding the same address as a stale handle
// must wait for the creator's slot lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "device/DeviceModule.h"
#include "entry/ProducerState.h"

namespace {

TEST(RegistryPublication, NewObjectIsHeldUntilItsCreatorLetsGo)
{
    ASSERT_NE(qz::getOrCreateRegistry(qz::RegistryKind::Device), nullptr);
    qz::HeldObject<qz::DeviceModule> created = qz::createAndRegisterDevice();
    ASSERT_TRUE(created);
    void* handle = created.get();
    std::atomic<bool> reached{false};
    std::thread other([&] {
        qz::HeldObject<qz::DeviceModule> seen = qz::acquireDevice(handle);
        reached.store(static_cast<bool>(seen));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(reached.load());
    created.release();
    other.join();
    EXPECT_TRUE(reached.load());
    qz::HeldObject<qz::DeviceModule> again = qz::acquireDevice(handle);
    ASSERT_TRUE(again);
    qz::unregisterAndDestroy(again.get());
}

} // namespace
