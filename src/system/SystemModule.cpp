/*
 * Answers the transport-layer queries for a single fixed interface. Identity and interface details
 * come from shared query functions and the interface ID goes out through replyText, so the
 * list-changed flag is the only state these queries change. Each query writes a trace line before
 * it works on its arguments. The constructor ties the register set to this object and hands it to
 * the port, which teardown releases.
 */
#include "system/SystemModule.h"

#include "entry/InfoReply.h"
#include "entry/TraceHook.h"
#include "system/ProducerInfo.h"

namespace qz {

using namespace GenTL;

// registers_ takes a reference to this object while it is still being built, and is declared
// before port_ so that it exists when port_ receives it.
SystemModule::SystemModule() noexcept : registers_(*this), port_(ModuleKind::System, registers_)
{
    TraceHook("DebugInfo:Init start\r\n");
}

GC_ERROR SystemModule::getInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                               std::size_t* piSize) noexcept
{
    TraceHook("DebugInfo:GetInfo\r\n");
    return getProducerInfo(iInfoCmd, piType, pBuffer, piSize);
}

GC_ERROR SystemModule::updateInterfaceList(bool8_t* pbChanged, uint64_t) noexcept
{
    // The list is fixed: only the first call after TLOpen reports a change.
    TraceHook("DebugInfo:UpdateInterfaceList\r\n");
    if (pbChanged != nullptr)
        *pbChanged = interfaceListChanged_ ? 1 : 0;
    // Cleared even when pbChanged is null, so a write to the InterfaceUpdateList register, which
    // passes null, uses up the report.
    interfaceListChanged_ = false;
    return GC_ERR_SUCCESS;
}

GC_ERROR SystemModule::getNumInterfaces(uint32_t* piNumIfaces) noexcept
{
    TraceHook("DebugInfo:GetNumInterfaces\r\n");
    if (piNumIfaces == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    *piNumIfaces = 1;
    return GC_ERR_SUCCESS;
}

GC_ERROR SystemModule::getInterfaceID(uint32_t iIndex, char* sIfaceID, std::size_t* piSize) noexcept
{
    TraceHook("DebugInfo:GetInterfaceID\r\n");
    if (piSize == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    if (iIndex != 0)
        return GC_ERR_INVALID_INDEX;
    return replyText(InfoValue::text(kInterfaceId), sIfaceID, piSize);
}

GC_ERROR SystemModule::getInterfaceInfo(const char*, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                        void* pBuffer, std::size_t* piSize) noexcept
{
    // Every identifier names the one interface.
    TraceHook("DebugInfo:TL GetInterfaceInfo start,piType[%d],iInfoCmd:[%d]\r\n",
              piType != nullptr ? *piType : 0, iInfoCmd);
    const GC_ERROR result = qz::getInterfaceInfo(iInfoCmd, piType, pBuffer, piSize);
    if (result == GC_ERR_SUCCESS || result == GC_ERR_BUFFER_TOO_SMALL)
        TraceHook("DebugInfo:TL GetInterfaceInfo end,nLen:[%d],nRet:[%d]\r\n", *piSize, result);
    return result;
}

void SystemModule::teardown() noexcept { port_.release(); }

} // namespace qz
