// The producer as a consumer sees it (QzProducerGEV.cti loaded with dlopen,
// its exports resolved through the header's pointer types) and the camera
// library it binds to: the QZ_CC_ operations for the direct baseline and the
// QZV_ control functions that set frame size and pacing.
#pragma once

#include <cstdint>
#include <string>

#include "GenTL.h"
#include "QzVirtualCameraControl.h"
#include "qzcamera/CameraApi.h"

namespace qzbench {

#define QZB_GENTL_FUNCTIONS(X)                                                                    \
    X(GCInitLib) X(GCCloseLib) X(GCGetLastError) X(TLOpen) X(TLClose) X(TLOpenInterface)          \
    X(IFUpdateDeviceList) X(IFGetNumDevices) X(IFGetDeviceID) X(IFGetDeviceInfo) X(IFOpenDevice)  \
    X(IFClose) X(DevOpenDataStream) X(DevClose) X(DSAnnounceBuffer) X(DSAllocAndAnnounceBuffer)   \
    X(DSRevokeBuffer) X(DSQueueBuffer) X(DSFlushQueue) X(DSStartAcquisition)                      \
    X(DSStopAcquisition) X(DSGetBufferInfo) X(DSGetInfo) X(DSClose) X(GCRegisterEvent)            \
    X(GCUnregisterEvent) X(EventGetData) X(DevGetPort) X(GCWritePort)

#define QZB_CONTROL_FUNCTIONS(X) \
    X(QZV_CameraCount) X(QZV_SetImageFormat) X(QZV_SetAcquisitionFrameRate)

struct GenTLApi {
#define QZB_MEMBER(name) GenTL::P##name name = nullptr;
    QZB_GENTL_FUNCTIONS(QZB_MEMBER)
#undef QZB_MEMBER
};

struct CameraApi {
#define QZB_MEMBER(name, params) PFN_##name name = nullptr;
    QZ_CAMERA_OPERATIONS(QZB_MEMBER)
#undef QZB_MEMBER
#define QZB_MEMBER(name) decltype(&::name) name = nullptr;
    QZB_CONTROL_FUNCTIONS(QZB_MEMBER)
#undef QZB_MEMBER
};

// The camera-library stand-in of benchmarks/tap: return times of the frame
// requests the producer makes.
struct TapApi {
    int (*QZB_TapSetStamping)(int on) = nullptr;
    int64_t (*QZB_TapFrameReturnNs)(uint32_t frameNumber) = nullptr;
};

// Loads the libraries from the current folder: the tap first, so that the
// producer binds to it when it opens the camera library by name, then the
// producer and the camera library itself (which the tap passes every call
// on to). False with a message on failure.
bool loadApi(std::string& error);

const GenTLApi& tl();
const CameraApi& cam();
const TapApi& tap();

// "FUNCTION failed: CODE (producer's last error text)".
std::string gentlError(const char* function, GenTL::GC_ERROR code);

} // namespace qzbench
