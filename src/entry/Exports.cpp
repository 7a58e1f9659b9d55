// The 57 exports of the GenTL interface. Each is a thin wrapper: it hands
// its arguments unchanged to its implementation, traces the result, records
// a failure as the calling thread's last error and returns the result. No
// exception leaves an export.
#include <exception>

#include "GenTL.h"
#include "entry/Implementations.h"
#include "entry/LastError.h"
#include "entry/TraceHook.h"

namespace {

// Runs one implementation and settles the thread's last error before the export writes its end
// trace. The function is noexcept and the last-error calls stand outside the try block, so an
// exception from them would end the process instead of becoming an error code. The name is the
// plain GenTL name, without the prefix used in the trace texts.
template <typename Call>
GenTL::GC_ERROR runGuarded(const char* name, Call&& call) noexcept
{
    GenTL::GC_ERROR result;
    // An implementation that returns GC_ERR_INVALID_HANDLE (-1006) passes through with that code.
    // One that throws std::bad_alloc ends in the handler and yields GC_ERR_ERROR (-1001), whatever
    // the exception was.
    try {
        result = call();
    } catch (...) {
        result = GenTL::GC_ERR_ERROR;
    }
    // Returned and caught failures meet here, so both are recorded alike. A successful call also
    // touches the error state, through the other branch.
    if (result != GenTL::GC_ERR_SUCCESS)
        qz::recordLastError(result, name);
    else
        qz::forgetLastErrorReason();
    return result;
}

} // namespace

namespace GenTL {
extern "C" {

// The lambda captures the parameters by reference. That holds because runGuarded calls it before
// returning and does not keep it; the other exports rely on the same.
GC_API GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize)
{
    const GC_ERROR result = runGuarded("GCGetInfo", [&] { return qz::impl::GCGetInfo(iInfoCmd, piType, pBuffer, piSize); });
    qz::TraceHook("DebugInfo:QZ_GenTL_GCGetInfo end,nRet[%d]\r\n", result);
    return result;
}

// The one export that bypasses runGuarded. Going through it would record or forget an error on the
// way out and so disturb the very state the consumer is asking about.
GC_API GCGetLastError(GC_ERROR *piErrorCode, char *sErrText, size_t *piSize)
{
    GC_ERROR result;
    try {
        result = qz::impl::GCGetLastError(piErrorCode, sErrText, piSize);
    } catch (...) {
        // The exception shows only in the return value and the trace; it is not recorded as a last
        // error.
        result = GC_ERR_ERROR;
    }
    qz::TraceHook("DebugInfo:QZ_GenTL_GCGetLastError end,nRet[%d]\r\n", result);
    return result;
}

// By the GenTL standard this call comes before the use of the other modules, and GCCloseLib ends
// that use. Its failure is recorded like that of any guarded call.
GC_API GCInitLib(void)
{
    const GC_ERROR result = runGuarded("GCInitLib", [&] { return qz::impl::GCInitLib(); });
    qz::TraceHook("DebugInfo:QZ_GenTL_GCInitLib end,nRet[%d]\r\n", result);
    return result;
}

GC_API GCCloseLib(void)
{
    const GC_ERROR result = runGuarded("GCCloseLib", [&] { return qz::impl::GCCloseLib(); });
    qz::TraceHook("DebugInfo:QZ_GenTL_GCCloseLib end,nRet[%d]\r\n", result);
    return result;
}

// piSize carries the requested length in. For a camera port DeviceModule::readPort leaves it
// unchanged, since the read is complete or fails: a request for 4 bytes returns 4 on success.
GC_API GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void *pBuffer, size_t *piSize)
{
    const GC_ERROR result = runGuarded("GCReadPort", [&] { return qz::impl::GCReadPort(hPort, iAddress, pBuffer, piSize); });
    qz::TraceHook("DebugInfo:QZ_GenTL_GCReadPort end,nRet[%d]\r\n", result);
    return result;
}

// For a camera port a null buffer or size gives GC_ERR_INVALID_PARAMETER (-1009), and a camera
// without a handle or a failed transfer gives GC_ERR_ACCESS_DENIED (-1005).
GC_API GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void *pBuffer, size_t *piSize)
{
    const GC_ERROR result = runGuarded("GCWritePort", [&] { return qz::impl::GCWritePort(hPort, iAddress, pBuffer, piSize); });
    qz::TraceHook("DebugInfo:QZ_GenTL_GCWritePort end,nRet[%d]\r\n", result);
    return result;
}

// For a remote port this may read camera registers, when the URL could not be built at the open.
// Such a query takes longer and can fail with the error of the build.
GC_API GCGetPortURL(PORT_HANDLE hPort, char *sURL, size_t *piSize)
{
    const GC_ERROR result = runGuarded("GCGetPortURL", [&] { return qz::impl::GCGetPortURL(hPort, sURL, piSize); });
    qz::TraceHook("DebugInfo:QZ_GenTL_GCGetPortURL end,nRet[%d]\r\n", result);
    return result;
}

// The same query answers differently by kind of handle: PORT_INFO_MODULE is "Device" for a remote
// port and "TLDevice" for the device's own.
GC_API GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize)
{
    const GC_ERROR result = runGuarded("GCGetPortInfo", [&] { return qz::impl::GCGetPortInfo(hPort, iInfoCmd, piType, pBuffer, piSize); });
    qz::TraceHook("DebugInfo:QZ_GenTL_GCGetPortInfo end,nRet[%d]\r\n", result);
    return result;
}

// The new event handle is not part of the end trace, unlike the handles from the open calls.
GC_API GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE *phEvent)
{
    const GC_ERROR result = runGuarded("GCRegisterEvent", [&] { return qz::impl::GCRegisterEvent(hEventSrc, iEventID, phEvent); });
    qz::TraceHook("DebugInfo:QZ_GenTL_GCRegisterEvent end,nRet[%d]\r\n", result);
    return result;
}

// A registration is named by its source and event type, so the event handle is not needed to end
// it.
GC_API GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID)
{
    const GC_ERROR result = runGuarded("GCUnregisterEvent", [&] { return qz::impl::GCUnregisterEvent(hEventSrc, iEventID); });
    qz::TraceHook("DebugInfo:QZ_GenTL_GCUnregisterEvent end,nRet[%d]\r\n", result);
    return result;
}

// A remote port reports 1, so a consumer that loops over the URLs asks GCGetPortURLInfo for index
// 0 only.
GC_API GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t *piNumURLs)
{
    const GC_ERROR result = runGuarded("GCGetNumPortURLs", [&] { return qz::impl::GCGetNumPortURLs(hPort, piNumURLs); });
    qz::TraceHook("DebugInfo:QZ_GenTL_GCGetNumPortURLs end,nRet[%d]\r\n", result);
    return result;
}

// On a remote port the URL is built before the command is looked at, so a failed build is reported
// even for a command that would otherwise give GC_ERR_NOT_IMPLEMENTED (-1003).
GC_API GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize)
{
    const GC_ERROR result = runGuarded("GCGetPortURLInfo", [&] { return qz::impl::GCGetPortURLInfo(hPort, iURLIndex, iInfoCmd, piType, pBuffer, piSize); });
    qz::TraceHook("DebugInfo:QZ_GenTL_GCGetPortURLInfo end,nRet[%d]\r\n", result);
    return result;
}

// One result stands for the whole stack. piNumEntries is passed as a pointer because, by the
// standard, it returns how many entries were read, which tells the consumer where a failing stack
// stopped.
GC_API GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries)
{
    const GC_ERROR result = runGuarded("GCReadPortStacked", [&] { return qz::impl::GCReadPortStacked(hPort, pEntries, piNumEntries); });
    qz::TraceHook("DebugInfo:QZ_GenTL_GCReadPortStacked end,nRet[%d]\r\n", result);
    return result;
}

// As with the stacked read, the count comes back through piNumEntries. Entries written before a
// failing one are not undone by this wrapper.
GC_API GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries)
{
    const GC_ERROR result = runGuarded("GCWritePortStacked", [&] { return qz::impl::GCWritePortStacked(hPort, pEntries, piNumEntries); });
    qz::TraceHook("DebugInfo:QZ_GenTL_GCWritePortStacked end,nRet[%d]\r\n", result);
    return result;
}

// The call may wait up to iTimeout milliseconds, and the end trace appears only after the wait. A
// wait that runs out is GC_ERR_TIMEOUT (-1011), a nonzero result, and is therefore recorded as a
// last error although nothing broke.
GC_API EventGetData(EVENT_HANDLE hEvent, void *pBuffer, size_t *piSize, uint64_t iTimeout)
{
    const GC_ERROR result = runGuarded("EventGetData", [&] { return qz::impl::EventGetData(hEvent, pBuffer, piSize, iTimeout); });
    qz::TraceHook("DebugInfo:QZ_GenTL_EventGetData end,nRet[%d]\r\n", result);
    return result;
}

// Interprets data already fetched with EventGetData, so the input is const and has a plain size,
// while piOutSize is a pointer for the size of the answer.
GC_API EventGetDataInfo(EVENT_HANDLE hEvent, const void *pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pOutBuffer, size_t *piOutSize)
{
    const GC_ERROR result = runGuarded("EventGetDataInfo", [&] { return qz::impl::EventGetDataInfo(hEvent, pInBuffer, iInSize, iInfoCmd, piType, pOutBuffer, piOutSize); });
    qz::TraceHook("DebugInfo:QZ_GenTL_EventGetDataInfo end,nRet[%d]\r\n", result);
    return result;
}

// The end trace gives only the result; the command asked for does not appear in it.
GC_API EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize)
{
    const GC_ERROR result = runGuarded("EventGetInfo", [&] { return qz::impl::EventGetInfo(hEvent, iInfoCmd, piType, pBuffer, piSize); });
    qz::TraceHook("DebugInfo:QZ_GenTL_EventGetInfo end,nRet[%d]\r\n", result);
    return result;
}

GC_API EventFlush(EVENT_HANDLE hEvent)
{
    const GC_ERROR result = runGuarded("EventFlush", [&] { return qz::impl::EventFlush(hEvent); });
    qz::TraceHook("DebugInfo:QZ_GenTL_EventFlush end,nRet[%d]\r\n", result);
    return result;
}

// Meant to be called from another thread than the one waiting in EventGetData. Last errors belong
// to the calling thread, so the aborted wait and this call do not overwrite each other's.
GC_API EventKill(EVENT_HANDLE hEvent)
{
    const GC_ERROR result = runGuarded("EventKill", [&] { return qz::impl::EventKill(hEvent); });
    qz::TraceHook("DebugInfo:QZ_GenTL_EventKill end,nRet[%d]\r\n", result);
    return result;
}

GC_API TLOpen(TL_HANDLE *phTL)
{
    const GC_ERROR result = runGuarded("TLOpen", [&] { return qz::impl::TLOpen(phTL); });
    // Reads the output only after the call and only through a non-null pointer, so a consumer that
    // passed null gets the implementation's answer instead of a crash in the trace.
    qz::TraceHook("DebugInfo:QZ_GenTL_TLOpen end,nRet[%d], *phTL[%p]\r\n", result, phTL != nullptr ? *phTL : nullptr);
    return result;
}

// The handle arrives by value, so the consumer's variable still holds the old value after the
// close.
GC_API TLClose(TL_HANDLE hTL)
{
    const GC_ERROR result = runGuarded("TLClose", [&] { return qz::impl::TLClose(hTL); });
    qz::TraceHook("DebugInfo:QZ_GenTL_TLClose end,nRet[%d]\r\n", result);
    return result;
}

GC_API TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize)
{
    const GC_ERROR result = runGuarded("TLGetInfo", [&] { return qz::impl::TLGetInfo(hTL, iInfoCmd, piType, pBuffer, piSize); });
    qz::TraceHook("DebugInfo:QZ_GenTL_TLGetInfo end,nRet[%d]\r\n", result);
    return result;
}

GC_API TLGetNumInterfaces(TL_HANDLE hTL, uint32_t *piNumIfaces)
{
    const GC_ERROR result = runGuarded("TLGetNumInterfaces", [&] { return qz::impl::TLGetNumInterfaces(hTL, piNumIfaces); });
    qz::TraceHook("DebugInfo:QZ_GenTL_TLGetNumInterfaces end,nRet[%d]\r\n", result);
    return result;
}

// The index counts from 0 up to one below the number from TLGetNumInterfaces.
GC_API TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char *sID, size_t *piSize)
{
    const GC_ERROR result = runGuarded("TLGetInterfaceID", [&] { return qz::impl::TLGetInterfaceID(hTL, iIndex, sID, piSize); });
    qz::TraceHook("DebugInfo:QZ_GenTL_TLGetInterfaceID end,nRet[%d]\r\n", result);
    return result;
}

// Takes an identifier instead of an interface handle, so an interface can be described before it
// is opened.
GC_API TLGetInterfaceInfo(TL_HANDLE hTL, const char *sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize)
{
    const GC_ERROR result = runGuarded("TLGetInterfaceInfo", [&] { return qz::impl::TLGetInterfaceInfo(hTL, sIfaceID, iInfoCmd, piType, pBuffer, piSize); });
    qz::TraceHook("DebugInfo:QZ_GenTL_TLGetInterfaceInfo end,nRet[%d]\r\n", result);
    return result;
}

GC_API TLOpenInterface(TL_HANDLE hTL, const char *sIfaceID, IF_HANDLE *phIface)
{
    const GC_ERROR result = runGuarded("TLOpenInterface", [&] { return qz::impl::TLOpenInterface(hTL, sIfaceID, phIface); });
    // Same null guard as in TLOpen; a handle value here means something only when nRet is 0.
    qz::TraceHook("DebugInfo:QZ_GenTL_TLOpenInterface end,nRet[%d], *phIface[%p]\r\n", result, phIface != nullptr ? *phIface : nullptr);
    return result;
}

// Whether the list changed goes to pbChanged and not into the return value, so success alone does
// not mean a new list.
GC_API TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t *pbChanged, uint64_t iTimeout)
{
    const GC_ERROR result = runGuarded("TLUpdateInterfaceList", [&] { return qz::impl::TLUpdateInterfaceList(hTL, pbChanged, iTimeout); });
    qz::TraceHook("DebugInfo:QZ_GenTL_TLUpdateInterfaceList end,nRet[%d]\r\n", result);
    return result;
}

// Devices still open are closed along with the interface through its open-device table, so their
// handles must not be used afterwards.
GC_API IFClose(IF_HANDLE hIface)
{
    const GC_ERROR result = runGuarded("IFClose", [&] { return qz::impl::IFClose(hIface); });
    qz::TraceHook("DebugInfo:QZ_GenTL_IFClose end,nRet[%d]\r\n", result);
    return result;
}

GC_API IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize)
{
    const GC_ERROR result = runGuarded("IFGetInfo", [&] { return qz::impl::IFGetInfo(hIface, iInfoCmd, piType, pBuffer, piSize); });
    qz::TraceHook("DebugInfo:QZ_GenTL_IFGetInfo end,nRet[%d]\r\n", result);
    return result;
}

GC_API IFGetNumDevices(IF_HANDLE hIface, uint32_t *piNumDevices)
{
    const GC_ERROR result = runGuarded("IFGetNumDevices", [&] { return qz::impl::IFGetNumDevices(hIface, piNumDevices); });
    qz::TraceHook("DebugInfo:QZ_GenTL_IFGetNumDevices end,nRet[%d]\r\n", result);
    return result;
}

// The identifier returned here is what IFGetDeviceInfo and IFOpenDevice expect as sDeviceID.
GC_API IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char *sDeviceID, size_t *piSize)
{
    const GC_ERROR result = runGuarded("IFGetDeviceID", [&] { return qz::impl::IFGetDeviceID(hIface, iIndex, sDeviceID, piSize); });
    qz::TraceHook("DebugInfo:QZ_GenTL_IFGetDeviceID end,nRet[%d]\r\n", result);
    return result;
}

// Affects open devices too: DevGetInfo answers from the interface's latest enumeration, so its
// answers can change after this call.
GC_API IFUpdateDeviceList(IF_HANDLE hIface, bool8_t *pbChanged, uint64_t iTimeout)
{
    const GC_ERROR result = runGuarded("IFUpdateDeviceList", [&] { return qz::impl::IFUpdateDeviceList(hIface, pbChanged, iTimeout); });
    qz::TraceHook("DebugInfo:QZ_GenTL_IFUpdateDeviceList end,nRet[%d]\r\n", result);
    return result;
}

// Works without opening the camera. DevGetInfo ends in the same interface lookup, with the
// identifier composed from the opened record.
GC_API IFGetDeviceInfo(IF_HANDLE hIface, const char *sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize)
{
    const GC_ERROR result = runGuarded("IFGetDeviceInfo", [&] { return qz::impl::IFGetDeviceInfo(hIface, sDeviceID, iInfoCmd, piType, pBuffer, piSize); });
    qz::TraceHook("DebugInfo:QZ_GenTL_IFGetDeviceInfo end,nRet[%d]\r\n", result);
    return result;
}

GC_API IFOpenDevice(IF_HANDLE hIface, const char *sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags, DEV_HANDLE *phDevice)
{
    const GC_ERROR result = runGuarded("IFOpenDevice", [&] { return qz::impl::IFOpenDevice(hIface, sDeviceID, iOpenFlags, phDevice); });
    // The implementation writes *phDevice only on success. After a failure the traced value is the
    // one the consumer's variable held before the call.
    qz::TraceHook("DebugInfo:QZ_GenTL_IFOpenDevice end,nRet[%d], *phDevice[%p]\r\n", result, phDevice != nullptr ? *phDevice : nullptr);
    return result;
}

GC_API IFGetParentTL(IF_HANDLE hIface, TL_HANDLE *phSystem)
{
    const GC_ERROR result = runGuarded("IFGetParentTL", [&] { return qz::impl::IFGetParentTL(hIface, phSystem); });
    qz::TraceHook("DebugInfo:QZ_GenTL_IFGetParentTL end,nRet[%d]\r\n", result);
    return result;
}

// Repeated calls return the same port handle. It is closed with the device and has no close call
// of its own.
GC_API DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE *phRemoteDevice)
{
    const GC_ERROR result = runGuarded("DevGetPort", [&] { return qz::impl::DevGetPort(hDevice, phRemoteDevice); });
    qz::TraceHook("DebugInfo:QZ_GenTL_DevGetPort end,nRet[%d], *phRemoteDevice[%p]\r\n", result, phRemoteDevice != nullptr ? *phRemoteDevice : nullptr);
    return result;
}

// The answer is 1 for a valid device, whether or not its stream is open.
GC_API DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t *piNumDataStreams)
{
    const GC_ERROR result = runGuarded("DevGetNumDataStreams", [&] { return qz::impl::DevGetNumDataStreams(hDevice, piNumDataStreams); });
    qz::TraceHook("DebugInfo:QZ_GenTL_DevGetNumDataStreams end,nRet[%d]\r\n", result);
    return result;
}

// Index 0 is the only valid one: index 1 gives GC_ERR_INVALID_INDEX (-1017). A null piSize is
// refused before the index is examined.
GC_API DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char *sDataStreamID, size_t *piSize)
{
    const GC_ERROR result = runGuarded("DevGetDataStreamID", [&] { return qz::impl::DevGetDataStreamID(hDevice, iIndex, sDataStreamID, piSize); });
    qz::TraceHook("DebugInfo:QZ_GenTL_DevGetDataStreamID end,nRet[%d]\r\n", result);
    return result;
}

GC_API DevOpenDataStream(DEV_HANDLE hDevice, const char *sDataStreamID, DS_HANDLE *phDataStream)
{
    const GC_ERROR result = runGuarded("DevOpenDataStream", [&] { return qz::impl::DevOpenDataStream(hDevice, sDataStreamID, phDataStream); });
    // A second open while the stream exists ends with GC_ERR_RESOURCE_IN_USE (-1004) and leaves
    // *phDataStream as it was, so the trace may then show the first stream's handle.
    qz::TraceHook("DebugInfo:QZ_GenTL_DevOpenDataStream end,nRet[%d], *phDataStream[%p]\r\n", result, phDataStream != nullptr ? *phDataStream : nullptr);
    return result;
}

GC_API DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize)
{
    const GC_ERROR result = runGuarded("DevGetInfo", [&] { return qz::impl::DevGetInfo(hDevice, iInfoCmd, piType, pBuffer, piSize); });
    // The format names the command before the result, so the arguments must keep that order. With
    // the command in the line, a refused query can be told from its neighbours.
    qz::TraceHook("DebugInfo:QZ_GenTL_DevGetInfo end,iInfoCmd[%d],nRet[%d]\r\n", iInfoCmd, result);
    return result;
}

// Also closes an open data stream and the remote port, so the consumer's handles to those end with
// this call.
GC_API DevClose(DEV_HANDLE hDevice)
{
    const GC_ERROR result = runGuarded("DevClose", [&] { return qz::impl::DevClose(hDevice); });
    qz::TraceHook("DebugInfo:QZ_GenTL_DevClose end,nRet[%d]\r\n", result);
    return result;
}

// Hands back the interface the device was opened through, the value given to attach.
GC_API DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE *phIface)
{
    const GC_ERROR result = runGuarded("DevGetParentIF", [&] { return qz::impl::DevGetParentIF(hDevice, phIface); });
    qz::TraceHook("DebugInfo:QZ_GenTL_DevGetParentIF end,nRet[%d]\r\n", result);
    return result;
}

// The consumer supplies the memory and must keep it valid until the buffer is revoked. pPrivate is
// the consumer's own pointer, passed on as it is.
GC_API DSAnnounceBuffer(DS_HANDLE hDataStream, void *pBuffer, size_t iSize, void *pPrivate, BUFFER_HANDLE *phBuffer)
{
    const GC_ERROR result = runGuarded("DSAnnounceBuffer", [&] { return qz::impl::DSAnnounceBuffer(hDataStream, pBuffer, iSize, pPrivate, phBuffer); });
    qz::TraceHook("DebugInfo:QZ_GenTL_DSAnnounceBuffer end,nRet[%d]\r\n", result);
    return result;
}

// Has no memory argument because the producer allocates; the consumer gets only the buffer handle.
GC_API DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void *pPrivate, BUFFER_HANDLE *phBuffer)
{
    const GC_ERROR result = runGuarded("DSAllocAndAnnounceBuffer", [&] { return qz::impl::DSAllocAndAnnounceBuffer(hDataStream, iSize, pPrivate, phBuffer); });
    qz::TraceHook("DebugInfo:QZ_GenTL_DSAllocAndAnnounceBuffer end,nRet[%d]\r\n", result);
    return result;
}

GC_API DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation)
{
    const GC_ERROR result = runGuarded("DSFlushQueue", [&] { return qz::impl::DSFlushQueue(hDataStream, iOperation); });
    qz::TraceHook("DebugInfo:QZ_GenTL_DSFlushQueue end,nRet[%d]\r\n", result);
    return result;
}

// iNumToAcquire is 64 bits wide, and the standard's GENTL_INFINITE, all bits set, asks for
// acquisition without a limit.
GC_API DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire)
{
    const GC_ERROR result = runGuarded("DSStartAcquisition", [&] { return qz::impl::DSStartAcquisition(hDataStream, iStartFlags, iNumToAcquire); });
    qz::TraceHook("DebugInfo:QZ_GenTL_DSStartAcquisition end,nRet[%d]\r\n", result);
    return result;
}

GC_API DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags)
{
    const GC_ERROR result = runGuarded("DSStopAcquisition", [&] { return qz::impl::DSStopAcquisition(hDataStream, iStopFlags); });
    qz::TraceHook("DebugInfo:QZ_GenTL_DSStopAcquisition end,nRet[%d]\r\n", result);
    return result;
}

GC_API DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize)
{
    const GC_ERROR result = runGuarded("DSGetInfo", [&] { return qz::impl::DSGetInfo(hDataStream, iInfoCmd, piType, pBuffer, piSize); });
    qz::TraceHook("DebugInfo:QZ_GenTL_DSGetInfo end,nRet[%d]\r\n", result);
    return result;
}

// Turns a position among the announced buffers into a handle, as the buffer calls take handles and
// not indices.
GC_API DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE *phBuffer)
{
    const GC_ERROR result = runGuarded("DSGetBufferID", [&] { return qz::impl::DSGetBufferID(hDataStream, iIndex, phBuffer); });
    qz::TraceHook("DebugInfo:QZ_GenTL_DSGetBufferID end,nRet[%d]\r\n", result);
    return result;
}

// Once the stream is torn down, the device's link to it is cleared, and DevOpenDataStream can
// succeed again on the same device.
GC_API DSClose(DS_HANDLE hDataStream)
{
    const GC_ERROR result = runGuarded("DSClose", [&] { return qz::impl::DSClose(hDataStream); });
    qz::TraceHook("DebugInfo:QZ_GenTL_DSClose end,nRet[%d]\r\n", result);
    return result;
}

// Returns the memory and private pointers through two outputs, so the consumer can release what it
// passed when announcing.
GC_API DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void **pBuffer, void **pPrivate)
{
    const GC_ERROR result = runGuarded("DSRevokeBuffer", [&] { return qz::impl::DSRevokeBuffer(hDataStream, hBuffer, pBuffer, pPrivate); });
    qz::TraceHook("DebugInfo:QZ_GenTL_DSRevokeBuffer end,nRet[%d]\r\n", result);
    return result;
}

// By the standard a buffer has to be announced to this stream first; announcing alone does not
// queue it.
GC_API DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer)
{
    const GC_ERROR result = runGuarded("DSQueueBuffer", [&] { return qz::impl::DSQueueBuffer(hDataStream, hBuffer); });
    qz::TraceHook("DebugInfo:QZ_GenTL_DSQueueBuffer end,nRet[%d]\r\n", result);
    return result;
}

GC_API DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize)
{
    const GC_ERROR result = runGuarded("DSGetBufferInfo", [&] { return qz::impl::DSGetBufferInfo(hDataStream, hBuffer, iInfoCmd, piType, pBuffer, piSize); });
    // As in DevGetInfo, the command precedes the result in both format and arguments.
    qz::TraceHook("DebugInfo:QZ_GenTL_DSGetBufferInfo end,iInfoCmd[%d],nRet[%d]\r\n", iInfoCmd, result);
    return result;
}

// piNumChunks gives the capacity of pChunkData in entries, not bytes, and returns the number of
// chunks.
GC_API DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA *pChunkData, size_t *piNumChunks)
{
    const GC_ERROR result = runGuarded("DSGetBufferChunkData", [&] { return qz::impl::DSGetBufferChunkData(hDataStream, hBuffer, pChunkData, piNumChunks); });
    qz::TraceHook("DebugInfo:QZ_GenTL_DSGetBufferChunkData end,nRet[%d]\r\n", result);
    return result;
}

GC_API DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE *phDevice)
{
    const GC_ERROR result = runGuarded("DSGetParentDev", [&] { return qz::impl::DSGetParentDev(hDataStream, phDevice); });
    qz::TraceHook("DebugInfo:QZ_GenTL_DSGetParentDev end,nRet[%d]\r\n", result);
    return result;
}

GC_API DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t *piNumParts)
{
    const GC_ERROR result = runGuarded("DSGetNumBufferParts", [&] { return qz::impl::DSGetNumBufferParts(hDataStream, hBuffer, piNumParts); });
    qz::TraceHook("DebugInfo:QZ_GenTL_DSGetNumBufferParts end,nRet[%d]\r\n", result);
    return result;
}

// iPartIndex counts from 0 and stays below the number from DSGetNumBufferParts: with 3 parts, 2 is
// the last.
GC_API DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex, BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize)
{
    const GC_ERROR result = runGuarded("DSGetBufferPartInfo", [&] { return qz::impl::DSGetBufferPartInfo(hDataStream, hBuffer, iPartIndex, iInfoCmd, piType, pBuffer, piSize); });
    qz::TraceHook("DebugInfo:QZ_GenTL_DSGetBufferPartInfo end,nRet[%d]\r\n", result);
    return result;
}

} // extern "C"
} // namespace GenTL
