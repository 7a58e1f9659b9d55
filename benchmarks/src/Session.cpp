/*
 * Opens, runs and tears down camera sessions, so that both frame paths work on the same cameras
 * and buffers. Each path finds its camera by the serial text built from a zero-based index: Stream
 * asks Producer::deviceIdFor, DirectCamera searches the library's own device list. A Stream goes
 * through open, start, stop and close, and needs an opened Producer and a BufferSet that both
 * outlive it, because it keeps handles below the one and announces addresses from the other.
 * Failures come back as false with a text in `error`; handles obtained before the failure stay in
 * the members for close() to release.
 */
#include "Session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qzbench {

using namespace GenTL;

namespace {

// Index 0 gives "QZV-0001" and index 11 gives "QZV-0012". The text has to match the camera's
// serial number exactly, since both lookups compare whole strings.
std::string cameraSerial(uint32_t camera)
{
    char text[32];
    std::snprintf(text, sizeof text, "QZV-00%02u", static_cast<unsigned>(camera + 1));
    return text;
}

} // namespace

// Stops at the first failed allocation with ok() false. The buffers obtained so far stay in the
// set, so count() can be lower than asked, and the destructor frees them.
BufferSet::BufferSet(std::size_t count, std::size_t size) : size_(size)
{
    ok_ = true;
    for (std::size_t i = 0; i < count; ++i) {
        void* memory = nullptr;
        if (posix_memalign(&memory, 4096, size) != 0) {
            ok_ = false;
            break;
        }
        // Writing is what counts here: a fresh page that is only read may be mapped to a shared
        // zero page and would still fault on the first frame.
        std::memset(memory, 0, size);
        buffers_.push_back(memory);
    }
}

BufferSet::~BufferSet()
{
    for (void* memory : buffers_)
        std::free(memory);
}

// Sets the format first, then the rate. If the rate call fails, the new image format stays in
// force.
bool configureCamera(uint32_t camera, uint32_t width, uint32_t height, double fps, std::string& error)
{
    if (cam().QZV_SetImageFormat(camera, width, height, QZV_PIXEL_MONO8) != 0) {
        error = "QZV_SetImageFormat failed for camera " + std::to_string(camera);
        return false;
    }
    // Zero or a negative rate switches pacing off. The call still needs a rate argument, so fps =
    // 0 is passed on as enable 0 with 30.0.
    const int enable = fps > 0 ? 1 : 0;
    if (cam().QZV_SetAcquisitionFrameRate(camera, enable, enable != 0 ? fps : 30.0) != 0) {
        error = "QZV_SetAcquisitionFrameRate failed for camera " + std::to_string(camera);
        return false;
    }
    return true;
}

// ---- Producer --------------------------------------------------------------

bool Producer::open(std::string& error)
{
    GC_ERROR r = tl().GCInitLib();
    if (r != GC_ERR_SUCCESS) {
        error = gentlError("GCInitLib", r);
        return false;
    }
    // Set before the next step can fail, so that close() pairs GCCloseLib with this GCInitLib even
    // after an early return.
    initialised_ = true;
    if ((r = tl().TLOpen(&system_)) != GC_ERR_SUCCESS) {
        error = gentlError("TLOpen", r);
        return false;
    }
    if ((r = tl().TLOpenInterface(system_, "GigE Vision", &iface_)) != GC_ERR_SUCCESS) {
        error = gentlError("TLOpenInterface", r);
        return false;
    }
    bool8_t changed = 0;
    // Builds the device list that deviceIdFor() reads later, waiting up to 1000 ms. Whether the
    // list changed does not matter on this first update.
    if ((r = tl().IFUpdateDeviceList(iface_, &changed, 1000)) != GC_ERR_SUCCESS) {
        error = gentlError("IFUpdateDeviceList", r);
        return false;
    }
    return true;
}

// Closes the system before the library that provides it. The cleared members turn a second call
// into a no-op, which happens when the destructor follows an explicit close.
void Producer::close()
{
    if (system_ != nullptr)
        tl().TLClose(system_); // closes the interface and what is open below it
    system_ = nullptr;
    iface_ = nullptr;
    if (initialised_)
        tl().GCCloseLib();
    initialised_ = false;
}

// Walks the interface's device list and leaves `id` untouched unless a serial number matches. An
// entry that cannot be queried is skipped, not treated as an error.
bool Producer::deviceIdFor(uint32_t camera, std::string& id, std::string& error)
{
    const std::string serial = cameraSerial(camera);
    uint32_t count = 0;
    GC_ERROR r = tl().IFGetNumDevices(iface_, &count);
    if (r != GC_ERR_SUCCESS) {
        error = gentlError("IFGetNumDevices", r);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        char text[256] = {};
        size_t size = sizeof text;
        if (tl().IFGetDeviceID(iface_, i, text, &size) != GC_ERR_SUCCESS)
            continue;
        char value[256] = {};
        // The size is both input and output: the ID query has overwritten it with the length of
        // the ID, so the capacity must be restored.
        size = sizeof value;
        INFO_DATATYPE type = 0;
        if (tl().IFGetDeviceInfo(iface_, text, DEVICE_INFO_SERIAL_NUMBER, &type, value, &size) ==
                GC_ERR_SUCCESS &&
            serial == value) {
            id = text;
            return true;
        }
    }
    error = "no device with serial number " + serial + " (QZ_VIRTUAL_CAMERAS too small?)";
    return false;
}

// ---- Stream ----------------------------------------------------------------

bool Stream::open(Producer& producer, uint32_t camera, const BufferSet& buffers, std::string& error)
{
    std::string id;
    if (!producer.deviceIdFor(camera, id, error))
        return false;
    GC_ERROR r = tl().IFOpenDevice(producer.iface(), id.c_str(), DEVICE_ACCESS_CONTROL, &device_);
    if (r != GC_ERR_SUCCESS) {
        error = gentlError("IFOpenDevice", r);
        return false;
    }
    if ((r = tl().DevOpenDataStream(device_, "Stream0", &ds_)) != GC_ERR_SUCCESS) {
        error = gentlError("DevOpenDataStream", r);
        return false;
    }
    for (std::size_t i = 0; i < buffers.count(); ++i) {
        BUFFER_HANDLE handle = nullptr;
        // Announced in index order, so handles_[i] belongs to buffers[i].
        if ((r = tl().DSAnnounceBuffer(ds_, buffers[i], buffers.size(), nullptr, &handle)) != GC_ERR_SUCCESS) {
            error = gentlError("DSAnnounceBuffer", r);
            return false;
        }
        handles_.push_back(handle);
    }
    if ((r = tl().GCRegisterEvent(ds_, EVENT_NEW_BUFFER, &event_)) != GC_ERR_SUCCESS) {
        error = gentlError("GCRegisterEvent", r);
        return false;
    }
    return true;
}

// Buffers are queued before acquisition starts, so that the first frame already has somewhere to
// go.
bool Stream::start(std::string& error)
{
    for (BUFFER_HANDLE handle : handles_) {
        const GC_ERROR r = tl().DSQueueBuffer(ds_, handle);
        if (r != GC_ERR_SUCCESS) {
            error = gentlError("DSQueueBuffer", r);
            return false;
        }
    }
    // GENTL_INFINITE sets no frame limit; acquisition runs until it is stopped.
    const GC_ERROR r = tl().DSStartAcquisition(ds_, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
    if (r != GC_ERR_SUCCESS) {
        error = gentlError("DSStartAcquisition", r);
        return false;
    }
    grabbing_ = true;
    return true;
}

bool Stream::stop(std::string& error)
{
    if (!grabbing_)
        return true;
    // Cleared before the call, so that a failed stop is not tried again by close().
    grabbing_ = false;
    const GC_ERROR r = tl().DSStopAcquisition(ds_, ACQ_STOP_FLAGS_DEFAULT);
    // Runs even if stopping failed, and its own result is not reported. After it no buffer is
    // queued, so start() can queue every handle again.
    tl().DSFlushQueue(ds_, ACQ_QUEUE_ALL_DISCARD);
    if (r != GC_ERR_SUCCESS) {
        error = gentlError("DSStopAcquisition", r);
        return false;
    }
    return true;
}

// Undoes open() in reverse: acquisition ends before the buffers are revoked, and the stream closes
// before its device. Null handles are skipped, so it also cleans up after a partial open().
void Stream::close()
{
    std::string ignored;
    if (ds_ != nullptr) {
        stop(ignored);
        if (event_ != nullptr)
            tl().GCUnregisterEvent(ds_, EVENT_NEW_BUFFER);
        for (BUFFER_HANDLE handle : handles_)
            tl().DSRevokeBuffer(ds_, handle, nullptr, nullptr);
        tl().DSClose(ds_);
    }
    if (device_ != nullptr)
        tl().DevClose(device_);
    handles_.clear();
    event_ = nullptr;
    ds_ = nullptr;
    device_ = nullptr;
}

// The event data starts zeroed, so `buffer` comes back null if the call writes nothing, as on a
// timeout. A delivered buffer takes no further frame until it goes back through queue().
GC_ERROR Stream::next(BUFFER_HANDLE& buffer, uint64_t timeoutMs) const
{
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof data;
    const GC_ERROR r = tl().EventGetData(event_, &data, &size, timeoutMs);
    buffer = data.BufferHandle;
    return r;
}

GC_ERROR Stream::queue(BUFFER_HANDLE buffer) const { return tl().DSQueueBuffer(ds_, buffer); }

// For figures of at most eight bytes; a query that writes nothing yields 0.
uint64_t Stream::bufferU64(BUFFER_HANDLE buffer, BUFFER_INFO_CMD cmd) const
{
    uint64_t value = 0;
    size_t size = sizeof value;
    INFO_DATATYPE type = 0;
    tl().DSGetBufferInfo(ds_, buffer, cmd, &type, &value, &size);
    return value;
}

// ---- DirectCamera ----------------------------------------------------------

bool DirectCamera::open(uint32_t camera, std::string& error)
{
    CameraDeviceList list{}; // the library fills in references to its own records
    if (cam().QZ_CC_EnumDevices(QZ_CAMERA_TLAYER_GIGE, &list) != 0) {
        error = "QZ_CC_EnumDevices failed";
        return false;
    }
    const std::string serial = cameraSerial(camera);
    const CameraDeviceInfo* record = nullptr;
    for (uint32_t i = 0; i < list.deviceCount && i < QZ_CAMERA_MAX_DEVICES; ++i) {
        const CameraDeviceInfo* candidate = list.devices[i];
        // The length is bounded because a serial number may fill the whole field without a
        // terminating zero.
        if (candidate != nullptr &&
            serial == std::string(candidate->gigeSerialNumber,
                                  strnlen(candidate->gigeSerialNumber, sizeof candidate->gigeSerialNumber)))
            record = candidate;
    }
    if (record == nullptr) {
        error = "camera library lists no camera " + serial;
        return false;
    }
    if (cam().QZ_CC_CreateHandle(&handle_, record) != 0) {
        error = "QZ_CC_CreateHandle failed";
        return false;
    }
    if (cam().QZ_CC_OpenDevice(handle_, QZ_CAMERA_ACCESS_CONTROL, 0) != 0) {
        error = "QZ_CC_OpenDevice failed";
        return false;
    }
    // Kept apart from handle_, because a created handle must be destroyed even if opening the
    // device failed.
    opened_ = true;
    return true;
}

bool DirectCamera::start(std::string& error)
{
    if (cam().QZ_CC_StartGrabbingEx(handle_, 0) != 0) {
        error = "QZ_CC_StartGrabbingEx failed";
        return false;
    }
    grabbing_ = true;
    return true;
}

void DirectCamera::stop()
{
    if (grabbing_)
        cam().QZ_CC_StopGrabbingEx(handle_, 0);
    grabbing_ = false;
}

// The order matters: grabbing ends first, then the device closes, then the handle goes.
void DirectCamera::close()
{
    stop();
    if (opened_)
        cam().QZ_CC_CloseDevice(handle_);
    if (handle_ != nullptr)
        cam().QZ_CC_DestroyHandle(handle_);
    opened_ = false;
    handle_ = nullptr;
}

// Returns the library's own code, 0 for a frame, so that callers can handle a timeout themselves.
// The size is passed as 32 bits, so a buffer must stay below 4 GiB.
int DirectCamera::frame(void* data, std::size_t size, CameraFrameInfo& info, uint32_t timeoutMs) const
{
    return cam().QZ_CC_GetOneFrameTimeout(handle_, data, static_cast<uint32_t>(size), &info, timeoutMs);
}

} // namespace qzbench
