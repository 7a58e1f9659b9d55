/*
 * Presents the opened camera's state as a block of numbered registers and accepts writes to one of
 * them. The offset table handed out by fields() sets the numbering: a position in it is the index
 * that render, check and write receive. Rendering asks the device afresh, so a register shows the
 * state at the time of the read. The one value changed here is the device's stream selector, which
 * write stores and the next render of StreamId follows. The device's slot lock must be held
 * throughout, since it guards both the selector and the parent interface.
 */
#include "device/DeviceRegisters.h"

#include <cstring>
#include <iterator>

#include "device/DeviceModule.h"
#include "interface/GigeAddresses.h"
#include "interface/InterfaceModule.h"
#include "qzcamera/CameraRecords.h"

namespace qz {

using namespace GenTL;

namespace {

constexpr uint32_t kTypeGigEVision = 1;
// DeviceEndianessMechanism: GigE Vision cameras order their registers by
// the standard mechanism.
constexpr uint32_t kEndianessStandard = 2;

// The values are positions in kFields, so both lists must keep the same order: MacAddress is 12
// and so takes {0x220, 8}.
enum Field : std::size_t {
    DeviceId,
    VendorName,
    ModelName,
    SerialNumber,
    UserId,
    DeviceType,
    AccessStatus,
    EndianessMechanism,
    IsGigEVision,
    IpAddress,
    SubnetMask,
    Gateway,
    MacAddress,
    StreamSelector,
    StreamSelectorMax,
    StreamId,
};

// The layout QzDevice.xml describes, offsets from kFeatureRegisterAddress.
constexpr RegisterField kFields[] = {
    {0x000, 256}, {0x100, 64}, {0x140, 64}, {0x180, 64}, {0x1C0, 64}, {0x200, 4}, {0x204, 4}, {0x208, 4},
    {0x20C, 4},   {0x210, 4},  {0x214, 4},  {0x218, 4},  {0x220, 8},  {0x228, 4}, {0x22C, 4}, {0x240, 64},
};
// Catches a field added to one list only: StreamId is 15 and the table has 16 entries. Two swapped
// entries would still pass.
static_assert(std::size(kFields) == StreamId + 1);
static_assert(kDeviceIdCapacity <= 256);

} // namespace

const RegisterField* DeviceRegisters::fields(std::size_t& count) const noexcept
{
    count = std::size(kFields);
    return kFields;
}

void DeviceRegisters::render(std::size_t index, unsigned char* out) noexcept
{
    device_.assertSlotLockHeld();
    const std::size_t length = kFields[index].length;
    // A text of DevGetInfo, empty when the query fails.
    const auto putDeviceText = [&](DEVICE_INFO_CMD command) {
        device_.assertSlotLockHeld();
        // Keeps the field's last byte out of the query's reach: a 64-byte field offers 63.
        std::size_t size = length - 1;
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        if (device_.getInfo(command, &type, out, &size) != GC_ERR_SUCCESS || type != INFO_DATATYPE_STRING)
            std::memset(out, 0, length);
    };
    switch (static_cast<Field>(index)) {
    case DeviceId: putDeviceText(DEVICE_INFO_ID); return;
    case VendorName: putDeviceText(DEVICE_INFO_VENDOR); return;
    case ModelName: putDeviceText(DEVICE_INFO_MODEL); return;
    case SerialNumber: putDeviceText(DEVICE_INFO_SERIAL_NUMBER); return;
    case UserId: putDeviceText(DEVICE_INFO_USER_DEFINED_NAME); return;
    case DeviceType: putBigEndian(out, length, kTypeGigEVision); return;
    case AccessStatus: {
        int32_t status = DEVICE_ACCESS_STATUS_UNKNOWN;
        std::size_t size = sizeof status;
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        if (device_.getInfo(DEVICE_INFO_ACCESS_STATUS, &type, &status, &size) != GC_ERR_SUCCESS)
            status = DEVICE_ACCESS_STATUS_UNKNOWN;
        putBigEndian(out, length, static_cast<uint32_t>(status));
        return;
    }
    case EndianessMechanism: putBigEndian(out, length, kEndianessStandard); return;
    case StreamSelector: putBigEndian(out, length, device_.streamSelector); return;
    case StreamSelectorMax: {
        uint32_t streams = 0;
        (void)device_.getNumDataStreams(&streams);
        // One stream gives a highest selector of 0; the test keeps a count of 0 from wrapping to
        // 0xFFFFFFFF.
        putBigEndian(out, length, streams > 0 ? streams - 1 : 0);
        return;
    }
    case StreamId: {
        std::size_t size = length - 1;
        // Selector 0 yields the stream's identifier; a refused index leaves a blank field, not a
        // partial text.
        if (device_.getDataStreamID(device_.streamSelector, reinterpret_cast<char*>(out), &size) != GC_ERR_SUCCESS)
            std::memset(out, 0, length);
        return;
    }
    default: break;
    }
    // The network addresses read as zero while the interface lists no
    // record of the camera.
    CameraDeviceInfo record;
    // Returns with out untouched, so the zeros are those the buffer already holds.
    if (!device_.currentRecord(record))
        return;
    switch (static_cast<Field>(index)) {
    case IsGigEVision: putBigEndian(out, length, gigeAddress(record, GigeAddress::IsGigEVision)); break;
    case IpAddress: putBigEndian(out, length, gigeAddress(record, GigeAddress::Ip)); break;
    case SubnetMask: putBigEndian(out, length, gigeAddress(record, GigeAddress::SubnetMask)); break;
    case Gateway: putBigEndian(out, length, gigeAddress(record, GigeAddress::Gateway)); break;
    case MacAddress: putBigEndian(out, length, gigeAddress(record, GigeAddress::Mac)); break;
    default: break;
    }
}

GC_ERROR DeviceRegisters::check(std::size_t index, uint32_t value) noexcept
{
    // The stream selector is the only writable register; the others are refused whatever the
    // value.
    if (static_cast<Field>(index) != StreamSelector)
        return GC_ERR_INVALID_PARAMETER;
    uint32_t streams = 0;
    (void)device_.getNumDataStreams(&streams);
    // With the device's single stream, 0 passes and 1 is refused.
    return value < streams ? GC_ERR_SUCCESS : GC_ERR_INVALID_PARAMETER;
}

GC_ERROR DeviceRegisters::write(std::size_t index, uint32_t value) noexcept
{
    // Repeats the check, so a direct write cannot store a selector without a stream behind it.
    const GC_ERROR checked = check(index, value);
    if (checked != GC_ERR_SUCCESS)
        return checked;
    device_.assertSlotLockHeld();
    device_.streamSelector = value;
    return GC_ERR_SUCCESS;
}

} // namespace qz
