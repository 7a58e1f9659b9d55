/*
 * Answers the port functions of the system and interface modules by joining two sources: a heap
 * copy of the embedded description and the module's live feature registers. The URL queries create
 * the copy through prepare, then hand a ModuleSpace built on the spot to the shared ModuleSpace
 * functions, which do the address and reply work. Reads and writes build the same view but never
 * create the copy, so a consumer asks for the URL before it reads the document. Port information
 * comes from constants and needs neither source.
 */
#include "system/ModulePort.h"

#include <cstring>
#include <new>

#include "entry/InfoReply.h"
#include "entry/TraceHook.h"
#include "system/EmbeddedDescription.h"
#include "system/ProducerInfo.h"

namespace qz {

using namespace GenTL;

namespace {

// Must choose by the same test as documentSizeOf, since prepare pairs this pointer with that size.
const unsigned char* documentOf(ModuleKind kind) noexcept
{
    return kind == ModuleKind::System ? qzSystemDescription : qzInterfaceDescription;
}

std::size_t documentSizeOf(ModuleKind kind) noexcept
{
    return kind == ModuleKind::System ? qzSystemDescription_size : qzInterfaceDescription_size;
}

} // namespace

// Copies no document yet; the first URL query does.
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

// Built anew for each call, so it reflects the copy as it is now. It borrows the buffer and must
// not be kept past release.
ModuleSpace ModulePort::space() const noexcept
{
    const char* const fileName = isSystem() ? kSystemDescriptionFileName : kInterfaceDescriptionFileName;
    return ModuleSpace{fileName, copy_.length != 0 ? copy_.buffer : nullptr, copy_.length, 0, registers_};
}

GC_ERROR ModulePort::prepare() noexcept
{
    // A nonzero length marks the copy as made. This works because an empty document is refused
    // below and so never counts as prepared.
    if (copy_.length != 0)
        return GC_ERR_SUCCESS;
    if (isSystem()) {
        TraceHook("DebugInfo: GetPortURLInfo start\r\n");
        TraceHook("DebugInfo: GetLocalIFZipInfo start\r\n");
    }
    const std::size_t size = documentSizeOf(kind_);
    const unsigned char* const document = documentOf(kind_);
    // Every byte must stay addressable below the feature registers.
    if (size == 0 || size > kLongestModuleDocument) {
        if (isSystem())
            TraceHook("DebugInfo: end SizeofResource zero,nRet:[%#x]\r\n", GC_ERR_ACCESS_DENIED);
        return GC_ERR_ACCESS_DENIED;
    }
    // The cast loses nothing: the limit just checked is 16777216 - 100000 = 16677216 bytes.
    const uint32_t length = static_cast<uint32_t>(size);
    // The record is emptied before the allocation, so a failure leaves no dangling pointer for
    // release to delete again, and the next query simply retries. The nothrow form matters because
    // an exception leaving this noexcept method would end the process.
    if (copy_.capacity < length) {
        delete[] copy_.buffer;
        copy_ = DescriptionCopy{};
        unsigned char* buffer = new (std::nothrow) unsigned char[length];
        if (buffer == nullptr) {
            if (isSystem())
                TraceHook("DebugInfo: end GetLocalIFZipInfo,nRet:[%#x]\r\n", GC_ERR_INVALID_BUFFER);
            return GC_ERR_INVALID_BUFFER;
        }
        copy_.buffer = buffer;
        copy_.capacity = length;
    }
    std::memcpy(copy_.buffer, document, length);
    // Set last, once the bytes are in place, because space and the test at the top take a nonzero
    // length to mean a complete copy.
    copy_.length = length;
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
    // The copy must exist before the URL is composed, because the URL carries its length: a system
    // document of 4096 bytes gives "local:QzSystem.xml;186a0;1000".
    GC_ERROR result = prepare();
    if (result != GC_ERR_SUCCESS)
        return result;
    result = readModuleUrl(space(), sURL, piSize);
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
    // Index 0 is the single URL that getNumURLs reports.
    if (iURLIndex != 0)
        return GC_ERR_NOT_AVAILABLE;
    // Only a query that can be answered prepares the document.
    result = prepare();
    if (result != GC_ERR_SUCCESS)
        return result;
    return readModuleUrlInfo(space(), iURLIndex, iInfoCmd, piType, pBuffer, piSize);
}

GC_ERROR ModulePort::read(uint64_t iAddress, void* pBuffer, std::size_t* piSize) noexcept
{
    if (isSystem())
        TraceHook("DebugInfo:ReadPort start\r\n");
    // With base 0 the address needs no translation: 100010 reads from byte 10 of the copy, and
    // 0x01000008 from offset 8 of the register block. Without a copy the register part still
    // answers.
    return readModuleSpace(space(), iAddress, pBuffer, piSize);
}

GC_ERROR ModulePort::write(uint64_t iAddress, const void* pBuffer, std::size_t* piSize) noexcept
{
    // Needs no prepared copy, since addresses below the feature registers are refused whether or
    // not a document is there.
    return writeModuleSpace(space(), iAddress, pBuffer, piSize);
}

GC_ERROR ModulePort::getInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                             std::size_t* piSize) noexcept
{
    // Both formats take the same two values in the same order, so one trace call serves either
    // module.
    const char* const startTrace =
        isSystem() ? "DebugInfo:GetPortInfo start,piType[%d],iInfoCmd:[%d]\r\n"
                   : "DebugInfo:TL QZ_GenTL_GCGetPortInfo start,piType[%d],iInfoCmd:[%d]\r\n";
    // This runs before the arguments are checked, hence the guard against a null piType.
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
    // An unknown command leaves here, before the reply and the closing trace, with the caller's
    // buffer and size untouched by the switch.
    default: return GC_ERR_NOT_IMPLEMENTED;
    }
    const GC_ERROR result = replyInfo(value, piType, pBuffer, piSize);
    const char* const endTrace =
        isSystem() ? "DebugInfo:GetPortInfo end,nLen:[%d],nRet:[%d]\r\n"
                   : "DebugInfo:TL QZ_GenTL_GCGetPortInfo end,nLen:[%d],nRet:[%d]\r\n";
    // Traced after the reply, so the length shown is the one replyInfo left in *piSize.
    TraceHook(endTrace, *piSize, result);
    return result;
}

void ModulePort::release() noexcept
{
    // Resetting the record makes a second call harmless, as when the destructor follows an
    // explicit release: deleting null does nothing. Afterwards document reads are refused again
    // until a URL query makes a new copy.
    delete[] copy_.buffer;
    copy_ = DescriptionCopy{};
}

} // namespace qz
