/*
 * Holds the process-wide producer state and turns handles into locked objects. A handle is the
 * object's address: creation puts it into a slot of its kind's registry, acquiring finds that
 * slot, locks it and checks it again, and destruction empties the slot before the object is freed.
 * A kind's registry has to be made by getOrCreateRegistry before the first object of that kind can
 * be created.
 */
#include "entry/ProducerState.h"

#include <new>

#include "device/DeviceModule.h"
#include "stream/DataStreamModule.h"

namespace qz {
namespace {

// Constant-initialised: usable before any constructor runs, and never freed
// but for the locks, which exit handlers destroy.
constinit ProducerState state;

// Returns the field itself, not its value, so that getOrCreateRegistry can store through it. The
// port registry is also the answer for a value outside the enum.
std::atomic<HandleRegistry*>& registryField(RegistryKind kind) noexcept
{
    switch (kind) {
    case RegistryKind::Stream: return state.streamRegistry;
    case RegistryKind::Device: return state.deviceRegistry;
    case RegistryKind::Port: break;
    }
    return state.portRegistry;
}

// Hands the slot lock over to the returned HeldObject, which the analysis
// cannot follow.
template <typename T>
HeldObject<T> createAndRegister(RegistryKind kind) noexcept NO_THREAD_SAFETY_ANALYSIS
{
    HandleRegistry* registry = registryField(kind).load(std::memory_order_acquire);
    if (registry == nullptr)
        return HeldObject<T>(GenTL::GC_ERR_RESOURCE_EXHAUSTED);
    T* object = new (std::nothrow) T;
    if (object == nullptr)
        return HeldObject<T>(GenTL::GC_ERR_RESOURCE_EXHAUSTED);
    RegistrySlot* slot = registry->reserveSlot();
    if (slot == nullptr) {
        // Not registered yet, so no other thread can know the object and a plain delete will do.
        delete object;
        return HeldObject<T>(GenTL::GC_ERR_RESOURCE_EXHAUSTED);
    }
    // Locked before the object becomes visible, and outside the registry
    // lock, which other paths take while holding a slot lock.
    slot->lock.lock();
    // Decided at compile time: a type without bindSlotLock skips this step. It comes before the
    // store below, so the object knows its lock by the time a lookup can find it.
    if constexpr (requires { object->bindSlotLock(&slot->lock); })
        object->bindSlotLock(&slot->lock);
    slot->object.store(object, std::memory_order_release);
    return HeldObject<T>(object, slot);
}

template <typename T>
void destroyRegistered(RegistryKind kind, T* object) noexcept
{
    if (object == nullptr)
        return;
    // Slot release and delete form one step under registryLock. The slot is emptied first, so that
    // a lookup finds no pointer to freed memory.
    LockGuard guard(state.registryLock);
    if (HandleRegistry* registry = registryField(kind).load(std::memory_order_acquire))
        registry->releaseSlot(object);
    delete object;
}

// Hands the slot lock over to the returned HeldObject.
template <typename T>
HeldObject<T> acquire(RegistryKind kind, const void* handle) noexcept NO_THREAD_SAFETY_ANALYSIS
{
    HandleRegistry* registry = registryField(kind).load(std::memory_order_acquire);
    if (registry == nullptr)
        return HeldObject<T>(GenTL::GC_ERR_RESOURCE_EXHAUSTED);
    RegistrySlot* slot = registry->findSlot(handle);
    if (slot == nullptr)
        return HeldObject<T>(GenTL::GC_ERR_INVALID_HANDLE);
    slot->lock.lock();
    // Checked again under the lock, because the object may have been destroyed while this thread
    // waited for it. The null test is needed as an empty slot could otherwise match a null handle.
    if (slot->object.load(std::memory_order_acquire) != handle || handle == nullptr) {
        slot->lock.unlock();
        return HeldObject<T>(GenTL::GC_ERR_INVALID_HANDLE);
    }
    return HeldObject<T>(static_cast<T*>(const_cast<void*>(handle)), slot);
}

} // namespace

ProducerState& producerState() noexcept { return state; }

HandleRegistry* currentRegistry(RegistryKind kind) noexcept
{
    return registryField(kind).load(std::memory_order_acquire);
}

HandleRegistry* getOrCreateRegistry(RegistryKind kind) noexcept
{
    LockGuard guard(state.registryLock);
    std::atomic<HandleRegistry*>& field = registryField(kind);
    // Relaxed loads are enough here, since the field is set only under registryLock. A failed
    // allocation stores null, so the next call tries again.
    if (field.load(std::memory_order_relaxed) == nullptr)
        field.store(new (std::nothrow) HandleRegistry, std::memory_order_release);
    return field.load(std::memory_order_relaxed);
}

HeldObject<DataStreamModule> createAndRegisterStream() noexcept
{
    return createAndRegister<DataStreamModule>(RegistryKind::Stream);
}
HeldObject<DeviceModule> createAndRegisterDevice() noexcept
{
    return createAndRegister<DeviceModule>(RegistryKind::Device);
}
HeldObject<RemoteDevicePort> createAndRegisterPort() noexcept
{
    return createAndRegister<RemoteDevicePort>(RegistryKind::Port);
}

void unregisterAndDestroy(DataStreamModule* stream) noexcept { destroyRegistered(RegistryKind::Stream, stream); }
void unregisterAndDestroy(DeviceModule* device) noexcept { destroyRegistered(RegistryKind::Device, device); }
void unregisterAndDestroy(RemoteDevicePort* port) noexcept { destroyRegistered(RegistryKind::Port, port); }

HeldObject<DataStreamModule> acquireStream(const void* handle) noexcept
{
    // Kind and type must agree in these wrappers: acquire casts the handle to the type without any
    // check.
    return acquire<DataStreamModule>(RegistryKind::Stream, handle);
}
HeldObject<DeviceModule> acquireDevice(const void* handle) noexcept
{
    return acquire<DeviceModule>(RegistryKind::Device, handle);
}
HeldObject<RemoteDevicePort> acquirePort(const void* handle) noexcept
{
    return acquire<RemoteDevicePort>(RegistryKind::Port, handle);
}

} // namespace qz
