// Test access to the built producer as a consumer sees it: the .cti loaded
// with dlopen and its 57 exports resolved through the header's pointer
// typedefs; and the virtual camera library's control interface.
#pragma once

#include <cstddef>
#include <string>

#include "GenTL.h"

namespace qztest {

struct GenTLApi {
    GenTL::PGCGetInfo GCGetInfo = nullptr;
    GenTL::PGCGetLastError GCGetLastError = nullptr;
    GenTL::PGCInitLib GCInitLib = nullptr;
    GenTL::PGCCloseLib GCCloseLib = nullptr;
    GenTL::PGCReadPort GCReadPort = nullptr;
    GenTL::PGCWritePort GCWritePort = nullptr;
    GenTL::PGCGetPortURL GCGetPortURL = nullptr;
    GenTL::PGCGetPortInfo GCGetPortInfo = nullptr;
    GenTL::PGCRegisterEvent GCRegisterEvent = nullptr;
    GenTL::PGCUnregisterEvent GCUnregisterEvent = nullptr;
    GenTL::PGCGetNumPortURLs GCGetNumPortURLs = nullptr;
    GenTL::PGCGetPortURLInfo GCGetPortURLInfo = nullptr;
    GenTL::PGCReadPortStacked GCReadPortStacked = nullptr;
    GenTL::PGCWritePortStacked GCWritePortStacked = nullptr;
    GenTL::PEventGetData EventGetData = nullptr;
    GenTL::PEventGetDataInfo EventGetDataInfo = nullptr;
    GenTL::PEventGetInfo EventGetInfo = nullptr;
    GenTL::PEventFlush EventFlush = nullptr;
    GenTL::PEventKill EventKill = nullptr;
    GenTL::PTLOpen TLOpen = nullptr;
    GenTL::PTLClose TLClose = nullptr;
    GenTL::PTLGetInfo TLGetInfo = nullptr;
    GenTL::PTLGetNumInterfaces TLGetNumInterfaces = nullptr;
    GenTL::PTLGetInterfaceID TLGetInterfaceID = nullptr;
    GenTL::PTLGetInterfaceInfo TLGetInterfaceInfo = nullptr;
    GenTL::PTLOpenInterface TLOpenInterface = nullptr;
    GenTL::PTLUpdateInterfaceList TLUpdateInterfaceList = nullptr;
    GenTL::PIFClose IFClose = nullptr;
    GenTL::PIFGetInfo IFGetInfo = nullptr;
    GenTL::PIFGetNumDevices IFGetNumDevices = nullptr;
    GenTL::PIFGetDeviceID IFGetDeviceID = nullptr;
    GenTL::PIFUpdateDeviceList IFUpdateDeviceList = nullptr;
    GenTL::PIFGetDeviceInfo IFGetDeviceInfo = nullptr;
    GenTL::PIFOpenDevice IFOpenDevice = nullptr;
    GenTL::PIFGetParentTL IFGetParentTL = nullptr;
    GenTL::PDevGetPort DevGetPort = nullptr;
    GenTL::PDevGetNumDataStreams DevGetNumDataStreams = nullptr;
    GenTL::PDevGetDataStreamID DevGetDataStreamID = nullptr;
    GenTL::PDevOpenDataStream DevOpenDataStream = nullptr;
    GenTL::PDevGetInfo DevGetInfo = nullptr;
    GenTL::PDevClose DevClose = nullptr;
    GenTL::PDevGetParentIF DevGetParentIF = nullptr;
    GenTL::PDSAnnounceBuffer DSAnnounceBuffer = nullptr;
    GenTL::PDSAllocAndAnnounceBuffer DSAllocAndAnnounceBuffer = nullptr;
    GenTL::PDSFlushQueue DSFlushQueue = nullptr;
    GenTL::PDSStartAcquisition DSStartAcquisition = nullptr;
    GenTL::PDSStopAcquisition DSStopAcquisition = nullptr;
    GenTL::PDSGetInfo DSGetInfo = nullptr;
    GenTL::PDSGetBufferID DSGetBufferID = nullptr;
    GenTL::PDSClose DSClose = nullptr;
    GenTL::PDSRevokeBuffer DSRevokeBuffer = nullptr;
    GenTL::PDSQueueBuffer DSQueueBuffer = nullptr;
    GenTL::PDSGetBufferInfo DSGetBufferInfo = nullptr;
    GenTL::PDSGetBufferChunkData DSGetBufferChunkData = nullptr;
    GenTL::PDSGetParentDev DSGetParentDev = nullptr;
    GenTL::PDSGetNumBufferParts DSGetNumBufferParts = nullptr;
    GenTL::PDSGetBufferPartInfo DSGetBufferPartInfo = nullptr;
};

// Path of a file in the build's output folder.
std::string binPath(const char* name);

// The producer, loaded once per process; a load failure fails the test.
const GenTLApi& gentl();

// Makes gentl() load the producer file at `path` (as given to dlopen, so a
// relative path is taken from the current folder) instead of the built one.
// Call before the first gentl() of the process.
void useProducerAt(const std::string& path);

// A symbol of the virtual camera library (loaded from the output folder, the
// same instance the producer binds to), or null.
void* cameraSymbol(const char* name);

} // namespace qztest

// GENTL(TLOpen)(&hTL) calls the producer's export.
#define GENTL(name) (::qztest::gentl().name)
// QZV(QZV_Reset)() calls a control function of the virtual camera library.
#define QZV(name) (reinterpret_cast<decltype(&::name)>(::qztest::cameraSymbol(#name)))
