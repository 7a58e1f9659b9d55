// The camera port of a device, reached through its remote port and, below
// kUpperModuleBase, through the device handle or a data-stream handle:
// register access through the camera library, the description URL, and the
// port information of the remote port and of the device's and stream's own
// ports.
#include <cstring>

#include "camera/CameraLibrary.h"
#include "device/DeviceModule.h"
#include "device/DeviceRegisters.h"
#include "entry/InfoReply.h"
#include "entry/ProducerState.h"
#include "interface/RecordText.h"
#include "stream/StreamRegisters.h"
#include "system/ProducerInfo.h"

namespace qz {

using namespace GenTL;

namespace {

constexpr const char* kPortId = "Device Port";

struct KindNames {
    const char* moduleName;
    const char* portName;
};

// Indexed by ModuleKind; kinds above the remote device count as it. A port
// name is the Name of the Port element of the description its port serves.
constexpr KindNames kKindNames[] = {
    {"TLSystem", "TLPort"},     {"TLInterface", "InterfacePort"}, {"TLDevice", kDevicePortName},
    {"TLDataStream", kStreamPortName}, {"TLBuffer", "Device"},    {"Device", "Device"},
};

const KindNames& namesOf(ModuleKind kind) noexcept
{
    int index = static_cast<int>(kind);
    if (index < 0 || index > static_cast<int>(ModuleKind::RemoteDevice))
        index = static_cast<int>(ModuleKind::RemoteDevice);
    return kKindNames[index];
}

uint64_t entryWord(const unsigned char* entry, std::size_t offset) noexcept
{
    uint64_t value = 0;
    std::memcpy(&value, entry + offset, sizeof value);
    return value;
}

} // namespace

GC_ERROR DeviceModule::readPort(uint64_t iAddress, void* pBuffer, std::size_t* piSize) noexcept
{
    if (pBuffer == nullptr || piSize == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    // Address and size go to the library unchanged; it reads all or fails.
    if (cameraHandle == nullptr ||
        cameraLibrary().QZ_CC_ReadMemory(cameraHandle, pBuffer, iAddress, static_cast<uint64_t>(*piSize)) != 0)
        return GC_ERR_ACCESS_DENIED;
    return GC_ERR_SUCCESS;
}

GC_ERROR DeviceModule::writePort(uint64_t iAddress, const void* pBuffer, std::size_t* piSize) noexcept
{
    if (pBuffer == nullptr || piSize == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    if (cameraHandle == nullptr ||
        cameraLibrary().QZ_CC_WriteMemory(cameraHandle, pBuffer, iAddress, static_cast<uint64_t>(*piSize)) != 0)
        return GC_ERR_ACCESS_DENIED;
    return GC_ERR_SUCCESS;
}

GC_ERROR DeviceModule::getNumPortURLs(uint32_t* piNumURLs) noexcept
{
    if (piNumURLs == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    *piNumURLs = 1;
    return GC_ERR_SUCCESS;
}

GC_ERROR DeviceModule::getPortURL(char* sURL, std::size_t* piSize) noexcept
{
    if (piSize == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    LockGuard guard(urlLock);
    const GC_ERROR built = ensureDescriptionUrl();
    if (built != GC_ERR_SUCCESS)
        return built;
    return replyText(InfoValue::text(urlText), sURL, piSize);
}

GC_ERROR DeviceModule::getPortURLInfo(uint32_t, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                      std::size_t* piSize) noexcept
{
    // Every index answers for the one URL.
    GC_ERROR result = checkInfoArguments(pBuffer, piSize);
    if (result != GC_ERR_SUCCESS)
        return result;
    LockGuard guard(urlLock);
    result = ensureDescriptionUrl();
    if (result != GC_ERR_SUCCESS)
        return result;
    InfoValue value;
    switch (iInfoCmd) {
    case URL_INFO_URL: value = InfoValue::text(urlText); break;
    case URL_INFO_SCHEMA_VER_MAJOR: value = InfoValue::int32(1); break;
    case URL_INFO_SCHEMA_VER_MINOR: value = InfoValue::int32(0); break;
    case URL_INFO_FILE_VER_MAJOR: value = InfoValue::int32(1); break;
    case URL_INFO_FILE_VER_MINOR: value = InfoValue::int32(0); break;
    case URL_INFO_FILE_VER_SUBMINOR: value = InfoValue::int32(0); break;
    case URL_INFO_FILE_REGISTER_ADDRESS: value = InfoValue::uint64(entryWord(descriptionEntry, 8)); break;
    case URL_INFO_FILE_SIZE: value = InfoValue::uint64(entryWord(descriptionEntry, 16)); break;
    case URL_INFO_SCHEME: value = InfoValue::int32(URL_SCHEME_LOCAL); break;
    case URL_INFO_FILENAME: value = InfoValue::text(urlFileName); break;
    default: return GC_ERR_NOT_IMPLEMENTED;
    }
    return replyInfo(value, piType, pBuffer, piSize);
}

GC_ERROR DeviceModule::getPortInfo(ModuleKind kind, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                   std::size_t* piSize) noexcept
{
    const GC_ERROR checked = checkInfoArguments(pBuffer, piSize);
    if (checked != GC_ERR_SUCCESS)
        return checked;
    // Every kind reads and writes: the camera's registers, or the module's
    // own selectors and settings.
    RecordText field;
    InfoValue value;
    switch (iInfoCmd) {
    case PORT_INFO_ID: value = InfoValue::text(kPortId); break;
    case PORT_INFO_VENDOR:
        // GigE offsets whatever the transport type.
        copyRecordText(deviceRecord, deviceRecord.gigeVendorName, field);
        value = InfoValue::text(field.text);
        break;
    case PORT_INFO_MODEL:
        copyRecordText(deviceRecord, deviceRecord.gigeModelName, field);
        value = InfoValue::text(field.text);
        break;
    case PORT_INFO_TLTYPE: value = InfoValue::text(kProducerTlType); break;
    case PORT_INFO_MODULE: value = InfoValue::text(namesOf(kind).moduleName); break;
    case PORT_INFO_LITTLE_ENDIAN: value = InfoValue::bool8(false); break;
    case PORT_INFO_BIG_ENDIAN: value = InfoValue::bool8(true); break;
    case PORT_INFO_ACCESS_READ: value = InfoValue::bool8(true); break;
    case PORT_INFO_ACCESS_WRITE: value = InfoValue::bool8(true); break;
    case PORT_INFO_ACCESS_NA: value = InfoValue::bool8(false); break;
    case PORT_INFO_ACCESS_NI: value = InfoValue::bool8(false); break;
    case PORT_INFO_VERSION: value = InfoValue::text(kProducerVersion); break;
    case PORT_INFO_PORTNAME: value = InfoValue::text(namesOf(kind).portName); break;
    default: return GC_ERR_NOT_IMPLEMENTED;
    }
    return replyInfo(value, piType, pBuffer, piSize);
}

} // namespace qz
