// The GigE backend of a build without Aravis: no cameras, no handles.
#include "GigeBackend.h"

#include "QzVirtualCameraControl.h"

namespace qzg {

bool built() { return false; }
// Stays false even when the environment variables ask for cameras.
bool requested() { return false; }
std::vector<CameraDeviceInfo> enumerate(const char*) { return {}; }
bool isGigeRecord(const CameraDeviceInfo&) { return false; }
// Differs from the handle operations below: the id is not at fault here, the build cannot make
// such a handle at all.
int createHandle(HandleId, const CameraDeviceInfo&) { return QZV_ERR_SUPPORT; }
bool knows(HandleId) { return false; }
int destroyHandle(HandleId) { return QZV_ERR_HANDLE; }
int isAccessible(const CameraDeviceInfo&, uint32_t) { return 0; }
// From here on QZV_ERR_HANDLE means "not mine", the same answer the real backend gives for an
// unknown handle, and output arguments stay untouched.
int open(HandleId, uint32_t) { return QZV_ERR_HANDLE; }
int close(HandleId) { return QZV_ERR_HANDLE; }
int readMemory(HandleId, uint64_t, void*, uint64_t) { return QZV_ERR_HANDLE; }
int writeMemory(HandleId, uint64_t, const void*, uint64_t) { return QZV_ERR_HANDLE; }
int getFrame(HandleId, void*, uint32_t, CameraFrameInfo*, uint32_t) { return QZV_ERR_HANDLE; }
int startGrabbing(HandleId) { return QZV_ERR_HANDLE; }
int stopGrabbing(HandleId) { return QZV_ERR_HANDLE; }
int invalidateNodes(HandleId) { return QZV_ERR_HANDLE; }
int payloadSize(HandleId, uint32_t&) { return QZV_ERR_HANDLE; }
// No handle can exist, so there is nothing to close.
void reset() {}

} // namespace qzg
