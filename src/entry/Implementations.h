// The implementation behind every export: each takes exactly the
// arguments of its export and returns its GC_ERROR. The exports only trace
// and hand over.
#pragma once

#include "GenTL.h"

namespace qz::impl {

using namespace GenTL;

GC_ERROR GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);
GC_ERROR GCGetLastError(GC_ERROR *piErrorCode, char *sErrText, size_t *piSize);
// Comes before TLOpen; handles are obtained after the library has been initialised.
GC_ERROR GCInitLib(void);
GC_ERROR GCCloseLib(void);
// *piSize is the requested byte count on entry and the count actually read on return, so a caller
// that loops must set it again before the next call.
GC_ERROR GCReadPort(PORT_HANDLE hPort, uint64_t iAddress, void *pBuffer, size_t *piSize);
GC_ERROR GCWritePort(PORT_HANDLE hPort, uint64_t iAddress, const void *pBuffer, size_t *piSize);
GC_ERROR GCGetPortURL(PORT_HANDLE hPort, char *sURL, size_t *piSize);
GC_ERROR GCGetPortInfo(PORT_HANDLE hPort, PORT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);
GC_ERROR GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE *phEvent);
// Takes the same source and event type as GCRegisterEvent rather than the EVENT_HANDLE, so that
// pair identifies the registration.
GC_ERROR GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID);
GC_ERROR GCGetNumPortURLs(PORT_HANDLE hPort, uint32_t *piNumURLs);
// iURLIndex counts from 0 and must be below the number given by GCGetNumPortURLs.
GC_ERROR GCGetPortURLInfo(PORT_HANDLE hPort, uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);
// *piNumEntries is the length of pEntries on entry and the number of entries completed on return.
// If the third of five reads fails, it comes back as 2.
GC_ERROR GCReadPortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries);
GC_ERROR GCWritePortStacked(PORT_HANDLE hPort, PORT_REGISTER_STACK_ENTRY *pEntries, size_t *piNumEntries);
// Holds the slot's waitLock for the whole call, which is why a stop or close raises abortRequested
// to make it leave instead of waiting out iTimeout, given in milliseconds.
GC_ERROR EventGetData(EVENT_HANDLE hEvent, void *pBuffer, size_t *piSize, uint64_t iTimeout);
// pInBuffer and iInSize describe event data already delivered by EventGetData; the answer goes to
// pOutBuffer, with piOutSize as the size that is read and updated.
GC_ERROR EventGetDataInfo(EVENT_HANDLE hEvent, const void *pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pOutBuffer, size_t *piOutSize);
GC_ERROR EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);
GC_ERROR EventFlush(EVENT_HANDLE hEvent);
// Makes a waiting EventGetData return GC_ERR_ABORT; the event stays registered until
// GCUnregisterEvent.
GC_ERROR EventKill(EVENT_HANDLE hEvent);
GC_ERROR TLOpen(TL_HANDLE *phTL);
GC_ERROR TLClose(TL_HANDLE hTL);
GC_ERROR TLGetInfo(TL_HANDLE hTL, TL_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);
// Counts the list as TLUpdateInterfaceList last left it. With a count of 3, TLGetInterfaceID
// accepts indexes 0 to 2.
GC_ERROR TLGetNumInterfaces(TL_HANDLE hTL, uint32_t *piNumIfaces);
GC_ERROR TLGetInterfaceID(TL_HANDLE hTL, uint32_t iIndex, char *sID, size_t *piSize);
// Names the interface by its ID, so it can be queried before it is opened; IFGetInfo needs the
// handle from TLOpenInterface.
GC_ERROR TLGetInterfaceInfo(TL_HANDLE hTL, const char *sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);
GC_ERROR TLOpenInterface(TL_HANDLE hTL, const char *sIfaceID, IF_HANDLE *phIface);
GC_ERROR TLUpdateInterfaceList(TL_HANDLE hTL, bool8_t *pbChanged, uint64_t iTimeout);
GC_ERROR IFClose(IF_HANDLE hIface);
GC_ERROR IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);
// Reflects the last IFUpdateDeviceList, so indexes for IFGetDeviceID should be read again after an
// update.
GC_ERROR IFGetNumDevices(IF_HANDLE hIface, uint32_t *piNumDevices);
GC_ERROR IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char *sDeviceID, size_t *piSize);
GC_ERROR IFUpdateDeviceList(IF_HANDLE hIface, bool8_t *pbChanged, uint64_t iTimeout);
GC_ERROR IFGetDeviceInfo(IF_HANDLE hIface, const char *sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);
GC_ERROR IFOpenDevice(IF_HANDLE hIface, const char *sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlags, DEV_HANDLE *phDevice);
GC_ERROR IFGetParentTL(IF_HANDLE hIface, TL_HANDLE *phSystem);
// Gives the port of the remote device, whose registers differ from those reached by using hDevice
// itself as a port.
GC_ERROR DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE *phRemoteDevice);
GC_ERROR DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t *piNumDataStreams);
GC_ERROR DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char *sDataStreamID, size_t *piSize);
GC_ERROR DevOpenDataStream(DEV_HANDLE hDevice, const char *sDataStreamID, DS_HANDLE *phDataStream);
GC_ERROR DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);
GC_ERROR DevClose(DEV_HANDLE hDevice);
GC_ERROR DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE *phIface);
// The memory stays the caller's and must remain valid until DSRevokeBuffer; pPrivate is handed
// back unchanged.
GC_ERROR DSAnnounceBuffer(DS_HANDLE hDataStream, void *pBuffer, size_t iSize, void *pPrivate, BUFFER_HANDLE *phBuffer);
// Here the library owns the memory, so the caller must not free it.
GC_ERROR DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void *pPrivate, BUFFER_HANDLE *phBuffer);
GC_ERROR DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation);
GC_ERROR DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire);
// Shares the slot's EventWaitGuard with EventGetData, as DSClose does.
GC_ERROR DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags);
GC_ERROR DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);
GC_ERROR DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE *phBuffer);
GC_ERROR DSClose(DS_HANDLE hDataStream);
// Returns the pointers given at announcement; for a buffer from DSAllocAndAnnounceBuffer the
// memory pointer comes back null.
GC_ERROR DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void **pBuffer, void **pPrivate);
GC_ERROR DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer);
GC_ERROR DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);
// *piNumChunks counts SINGLE_CHUNK_DATA elements, not bytes; a null pChunkData asks for the number
// needed.
GC_ERROR DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA *pChunkData, size_t *piNumChunks);
GC_ERROR DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE *phDevice);
GC_ERROR DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t *piNumParts);
// iPartIndex counts from 0 and must be below the number from DSGetNumBufferParts.
GC_ERROR DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex, BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE *piType, void *pBuffer, size_t *piSize);

} // namespace qz::impl
