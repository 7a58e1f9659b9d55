// The producer as a consumer sees it (QzProducerGEV.cti loaded with dlopen,
// its exports resolved through the header's pointer types) and the camera
// library it binds to: the QZ_CC_ operations for the direct baseline and the
// QZV_ control functions that set frame size and pacing.
#pragma once

#include <string>

#include "GenTL.h"
#include "QzVirtualCameraControl.h"
#include "camera/CameraApi.h"

namespace qzbench {

#define QZB_GENTL_FUNCTIONS(X)                                                                    \
    X(GCInitLib) X(GCCloseLib) X(GCGetLastError) X(TLOpen) X(TLClose) X(TLOpenInterface)          \
    X(IFUpdateDeviceList) X(IFGetNumDevices) X(IFGetDeviceID) X(IFGetDeviceInfo) X(IFOpenDevice)  \
    X(IFClose) X(DevOpenDataStream) X(DevClose) X(DSAnnounceBuffer) X(DSAllocAndAnnounceBuffer)   \
    X(DSRevokeBuffer) X(DSQueueBuffer) X(DSFlushQueue) X(DSStartAcquisition)                      \
    X(DSStopAcquisition) X(DSGetBufferInfo) X(DSGetInfo) X(DSClose) X(GCRegisterEvent)            \
    X(GCUnregisterEvent) X(EventGetData)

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

// Loads both libraries from the current folder (the producer finds the camera
// library there too, through its run path "."). False with a message on
// failure.
bool loadApi(std::string& error);

const GenTLApi& tl();
const CameraApi& cam();

// "FUNCTION failed: CODE (producer's last error text)".
std::string gentlError(const char* function, GenTL::GC_ERROR code);

} // namespace qzbench
