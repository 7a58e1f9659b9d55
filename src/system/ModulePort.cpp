#include "system/ModulePort.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "entry/InfoReply.h"
#include "entry/TraceHook.h"
#include "system/EmbeddedDescription.h"
#include "system/ProducerInfo.h"

namespace qz {

using namespace GenTL;

namespace {

// "local:<file>;<address>;<length>", hexadecimal without prefix. The longest
// URL (an 8-digit length) and its two terminating NULs fit the record.
constexpr std::size_t kLongestFileName = std::string_view(kSystemDescriptionFileName).size() >
                                                 std::string_view(kInterfaceDescriptionFileName).size()
                                             ? std::string_view(kSystemDescriptionFileName).size()
                                             : std::string_view(kInterfaceDescriptionFileName).size();
constexpr std::size_t kLongestUrlLength = std::string_view("local:").size() + kLongestFileName + 1 + 5 + 1 + 8;
static_assert(kLongestUrlLength + 2 <= sizeof(PortUrlRecord::urlText));
static_assert(kDescriptionAddress == 0x186a0);
static_assert(kLongestFileName < sizeof(PortUrlRecord::fileName));
// No document reaches the feature registers: preparation refuses longer ones.
constexpr uint64_t kLongestDocument = kFeatureRegisterAddress - kDescriptionAddress;

} // namespace

ModulePort::ModulePort(ModuleKind kind, FeatureRegisters& registers) noexcept : kind_(kind), registers_(registers)
{
}

ModulePort::~ModulePort() { release(); }

GC_ERROR ModulePort::getNumURLs(uint32_t* piNumURLs) noexcept
{
    if (piNumURLs == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    // Both modules have a node map of their own.
    *piNumURLs = 1;
    return GC_ERR_SUCCESS;
}

GC_ERROR ModulePort::prepare() noexcept
{
    if (record_.documentLength != 0)
        return GC_ERR_SUCCESS;
    if (isSystem()) {
        TraceHook("DebugInfo: GetPortURLInfo start\r\n");
        TraceHook("DebugInfo: GetLocalIFZipInfo start\r\n");
    }
    const std::size_t size = isSystem() ? qzSystemDescription_size : qzInterfaceDescription_size;
    const unsigned char* const document = isSystem() ? qzSystemDescription : qzInterfaceDescription;
    const char* const fileName = isSystem() ? kSystemDescriptionFileName : kInterfaceDescriptionFileName;
    // Every byte must stay addressable below the feature registers.
    if (size == 0 || size > kLongestDocument) {
        if (isSystem())
            TraceHook("DebugInfo: end SizeofResource zero,nRet:[%#x]\r\n", GC_ERR_ACCESS_DENIED);
        return GC_ERR_ACCESS_DENIED;
    }
    const uint32_t length = static_cast<uint32_t>(size);
    if (copy_.capacity < length) {
        delete[] copy_.buffer;
        copy_ = DescriptionCopy{};
        unsigned char* buffer = new (std::nothrow) unsigned char[length];
        if (buffer == nullptr) {
            if (isSystem())
                TraceHook("DebugInfo: end GetLocalIFZipInfo,nRet:[%#x]\r\n", GC_ERR_INVALID_BUFFER);
            return GC_ERR_INVALID_BUFFER;
        }
        std::memset(buffer, 0, length);
        copy_.buffer = buffer;
        copy_.capacity = length;
    }
    std::memcpy(copy_.buffer, document, length);
    copy_.length = length;

    PortUrlRecord record{};
    std::memcpy(record.fileName, fileName, std::string_view(fileName).size() + 1);
    record.registerAddress = kDescriptionAddress;
    record.documentLength = length;
    const int urlLength = std::snprintf(record.urlText, sizeof record.urlText, "local:%s;%x;%x", record.fileName,
                                        static_cast<unsigned>(record.registerAddress),
                                        static_cast<unsigned>(record.documentLength));
    record.urlSize = static_cast<uint32_t>(urlLength) + 2;
    record_ = record;
    if (isSystem())
        TraceHook("DebugInfo: end GetLocalIFZipInfo,nRet:[%#x]\r\n", GC_ERR_SUCCESS);
    return GC_ERR_SUCCESS;
}

GC_ERROR ModulePort::getURL(char* sURL, std::size_t* piSize) noexcept
{
    if (isSystem())
        TraceHook("DebugInfo: enter GetPortURL\r\n");
    if (piSize == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    GC_ERROR result = prepare();
    if (result != GC_ERR_SUCCESS)
        return result;
    // The URL's size counts one NUL more than its terminator; the rest of a
    // larger buffer is zeroed.
    result = replyText(InfoValue::textOfSize(record_.urlText, record_.urlSize), sURL, piSize,
                       TextReply::PaddedToBuffer);
    if (isSystem())
        TraceHook("DebugInfo: end GetPortURL\r\n");
    return result;
}

GC_ERROR ModulePort::getURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                std::size_t* piSize) noexcept
{
    if (isSystem())
        TraceHook("DebugInfo: GetPortURLInfo start,iURLIndex:[%d],iInfoCmd:[%d]\r\n", iURLIndex, iInfoCmd);
    if (piType == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    GC_ERROR result = checkInfoArguments(pBuffer, piSize);
    if (result != GC_ERR_SUCCESS)
        return result;
    if (iURLIndex != 0)
        return GC_ERR_NOT_AVAILABLE;
    result = prepare();
    if (result != GC_ERR_SUCCESS)
        return result;
    InfoValue value;
    switch (iInfoCmd) {
    case URL_INFO_URL:
    case URL_INFO_FILENAME:
        // Both answer the whole URL with its size of length + 2.
        value = InfoValue::textOfSize(record_.urlText, record_.urlSize);
        break;
    case URL_INFO_FILE_REGISTER_ADDRESS: value = InfoValue::uint64(record_.registerAddress); break;
    case URL_INFO_FILE_SIZE: value = InfoValue::uint64(record_.documentLength); break;
    case URL_INFO_SCHEME: value = InfoValue::int32(URL_SCHEME_LOCAL); break;
    default: return GC_ERR_NOT_IMPLEMENTED;
    }
    return replyInfo(value, piType, pBuffer, piSize);
}

GC_ERROR ModulePort::read(uint64_t iAddress, void* pBuffer, std::size_t* piSize) noexcept
{
    if (isSystem())
        TraceHook("DebugInfo:ReadPort start\r\n");
    if (pBuffer == nullptr || piSize == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    // The feature registers read whether or not the document was prepared.
    if (iAddress >= kFeatureRegisterAddress)
        return readFeatureRegisters(registers_, iAddress - kFeatureRegisterAddress, pBuffer, *piSize);
    const uint32_t length = record_.documentLength;
    if (length == 0 || iAddress < record_.registerAddress)
        return GC_ERR_INVALID_PARAMETER;
    // Compared as an offset and a remainder, so that no address or size,
    // however large, wraps around into the document.
    const uint64_t offset = iAddress - record_.registerAddress;
    if (offset > length || static_cast<uint64_t>(*piSize) > length - offset)
        return GC_ERR_INVALID_PARAMETER;
    if (*piSize != 0)
        std::memcpy(pBuffer, copy_.buffer + offset, *piSize);
    return GC_ERR_SUCCESS;
}

GC_ERROR ModulePort::write(uint64_t iAddress, const void* pBuffer, std::size_t* piSize) noexcept
{
    // The document is read-only; only feature registers take writes.
    if (pBuffer == nullptr || piSize == nullptr || iAddress < kFeatureRegisterAddress)
        return GC_ERR_INVALID_PARAMETER;
    return writeFeatureRegisters(registers_, iAddress - kFeatureRegisterAddress, pBuffer, *piSize);
}

GC_ERROR ModulePort::getInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                             std::size_t* piSize) noexcept
{
    const char* const startTrace =
        isSystem() ? "DebugInfo:GetPortInfo start,piType[%d],iInfoCmd:[%d]\r\n"
                   : "DebugInfo:TL QZ_GenTL_GCGetPortInfo start,piType[%d],iInfoCmd:[%d]\r\n";
    TraceHook(startTrace, piType != nullptr ? *piType : 0, iInfoCmd);
    const GC_ERROR checked = checkInfoArguments(pBuffer, piSize);
    if (checked != GC_ERR_SUCCESS)
        return checked;
    // Big-endian and writable: the feature registers are big-endian and the
    // selectors and commands take writes.
    InfoValue value;
    switch (iInfoCmd) {
    case PORT_INFO_ID: value = InfoValue::text(kProducerFileName); break;
    case PORT_INFO_VENDOR: value = InfoValue::text(kProducerTlType); break;
    case PORT_INFO_MODEL: value = InfoValue::text(kProducerModel); break;
    case PORT_INFO_TLTYPE: value = InfoValue::text(kProducerTlType); break;
    case PORT_INFO_MODULE: value = InfoValue::text(isSystem() ? TLSystemModuleName : TLInterfaceModuleName); break;
    case PORT_INFO_LITTLE_ENDIAN: value = InfoValue::bool8(false); break;
    case PORT_INFO_BIG_ENDIAN: value = InfoValue::bool8(true); break;
    case PORT_INFO_ACCESS_READ: value = InfoValue::bool8(true); break;
    case PORT_INFO_ACCESS_WRITE: value = InfoValue::bool8(true); break;
    case PORT_INFO_ACCESS_NA: value = InfoValue::bool8(false); break;
    case PORT_INFO_ACCESS_NI: value = InfoValue::bool8(false); break;
    case PORT_INFO_VERSION: value = InfoValue::text(kProducerVersion); break;
    case PORT_INFO_PORTNAME: value = InfoValue::text(isSystem() ? kSystemPortName : kInterfacePortName); break;
    default: return GC_ERR_NOT_IMPLEMENTED;
    }
    const GC_ERROR result = replyInfo(value, piType, pBuffer, piSize);
    const char* const endTrace =
        isSystem() ? "DebugInfo:GetPortInfo end,nLen:[%d],nRet:[%d]\r\n"
                   : "DebugInfo:TL QZ_GenTL_GCGetPortInfo end,nLen:[%d],nRet:[%d]\r\n";
    TraceHook(endTrace, *piSize, result);
    return result;
}

void ModulePort::release() noexcept
{
    delete[] copy_.buffer;
    copy_ = DescriptionCopy{};
    record_ = PortUrlRecord{};
}

} // namespace qz
