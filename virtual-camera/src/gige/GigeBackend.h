// GigE Vision cameras of the camera library, driven through Aravis.
//
// The library's exported operations hand GigE records and handles over to
// these functions. Cameras are found only when the environment asks for them
// (QZ_GIGE_CAMERAS, QZ_GIGE_DISCOVERY; see QzVirtualCameraControl.h). In a
// build without Aravis the same functions exist, report that nothing is
// there and know no handle.
//
// Per-handle operations return QZV_ERR_HANDLE for a handle this backend did
// not make, so that callers can try it after the virtual cameras.
#pragma once

#include <cstdint>
#include <vector>

#include "qzcamera/CameraRecords.h"

namespace qzg {

using HandleId = uintptr_t;

// True when this build contains the backend.
bool built();
// True when the environment asks for GigE cameras (and the backend is built).
bool requested();

// The GigE cameras present now, filtered by vendor name when `manufacturer`
// is neither null nor empty.
std::vector<CameraDeviceInfo> enumerate(const char* manufacturer);

// True for a record this backend produced.
bool isGigeRecord(const CameraDeviceInfo& info);

int createHandle(HandleId id, const CameraDeviceInfo& info);
// True for a handle this backend made and has not destroyed.
bool knows(HandleId id);
int destroyHandle(HandleId id);
int isAccessible(const CameraDeviceInfo& info, uint32_t accessMode);

int open(HandleId id, uint32_t accessMode);
int close(HandleId id);
int readMemory(HandleId id, uint64_t address, void* destination, uint64_t length);
int writeMemory(HandleId id, uint64_t address, const void* source, uint64_t length);
int getFrame(HandleId id, void* data, uint32_t dataSize, CameraFrameInfo* info, uint32_t timeoutMs);
int startGrabbing(HandleId id);
int stopGrabbing(HandleId id);
int invalidateNodes(HandleId id);
int payloadSize(HandleId id, uint32_t& value);

// Closes every GigE handle and forgets it.
void reset();

} // namespace qzg
