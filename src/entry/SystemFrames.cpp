// Frames of the library, system and interface calls: the system and the
// interface module are held in the ProducerState and compared under their
// locks.
#include "entry/Implementations.h"
#include "entry/LastError.h"
#include "entry/ProducerState.h"
#include "entry/TraceHook.h"
#include "interface/InterfaceModule.h"
#include "system/ProducerInfo.h"
#include "system/SystemModule.h"

#include <new>

namespace qz::impl {
namespace {

constexpr const char* kStart = "[DebugInfo:%s] start\r\n";

// Runs `op` on the open system module under the system lock.
template <typename Op>
GC_ERROR withSystem(TL_HANDLE hTL, Op&& op)
{
    ProducerState& s = producerState();
    LockGuard guard(s.systemLock);
    // The handle is compared as an address and not followed before it matches, so checking a stale
    // handle does not read freed memory. The null test is needed on its own: with no system open,
    // systemModule is null too and a null handle would compare equal.
    if (hTL == nullptr || hTL != s.systemModule)
        return GC_ERR_INVALID_HANDLE;
    // `op` runs before the guard is released, so TLClose and GCCloseLib on another thread wait
    // until it returns and cannot free the module under it.
    return op(*s.systemModule);
}

// Runs `op` on the open interface module under the interface lock.
template <typename Op>
GC_ERROR withInterface(IF_HANDLE hIface, Op&& op)
{
    ProducerState& s = producerState();
    LockGuard guard(s.interfaceLock);
    if (hIface == nullptr || hIface != s.interfaceModule)
        return GC_ERR_INVALID_HANDLE;
    return op(*s.interfaceModule);
}

// Closes and frees the open interface; interface lock held.
void closeInterface(ProducerState& s) REQUIRES(s.interfaceLock)
{
    if (s.interfaceModule == nullptr)
        return;
    // closeSteps must come before the delete, since it walks the module's own table of open
    // devices and closes them. The pointer is nulled last, so that TLOpenInterface finds the place
    // free again.
    s.interfaceModule->closeSteps();
    delete s.interfaceModule;
    s.interfaceModule = nullptr;
}

// Closes and frees the open interface, and through it every device and
// stream, then the open system; system lock held.
void closeSystem(ProducerState& s) REQUIRES(s.systemLock)
{
    {
        // The system lock is taken first and the interface lock second, here and in
        // TLOpenInterface. Keep that order in new code: a thread taking them the other way round
        // could deadlock with these.
        LockGuard interfaceGuard(s.interfaceLock);
        // The interface goes first because it was built with a pointer to this system and hands it
        // out through getParent.
        closeInterface(s);
    }
    if (s.systemModule == nullptr)
        return;
    s.systemModule->teardown();
    delete s.systemModule;
    s.systemModule = nullptr;
}

} // namespace

GC_ERROR GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    // The conditional expressions put 0 in place of a value behind a null pointer: arguments are
    // evaluated before TraceHook is entered, whatever it does with them.
    TraceHook("[DebugInfo:%s] start,iInfoCmd[%d], *piType[%d], pBuffer[%p], *piSize[%d]\r\n", "QZ_GenTL_GCGetInfo",
              iInfoCmd, piType != nullptr ? *piType : 0, pBuffer, piSize != nullptr ? *piSize : 0);
    return getProducerInfo(iInfoCmd, piType, pBuffer, piSize);
}

GC_ERROR GCGetLastError(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize)
{
    TraceHook(kStart, "QZ_GenTL_GCGetLastError");
    return getLastError(piErrorCode, sErrText, piSize);
}

GC_ERROR GCInitLib(void)
{
    TraceHook(kStart, "QZ_GenTL_GCInitLib");
    char reason[512];
    // `reason` is read only after a failed load; on success this frame leaves setLastErrorReason
    // uncalled.
    const GC_ERROR result = cameraLibrary().load(producerFolder(), reason, sizeof reason);
    if (result != GC_ERR_SUCCESS)
        setLastErrorReason(reason);
    return result;
}

GC_ERROR GCCloseLib(void)
{
    // Whatever the consumer left open is closed as TLClose would, so that
    // no stream goes on grabbing, no camera stays held and the next
    // GCInitLib starts from nothing open. The camera library stays loaded.
    TraceHook(kStart, "QZ_GenTL_GCCloseLib");
    ProducerState& s = producerState();
    LockGuard guard(s.systemLock);
    // With no system open this does nothing, so a second GCCloseLib also succeeds.
    closeSystem(s);
    return GC_ERR_SUCCESS;
}

GC_ERROR TLOpen(TL_HANDLE* phTL)
{
    TraceHook(kStart, "QZ_GenTL_TLOpen");
    ProducerState& s = producerState();
    LockGuard guard(s.systemLock);
    // A null output pointer is reported before an already open system, and *phTL is written only
    // on success.
    if (phTL == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    // One system at a time: a second TLOpen gets an error, not the existing handle, until TLClose
    // or GCCloseLib has cleared the pointer.
    if (s.systemModule != nullptr)
        return GC_ERR_RESOURCE_IN_USE;
    // With the nothrow form a failed allocation gives a null pointer, which becomes an error code
    // instead of a bad_alloc leaving this call.
    s.systemModule = new (std::nothrow) SystemModule;
    if (s.systemModule == nullptr)
        return GC_ERR_ACCESS_DENIED;
    *phTL = s.systemModule;
    return GC_ERR_SUCCESS;
}

GC_ERROR TLClose(TL_HANDLE hTL)
{
    TraceHook(kStart, "QZ_GenTL_TLClose");
    ProducerState& s = producerState();
    LockGuard systemGuard(s.systemLock);
    // closeSystem takes no handle and closes whatever is open, so the check has to happen here;
    // without it a wrong handle would close the consumer's live system and report success.
    if (hTL == nullptr || hTL != s.systemModule)
        return GC_ERR_INVALID_HANDLE;
    closeSystem(s);
    return GC_ERR_SUCCESS;
}

GC_ERROR TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    TraceHook("[DebugInfo:%s] start, InfoCmd[%d]\r\n", "QZ_GenTL_TLGetInfo", iInfoCmd);
    // The lambda may capture the arguments by reference because withSystem runs it before
    // returning and keeps no copy of it.
    return withSystem(hTL, [&](SystemModule& m) { return m.getInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR TLGetNumInterfaces(TL_HANDLE hTL, uint32_t* piNumIfaces)
{
    TraceHook(kStart, "QZ_GenTL_TLGetNumInterfaces");
    return withSystem(hTL, [&](SystemModule& m) { return m.getNumInterfaces(piNumIfaces); });
}

GC_ERROR TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char* sID, size_t* piSize)
{
    TraceHook("[DebugInfo:%s] start,iIndex[%d], sID[%p], *piSize[%d]\r\n", "QZ_GenTL_TLGetInterfaceID", iIndex, sID,
              piSize != nullptr ? *piSize : 0);
    return withSystem(hTL, [&](SystemModule& m) { return m.getInterfaceID(iIndex, sID, piSize); });
}

GC_ERROR TLGetInterfaceInfo(TL_HANDLE hTL, const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                            void* pBuffer, size_t* piSize)
{
    TraceHook("[DebugInfo:%s] start,sIfaceID[%s], iInfoCmd[%d], *piType[%d], pBuffer[%p], *piSize[%d]\r\n",
              "QZ_GenTL_TLGetInterfaceInfo", sIfaceID, iInfoCmd, piType != nullptr ? *piType : 0, pBuffer,
              piSize != nullptr ? *piSize : 0);
    return withSystem(hTL, [&](SystemModule& m) {
        return m.getInterfaceInfo(sIfaceID, iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_ERROR TLOpenInterface(TL_HANDLE hTL, const char* sIfaceID, IF_HANDLE* phIface)
{
    TraceHook("[DebugInfo:%s] start,%s\r\n", "QZ_GenTL_TLOpenInterface", sIfaceID);
    return withSystem(hTL, [&](SystemModule& system) {
        ProducerState& s = producerState();
        // The system lock is already held here through withSystem, so the parent cannot be closed
        // between the handle check and the construction of its interface.
        LockGuard guard(s.interfaceLock);
        if (phIface == nullptr || sIfaceID == nullptr)
            return GC_ERR_INVALID_PARAMETER;
        // There is one interface slot for the whole producer; a second open fails until IFClose,
        // TLClose or GCCloseLib has emptied it.
        if (s.interfaceModule != nullptr)
            return GC_ERR_RESOURCE_IN_USE;
        s.interfaceModule = new (std::nothrow) InterfaceModule(&system);
        if (s.interfaceModule == nullptr)
            return GC_ERR_ACCESS_DENIED;
        *phIface = s.interfaceModule;
        return GC_ERR_SUCCESS;
    });
}

GC_ERROR TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t* pbChanged, uint64_t iTimeout)
{
    TraceHook(kStart, "QZ_GenTL_TLUpdateInterfaceList");
    return withSystem(hTL, [&](SystemModule& m) { return m.updateInterfaceList(pbChanged, iTimeout); });
}

GC_ERROR IFClose(IF_HANDLE hIface)
{
    TraceHook(kStart, "QZ_GenTL_IFClose");
    ProducerState& s = producerState();
    LockGuard guard(s.interfaceLock);
    if (hIface == nullptr || hIface != s.interfaceModule)
        return GC_ERR_INVALID_HANDLE;
    // Only the interface lock is taken and the system stays open, so the consumer can open the
    // interface again with the same TL handle.
    closeInterface(s);
    return GC_ERR_SUCCESS;
}

GC_ERROR IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                   size_t* piSize)
{
    TraceHook("[DebugInfo:%s] start, iInfoCmd[%d]\r\n", "QZ_GenTL_IFGetInfo", iInfoCmd);
    return withInterface(hIface, [&](InterfaceModule& m) { return m.getInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR IFGetNumDevices(IF_HANDLE hIface, uint32_t* piNumDevices)
{
    TraceHook(kStart, "QZ_GenTL_IFGetNumDevices");
    return withInterface(hIface, [&](InterfaceModule& m) { return m.getNumDevices(piNumDevices); });
}

GC_ERROR IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char* sDeviceID, size_t* piSize)
{
    TraceHook("[DebugInfo:%s] start\xef\xbc\x8ciIndex[%d]\r\n", "QZ_GenTL_IFGetDeviceID", iIndex);
    return withInterface(hIface, [&](InterfaceModule& m) { return m.getDeviceID(iIndex, sDeviceID, piSize); });
}

GC_ERROR IFUpdateDeviceList(IF_HANDLE hIface, bool8_t* pbChanged, uint64_t iTimeout)
{
    TraceHook(kStart, "QZ_GenTL_IFUpdateDeviceList");
    return withInterface(hIface, [&](InterfaceModule& m) { return m.updateDeviceList(pbChanged, iTimeout); });
}

GC_ERROR IFGetDeviceInfo(IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                         void* pBuffer, size_t* piSize)
{
    TraceHook("[DebugInfo:%s] start\xef\xbc\x8csDeviceID[%s], iInfoCmd[%d]\r\n", "QZ_GenTL_IFGetDeviceInfo",
              sDeviceID, iInfoCmd);
    return withInterface(hIface, [&](InterfaceModule& m) {
        return m.getDeviceInfo(sDeviceID, iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_ERROR IFGetParentTL(IF_HANDLE hIface, TL_HANDLE* phSystem)
{
    TraceHook(kStart, "QZ_GenTL_IFGetParentTL");
    return withInterface(hIface, [&](InterfaceModule& m) { return m.getParent(phSystem); });
}

} // namespace qz::impl
