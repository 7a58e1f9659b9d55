/*
 * Compile-time checks that include/GenTL.h is valid C99 and that its types,
 * values and layouts are what the producer relies on. Build with
 * -std=c99 -pedantic -Werror. Nothing here references an exported
 * function at link time: all function checks sit inside sizeof.
 */
#include "GenTL.h"

#include <stddef.h>
#include <stdint.h>

/* C99 has no _Static_assert: a negative array size fails the build. */
#define QZ_CHECK(name, cond) typedef char qz_check_##name[(cond) ? 1 : -1]

/* ---- Version and constants ---------------------------------------------- */

#if GC_GENTL_HEADER_VERSION != 0x01050000
#  error "GenTL.h must describe version 1.5.0"
#endif
#if GenTLMajorVersion != 1 || GenTLMinorVersion != 5 || GenTLSubMinorVersion != 0
#  error "GenTL.h version numbers must be 1.5.0"
#endif

QZ_CHECK(infinite, GENTL_INFINITE == UINT64_MAX);
QZ_CHECK(infinite_width, sizeof(GENTL_INFINITE) == sizeof(uint64_t));

/* ---- Basic types -------------------------------------------------------- */

QZ_CHECK(bool8_size, sizeof(bool8_t) == 1);
QZ_CHECK(gc_error_size, sizeof(GC_ERROR) == 4);
QZ_CHECK(gc_error_signed, (GC_ERROR)-1 < 0);
QZ_CHECK(info_datatype_size, sizeof(INFO_DATATYPE) == 4);
QZ_CHECK(buffer_info_cmd_size, sizeof(BUFFER_INFO_CMD) == 4);
QZ_CHECK(handle_size, sizeof(PORT_HANDLE) == sizeof(void *));

/* ---- Selected enumerator values ------------------------------------------ */

QZ_CHECK(err_success, GC_ERR_SUCCESS == 0);
QZ_CHECK(err_not_impl, GC_ERR_NOT_IMPLEMENTED == -1003);
QZ_CHECK(err_busy, GC_ERR_BUSY == -1022);
QZ_CHECK(err_custom, GC_ERR_CUSTOM_ID == -10000);
QZ_CHECK(dt_ptrdiff, INFO_DATATYPE_PTRDIFF == 14);
QZ_CHECK(tl_ver_minor, TL_INFO_GENTL_VER_MINOR == 10);
QZ_CHECK(dev_status_open_ro, DEVICE_ACCESS_STATUS_OPEN_READONLY == 6);
QZ_CHECK(stream_buf_align, STREAM_INFO_BUF_ALIGNMENT == 13);
QZ_CHECK(buf_chunkdata, BUFFER_INFO_CONTAINS_CHUNKDATA == 30);
QZ_CHECK(part_delivered_h, BUFFER_PART_INFO_DELIVERED_IMAGEHEIGHT == 11);
QZ_CHECK(payload_multipart, PAYLOAD_TYPE_MULTI_PART == 10);
QZ_CHECK(pfnc32, PIXELFORMAT_NAMESPACE_PFNC_32BIT == 4);
QZ_CHECK(part_confidence, PART_DATATYPE_CONFIDENCE_MAP == 9);
QZ_CHECK(url_filename, URL_INFO_FILENAME == 10);
QZ_CHECK(event_module, EVENT_MODULE == 5);
QZ_CHECK(event_numid, EVENT_DATA_NUMID == 2);

/* The enum tags are usable as types. */
QZ_CHECK(enum_tag, sizeof(enum PARTDATATYPE_IDS) > 0);

/* ---- Structure layout: byte packed -------------------------------------- */

struct qz_align_event { char c; EVENT_NEW_BUFFER_DATA s; };
struct qz_align_stack { char c; PORT_REGISTER_STACK_ENTRY s; };
struct qz_align_chunk { char c; SINGLE_CHUNK_DATA s; };

QZ_CHECK(event_align, offsetof(struct qz_align_event, s) == 1);
QZ_CHECK(stack_align, offsetof(struct qz_align_stack, s) == 1);
QZ_CHECK(chunk_align, offsetof(struct qz_align_chunk, s) == 1);

QZ_CHECK(event_size, sizeof(EVENT_NEW_BUFFER_DATA) == 2 * sizeof(void *));
QZ_CHECK(event_off_user,
         offsetof(EVENT_NEW_BUFFER_DATA, pUserPointer) == sizeof(void *));

QZ_CHECK(stack_size, sizeof(PORT_REGISTER_STACK_ENTRY) ==
                         8 + sizeof(void *) + sizeof(size_t));
QZ_CHECK(stack_off_buffer, offsetof(PORT_REGISTER_STACK_ENTRY, pBuffer) == 8);
QZ_CHECK(stack_off_size,
         offsetof(PORT_REGISTER_STACK_ENTRY, Size) == 8 + sizeof(void *));

QZ_CHECK(chunk_size, sizeof(SINGLE_CHUNK_DATA) ==
                         8 + sizeof(ptrdiff_t) + sizeof(size_t));
QZ_CHECK(chunk_off_offset, offsetof(SINGLE_CHUNK_DATA, ChunkOffset) == 8);
QZ_CHECK(chunk_off_length,
         offsetof(SINGLE_CHUNK_DATA, ChunkLength) == 8 + sizeof(ptrdiff_t));

/* ---- Every P typedef matches its declaration ---------------------------- */

/* Comparing distinct pointer types is diagnosed, so -Werror catches any
 * mismatch. sizeof does not evaluate, so no symbol is referenced. */
#define QZ_CHECK_P(fn) QZ_CHECK(p_##fn, sizeof(&fn == (P##fn)0) > 0)

QZ_CHECK_P(GCGetInfo);
QZ_CHECK_P(GCGetLastError);
QZ_CHECK_P(GCInitLib);
QZ_CHECK_P(GCCloseLib);
QZ_CHECK_P(GCReadPort);
QZ_CHECK_P(GCWritePort);
QZ_CHECK_P(GCGetPortURL);
QZ_CHECK_P(GCGetPortInfo);
QZ_CHECK_P(GCRegisterEvent);
QZ_CHECK_P(GCUnregisterEvent);
QZ_CHECK_P(GCGetNumPortURLs);
QZ_CHECK_P(GCGetPortURLInfo);
QZ_CHECK_P(GCReadPortStacked);
QZ_CHECK_P(GCWritePortStacked);
QZ_CHECK_P(EventGetData);
QZ_CHECK_P(EventGetDataInfo);
QZ_CHECK_P(EventGetInfo);
QZ_CHECK_P(EventFlush);
QZ_CHECK_P(EventKill);
QZ_CHECK_P(TLOpen);
QZ_CHECK_P(TLClose);
QZ_CHECK_P(TLGetInfo);
QZ_CHECK_P(TLGetNumInterfaces);
QZ_CHECK_P(TLGetInterfaceID);
QZ_CHECK_P(TLGetInterfaceInfo);
QZ_CHECK_P(TLOpenInterface);
QZ_CHECK_P(TLUpdateInterfaceList);
QZ_CHECK_P(IFClose);
QZ_CHECK_P(IFGetInfo);
QZ_CHECK_P(IFGetNumDevices);
QZ_CHECK_P(IFGetDeviceID);
QZ_CHECK_P(IFUpdateDeviceList);
QZ_CHECK_P(IFGetDeviceInfo);
QZ_CHECK_P(IFOpenDevice);
QZ_CHECK_P(IFGetParentTL);
QZ_CHECK_P(DevGetPort);
QZ_CHECK_P(DevGetNumDataStreams);
QZ_CHECK_P(DevGetDataStreamID);
QZ_CHECK_P(DevOpenDataStream);
QZ_CHECK_P(DevGetInfo);
QZ_CHECK_P(DevClose);
QZ_CHECK_P(DevGetParentIF);
QZ_CHECK_P(DSAnnounceBuffer);
QZ_CHECK_P(DSAllocAndAnnounceBuffer);
QZ_CHECK_P(DSFlushQueue);
QZ_CHECK_P(DSStartAcquisition);
QZ_CHECK_P(DSStopAcquisition);
QZ_CHECK_P(DSGetInfo);
QZ_CHECK_P(DSGetBufferID);
QZ_CHECK_P(DSClose);
QZ_CHECK_P(DSRevokeBuffer);
QZ_CHECK_P(DSQueueBuffer);
QZ_CHECK_P(DSGetBufferInfo);
QZ_CHECK_P(DSGetBufferChunkData);
QZ_CHECK_P(DSGetParentDev);
QZ_CHECK_P(DSGetNumBufferParts);
QZ_CHECK_P(DSGetBufferPartInfo);

/* ---- Runtime entry point for the test runner ---------------------------- */

/* Returns the summed size of the three structures, so a caller can compare
 * it with what the C++ side sees; also exercises one P typedef. */
size_t qz_gentl_header_c99_struct_sizes(void);

size_t qz_gentl_header_c99_struct_sizes(void)
{
  PGCGetInfo get_info = NULL;
  EVENT_NEW_BUFFER_DATA ev = { GENTL_INVALID_HANDLE, NULL };
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  bool8_t changed = 0;

  (void)ev;
  (void)changed;
  if (get_info != NULL || type != INFO_DATATYPE_UNKNOWN)
    return 0;
  return sizeof(EVENT_NEW_BUFFER_DATA) + sizeof(PORT_REGISTER_STACK_ENTRY) +
         sizeof(SINGLE_CHUNK_DATA);
}
