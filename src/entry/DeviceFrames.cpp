// Frames of the device calls: devices and remote ports live in their
// registries and are found with acquireHandle.
#include "device/DeviceModule.h"
#include "entry/Implementations.h"
#include "entry/ProducerState.h"
#include "entry/TraceHook.h"
#include "interface/InterfaceModule.h"
#include "stream/DataStreamModule.h"

namespace qz {

using namespace GenTL;

// Takes a device down from the outside in: first its remote port, then its entry in the
// interface's table, then stream and camera, and last the object itself. The device stays held
// throughout. A second close with the same handle is meant to end at the failed acquire.
GenTL::GC_ERROR devCloseFrame(DEV_HANDLE hDevice) noexcept
{
    HeldObject<DeviceModule> device = acquireDevice(hDevice);
    if (!device)
        return device.error();
    device->assertSlotLockHeld();
    if (RemoteDevicePort* port = device->remotePort) {
        // The port is acquired before it is destroyed, so a port call still running under the
        // port's own lock ends first. A port that can't be acquired is only unlinked.
        HeldObject<RemoteDevicePort> heldPort = acquirePort(port);
        if (heldPort)
            unregisterAndDestroy(port);
        device->remotePort = nullptr;
    }
    // Must come before closeSteps, which clears parentInterface and with it the way to the table.
    if (device->parentInterface != nullptr)
        device->parentInterface->removeOpenDevice(device.get());
    device->closeSteps();
    unregisterAndDestroy(device.get());
    return GenTL::GC_ERR_SUCCESS;
}

namespace impl {
namespace {

constexpr const char* kStart = "[DebugInfo:%s] start\r\n";

// Finds the device and runs op while it is held; the hold ends only after op has produced its
// result, so op may use the device freely but must not keep the reference.
template <typename Op>
GC_ERROR withDevice(DEV_HANDLE hDevice, Op&& op)
{
    HeldObject<DeviceModule> device = acquireDevice(hDevice);
    if (!device)
        return device.error();
    return op(*device.get());
}

} // namespace

GC_ERROR IFOpenDevice(IF_HANDLE hIface, const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags, DEV_HANDLE* phDevice)
{
    TraceHook("[DebugInfo:%s] start\xef\xbc\x8csDeviceID[%s], iOpenFlags[%d]\r\n", "QZ_GenTL_IFOpenDevice", sDeviceID,
              iOpenFlags);
    ProducerState& s = producerState();
    LockGuard guard(s.interfaceLock);
    InterfaceModule* iface = s.interfaceModule;
    // The null test matters when no interface is open: iface is then null too, and a null handle
    // would compare equal.
    if (hIface == nullptr || hIface != iface)
        return GC_ERR_INVALID_HANDLE;
    if (phDevice == nullptr || sDeviceID == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    if (getOrCreateRegistry(RegistryKind::Device) == nullptr)
        return GC_ERR_RESOURCE_EXHAUSTED;
    HeldObject<DeviceModule> device = createAndRegisterDevice();
    if (!device)
        return GC_ERR_RESOURCE_EXHAUSTED;
    DeviceModule* created = device.get();
    created->assertSlotLockHeld();
    CameraDeviceInfo record{};
    GC_ERROR result = iface->findRecord(sDeviceID, &record);
    // Nothing is attached or opened yet, so destroying the new object is enough here.
    if (result != GC_ERR_SUCCESS) {
        unregisterAndDestroy(created);
        return result;
    }
    // attach must precede openCamera: it resets cameraHandle and the record, and would lose a
    // handle opened earlier.
    created->attach(iface);
    result = created->openCamera(record, iOpenFlags);
    if (result == GC_ERR_SUCCESS && !iface->addOpenDevice(created))
        result = GC_ERR_RESOURCE_EXHAUSTED; // a device outside the table would escape the interface's close
    if (result != GC_ERR_SUCCESS) {
        // Serves both failures: closeSteps skips a camera that never opened and releases one that
        // opened but found no place in the table.
        created->closeSteps();
        unregisterAndDestroy(created);
        return result;
    }
    *phDevice = created;
    return GC_ERR_SUCCESS;
}

GC_ERROR DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE* phRemoteDevice)
{
    TraceHook(kStart, "QZ_GenTL_DevGetPort");
    return withDevice(hDevice, [&](DeviceModule& device) {
        device.assertSlotLockHeld();
        if (phRemoteDevice == nullptr)
            return GC_ERR_INVALID_PARAMETER;
        // The port is made on first request and kept, so later calls return the same handle until
        // the device closes.
        if (device.remotePort != nullptr) {
            *phRemoteDevice = device.remotePort;
            return GC_ERR_SUCCESS;
        }
        if (getOrCreateRegistry(RegistryKind::Port) == nullptr)
            return GC_ERR_RESOURCE_EXHAUSTED;
        HeldObject<RemoteDevicePort> port = createAndRegisterPort();
        if (!port)
            return GC_ERR_RESOURCE_EXHAUSTED;
        RemoteDevicePort* created = port.get();
        // The owner is set before the handle is given out, because the port reaches its camera
        // only through it.
        created->ownerDevice = &device;
        *phRemoteDevice = created;
        device.remotePort = created;
        return GC_ERR_SUCCESS;
    });
}

GC_ERROR DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t* piNumDataStreams)
{
    TraceHook(kStart, "QZ_GenTL_DevGetNumDataStreams");
    return withDevice(hDevice, [&](DeviceModule& d) { return d.getNumDataStreams(piNumDataStreams); });
}

GC_ERROR DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char* sDataStreamID, size_t* piSize)
{
    TraceHook("[DebugInfo:%s] start, iIndex[%d]\r\n", "QZ_GenTL_DevGetDataStreamID", iIndex);
    // The method reads no guarded member, so unlike getInfo it needs no lock assertion in the
    // lambda.
    return withDevice(hDevice, [&](DeviceModule& d) { return d.getDataStreamID(iIndex, sDataStreamID, piSize); });
}

GC_ERROR DevOpenDataStream(DEV_HANDLE hDevice, const char* sDataStreamID, DS_HANDLE* phDataStream)
{
    TraceHook("[DebugInfo:%s] start, sDataStreamID[%s]\r\n", "QZ_GenTL_DevOpenDataStream", sDataStreamID);
    return withDevice(hDevice, [&](DeviceModule& device) {
        device.assertSlotLockHeld();
        if (phDataStream == nullptr)
            return GC_ERR_INVALID_PARAMETER;
        // One stream per device: a second one would outlive the camera handle
        // that the device's close destroys.
        if (device.dataStream.load() != nullptr)
            return GC_ERR_RESOURCE_IN_USE;
        if (getOrCreateRegistry(RegistryKind::Stream) == nullptr)
            return GC_ERR_RESOURCE_EXHAUSTED;
        HeldObject<DataStreamModule> stream = createAndRegisterStream();
        if (!stream)
            return GC_ERR_RESOURCE_EXHAUSTED;
        DataStreamModule* created = stream.get();
        created->assertSlotLockHeld();
        // The stream gets the camera handle itself, which is why closeSteps closes the stream
        // before destroying that handle.
        created->init(&device, device.cameraHandle);
        *phDataStream = created;
        // Stored only after init, so whoever finds the stream through the device finds it
        // initialised. From here on closeSteps will close it.
        device.dataStream.store(created);
        return GC_ERR_SUCCESS;
    });
}

GC_ERROR DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                    size_t* piSize)
{
    TraceHook("[DebugInfo:%s] start, iInfoCmd[%d]\r\n", "QZ_GenTL_DevGetInfo", iInfoCmd);
    return withDevice(hDevice, [&](DeviceModule& d) {
        d.assertSlotLockHeld();
        return d.getInfo(iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_ERROR DevClose(DEV_HANDLE hDevice)
{
    TraceHook(kStart, "QZ_GenTL_DevClose");
    // The frame writes no trace of its own; the start line therefore marks a DevClose call.
    return devCloseFrame(hDevice);
}

GC_ERROR DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE* phIface)
{
    TraceHook(kStart, "QZ_GenTL_DevGetParentIF");
    return withDevice(hDevice, [&](DeviceModule& d) {
        d.assertSlotLockHeld();
        return d.getParentIF(phIface);
    });
}

} // namespace impl
} // namespace qz
