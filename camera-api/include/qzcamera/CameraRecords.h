// Records exchanged with the camera-control library libQzCameraControl.so.
//
// The layouts are fixed by the library: plain structures in native byte order
// whose offsets are binding. The producer reads only the named fields; every
// other byte belongs to the library and is copied unchanged. This header is
// shared by the producer and by the project's own camera library.
#ifndef QZ_CAMERA_RECORDS_H
#define QZ_CAMERA_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    QZ_CAMERA_TLAYER_GIGE = 1,
    QZ_CAMERA_TLAYER_USB3 = 4,

    QZ_CAMERA_DEVICE_INFO_SIZE = 572,
    QZ_CAMERA_FRAME_INFO_SIZE = 264,
    QZ_CAMERA_INT_VALUE_SIZE = 96,
    QZ_CAMERA_MAX_DEVICES = 256,

    /* Access modes of QZ_CC_OpenDevice. */
    QZ_CAMERA_ACCESS_EXCLUSIVE = 1,
    QZ_CAMERA_ACCESS_CONTROL = 3,
    QZ_CAMERA_ACCESS_READONLY = 7
};

/* Result of a frame request that found no frame within its timeout. */
#define QZ_CAMERA_ERR_NO_DATA ((int)0x80000007u)

/* Frame status handshake of QZ_CC_GetOneFrameTimeout, for libraries that can
   tell a frame that arrived with holes, a frame lost on the way and a
   camera that stopped answering apart from other failures. Before each
   request the caller sets statusTag to QZ_FRAME_STATUS_ASKED and
   frameStatus to 0. A library that follows the handshake answers by setting
   statusTag to QZ_FRAME_STATUS_TOLD and frameStatus to one of:
     QZ_FRAME_STATUS_INCOMPLETE  with result 0: the frame is in the buffer
                                 with holes; frameLength counts the bytes
                                 received, missing bytes are zero;
     QZ_FRAME_STATUS_LOST        with a non-zero result: frame frameNumber
                                 (0 when unknown) was lost on the way;
     QZ_FRAME_STATUS_CAMERA_LOST with a non-zero result: the camera stopped
                                 answering.
   A library that knows nothing of it leaves statusTag as it was or writes
   bytes of its own there; the caller acts on frameStatus only when it
   reads QZ_FRAME_STATUS_TOLD, a value no other use of these bytes yields by
   chance. */
#define QZ_FRAME_STATUS_ASKED 0x5153463Fu /* "QSF?" */
#define QZ_FRAME_STATUS_TOLD 0x51534621u  /* "QSF!" */
enum {
    QZ_FRAME_STATUS_COMPLETE = 0,
    QZ_FRAME_STATUS_INCOMPLETE = 1,
    QZ_FRAME_STATUS_LOST = 2,
    QZ_FRAME_STATUS_CAMERA_LOST = 3
};

/* One enumerated camera, 572 bytes. Fields the producer reads are named;
   the reserved areas are the library's own. */
typedef struct CameraDeviceInfo {
    uint8_t reserved0[4];
    uint32_t macAddressHigh; /* 4: bytes 0-1 of the MAC address in bits 15..0 */
    uint32_t macAddressLow;  /* 8: bytes 2-5 of the MAC address */
    uint32_t tlayerType; /* 12: 1 GigE Vision, 4 USB3 Vision */
    uint8_t reserved16[8];
    uint32_t gigeCurrentIp;      /* 24: IPv4 address, most significant byte first in value */
    uint32_t gigeSubnetMask;     /* 28 */
    uint32_t gigeDefaultGateway; /* 32 */
    uint8_t reserved36[16];
    char gigeVendorName[32];   /* 52 */
    char gigeModelName[32];    /* 84 */
    char gigeDeviceVersion[32];/* 116 */
    uint8_t reserved148[24];
    char usb3IdPart2[24];      /* 172 */
    char gigeSerialNumber[16]; /* 196 */
    char gigeUserDefinedName[16]; /* 212 */
    uint8_t reserved228[136];
    char usb3IdPart1[64];      /* 364 */
    char usb3IdPart3[64];      /* 428 */
    uint8_t reserved492[80];
} CameraDeviceInfo;

/* Enumeration result: a count and references to library-owned records. */
typedef struct CameraDeviceList {
    uint32_t deviceCount;
    CameraDeviceInfo* devices[QZ_CAMERA_MAX_DEVICES];
} CameraDeviceList;

/* Description of one delivered frame, 264 bytes. */
typedef struct CameraFrameInfo {
    uint16_t width;  /* 0: 0xFFFF means "see extendedWidth" */
    uint16_t height; /* 2: 0xFFFF means "see extendedHeight" */
    uint8_t reserved4[4];
    uint64_t pixelFormat;   /* 8, read as bytes 8..15 */
    uint32_t frameNumber;   /* 16 */
    uint32_t timestampHigh; /* 20, 10 ns ticks */
    uint32_t timestampLow;  /* 24 */
    uint8_t reserved28[12];
    uint32_t frameLength;   /* 40: bytes written into the buffer */
    uint8_t reserved44[68];
    uint32_t statusTag;      /* 112: frame status handshake, see below */
    uint32_t frameStatus;    /* 116 */
    uint32_t extendedWidth;  /* 120 */
    uint32_t extendedHeight; /* 124 */
    uint8_t reserved128[136];
} CameraFrameInfo;

/* Value of an integer feature, 96 bytes; the first word is the value. */
typedef struct CameraIntValue {
    uint32_t currentValue;
    uint8_t reserved4[92];
} CameraIntValue;

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus)
#define QZ_RECORD_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define QZ_RECORD_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

QZ_RECORD_ASSERT(sizeof(CameraDeviceInfo) == 572, "CameraDeviceInfo is 572 bytes");
QZ_RECORD_ASSERT(offsetof(CameraDeviceInfo, macAddressHigh) == 4, "MAC address high at 4");
QZ_RECORD_ASSERT(offsetof(CameraDeviceInfo, macAddressLow) == 8, "MAC address low at 8");
QZ_RECORD_ASSERT(offsetof(CameraDeviceInfo, tlayerType) == 12, "transport type at 12");
QZ_RECORD_ASSERT(offsetof(CameraDeviceInfo, gigeCurrentIp) == 24, "current IP at 24");
QZ_RECORD_ASSERT(offsetof(CameraDeviceInfo, gigeSubnetMask) == 28, "subnet mask at 28");
QZ_RECORD_ASSERT(offsetof(CameraDeviceInfo, gigeDefaultGateway) == 32, "default gateway at 32");
QZ_RECORD_ASSERT(offsetof(CameraDeviceInfo, gigeVendorName) == 52, "vendor at 52");
QZ_RECORD_ASSERT(offsetof(CameraDeviceInfo, gigeModelName) == 84, "model at 84");
QZ_RECORD_ASSERT(offsetof(CameraDeviceInfo, gigeDeviceVersion) == 116, "version at 116");
QZ_RECORD_ASSERT(offsetof(CameraDeviceInfo, usb3IdPart2) == 172, "USB3 part 2 at 172");
QZ_RECORD_ASSERT(offsetof(CameraDeviceInfo, gigeSerialNumber) == 196, "serial at 196");
QZ_RECORD_ASSERT(offsetof(CameraDeviceInfo, gigeUserDefinedName) == 212, "user name at 212");
QZ_RECORD_ASSERT(offsetof(CameraDeviceInfo, usb3IdPart1) == 364, "USB3 part 1 at 364");
QZ_RECORD_ASSERT(offsetof(CameraDeviceInfo, usb3IdPart3) == 428, "USB3 part 3 at 428");

/* The count is padded to pointer alignment: 1028 bytes on 32-bit targets,
   2056 on 64-bit ones. */
QZ_RECORD_ASSERT(offsetof(CameraDeviceList, devices) == sizeof(void*), "references follow the count");
QZ_RECORD_ASSERT(sizeof(CameraDeviceList) == 257 * sizeof(void*), "count plus 256 native pointers");

QZ_RECORD_ASSERT(sizeof(CameraFrameInfo) == 264, "CameraFrameInfo is 264 bytes");
QZ_RECORD_ASSERT(offsetof(CameraFrameInfo, height) == 2, "height at 2");
QZ_RECORD_ASSERT(offsetof(CameraFrameInfo, pixelFormat) == 8, "pixel format at 8");
QZ_RECORD_ASSERT(offsetof(CameraFrameInfo, frameNumber) == 16, "frame number at 16");
QZ_RECORD_ASSERT(offsetof(CameraFrameInfo, timestampHigh) == 20, "timestamp high at 20");
QZ_RECORD_ASSERT(offsetof(CameraFrameInfo, timestampLow) == 24, "timestamp low at 24");
QZ_RECORD_ASSERT(offsetof(CameraFrameInfo, frameLength) == 40, "frame length at 40");
QZ_RECORD_ASSERT(offsetof(CameraFrameInfo, statusTag) == 112, "status tag at 112");
QZ_RECORD_ASSERT(offsetof(CameraFrameInfo, frameStatus) == 116, "frame status at 116");
QZ_RECORD_ASSERT(offsetof(CameraFrameInfo, extendedWidth) == 120, "extended width at 120");
QZ_RECORD_ASSERT(offsetof(CameraFrameInfo, extendedHeight) == 124, "extended height at 124");

QZ_RECORD_ASSERT(sizeof(CameraIntValue) == 96, "CameraIntValue is 96 bytes");

#endif
