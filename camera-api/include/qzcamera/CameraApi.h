// The 16 operations of the camera-control library libQzCameraControl.so.
//
// Every operation returns 0 on success. The camera handle is opaque: the
// library makes it in QZ_CC_CreateHandle and receives it back in every
// per-camera call. The producer resolves these names with dlsym; the project's
// own camera library defines them.
#ifndef QZ_CAMERA_API_H
#define QZ_CAMERA_API_H

#include "CameraRecords.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QZ_CC_API __attribute__((visibility("default")))
#else
#define QZ_CC_API
#endif

/* X-macro of the operations in binding order: name, parameter list. */
#define QZ_CAMERA_OPERATIONS(X)                                                                \
    X(QZ_CC_EnumDevices, (uint32_t tlayerMask, CameraDeviceList * list))                       \
    X(QZ_CC_EnumDevicesEx2, (uint32_t tlayerMask, CameraDeviceList * list,                     \
                             const char* manufacturer, uint32_t strategy))                     \
    X(QZ_CC_CreateHandle, (void** handle, const CameraDeviceInfo* info))                       \
    X(QZ_CC_DestroyHandle, (void* handle))                                                     \
    X(QZ_CC_OpenDevice, (void* handle, uint32_t accessMode, uint16_t switchoverKey))           \
    X(QZ_CC_CloseDevice, (void* handle))                                                       \
    X(QZ_CC_IsDeviceAccessible, (const CameraDeviceInfo* info, uint32_t accessMode))           \
    X(QZ_CC_ReadMemory, (void* handle, void* destination, uint64_t address, uint64_t length))  \
    X(QZ_CC_WriteMemory, (void* handle, const void* source, uint64_t address, uint64_t length))\
    X(QZ_CC_GetOneFrameTimeout, (void* handle, void* data, uint32_t dataSize,                  \
                                 CameraFrameInfo * frameInfo, uint32_t timeoutMs))             \
    X(QZ_CC_StartGrabbing, (void* handle))                                                     \
    X(QZ_CC_StopGrabbing, (void* handle))                                                      \
    X(QZ_CC_InvalidateNodes, (void* handle))                                                   \
    X(QZ_CC_GetIntValueEx, (void* handle, const char* name, CameraIntValue* value))            \
    X(QZ_CC_StartGrabbingEx, (void* handle, int32_t flags))                                    \
    X(QZ_CC_StopGrabbingEx, (void* handle, int32_t flags))

/* Pointer typedefs: PFN_QZ_CC_<name>. QZ_CC_IsDeviceAccessible answers
   non-zero for an accessible camera; every other operation returns 0 on
   success. */
#define QZ_CAMERA_DECLARE_PFN(name, params) typedef int (*PFN_##name) params;
QZ_CAMERA_OPERATIONS(QZ_CAMERA_DECLARE_PFN)
#undef QZ_CAMERA_DECLARE_PFN

#ifdef QZ_CAMERA_LIBRARY_BUILD
#define QZ_CAMERA_DECLARE_FN(name, params) QZ_CC_API int name params;
QZ_CAMERA_OPERATIONS(QZ_CAMERA_DECLARE_FN)
#undef QZ_CAMERA_DECLARE_FN
#endif

#ifdef __cplusplus
}
#endif

#endif
