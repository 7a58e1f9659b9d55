// The camera library's view of its GigE backend, the module
// libQzGigeBackend.so (gige/ModuleApi.h), which links Aravis. The module is
// opened from the camera library's own folder, and only when the
// environment asks for GigE cameras (QZ_GIGE_CAMERAS, QZ_GIGE_DISCOVERY=1;
// see QzVirtualCameraControl.h); a process that never asks never maps it or
// Aravis. When it is asked for but missing, refused or not built, one line
// on standard error says so and these functions answer as if no GigE camera
// were there.
//
// Per-handle operations return QZV_ERR_HANDLE for a handle the backend did
// not make, so that callers can try it after the virtual cameras.
#pragma once

#include <cstdint>
#include <vector>

#include "qzcamera/CameraRecords.h"

namespace qzg {

using HandleId = uintptr_t;

// Whether GigE cameras are served, and if not, why.
enum class Availability {
    NotAsked,        // neither QZ_GIGE_CAMERAS nor QZ_GIGE_DISCOVERY=1
    NotBuilt,        // asked, but the build had no Aravis for its target
    NotLoaded,       // asked, but the module is missing or refused
    NoUsableAddress, // QZ_GIGE_CAMERAS names no IPv4 address, no discovery
    Serving,
};

// Opens the module when asked for and not yet tried.
Availability availability();

// The GigE cameras present now, filtered by vendor name when `manufacturer`
// is neither null nor empty.
std::vector<CameraDeviceInfo> enumerate(const char* manufacturer);

// True for a record the backend produced.
bool isGigeRecord(const CameraDeviceInfo& info);

int createHandle(HandleId id, const CameraDeviceInfo& info);
// True for a handle the backend made and has not destroyed.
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
