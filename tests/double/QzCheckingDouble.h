/* Control interface of the checking camera double, a libQzCameraControl.so
 * built for the tests only (build/<preset>/bin/checking/).
 *
 * The double hands out one heap object per QZ_CC_CreateHandle and never
 * frees it, so an address is never handed out twice in a process. Every
 * call looks its handle up in the sets of live and destroyed handles (it
 * never dereferences an unknown address) and records a violation for:
 *   - any call on a destroyed or unknown handle;
 *   - QZ_CC_DestroyHandle while the handle grabs;
 *   - any call on a handle overlapping its QZ_CC_CloseDevice or
 *     QZ_CC_DestroyHandle;
 *   - two QZ_CC_GetOneFrameTimeout on one handle at once;
 *   - QZ_CC_StartGrabbingEx / QZ_CC_StopGrabbingEx (and the variants without
 *     flags) overlapping each other on one handle.
 * Register access and QZ_CC_GetIntValueEx may overlap a frame request, and
 * stopping the grab ends a pending frame request with QZD_ERR_ABORTED, as a
 * real camera library does; so does writing the camera's AcquisitionStop
 * register (QZD_REG_ACQUISITION_STOP).
 *
 * With the environment variable QZD_ABORT_ON_VIOLATION=1 the first violation
 * prints its message and calls abort().
 *
 * Frames: frame n (counted per camera from 1) fills its image with
 * QZD_PatternByte(n, offset); a buffer smaller than the payload receives the
 * beginning of the frame, its description, and the result
 * QZD_ERR_BUFFER_TOO_SMALL. Cameras are unpaced by default. */
#ifndef QZ_CHECKING_DOUBLE_H
#define QZ_CHECKING_DOUBLE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QZD_MAX_CAMERAS 8u

/* Results of the double's operations. */
#define QZD_ERR_NO_DATA          ((int)0x80000007u) /* no frame within the timeout */
#define QZD_ERR_ABORTED          ((int)0x80000008u) /* grabbing stopped or AcquisitionStop */
#define QZD_ERR_NOT_GRABBING     ((int)0x80000003u) /* frame request without a started grab */
#define QZD_ERR_BUFFER_TOO_SMALL ((int)0x80000004u) /* frame larger than the buffer */
#define QZD_ERR_REFUSED          ((int)0x80000002u) /* StartGrabbingEx refused */
#define QZD_ERR_LOST             ((int)0x80000006u) /* camera lost: register access fails */
#define QZD_ERR_ADDRESS          ((int)0x80000005u) /* no register at this address */
#define QZD_ERR_HANDLE           ((int)0x80000001u) /* destroyed or unknown handle */
#define QZD_ERR_TRANSFER         ((int)0x80000009u) /* the frame did not arrive whole */

/* Register map (big-endian 32-bit registers). The first URL register reads
   "local:QzCheckingCamera.xml;100000;<length>". */
#define QZD_REG_FIRST_URL          0x0200u
#define QZD_REG_WIDTH              0x10000u
#define QZD_REG_HEIGHT             0x10004u
#define QZD_REG_PAYLOAD_SIZE       0x10020u
#define QZD_REG_ACQUISITION_START  0x1002Cu
#define QZD_REG_ACQUISITION_STOP   0x10030u
#define QZD_REGISTER_SPACE         0x11000u /* [0, this) is read/write memory */
#define QZD_DESCRIPTION_ADDRESS    0x100000u

/* Frame request behaviours (QZD_SetFrameMode). */
enum {
    QZD_FRAMES_NORMAL = 0,           /* frames as paced; NO_DATA after the timeout */
    QZD_FRAMES_BLOCK_UNTIL_STOP = 1, /* wait, whatever the timeout, until grabbing stops, AcquisitionStop
                                        or the mode is set again */
    QZD_FRAMES_BLOCK_FOREVER = 2,    /* wait until the mode is changed again (ignores stops) */
    QZD_FRAMES_NO_DATA_AT_ONCE = 3,  /* return QZD_ERR_NO_DATA at once */
    QZD_FRAMES_FAIL_AT_ONCE = 4      /* return the given code at once */
};

/* Operation indices of QZD_CallCount, in the order of the camera API. */
enum {
    QZD_OP_EnumDevices = 0,
    QZD_OP_EnumDevicesEx2,
    QZD_OP_CreateHandle,
    QZD_OP_DestroyHandle,
    QZD_OP_OpenDevice,
    QZD_OP_CloseDevice,
    QZD_OP_IsDeviceAccessible,
    QZD_OP_ReadMemory,
    QZD_OP_WriteMemory,
    QZD_OP_GetOneFrameTimeout,
    QZD_OP_StartGrabbing,
    QZD_OP_StopGrabbing,
    QZD_OP_InvalidateNodes,
    QZD_OP_GetIntValueEx,
    QZD_OP_StartGrabbingEx,
    QZD_OP_StopGrabbingEx,
    QZD_OP_COUNT
};

/* Back to the initial state: QZD_CAMERAS cameras (environment, default 2)
   of 64 x 32 Mono8, unpaced, normal frames, no knobs, zero counts and
   violations, frame numbers from 1 again. Live handles stay live. */
int QZD_Reset(void);
int QZD_SetCameraCount(uint32_t count);
uint32_t QZD_CameraCount(void);
/* Image size in pixels (Mono8: payload = width * height). */
int QZD_SetImageSize(uint32_t camera, uint32_t width, uint32_t height);
/* Frames per second; 0 = unpaced (the next frame at once). */
int QZD_SetFrameRate(uint32_t camera, double fps);
/* A QZD_FRAMES_* behaviour; `code` is the result of QZD_FRAMES_FAIL_AT_ONCE. */
int QZD_SetFrameMode(uint32_t camera, int mode, int code);
/* Non-zero: QZ_CC_StartGrabbingEx fails with QZD_ERR_REFUSED. */
int QZD_SetRefuseStart(uint32_t camera, int refuse);
/* The camera sends `count` frames that nobody asks for: the next frame's
   number is `count` higher than it would be. */
int QZD_SkipFrames(uint32_t camera, uint32_t count);
/* What becomes of the next frames, one entry each (QZD_FRAMES_NORMAL only).
   The failures come 2 ms after the request; the handshake of
   qzcamera/CameraRecords.h is answered only when the request asked for it. */
enum {
    QZD_OUTCOME_COMPLETE = 0,    /* the frame */
    QZD_OUTCOME_INCOMPLETE = 1,  /* result 0, the image's second half zero, frameLength the first half;
                                    told incomplete */
    QZD_OUTCOME_LOST = 2,        /* QZD_ERR_TRANSFER, told lost (the frame's number is used up) */
    QZD_OUTCOME_CAMERA_LOST = 3, /* QZD_ERR_LOST, told camera lost (registers still answer) */
    QZD_OUTCOME_FAILED = 4       /* QZD_ERR_TRANSFER, nothing told */
};
int QZD_SetFrameOutcomes(uint32_t camera, const int* outcomes, size_t count);
/* QZ_CC_StartGrabbingEx takes this long before the handle grabs. */
int QZD_SetStartDelay(uint32_t camera, uint32_t milliseconds);
/* QZ_CC_StopGrabbingEx takes this long (after it has ended pending requests);
   setting it to 0 ends a stop held up now. */
int QZD_SetStopDelay(uint32_t camera, uint32_t milliseconds);
/* Non-zero: the camera is gone: frame requests wait (at most 200 ms) and
   return QZD_ERR_NO_DATA; register reads and writes and GetIntValueEx fail
   with QZD_ERR_LOST. */
int QZD_SetLost(uint32_t camera, int lost);
/* Non-zero: QZ_CC_ReadMemory returns 0 without writing anything. */
int QZD_SetLieAboutReads(uint32_t camera, int lie);

/* Calls of one operation (QZD_OP_*) since the last reset, all cameras. */
uint64_t QZD_CallCount(int op);
/* Frame requests of `camera` since the last reset. */
uint64_t QZD_FrameRequests(uint32_t camera);
/* Frame requests of `camera` in progress now. */
uint32_t QZD_PendingFrameRequests(uint32_t camera);
/* Number of the last frame `camera` wrote (0: none yet). */
uint32_t QZD_LastFrameNumber(uint32_t camera);
/* Non-zero while some handle of `camera` grabs. */
int QZD_IsGrabbing(uint32_t camera);
/* Handles created and not yet destroyed. */
uint32_t QZD_LiveHandles(void);

/* Violations since the last reset, and the text of the first one (empty
   when none); the text is cut to `size` bytes with a terminator. */
uint64_t QZD_ViolationCount(void);
size_t QZD_FirstViolation(char* text, size_t size);

/* The byte at `offset` of frame `frame`'s image. */
uint8_t QZD_PatternByte(uint32_t frame, size_t offset);
/* The first offset of `data` that differs from frame `frame`'s image, or
   -1 when all `size` bytes match. */
long long QZD_CheckPattern(const void* data, size_t size, uint32_t frame);

#ifdef __cplusplus
}
#endif

#endif
