// InterfaceModule: the one GenTL interface "GigE Vision". Discovers cameras
// through the camera library, keeps a copy of every record, composes device
// identifiers, answers device information and remembers the devices opened
// through it. Its address is the IF_HANDLE; operations run under the
// interface lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "GenTL.h"
#include "entry/RecursiveLock.h"
#include "interface/InterfaceRegisters.h"
#include "qzcamera/CameraRecords.h"
#include "system/ModulePort.h"

namespace qz {

class SystemModule;
struct DeviceModule;

inline constexpr std::size_t kDeviceIdCapacity = 256;

// Composes the device identifier of a record ("vendor model (serial)" for
// GigE, the three USB3 parts for USB3) into `id` (kDeviceIdCapacity bytes).
// GC_ERR_ERROR for another transport type or an identifier that does not fit.
GenTL::GC_ERROR composeDeviceId(const CameraDeviceInfo& record, char* id) noexcept;

class InterfaceModule {
public:
    static constexpr std::size_t kMaxDevices = QZ_CAMERA_MAX_DEVICES;

    explicit InterfaceModule(SystemModule* parent) noexcept;

    GenTL::GC_ERROR getInfo(GenTL::INTERFACE_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer,
                            std::size_t* piSize) noexcept;
    GenTL::GC_ERROR updateDeviceList(bool8_t* pbChanged, uint64_t iTimeout) noexcept;
    GenTL::GC_ERROR getNumDevices(uint32_t* piNumDevices) noexcept;
    GenTL::GC_ERROR getDeviceID(uint32_t iIndex, char* sDeviceID, std::size_t* piSize) noexcept;
    // Also answers DevGetInfo, which holds only its device's lock.
    GenTL::GC_ERROR getDeviceInfo(const char* sDeviceID, GenTL::DEVICE_INFO_CMD iInfoCmd,
                                  GenTL::INFO_DATATYPE* piType, void* pBuffer, std::size_t* piSize) noexcept;
    GenTL::GC_ERROR getParent(GenTL::TL_HANDLE* phSystem) noexcept;

    // Copies the first record whose key (GigE serial number, USB3 part 3)
    // occurs in `sDeviceID` into `record`; GC_ERR_INVALID_ID if none, or if
    // a record of another transport type comes first.
    GenTL::GC_ERROR findRecord(const char* sDeviceID, CameraDeviceInfo* record) noexcept;
    // Copies record `index` of the list; false past its end.
    bool copyRecord(uint32_t index, CameraDeviceInfo& record) const noexcept;
    // The DEVICE_ACCESS_STATUS of a record as the camera library tells it;
    // GC_ERR_NOT_AVAILABLE without the library's operation. Never called
    // under the tables lock.
    GenTL::GC_ERROR accessStatus(const CameraDeviceInfo& record, int32_t& status) const noexcept;
    // Whether one of this interface's open devices has the record's camera,
    // and then its DEVICE_ACCESS_STATUS_OPEN_* status.
    bool openedHere(const CameraDeviceInfo& record, int32_t& status) const noexcept EXCLUDES(tablesLock_);

    // The open-device table. add fails when all entries are taken, so that
    // no device escapes the interface's close.
    bool addOpenDevice(DeviceModule* device) noexcept;
    void removeOpenDevice(DeviceModule* device) noexcept;

    // Closes every device still open through the interface (with the DevClose
    // frame) and releases the description copy.
    void closeSteps() noexcept;

    ModulePort& port() noexcept { return port_; }

private:
    SystemModule* parent_;
    // Innermost lock of the interface's two tables: taken only to copy a
    // record or edit an entry, never across a camera-library call, so that
    // device operations (which hold only their device lock) can use them.
    mutable RecursiveLock tablesLock_;
    CameraDeviceInfo records_[kMaxDevices] GUARDED_BY(tablesLock_);
    uint32_t deviceCount_ GUARDED_BY(tablesLock_) = 0;
    DeviceModule* openDevices_[kMaxDevices] GUARDED_BY(tablesLock_) = {};
    InterfaceRegisters registers_;
    ModulePort port_;
};

} // namespace qz
