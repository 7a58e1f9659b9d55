// Port routing: the port functions accept a TL, IF, remote-port, device or
// data-stream handle and try the kinds in a fixed order. Unknown handles
// answer -1020 until the first data stream has been opened, -1006 after.
//
// The device and data-stream handles are the ports of their modules' own
// node maps, whose spaces lie from kUpperModuleBase; their reads and writes
// below it reach the camera's registers, as the remote port's do.
#include "device/DeviceModule.h"
#include "device/DeviceRegisters.h"
#include "entry/Implementations.h"
#include "entry/ProducerState.h"
#include "entry/TraceHook.h"
#include "interface/InterfaceModule.h"
#include "stream/DataStreamModule.h"
#include "stream/StreamRegisters.h"
#include "system/EmbeddedDescription.h"
#include "system/ModuleSpace.h"
#include "system/SystemModule.h"

namespace qz::impl {
namespace {

// Which of the two single modules routePort compares with the handle first. The port, device and
// stream registries come after both in either order.
enum class ModuleStep { SystemFirst, InterfaceFirst };

// The return value says whether the handle matched; the outcome of `op` goes to `result`. A
// matching handle whose operation fails thus still ends the search. Any kind other than System is
// taken as the interface.
template <typename ModuleOp>
bool tryModulePort(PORT_HANDLE hPort, ModuleKind kind, ModuleOp& op, GC_ERROR& result)
{
    ProducerState& s = producerState();
    if (kind == ModuleKind::System) {
        // The module pointer is guarded by this lock, which stays held from the comparison to the
        // end of `op`, so the module that matched is the one the operation runs on.
        LockGuard guard(s.systemLock);
        if (hPort != s.systemModule)
            return false;
        result = op(s.systemModule->port());
        return true;
    }
    LockGuard guard(s.interfaceLock);
    if (hPort != s.interfaceModule)
        return false;
    result = op(s.interfaceModule->port());
    return true;
}

// A built-in description's length; 0, so that nothing of it reads, for one
// that would reach the feature registers.
uint32_t documentLength(std::size_t size) noexcept
{
    return size <= kLongestModuleDocument ? static_cast<uint32_t>(size) : 0;
}

// Runs `moduleOp(ModulePort&)` for the system and interface handles,
// `cameraOp(DeviceModule&, ModuleKind)` for the remote port, and
// `spaceOp(const ModuleSpace&, DeviceModule&, ModuleKind)` for the device
// and data-stream handles with their own module's space and the camera's
// device; each under the lock of the handle's object.
template <typename ModuleOp, typename CameraOp, typename SpaceOp>
GC_ERROR routePort(PORT_HANDLE hPort, ModuleOp&& moduleOp, CameraOp&& cameraOp, SpaceOp&& spaceOp,
                   ModuleStep order = ModuleStep::SystemFirst)
{
    // A null handle has to skip this step: while no system or interface is open, the module
    // pointer is null as well and would compare equal, and `op` would run on a module that does
    // not exist. Null goes on to the registries instead, where acquire refuses it.
    if (hPort != nullptr) {
        GC_ERROR result = GC_ERR_SUCCESS;
        const ModuleKind first = order == ModuleStep::SystemFirst ? ModuleKind::System : ModuleKind::Interface;
        const ModuleKind second = order == ModuleStep::SystemFirst ? ModuleKind::Interface : ModuleKind::System;
        if (tryModulePort(hPort, first, moduleOp, result) || tryModulePort(hPort, second, moduleOp, result))
            return result;
    }
    // The held port lives until the end of the if statement, so its slot lock covers the whole of
    // `cameraOp`. A miss is not an error yet: the handle may still be a device or a stream.
    if (HeldObject<RemoteDevicePort> port = acquirePort(hPort))
        return cameraOp(*port->ownerDevice, ModuleKind::RemoteDevice);
    if (HeldObject<DeviceModule> device = acquireDevice(hPort)) {
        device->assertSlotLockHeld();
        // `registers` and `space` exist only in this block, so `spaceOp` must be done with them
        // when it returns and may not keep a reference.
        DeviceRegisters registers(*device.get());
        const ModuleSpace space{kDeviceDescriptionFileName, qzDeviceDescription,
                                documentLength(qzDeviceDescription_size), kUpperModuleBase, registers};
        return spaceOp(space, *device.get(), ModuleKind::Device);
    }
    HeldObject<DataStreamModule> stream = acquireStream(hPort);
    // The errors of the port and device lookups were dropped, so a handle that matches nothing
    // gets the stream registry's answer. That is why the code changes from
    // GC_ERR_RESOURCE_EXHAUSTED to GC_ERR_INVALID_HANDLE once that registry exists, whatever kind
    // of handle the caller meant.
    if (!stream)
        return stream.error();
    stream->assertSlotLockHeld();
    DeviceModule* parent = stream->parentDevice();
    // Without a parent there is no camera for the addresses below the module's base. The handle is
    // refused for every port call, even for those whose `spaceOp` does not use the device, such as
    // the URL queries.
    if (parent == nullptr)
        return GC_ERR_INVALID_HANDLE;
    StreamRegisters registers(*stream.get());
    const ModuleSpace space{kStreamDescriptionFileName, qzStreamDescription, documentLength(qzStreamDescription_size),
                            kUpperModuleBase, registers};
    return spaceOp(space, *parent, ModuleKind::DataStream);
}

// One stacked entry as a single GCReadPort or GCWritePort would run it.
template <typename Single>
GC_ERROR runStacked(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries, Single&& single)
{
    // A null entry array passes only with a count of zero, as the loop then never touches it.
    if (piNumEntries == nullptr || (pEntries == nullptr && *piNumEntries != 0))
        return GC_ERR_INVALID_PARAMETER;
    const size_t count = *piNumEntries;
    for (size_t i = 0; i < count; ++i) {
        // The call works on a copy of the size, so a length it writes back does not change the
        // caller's entry.
        size_t size = pEntries[i].Size;
        const GC_ERROR result = single(pEntries[i], size);
        // The first failure ends the run, and the count becomes the number of entries that
        // succeeded before it. With four entries of which the third fails, i is 2: entries 0 and 1
        // are done, the fourth is not tried. On full success the count keeps its value.
        if (result != GC_ERR_SUCCESS) {
            *piNumEntries = i;
            return result;
        }
    }
    return GC_ERR_SUCCESS;
}

} // namespace

GC_ERROR GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void* pBuffer, size_t* piSize)
{
    TraceHook("[DebugInfo:%s] start\xef\xbc\x8chPort[%p],iAddress[0x%x]\r\n", "QZ_GenTL_GCReadPort", hPort, iAddress);
    return routePort(
        hPort, [&](ModulePort& p) { return p.read(iAddress, pBuffer, piSize); },
        [&](DeviceModule& d, ModuleKind) { return d.readPort(iAddress, pBuffer, piSize); },
        [&](const ModuleSpace& space, DeviceModule& d, ModuleKind) {
            // The base itself belongs to the module: address base - 1 is read from the camera,
            // address base from the module's own space. Only the start address decides, so one
            // read is served wholly by one side.
            return iAddress < space.base ? d.readPort(iAddress, pBuffer, piSize)
                                         : readModuleSpace(space, iAddress, pBuffer, piSize);
        });
}

GC_ERROR GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void* pBuffer, size_t* piSize)
{
    TraceHook("[DebugInfo:%s] start\xef\xbc\x8chPort[%p],iAddress[0x%x]\r\n", "QZ_GenTL_GCWritePort", hPort,
              iAddress);
    return routePort(
        hPort, [&](ModulePort& p) { return p.write(iAddress, pBuffer, piSize); },
        [&](DeviceModule& d, ModuleKind) { return d.writePort(iAddress, pBuffer, piSize); },
        [&](const ModuleSpace& space, DeviceModule& d, ModuleKind) {
            // The same split as in GCReadPort, so that a value written at an address is read back
            // from the same side.
            return iAddress < space.base ? d.writePort(iAddress, pBuffer, piSize)
                                         : writeModuleSpace(space, iAddress, pBuffer, piSize);
        });
}

GC_ERROR GCGetPortURL(PORT_HANDLE hPort, char* sURL, size_t* piSize)
{
    TraceHook("[DebugInfo:%s] start,hPort[%p], sURL[%s], *piSize[%d]\r\n", "QZ_GenTL_GCGetPortURL", hPort, sURL,
              piSize != nullptr ? *piSize : 0);
    // A device or data-stream handle gives the URL of its module's own description, the remote
    // port that of the camera.
    return routePort(
        hPort, [&](ModulePort& p) { return p.getURL(sURL, piSize); },
        [&](DeviceModule& d, ModuleKind) { return d.getPortURL(sURL, piSize); },
        [&](const ModuleSpace& space, DeviceModule&, ModuleKind) { return readModuleUrl(space, sURL, piSize); });
}

GC_ERROR GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                       size_t* piSize)
{
    TraceHook("[DebugInfo:%s] start,hPort[%p],%d\r\n", "QZ_GenTL_GCGetPortInfo", hPort, iInfoCmd);
    // Shared by the remote port, device and data-stream handles. All three end at the same
    // DeviceModule, so `kind` is what tells it which handle the caller used.
    const auto cameraOp = [&](DeviceModule& d, ModuleKind kind) {
        return d.getPortInfo(kind, iInfoCmd, piType, pBuffer, piSize);
    };
    return routePort(
        hPort, [&](ModulePort& p) { return p.getInfo(iInfoCmd, piType, pBuffer, piSize); }, cameraOp,
        [&](const ModuleSpace&, DeviceModule& d, ModuleKind kind) { return cameraOp(d, kind); },
        ModuleStep::InterfaceFirst);
}

GC_ERROR GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t* piNumURLs)
{
    TraceHook("[DebugInfo:%s] start,hPort[%p], *piNumURLs[%d]\r\n", "QZ_GenTL_GCGetNumPortURLs", hPort,
              piNumURLs != nullptr ? *piNumURLs : 0);
    // One URL on every port: the camera's description or the module's own.
    const auto cameraOp = [&](DeviceModule& d, ModuleKind) { return d.getNumPortURLs(piNumURLs); };
    return routePort(
        hPort, [&](ModulePort& p) { return p.getNumURLs(piNumURLs); }, cameraOp,
        [&](const ModuleSpace&, DeviceModule& d, ModuleKind kind) { return cameraOp(d, kind); });
}

GC_ERROR GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                          void* pBuffer, size_t* piSize)
{
    TraceHook("[DebugInfo:%s] start, URLIndex[%d], InfoCmd[%d]\r\n", "QZ_GenTL_GCGetPortURLInfo", iURLIndex,
              iInfoCmd);
    return routePort(
        hPort, [&](ModulePort& p) { return p.getURLInfo(iURLIndex, iInfoCmd, piType, pBuffer, piSize); },
        [&](DeviceModule& d, ModuleKind) { return d.getPortURLInfo(iURLIndex, iInfoCmd, piType, pBuffer, piSize); },
        [&](const ModuleSpace& space, DeviceModule&, ModuleKind) {
            return readModuleUrlInfo(space, iURLIndex, iInfoCmd, piType, pBuffer, piSize);
        });
}

// The result of a port call on hPort that does nothing: the handle's check.
static GC_ERROR checkPortHandle(PORT_HANDLE hPort)
{
    // The whole lookup runs, locks included, so the answer is the one a real port call would get
    // from routing: a stream without a parent device, for instance, is refused here too.
    return routePort(
        hPort, [](ModulePort&) -> GC_ERROR { return GC_ERR_SUCCESS; },
        [](DeviceModule&, ModuleKind) -> GC_ERROR { return GC_ERR_SUCCESS; },
        [](const ModuleSpace&, DeviceModule&, ModuleKind) -> GC_ERROR { return GC_ERR_SUCCESS; });
}

GC_ERROR GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries)
{
    TraceHook("[DebugInfo:%s] start\r\n", "QZ_GenTL_GCReadPortStacked");
    // With no entries runStacked would report success without looking at the handle, so an invalid
    // one would pass unnoticed. A null count falls through and is refused there.
    if (piNumEntries != nullptr && *piNumEntries == 0)
        return checkPortHandle(hPort);
    // Each entry is a complete GCReadPort, which looks the handle up and locks it anew. Calls of
    // other threads can therefore come between two entries, and a handle closed halfway makes the
    // next entry fail.
    return runStacked(pEntries, piNumEntries, [&](PORT_REGISTER_STACK_ENTRY& e, size_t& size) {
        return GCReadPort(hPort, e.Address, e.pBuffer, &size);
    });
}

GC_ERROR GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries)
{
    TraceHook("[DebugInfo:%s] start\r\n", "QZ_GenTL_GCWritePortStacked");
    if (piNumEntries != nullptr && *piNumEntries == 0)
        return checkPortHandle(hPort);
    // Entries written before a failure stay written; nothing is rolled back, and the count tells
    // the caller how far the run came.
    return runStacked(pEntries, piNumEntries, [&](PORT_REGISTER_STACK_ENTRY& e, size_t& size) {
        return GCWritePort(hPort, e.Address, e.pBuffer, &size);
    });
}

} // namespace qz::impl
