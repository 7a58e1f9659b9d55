/* Test control interface of libQzCameraControl.so, the project's own camera
 * library with virtual GigE Vision cameras.
 *
 * The library exports the 16 QZ_CC_ operations of qzcamera/CameraApi.h and the
 * QZV_ functions below. Tests resolve the QZV_ functions with dlsym on the same
 * loaded library the producer uses. With nothing scripted the library behaves
 * like a set of real cameras; the QZV_ functions script failures, replace the
 * enumeration result, change register contents and read back the calls made.
 *
 * Unless noted, QZV_ functions return 0 on success and one of the QZV_ERR_
 * codes otherwise; camera indices run from 0 to QZV_CameraCount() - 1.
 *
 * ------------------------------------------------------------------------
 * Cameras
 *
 * QZ_VIRTUAL_FAIL=<operation>:<result>[:<times>][,...] scripts failures for
 * processes that have no access to this interface (command-line tools): each
 * entry acts as QZV_FailOperation(operation, result, times), times -1 when
 * left out; result is decimal or 0x-hex. Read at first use and by QZV_Reset.
 * A malformed entry is skipped with a line on standard error; for an unknown
 * operation the line lists the valid names.
 *
 * QZ_VIRTUAL_CAMERAS=N (1 to 16, anything else means 1) sets the number of
 * cameras; it is read at first use and again by QZV_Reset. N = 0 hides the
 * virtual cameras, but only while GigE cameras can be served (below: asked
 * for, with a usable address or discovery, and the GigE backend loaded);
 * otherwise 0 means 1, so that the library never offers nothing by mistake.
 * A value that is not used as given is named on standard error with the
 * reason. Camera i (0-based,
 * n = i + 1 written with two digits) reports:
 *   vendor name          "QZ Vision nn"
 *   model name           "QZ Virtual Camera nn"
 *   device version       "1.0.0-nn"
 *   manufacturer info    "Virtual GigE Vision camera nn"
 *   serial number        "QZV-00nn"   (all the same length, so none is a
 *                                      substring of another)
 *   user-defined name    "VirtualCamnn" (writable, register 0x00E8)
 * Enumeration records are GigE (transport type 1) with these fields, the
 * MAC address and the current IP address, subnet mask and gateway filled;
 * the bootstrap registers hold the same values.
 *
 * Handles: QZ_CC_CreateHandle binds to the camera whose serial number equals
 * the record's GigE serial number (offset 196) or, for a USB3 record (type 4),
 * its USB3 identifier part 3 (offset 428); any other record binds to camera 0.
 * Register access, grabbing and QZ_CC_GetIntValueEx need an open handle; a
 * handle opened read-only (mode 7) reads but cannot write registers. Closing
 * the handle that started grabbing stops grabbing. QZV_Reset invalidates every
 * handle made before it.
 *
 * Access: a camera has at most one control (mode 3) or exclusive (mode 1)
 * opener; another such open fails while it lasts or while the camera is
 * "opened by another host". Read-only opens always succeed. Opening a handle
 * that is already open fails. The control channel privilege register reads 1
 * while opened exclusively and 2 while opened for control by this host.
 *
 * ------------------------------------------------------------------------
 * GigE Vision cameras
 *
 * Built where Aravis (aravis-0.8) is available for the target, the library
 * also drives real GigE Vision cameras through its GigE backend, the module
 * libQzGigeBackend.so, which alone links Aravis. They are looked for only
 * when asked, at every enumeration:
 *   QZ_GIGE_CAMERAS=ADDR[,ADDR...]  dotted-quad IPv4 addresses (at most 64),
 *                        each asked by a unicast discovery request; no
 *                        broadcast is sent. An empty or malformed entry is
 *                        skipped, and a listed address at which no camera
 *                        answers is left out, each with a line on standard
 *                        error once per process.
 *   QZ_GIGE_DISCOVERY=1  also broadcasts a discovery request on every network
 *                        interface (through Aravis) and lists what answers;
 *                        0 or empty is off, any other value is named on
 *                        standard error and also off.
 * The module is opened at the first use that finds one of them set (never
 * otherwise), from the folder of this library's own file only. When it is
 * missing or refused, or the build had no Aravis, a line on standard error
 * says so once, naming the variable, the path tried and the loader's reason
 * (the module is installed by the package qzproducergev-gige), and only the
 * virtual cameras are served.
 * Enumeration lists the virtual cameras first, then the GigE cameras that
 * answered within 300 ms, as GigE records (type 1) with vendor, model,
 * device version, serial number and user-defined name from the camera's
 * answer; the records' reserved bytes 16..27 carry the camera's address,
 * which QZ_CC_CreateHandle uses to bind the handle to that camera.
 *
 * For GigE handles: exclusive (1) and control (3) opens take the camera's
 * control channel (QZV_ERR_ACCESS when another host holds it); read-only (7)
 * opens leave it to others. QZ_CC_IsDeviceAccessible reads the control
 * channel privilege register with one request and no retries. Register
 * access reaches any 32-bit address; a range beyond 2^32 fails with
 * QZV_ERR_ADDRESS. QZ_CC_StartGrabbingEx opens the stream and starts
 * acquisition; QZ_CC_GetOneFrameTimeout returns the next complete frame
 * (QZV_ERR_NO_DATA on timeout, QZV_ERR_INCOMPLETE for a frame with lost
 * packets, QZV_ERR_ABORTED when grabbing stops meanwhile). A caller that
 * asks through the frame status handshake of qzcamera/CameraRecords.h gets
 * a frame with holes instead, told incomplete with result 0 and the holes
 * zero; a frame with nothing usable told lost (QZV_ERR_INCOMPLETE); and
 * once the camera stopped answering, camera lost (QZV_ERR_UNREACHABLE).
 * Frame numbers
 * count on past the camera's 16-bit block ID; timestamps are 10 ns ticks.
 * Once the control channel is lost (camera gone), every operation but close
 * fails with QZV_ERR_UNREACHABLE at once. The QZV_ controls below act on the
 * virtual cameras only; QZV_Reset also closes every GigE handle.
 *
 * ------------------------------------------------------------------------
 * Register space (big-endian 32-bit registers; byte-block registers hold
 * NUL-padded text). Reads may span consecutive mapped registers and start at
 * any byte. Writes to 32-bit registers must cover whole registers (4-byte
 * aligned, length a multiple of 4); a write spanning several registers is
 * applied in address order and stops at the first refusal. Unmapped bytes,
 * writes to read-only registers and rejected values fail the whole call.
 *
 * Frame pacing, grabbing state and identity live in the camera, not in the
 * handle: every handle of a camera sees the same registers.
 */
#ifndef QZ_VIRTUAL_CAMERA_CONTROL_H
#define QZ_VIRTUAL_CAMERA_CONTROL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QZV_API __attribute__((visibility("default")))
#else
#define QZV_API
#endif

/* ---- Bootstrap registers ------------------------------------------------ */
#define QZV_REG_VERSION              0x0000u /* RO 0x00020000 (2.0) */
#define QZV_REG_DEVICE_MODE          0x0004u /* RO 0x80000000: big-endian, transmitter */
#define QZV_REG_MAC_HIGH             0x0008u /* RO 0x00000251 */
#define QZV_REG_MAC_LOW              0x000Cu /* RO 0x5A0000nn, nn = camera index + 1 */
#define QZV_REG_CURRENT_IP           0x0024u /* RO 192.168.100.nn (0xC0A864nn) */
#define QZV_REG_CURRENT_SUBNET_MASK  0x0034u /* RO 255.255.255.0 */
#define QZV_REG_CURRENT_GATEWAY      0x0044u /* RO 192.168.100.254 */
#define QZV_REG_MANUFACTURER_NAME    0x0048u /* RO, 32 bytes */
#define QZV_REG_MODEL_NAME           0x0068u /* RO, 32 bytes */
#define QZV_REG_DEVICE_VERSION       0x0088u /* RO, 32 bytes */
#define QZV_REG_MANUFACTURER_INFO    0x00A8u /* RO, 48 bytes */
#define QZV_REG_SERIAL_NUMBER        0x00D8u /* RO, 16 bytes */
#define QZV_REG_USER_DEFINED_NAME    0x00E8u /* RW, 16 bytes, any byte range */
#define QZV_REG_FIRST_URL            0x0200u /* RO, 512 bytes */
#define QZV_REG_SECOND_URL           0x0400u /* RO, 512 bytes, all zero */
#define QZV_REG_NETWORK_INTERFACES   0x0600u /* RO 1 */
#define QZV_REG_MESSAGE_CHANNELS     0x0900u /* RO 0 */
#define QZV_REG_STREAM_CHANNELS      0x0904u /* RO 1 */
#define QZV_REG_HEARTBEAT_TIMEOUT    0x0938u /* RW, ms, default 3000 */
#define QZV_REG_TICK_FREQUENCY_HIGH  0x093Cu /* RO 0 */
#define QZV_REG_TICK_FREQUENCY_LOW   0x0940u /* RO 100000000 */
#define QZV_REG_CONTROL_PRIVILEGE    0x0A00u /* RW, see "Access" above */
#define QZV_REG_STREAM_PACKET_SIZE   0x0D04u /* RW, bits 15..0 the packet size, 576..9000 in steps of 4,
                                                default 1500; bit 30 (0x40000000, do not fragment)
                                                is kept, bit 31 (fire test packet) ignored */
#define QZV_REG_STREAM_PACKET_DELAY  0x0D08u /* RW, ticks between packets, 0..100000000, default 0 */

/* Block lengths of the byte-block registers. */
#define QZV_NAME_LENGTH              32u
#define QZV_MANUFACTURER_INFO_LENGTH 48u
#define QZV_SERIAL_LENGTH            16u
#define QZV_USER_NAME_LENGTH         16u
#define QZV_URL_LENGTH               512u

/* ---- Feature registers ---------------------------------------------------
 * Locked: writes fail while TLParamsLocked is 1. Commands read as 0; writing
 * a non-zero value executes them. */
#define QZV_REG_WIDTH                0x10000u /* RW locked, 1..WidthMax-OffsetX, default 640 */
#define QZV_REG_HEIGHT               0x10004u /* RW locked, 1..HeightMax-OffsetY, default 480 */
#define QZV_REG_OFFSET_X             0x10008u /* RW locked, 0..WidthMax-Width, default 0 */
#define QZV_REG_OFFSET_Y             0x1000Cu /* RW locked, 0..HeightMax-Height, default 0 */
#define QZV_REG_WIDTH_MAX            0x10010u /* RO 131072 */
#define QZV_REG_HEIGHT_MAX           0x10014u /* RO 131072 */
#define QZV_REG_PIXEL_FORMAT         0x10018u /* RW locked, QZV_PIXEL_*, default Mono8 */
#define QZV_REG_TEST_PATTERN         0x1001Cu /* RW, QZV_PATTERN_*, default 0 */
#define QZV_REG_PAYLOAD_SIZE         0x10020u /* RO Width*Height*bytes per pixel */
#define QZV_REG_TL_PARAMS_LOCKED     0x10024u /* RW 0 or 1, default 0 */
#define QZV_REG_ACQUISITION_MODE     0x10028u /* RW QZV_ACQUISITION_*, default continuous */
#define QZV_REG_ACQUISITION_START    0x1002Cu /* command: resume acquisition */
#define QZV_REG_ACQUISITION_STOP     0x10030u /* command: pause acquisition */
#define QZV_REG_FRAME_RATE_ENABLE    0x10034u /* RW 0 or 1, default 1 */
#define QZV_REG_FRAME_RATE           0x10038u /* RW IEEE float (big-endian), Hz, 0.1..10000, default 30 */
#define QZV_REG_EXPOSURE_TIME        0x1003Cu /* RW IEEE float (big-endian), us, 10..10000000, default 10000 */
#define QZV_REG_DEVICE_TL_TYPE       0x10040u /* RO 1 (GigEVision) */
#define QZV_REG_GAIN                 0x10044u /* RW IEEE float (big-endian), dB, 0..24, default 0 */
#define QZV_REG_DEVICE_TEMPERATURE   0x10048u /* RO IEEE float (big-endian), degrees Celsius:
                                                 40 while idle, 45 while acquiring */
#define QZV_REG_TRIGGER_SELECTOR     0x1004Cu /* RW 0 (FrameStart) only */
#define QZV_REG_TRIGGER_MODE         0x10050u /* RW 0 off, 1 on, default 0 */
#define QZV_REG_TRIGGER_SOURCE       0x10054u /* RW 0 (Software) only */
#define QZV_REG_TRIGGER_SOFTWARE     0x10058u /* command: one frame, see "Frames" */
#define QZV_REG_ACQUISITION_FRAME_COUNT 0x1005Cu /* RW 1..65535, default 1 */

/* The camera's GenApi description (QzVirtualCamera.xml) lies at this address;
   the first URL register reads "Local:QzVirtualCamera.xml;100000;<length>"
   with the exact length in lowercase hexadecimal. The block is mapped up to
   the next multiple of 4, padded with zeros. */
#define QZV_DESCRIPTION_ADDRESS      0x100000u

#define QZV_WIDTH_MAX                131072u
#define QZV_HEIGHT_MAX               131072u
/* Largest payload a format may have; writes that would exceed it fail. */
#define QZV_PAYLOAD_LIMIT            0x10000000u

#define QZV_PIXEL_MONO8              0x01080001u
#define QZV_PIXEL_MONO16             0x01100007u
#define QZV_PIXEL_RGB8               0x02180014u
#define QZV_PIXEL_BAYER_RG8          0x01080009u

#define QZV_ACQUISITION_CONTINUOUS   0u
#define QZV_ACQUISITION_SINGLE_FRAME 1u /* acquisition pauses after each frame */
#define QZV_ACQUISITION_MULTI_FRAME  2u /* acquisition pauses after AcquisitionFrameCount frames */

/* ---- Test patterns and the exact pixel values -----------------------------
 * For the pixel in column x and line y of frame f (f = the frame number the
 * frame info reports, counting from 1 at each grab start), with
 * X = x + OffsetX and Y = y + OffsetY, let
 *   QZV_PATTERN_DIAGONAL_MOVING (0): t = X + Y + f
 *   QZV_PATTERN_HORIZONTAL_RAMP (1): t = X
 *   QZV_PATTERN_BLACK           (2): every byte of the frame is 0
 * Pixels are stored line after line without padding; at the default
 * ExposureTime (10000 us) and Gain (0 dB) the pixel value is
 *   Mono8, BayerRG8: one byte  t mod 256
 *   Mono16:          16-bit little-endian  (t mod 1024) * 64
 *   RGB8:            three bytes R = t mod 256, G = (t + 85) mod 256,
 *                    B = 255 - (t mod 256)
 * (Bayer data carries the Mono8 ramp.) Otherwise every sample v is scaled
 * to min(maximum, floor(v * k + 0.5)) with k = ExposureTime / 10000 *
 * 10^(Gain / 20), maximum 255 (65535 for Mono16; Mono16 keeps its 64-step
 * values only at k = 1). */
#define QZV_PATTERN_DIAGONAL_MOVING  0u
#define QZV_PATTERN_HORIZONTAL_RAMP  1u
#define QZV_PATTERN_BLACK            2u

/* ---- Frames --------------------------------------------------------------
 * QZ_CC_StartGrabbingEx starts the stream and acquisition; frame numbers
 * restart at 1. With AcquisitionFrameRateEnable set, frame k of the schedule
 * is due at start + k / AcquisitionFrameRate (the schedule restarts when
 * acquisition resumes or the rate changes). A request returns the latest due
 * frame not yet delivered, or waits for the next one; frames that fell due
 * while nobody asked are lost, so the frame numbers show the gap, and the
 * timestamp is the frame's due time. With the rate disabled every request
 * gets the next frame number at once, stamped with the time of the request.
 * Timestamps count 10 ns ticks of the monotonic clock (CLOCK_MONOTONIC).
 * With TriggerMode on, a frame comes only for a TriggerSoftware executed
 * while acquiring: each trigger makes one frame, due at once, whatever the
 * frame rate; triggers count up until requests take them and are forgotten
 * when acquisition starts. AcquisitionStart restarts a multi-frame count.
 * Widths and heights of 65535 and more are reported as 0xFFFF with the value
 * in the extended field; the extended fields always hold the real value. */

/* ---- Result codes ------------------------------------------------------- */
#define QZV_ERR_HANDLE     ((int)0x80000000u) /* unknown or invalidated handle */
#define QZV_ERR_SUPPORT    ((int)0x80000001u) /* unknown mode, name or operation */
#define QZV_ERR_ORDER      ((int)0x80000002u) /* not open / not grabbing / already so */
#define QZV_ERR_ACCESS     ((int)0x80000003u) /* camera busy, read-only register or handle, locked */
#define QZV_ERR_PARAMETER  ((int)0x80000004u) /* null pointer, bad index or value */
#define QZV_ERR_ADDRESS    ((int)0x80000005u) /* unmapped or misaligned register access */
#define QZV_ERR_BUFFER     ((int)0x80000006u) /* frame buffer smaller than the payload */
#define QZV_ERR_NO_DATA    ((int)0x80000007u) /* no frame within the timeout */
#define QZV_ERR_ABORTED    ((int)0x80000008u) /* grabbing or acquisition stopped during the request */
#define QZV_ERR_INCOMPLETE ((int)0x80000009u) /* GigE: frame arrived incomplete (lost packets) */
#define QZV_ERR_UNREACHABLE ((int)0x8000000Au) /* GigE: camera does not answer, control channel lost */
#define QZV_ERR_INTERNAL   ((int)0x800000FFu) /* unexpected failure inside the library */

struct CameraFrameInfo;

/* Everything back to defaults: cameras (count re-read from the environment),
   registers, opens, handles, scripts, enumeration records, call log. */
QZV_API int QZV_Reset(void);

QZV_API uint32_t QZV_CameraCount(void);

/* Replaces the enumeration result: the list's count says reportedCount (it may
   exceed 256), and pointer slots 0 .. min(256, reportedCount) - 1 point at
   copies of the recordCount raw 572-byte records, cycling through them (left
   null when recordCount is 0). Mask and manufacturer are then ignored. */
QZV_API int QZV_SetEnumRecords(const void* records, uint32_t recordCount, uint32_t reportedCount);
QZV_API int QZV_ClearEnumRecords(void);

/* The named QZ_CC_ operation (e.g. "QZ_CC_OpenDevice") does nothing and returns
   `result` for its next `times` calls; times -1 means always, 0 clears the
   script. QZ_CC_IsDeviceAccessible returns the value as its answer. The calls
   are still logged. Unknown names give QZV_ERR_SUPPORT. */
QZV_API int QZV_FailOperation(const char* operationName, int result, int times);

/* Queues a scripted outcome for the camera's next frame request: a non-zero
   `result` is returned at once without a frame; result 0 with `info` delivers
   a frame as usual but reports exactly *info (the pattern still follows the
   real frame number). Entries are used in order, one per request. */
QZV_API int QZV_QueueFrameResult(uint32_t camera, int result, const struct CameraFrameInfo* info);

/* Sets the first URL register to `length` (at most 512) arbitrary bytes, the
   rest zero. */
QZV_API int QZV_SetFirstUrl(uint32_t camera, const void* bytes, size_t length);

/* Maps read-only bytes at an address, above any register there (the newest
   mapping wins). Used for example for a USB3 manifest: an 8-byte little-endian
   manifest address at 0x1D0 and the table at that address. */
QZV_API int QZV_MapMemory(uint32_t camera, uint64_t address, const void* bytes, size_t length);

/* While set, control and exclusive opens of the camera fail and it is
   reported as not accessible in those modes. */
QZV_API int QZV_SetOpenedByOtherHost(uint32_t camera, int opened);

/* Same effect (and checks) as writing AcquisitionFrameRateEnable and
   AcquisitionFrameRate. */
QZV_API int QZV_SetAcquisitionFrameRate(uint32_t camera, int enable, double fps);

/* Same effect as writing PixelFormat, Width and Height, checked as one change:
   fails without changing anything while TLParamsLocked is 1 or when the values
   are out of range. */
QZV_API int QZV_SetImageFormat(uint32_t camera, uint32_t width, uint32_t height, uint64_t pixelFormat);

/* Number of threads currently waiting inside a frame request on the camera. */
QZV_API uint32_t QZV_WaitingFrameRequests(uint32_t camera);

/* The QZ_CC_ calls made, oldest first, one line each ending in '\n'; at most
   the last 4096 lines are kept. Copies up to size - 1 bytes and a NUL, and
   returns the length of the whole text (so a null buffer asks for the size).
   Line formats (numbers decimal unless shown with 0x, hex in lowercase):
     QZ_CC_EnumDevices mask=<m>
     QZ_CC_EnumDevicesEx2 mask=<m> strategy=<s>[ manufacturer=<text>]
     QZ_CC_CreateHandle type=<t> serial=<key>    (key: serial or USB3 part 3;
                                                 "QZ_CC_CreateHandle info=null")
     QZ_CC_DestroyHandle
     QZ_CC_OpenDevice mode=<m>
     QZ_CC_CloseDevice
     QZ_CC_IsDeviceAccessible mode=<m>
     QZ_CC_ReadMemory addr=0x<a> len=<n>
     QZ_CC_WriteMemory addr=0x<a> len=<n>
     QZ_CC_GetOneFrameTimeout size=<n> timeout=<ms>
     QZ_CC_StartGrabbing / QZ_CC_StopGrabbing
     QZ_CC_InvalidateNodes
     QZ_CC_GetIntValueEx name=<name>
     QZ_CC_StartGrabbingEx flags=<f> / QZ_CC_StopGrabbingEx flags=<f>  */
QZV_API size_t QZV_GetCallLog(char* buffer, size_t size);
QZV_API int QZV_ClearCallLog(void);

#define QZV_CALL_LOG_LINES 4096u

#ifdef __cplusplus
}
#endif

#endif
