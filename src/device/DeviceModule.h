// DeviceModule: one camera opened through the interface, with its camera
// handle, its own copy of the camera's record, its remote port, its one data
// stream and the state of its description URL. Its address is the
// DEV_HANDLE; operations run under the device's slot lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "GenTL.h"
#include "entry/ModuleKind.h"
#include "entry/RecursiveLock.h"
#include "qzcamera/CameraRecords.h"
#include "qzlock/ThreadSafety.h"

namespace qz {

class InterfaceModule;
class DataStreamModule;
struct DeviceModule;

// The remote device port: stands for its owning device.
struct RemoteDevicePort {
    DeviceModule* ownerDevice = nullptr;
};

struct DeviceModule {
    // The registry slot's lock, held by the entry frames around every
    // consumer call on the device.
    RecursiveLock* slotLock_ = nullptr;
    void bindSlotLock(RecursiveLock* lock) noexcept { slotLock_ = lock; }
    // Stated by the entry frames, which hold the slot lock.
    void assertSlotLockHeld() const noexcept ASSERT_CAPABILITY(slotLock_) {}

    // Set while the device is open: the close destroys it only after the
    // stream's last use, and the port and stream calls that reach the
    // device through their own slot locks are excluded by its close.
    void* cameraHandle = nullptr;
    // The open stream; written by DevOpenDataStream under the device lock
    // and cleared by DSClose under the stream's lock once the stream's
    // teardown has finished.
    std::atomic<DataStreamModule*> dataStream{nullptr};
    // Fixed from the open on, before the device joins the interface's
    // open-device table.
    CameraDeviceInfo deviceRecord{};
    bool openedReadOnly = false;
    RemoteDevicePort* remotePort GUARDED_BY(slotLock_) = nullptr;
    InterfaceModule* parentInterface GUARDED_BY(slotLock_) = nullptr;
    // StreamSelector of the device module's own port.
    uint32_t streamSelector GUARDED_BY(slotLock_) = 0;
    // Serialises builds and reads of the URL state, made by the open under
    // the device's slot lock and by the remote port's URL queries under the
    // port's, which differ. Innermost of the device's locks; held across the
    // register reads of a build.
    RecursiveLock urlLock;
    char urlText[512] GUARDED_BY(urlLock) = {};
    char urlFileName[512] GUARDED_BY(urlLock) = {};
    // Laid out as a USB3 manifest entry: file format information at 4,
    // register address at 8, file size at 16.
    unsigned char descriptionEntry[64] GUARDED_BY(urlLock) = {};
    uint32_t urlBuilt GUARDED_BY(urlLock) = 0;

    // Initial state bound to the interface (IFOpenDevice).
    void attach(InterfaceModule* parent) noexcept REQUIRES(slotLock_);
    // Opens the camera of `record` with the consumer's open flags.
    GenTL::GC_ERROR openCamera(const CameraDeviceInfo& record, GenTL::DEVICE_ACCESS_FLAGS iOpenFlags) noexcept;
    // Closes the open stream (DSClose frame) and releases the camera.
    void closeSteps() noexcept REQUIRES(slotLock_);

    GenTL::GC_ERROR getInfo(GenTL::DEVICE_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer,
                            std::size_t* piSize) noexcept REQUIRES(slotLock_);
    GenTL::GC_ERROR getNumDataStreams(uint32_t* piNumDataStreams) noexcept;
    GenTL::GC_ERROR getDataStreamID(uint32_t iIndex, char* sDataStreamID, std::size_t* piSize) noexcept;
    GenTL::GC_ERROR getParentIF(GenTL::IF_HANDLE* phIface) noexcept REQUIRES(slotLock_);
    // The interface's current record of the camera, found as getInfo finds
    // it; false while the interface lists none.
    bool currentRecord(CameraDeviceInfo& record) noexcept REQUIRES(slotLock_);

    // Camera port, reached through the remote port, and through the device
    // and stream handles below kUpperModuleBase.
    GenTL::GC_ERROR readPort(uint64_t iAddress, void* pBuffer, std::size_t* piSize) noexcept;
    GenTL::GC_ERROR writePort(uint64_t iAddress, const void* pBuffer, std::size_t* piSize) noexcept;
    GenTL::GC_ERROR getNumPortURLs(uint32_t* piNumURLs) noexcept;
    GenTL::GC_ERROR getPortURL(char* sURL, std::size_t* piSize) noexcept;
    GenTL::GC_ERROR getPortURLInfo(uint32_t iURLIndex, GenTL::URL_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType,
                                   void* pBuffer, std::size_t* piSize) noexcept;
    // The port information of the remote port, or of the device's or its
    // stream's own port, by the kind of handle.
    GenTL::GC_ERROR getPortInfo(ModuleKind kind, GenTL::PORT_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType,
                                void* pBuffer, std::size_t* piSize) noexcept;

    // Reads the camera's description location into the URL state.
    GenTL::GC_ERROR buildDescriptionUrl() noexcept;

private:
    // Builds the URL state unless it is built; urlLock held.
    GenTL::GC_ERROR ensureDescriptionUrl() noexcept REQUIRES(urlLock);
    GenTL::GC_ERROR buildGigEUrl() noexcept REQUIRES(urlLock);
    GenTL::GC_ERROR buildUsb3Url() noexcept REQUIRES(urlLock);
};

} // namespace qz
