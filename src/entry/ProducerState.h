// ProducerState: the one process-wide record of the producer, in static
// storage, and the registry operations of the entry layer.
#pragma once

#include <atomic>

#include "GenTL.h"
#include "camera/CameraLibrary.h"
#include "entry/HandleRegistry.h"
#include "entry/RecursiveLock.h"

namespace qz {

class SystemModule;
class InterfaceModule;
struct DeviceModule;
struct RemoteDevicePort;
class DataStreamModule;

enum class RegistryKind { Stream, Device, Port };

struct ProducerState {
    // Registries are created at the first object of their kind and live until
    // the process ends; read without a lock, set under registryLock.
    std::atomic<HandleRegistry*> streamRegistry{nullptr};
    std::atomic<HandleRegistry*> deviceRegistry{nullptr};
    RecursiveLock systemLock;
    SystemModule* systemModule GUARDED_BY(systemLock) PT_GUARDED_BY(systemLock) = nullptr;
    RecursiveLock interfaceLock;
    InterfaceModule* interfaceModule GUARDED_BY(interfaceLock) PT_GUARDED_BY(interfaceLock) = nullptr;
    // Held while a registry is created, and while an object is removed from
    // its registry and freed.
    RecursiveLock registryLock;
    std::atomic<HandleRegistry*> portRegistry{nullptr};
    CameraLibrary cameraLibrary;
};

ProducerState& producerState() noexcept;
inline CameraLibrary& cameraLibrary() noexcept { return producerState().cameraLibrary; }

// The kind's registry without creating it, or null.
HandleRegistry* currentRegistry(RegistryKind kind) noexcept;
// The kind's registry, created on first use; null if it cannot be allocated.
HandleRegistry* getOrCreateRegistry(RegistryKind kind) noexcept;

// Removes and frees a registered object; nothing for null. A slot lock the
// caller holds stays valid.
void unregisterAndDestroy(DataStreamModule* stream) noexcept;
void unregisterAndDestroy(DeviceModule* device) noexcept;
void unregisterAndDestroy(RemoteDevicePort* port) noexcept;

// A registered object with its slot lock held, or the frame's error code.
template <typename T>
class HeldObject {
public:
    HeldObject() noexcept = default;
    HeldObject(T* object, RegistrySlot* slot) noexcept : object_(object), slot_(slot) {}
    explicit HeldObject(GenTL::GC_ERROR error) noexcept : error_(error) {}
    ~HeldObject() { release(); }
    HeldObject(HeldObject&& other) noexcept
        : object_(other.object_), slot_(other.slot_), error_(other.error_)
    {
        other.slot_ = nullptr;
    }
    HeldObject(const HeldObject&) = delete;
    HeldObject& operator=(const HeldObject&) = delete;
    HeldObject& operator=(HeldObject&&) = delete;

    explicit operator bool() const noexcept { return slot_ != nullptr; }
    GenTL::GC_ERROR error() const noexcept { return error_; }
    T* operator->() const noexcept { return object_; }
    T* get() const noexcept { return object_; }
    RegistrySlot& slot() const noexcept { return *slot_; }
    // The slot lock came with the object from acquire or create, which the
    // analysis cannot follow.
    void release() noexcept NO_THREAD_SAFETY_ANALYSIS
    {
        if (slot_ != nullptr)
            slot_->lock.unlock();
        slot_ = nullptr;
    }

private:
    T* object_ = nullptr;
    RegistrySlot* slot_ = nullptr;
    GenTL::GC_ERROR error_ = GenTL::GC_ERR_SUCCESS;
};

// A new registered object with its slot lock held, so that no other thread
// reaches it (through a stale handle of the same address) before its creator
// has set it up; empty when it cannot be had.
HeldObject<DataStreamModule> createAndRegisterStream() noexcept;
HeldObject<DeviceModule> createAndRegisterDevice() noexcept;
HeldObject<RemoteDevicePort> createAndRegisterPort() noexcept;

// acquireHandle: -1020 while the kind's registry does not exist, -1006 for a
// handle no slot holds (also once the slot lock is taken).
HeldObject<DataStreamModule> acquireStream(const void* handle) noexcept;
HeldObject<DeviceModule> acquireDevice(const void* handle) noexcept;
HeldObject<RemoteDevicePort> acquirePort(const void* handle) noexcept;

// The close frames that module close steps run for their children.
GenTL::GC_ERROR devCloseFrame(GenTL::DEV_HANDLE hDevice) noexcept;
GenTL::GC_ERROR dsCloseFrame(GenTL::DS_HANDLE hDataStream) noexcept;
// The device's close of its stream: nothing when `stream` is no longer that
// device's stream (its address may belong to another device's new stream).
GenTL::GC_ERROR closeDeviceStream(DeviceModule& device, DataStreamModule* stream) noexcept;

} // namespace qz
