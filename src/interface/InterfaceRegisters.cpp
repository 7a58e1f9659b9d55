/*
 * Answers reads and writes of the interface port's feature registers by index. One table gives
 * each register's offset and length, and the same index picks the case in render, check and write.
 * A read is composed afresh from the module, the host interface or a copy of the selected camera's
 * record. A write goes through check before it changes anything. The two selectors are the state
 * kept between calls: writing one decides which camera or which host subnet later reads describe.
 */
#include "interface/InterfaceRegisters.h"

#include <cstring>
#include <iterator>

#include "interface/GigeAddresses.h"
#include "interface/HostInterface.h"
#include "interface/InterfaceModule.h"
#include "interface/RecordText.h"
#include "qzcamera/CameraRecords.h"
#include "system/ProducerInfo.h"

namespace qz {

using namespace GenTL;

namespace {

constexpr uint32_t kTypeGigEVision = 1;

// The enumerators are indexes into kFields, so both lists must keep the same order: MacAddress is
// 11, and entry 11 is the 8-byte register at 0x0A8.
enum Field : std::size_t {
    InterfaceId,
    InterfaceDisplayName,
    InterfaceType,
    DeviceUpdateList,
    DeviceSelector,
    DeviceSelectorMax,
    AccessStatus,
    IsGigEVision,
    IpAddress,
    SubnetMask,
    Gateway,
    MacAddress,
    GatewaySelector,
    HostGateway,
    HostMacAddress,
    SubnetSelector,
    SubnetSelectorMax,
    HostSubnetAddress,
    HostSubnetMask,
    DeviceListed,
    DeviceId,
    VendorName,
    ModelName,
    SerialNumber,
    UserId,
};

// The layout QzInterface.xml describes, offsets from kFeatureRegisterAddress.
constexpr RegisterField kFields[] = {
    {0x000, 64}, {0x040, 64}, {0x080, 4},   {0x084, 4},   {0x088, 4},  {0x08C, 4},
    {0x090, 4},  {0x094, 4},  {0x098, 4},   {0x09C, 4},   {0x0A0, 4},  {0x0A8, 8},
    {0x0B0, 4},  {0x0B4, 4},  {0x0B8, 8},   {0x0C0, 4},   {0x0C4, 4},  {0x0C8, 4}, {0x0CC, 4}, {0x0D0, 4},
    {0x100, 256}, {0x200, 64}, {0x240, 64}, {0x280, 64}, {0x2C0, 64},
};
// Holds only while UserId stays the last enumerator. It catches a missing or extra entry, but not
// two entries in swapped order.
static_assert(std::size(kFields) == UserId + 1);
// A composed identifier with its NUL thus fits the 256-byte DeviceId register.
static_assert(kDeviceIdCapacity <= 256);

void putInterfaceText(unsigned char* out, std::size_t length, INTERFACE_INFO_CMD command) noexcept
{
    // The query is offered one byte less than the register, 63 of 64, so its text cannot reach the
    // last byte.
    std::size_t size = length - 1;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    if (getInterfaceInfo(command, &type, out, &size) != GC_ERR_SUCCESS)
        std::memset(out, 0, length);
}

void putRecordText(unsigned char* out, std::size_t length, const CameraDeviceInfo& record, const char* field) noexcept
{
    // The record's field may lack a NUL, so putText gets a terminated copy instead of the field
    // itself.
    RecordText text;
    copyRecordText(record, field, text);
    putText(out, length, text.text);
}

} // namespace

const RegisterField* InterfaceRegisters::fields(std::size_t& count) const noexcept
{
    count = std::size(kFields);
    return kFields;
}

// Several paths return without touching `out`, and those registers are meant to read as zero, so
// the caller must hand in a zeroed buffer of the field's length.
void InterfaceRegisters::render(std::size_t index, unsigned char* out) noexcept
{
    const std::size_t length = kFields[index].length;
    switch (static_cast<Field>(index)) {
    case InterfaceId: putInterfaceText(out, length, INTERFACE_INFO_ID); return;
    case InterfaceDisplayName: putInterfaceText(out, length, INTERFACE_INFO_DISPLAYNAME); return;
    case InterfaceType: putBigEndian(out, length, kTypeGigEVision); return;
    case DeviceUpdateList: return;
    case DeviceSelector: putBigEndian(out, length, deviceSelector_); return;
    case DeviceSelectorMax: {
        uint32_t count = 0;
        (void)module_.getNumDevices(&count);
        // The highest valid index, not the count: three cameras give 2. One camera and none both
        // give 0; DeviceListed tells them apart.
        putBigEndian(out, length, count > 0 ? count - 1 : 0);
        return;
    }
    case DeviceListed: {
        // Without a camera the selector and its features are not available:
        // no selector value stands for a camera.
        uint32_t count = 0;
        (void)module_.getNumDevices(&count);
        putBigEndian(out, length, count > 0 ? 1 : 0);
        return;
    }
    case GatewaySelector: return; // the one default gateway
    case HostGateway: putBigEndian(out, length, hostInterfaceFor(module_).gateway); return;
    case HostMacAddress: putBigEndian(out, length, hostInterfaceFor(module_).macAddress); return;
    case SubnetSelector: putBigEndian(out, length, subnetSelector_); return;
    case SubnetSelectorMax: {
        const uint32_t count = hostInterfaceFor(module_).addressCount;
        putBigEndian(out, length, count > 0 ? count - 1 : 0);
        return;
    }
    case HostSubnetAddress:
    case HostSubnetMask: {
        // Zero for a selector past the interface's addresses.
        const HostInterface host = hostInterfaceFor(module_);
        // Checked again on reading, because the address count may have shrunk since the selector
        // was written, and selector 0 is accepted even with no address at all.
        if (subnetSelector_ < host.addressCount)
            putBigEndian(out, length,
                         index == HostSubnetAddress ? host.addresses[subnetSelector_] : host.masks[subnetSelector_]);
        return;
    }
    default: break;
    }
    // The selected camera's registers read as zero while none is listed.
    CameraDeviceInfo record;
    // Working on a copy keeps the tables lock out of the camera-library call that accessStatus
    // makes below.
    if (!module_.copyRecord(deviceSelector_, record))
        return;
    char id[kDeviceIdCapacity];
    int32_t status = DEVICE_ACCESS_STATUS_UNKNOWN;
    switch (static_cast<Field>(index)) {
    case AccessStatus:
        // Set again on failure, so that a value the failed call may have left in `status` is not
        // reported.
        if (module_.accessStatus(record, status) != GC_ERR_SUCCESS)
            status = DEVICE_ACCESS_STATUS_UNKNOWN;
        putBigEndian(out, length, static_cast<uint32_t>(status));
        break;
    case IsGigEVision: putBigEndian(out, length, gigeAddress(record, GigeAddress::IsGigEVision)); break;
    case IpAddress: putBigEndian(out, length, gigeAddress(record, GigeAddress::Ip)); break;
    case SubnetMask: putBigEndian(out, length, gigeAddress(record, GigeAddress::SubnetMask)); break;
    case Gateway: putBigEndian(out, length, gigeAddress(record, GigeAddress::Gateway)); break;
    case MacAddress: putBigEndian(out, length, gigeAddress(record, GigeAddress::Mac)); break;
    case DeviceId:
        // `id` is uninitialised until this succeeds; on failure the register stays as it was
        // handed in.
        if (composeDeviceId(record, id) == GC_ERR_SUCCESS)
            putText(out, length, id);
        break;
    // The GigE offsets whatever the transport type, as IFGetDeviceInfo reads.
    case VendorName: putRecordText(out, length, record, record.gigeVendorName); break;
    case ModelName: putRecordText(out, length, record, record.gigeModelName); break;
    case SerialNumber: putRecordText(out, length, record, record.gigeSerialNumber); break;
    case UserId: putRecordText(out, length, record, record.gigeUserDefinedName); break;
    default: break;
    }
}

// Judges a value without storing it. Registers without a case here are read-only and refuse every
// value.
GC_ERROR InterfaceRegisters::check(std::size_t index, uint32_t value) noexcept
{
    switch (static_cast<Field>(index)) {
    case DeviceUpdateList: return GC_ERR_SUCCESS;
    case DeviceSelector: {
        // 0 is taken also while no camera is listed.
        uint32_t count = 0;
        (void)module_.getNumDevices(&count);
        // With three cameras 0 to 2 pass and 3 is refused.
        return value == 0 || value < count ? GC_ERR_SUCCESS : GC_ERR_INVALID_PARAMETER;
    }
    case GatewaySelector: return value == 0 ? GC_ERR_SUCCESS : GC_ERR_INVALID_PARAMETER;
    case SubnetSelector:
        // 0 is taken also while there is no host interface.
        return value == 0 || value < hostInterfaceFor(module_).addressCount ? GC_ERR_SUCCESS
                                                                             : GC_ERR_INVALID_PARAMETER;
    default: return GC_ERR_INVALID_PARAMETER;
    }
}

GC_ERROR InterfaceRegisters::write(std::size_t index, uint32_t value) noexcept
{
    // A refused value leaves both selectors unchanged and starts no update.
    const GC_ERROR checked = check(index, value);
    if (checked != GC_ERR_SUCCESS)
        return checked;
    switch (static_cast<Field>(index)) {
    case DeviceUpdateList: {
        // Writing 0 to the command register is accepted but starts no discovery.
        if (value == 0)
            return GC_ERR_SUCCESS;
        const GC_ERROR result = module_.updateDeviceList(nullptr, 0);
        // A shorter list takes the selector back to its first camera.
        uint32_t count = 0;
        (void)module_.getNumDevices(&count);
        // Runs even when the update failed, since the result is returned only afterwards. Selector
        // 4 with three cameras left becomes 0, as does any selector with an empty list; a selector
        // still in range keeps its position.
        if (deviceSelector_ >= count)
            deviceSelector_ = 0;
        return result;
    }
    case DeviceSelector: deviceSelector_ = value; return GC_ERR_SUCCESS;
    // Nothing to store: check lets only 0 through.
    case GatewaySelector: return GC_ERR_SUCCESS;
    case SubnetSelector: subnetSelector_ = value; return GC_ERR_SUCCESS;
    default: return GC_ERR_INVALID_PARAMETER;
    }
}

} // namespace qz
