/*
 * Turns the answers of the producer's queries into bytes of a fixed register map and takes the few
 * writes that map allows. A caller gets the layout from fields and then passes an index into it to
 * render, check or write. Rendering asks the queries again on every call; the selector is the only
 * register value stored here. Writing runs check first, so a refused value changes nothing, and an
 * accepted list update goes back to the SystemModule this object refers to.
 */
#include "system/SystemRegisters.h"

#include <cstring>
#include <iterator>

#include "interface/HostInterface.h"
#include "system/ProducerInfo.h"
#include "system/SystemModule.h"

namespace qz {

using namespace GenTL;

namespace {

// Enumeration value of TLType and InterfaceType for GigE Vision.
constexpr uint32_t kTypeGigEVision = 1;

// The enumerators are indexes into kFields, so both lists must keep the same order. Path, for
// example, is 12 and takes the entry at 0x200.
enum Field : std::size_t {
    VendorName,
    ModelName,
    Id,
    Version,
    Type,
    VersionMajor,
    VersionMinor,
    InterfaceUpdateList,
    InterfaceSelector,
    InterfaceSelectorMax,
    InterfaceId,
    InterfaceDisplayName,
    Path,
    HostMacAddress,
    HostIpAddress,
    HostSubnetMask,
    HostGateway,
    FileName,
    DisplayName,
};

// The layout QzSystem.xml describes, offsets from kFeatureRegisterAddress.
constexpr RegisterField kFields[] = {
    {0x000, 64}, {0x040, 64}, {0x080, 64}, {0x0C0, 64}, {0x100, 4},  {0x104, 4},   {0x108, 4},
    {0x10C, 4},  {0x110, 4},  {0x114, 4},  {0x140, 64}, {0x180, 64}, {0x200, 1024},
    {0x600, 8},  {0x608, 4},  {0x60C, 4},  {0x610, 4},  {0x640, 64}, {0x680, 64},
};
// Catches a missing or an extra entry, 19 being expected, but not two entries that changed places.
static_assert(std::size(kFields) == DisplayName + 1);

// A text answer of a producer information query, truncated to the register.
template <typename Query>
void putInfoText(unsigned char* out, std::size_t length, Query&& query) noexcept
{
    // The query is offered one byte less than the field holds, 63 for a 64-byte register.
    std::size_t size = length - 1;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    // Any failure or non-string answer blanks the whole field, along with whatever the query may
    // have left in it.
    if (query(&type, out, &size) != GC_ERR_SUCCESS || type != INFO_DATATYPE_STRING)
        std::memset(out, 0, length);
}

void putProducerText(unsigned char* out, std::size_t length, TL_INFO_CMD command) noexcept
{
    putInfoText(out, length, [command](INFO_DATATYPE* type, void* buffer, std::size_t* size) {
        return getProducerInfo(command, type, buffer, size);
    });
}

void putInterfaceText(unsigned char* out, std::size_t length, INTERFACE_INFO_CMD command) noexcept
{
    putInfoText(out, length, [command](INFO_DATATYPE* type, void* buffer, std::size_t* size) {
        return getInterfaceInfo(command, type, buffer, size);
    });
}

uint32_t producerNumber(TL_INFO_CMD command) noexcept
{
    uint32_t value = 0;
    std::size_t size = sizeof value;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    // A failed query reads as 0, so a register shows no error of its own.
    return getProducerInfo(command, &type, &value, &size) == GC_ERR_SUCCESS ? value : 0;
}

} // namespace

const RegisterField* SystemRegisters::fields(std::size_t& count) const noexcept
{
    count = std::size(kFields);
    return kFields;
}

void SystemRegisters::render(std::size_t index, unsigned char* out) noexcept
{
    // The index is used unchecked and must be one of the 19 positions that fields reports.
    const std::size_t length = kFields[index].length;
    uint32_t interfaces = 0;
    switch (static_cast<Field>(index)) {
    case VendorName: putProducerText(out, length, TL_INFO_VENDOR); break;
    case ModelName: putProducerText(out, length, TL_INFO_MODEL); break;
    case Id: putProducerText(out, length, TL_INFO_ID); break;
    case Version: putProducerText(out, length, TL_INFO_VERSION); break;
    case Path: putProducerText(out, length, TL_INFO_PATHNAME); break;
    case Type: putBigEndian(out, length, kTypeGigEVision); break;
    case VersionMajor: putBigEndian(out, length, producerNumber(TL_INFO_GENTL_VER_MAJOR)); break;
    case VersionMinor: putBigEndian(out, length, producerNumber(TL_INFO_GENTL_VER_MINOR)); break;
    // Nothing is written to out here, so the bytes stay as the caller prepared them.
    case InterfaceUpdateList: break;
    case InterfaceSelector: putBigEndian(out, length, interfaceSelector_); break;
    case InterfaceSelectorMax:
        (void)module_.getNumInterfaces(&interfaces);
        // One interface gives a highest selector of 0. The test keeps a count of 0 from wrapping
        // round to 0xFFFFFFFF.
        putBigEndian(out, length, interfaces > 0 ? interfaces - 1 : 0);
        break;
    // The one interface answers for every selector value.
    case InterfaceId: putInterfaceText(out, length, INTERFACE_INFO_ID); break;
    case InterfaceDisplayName: putInterfaceText(out, length, INTERFACE_INFO_DISPLAYNAME); break;
    // The host network interface of the one interface's GigE Vision
    // cameras; the address whose subnet holds them is its first.
    case HostMacAddress: putBigEndian(out, length, hostInterfaceOfOpenInterface().macAddress); break;
    case HostIpAddress: putBigEndian(out, length, hostInterfaceOfOpenInterface().addresses[0]); break;
    case HostSubnetMask: putBigEndian(out, length, hostInterfaceOfOpenInterface().masks[0]); break;
    case HostGateway: putBigEndian(out, length, hostInterfaceOfOpenInterface().gateway); break;
    case FileName: putProducerText(out, length, TL_INFO_NAME); break;
    case DisplayName: putProducerText(out, length, TL_INFO_DISPLAYNAME); break;
    }
}

// Tells whether a write would be accepted without making it. Only two registers can be written,
// and with one interface the selector takes 0 alone.
GC_ERROR SystemRegisters::check(std::size_t index, uint32_t value) noexcept
{
    switch (static_cast<Field>(index)) {
    case InterfaceUpdateList: return GC_ERR_SUCCESS;
    case InterfaceSelector: {
        uint32_t interfaces = 0;
        (void)module_.getNumInterfaces(&interfaces);
        return value < interfaces ? GC_ERR_SUCCESS : GC_ERR_INVALID_PARAMETER;
    }
    default: return GC_ERR_INVALID_PARAMETER;
    }
}

GC_ERROR SystemRegisters::write(std::size_t index, uint32_t value) noexcept
{
    const GC_ERROR checked = check(index, value);
    if (checked != GC_ERR_SUCCESS)
        return checked;
    switch (static_cast<Field>(index)) {
    // Any non-zero value runs the update, with no place for its changed flag; 0 is accepted and
    // does nothing.
    case InterfaceUpdateList: return value != 0 ? module_.updateInterfaceList(nullptr, 0) : GC_ERR_SUCCESS;
    case InterfaceSelector: interfaceSelector_ = value; return GC_ERR_SUCCESS;
    default: return GC_ERR_INVALID_PARAMETER;
    }
}

} // namespace qz
