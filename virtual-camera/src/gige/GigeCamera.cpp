#include "GigeCamera.h"

#include <arv.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "QzVirtualCameraControl.h"

namespace qzg {

namespace {

constexpr uint64_t kControlPrivilege = 0x0A00;
constexpr int kPrivilegeTimeoutMs = 300;
constexpr uint32_t kExclusiveAccess = 1;
// A finished buffer reaches the output queue right after the stream thread
// has announced it; this bounds the wait for that step.
constexpr guint64 kHandOverUs = 200000;
constexpr uint64_t kBufferBudget = 256ull << 20;
constexpr uint32_t kMinBuffers = 4;
constexpr uint32_t kPreferredMinBuffers = 16;
constexpr uint32_t kMaxBuffers = 64;

// The library result for a failed Aravis call.
int resultOf(const GError* error)
{
    if (error == nullptr || error->domain != ARV_DEVICE_ERROR)
        return QZV_ERR_UNREACHABLE;
    switch (error->code) {
    case ARV_DEVICE_ERROR_PROTOCOL_ERROR_INVALID_ADDRESS:
    case ARV_DEVICE_ERROR_PROTOCOL_ERROR_BAD_ALIGNMENT:
        return QZV_ERR_ADDRESS;
    case ARV_DEVICE_ERROR_PROTOCOL_ERROR_WRITE_PROTECT:
    case ARV_DEVICE_ERROR_PROTOCOL_ERROR_ACCESS_DENIED:
    case ARV_DEVICE_ERROR_NOT_CONTROLLER:
        return QZV_ERR_ACCESS;
    case ARV_DEVICE_ERROR_PROTOCOL_ERROR_INVALID_PARAMETER:
        return QZV_ERR_PARAMETER;
    case ARV_DEVICE_ERROR_PROTOCOL_ERROR_NOT_IMPLEMENTED:
    case ARV_DEVICE_ERROR_FEATURE_NOT_FOUND:
    case ARV_DEVICE_ERROR_WRONG_FEATURE:
        return QZV_ERR_SUPPORT;
    case ARV_DEVICE_ERROR_PROTOCOL_ERROR_BUSY:
    case ARV_DEVICE_ERROR_PROTOCOL_ERROR:
        return QZV_ERR_ACCESS;
    default:
        return QZV_ERR_UNREACHABLE;
    }
}

// Frees a GError on scope exit.
struct ErrorSlot {
    GError* error = nullptr;
    ~ErrorSlot()
    {
        if (error != nullptr)
            g_error_free(error);
    }
    GError** out()
    {
        if (error != nullptr)
            g_clear_error(&error);
        return &error;
    }
};

// The address may not be truncated: the whole range must lie below 2^32.
bool fits32(uint64_t address, uint64_t length)
{
    return address <= 0xFFFFFFFFull && length <= 0x100000000ull - address && length <= 0xFFFFFFFFull;
}

// Heap holders for the references Aravis's threads keep.
struct StreamToken {
    std::shared_ptr<FrameEvents> events;
    uint64_t generation;
};

void releaseToken(gpointer data)
{
    delete static_cast<StreamToken*>(data);
}

void releaseEvents(gpointer data, GClosure*)
{
    delete static_cast<std::shared_ptr<FrameEvents>*>(data);
}

// Runs on the stream thread.
void onStreamEvent(void* data, ArvStreamCallbackType type, ArvBuffer*)
{
    if (type != ARV_STREAM_CALLBACK_TYPE_BUFFER_DONE)
        return;
    auto* token = static_cast<StreamToken*>(data);
    FrameEvents& events = *token->events;
    {
        qzlock::MutexLock lock(events.mutex);
        if (events.generation != token->generation)
            return;
        ++events.ready;
    }
    events.changed.notify_all();
}

// Runs on the heartbeat thread.
void onControlLost(ArvGvDevice*, gpointer data)
{
    FrameEvents& events = **static_cast<std::shared_ptr<FrameEvents>*>(data);
    {
        qzlock::MutexLock lock(events.mutex);
        events.lost = true;
    }
    events.changed.notify_all();
}

GInetAddress* inetAddress(Ipv4 address)
{
    const guint8 bytes[4] = {static_cast<guint8>(address >> 24), static_cast<guint8>(address >> 16),
                             static_cast<guint8>(address >> 8), static_cast<guint8>(address)};
    return g_inet_address_new_from_bytes(bytes, G_SOCKET_FAMILY_IPV4);
}

// Drops a GObject reference on scope exit.
template <typename T>
struct ObjectRef {
    T* object;
    ~ObjectRef()
    {
        if (object != nullptr)
            g_object_unref(object);
    }
};

} // namespace

uint32_t streamBufferCount(uint64_t payload)
{
    if (payload == 0)
        return kPreferredMinBuffers;
    const uint64_t fit = kBufferBudget / payload;
    if (fit <= kMinBuffers)
        return kMinBuffers;
    return static_cast<uint32_t>(std::clamp<uint64_t>(fit, kPreferredMinBuffers, kMaxBuffers));
}

GigeCamera::GigeCamera(Ipv4 address, Ipv4 interfaceAddress)
    : address_(address), interfaceAddress_(interfaceAddress), events_(std::make_shared<FrameEvents>())
{
}

GigeCamera::~GigeCamera()
{
    qzlock::MutexLock lock(mutex_);
    closeLocked();
}

bool GigeCamera::lost()
{
    qzlock::MutexLock lock(events_->mutex);
    return events_->lost;
}

int GigeCamera::checkUsable()
{
    if (device_ == nullptr)
        return QZV_ERR_ORDER;
    return lost() ? QZV_ERR_UNREACHABLE : 0;
}

int GigeCamera::open(uint32_t accessMode)
{
    if (accessMode != QZ_CAMERA_ACCESS_EXCLUSIVE && accessMode != QZ_CAMERA_ACCESS_CONTROL &&
        accessMode != QZ_CAMERA_ACCESS_READONLY)
        return QZV_ERR_SUPPORT;
    qzlock::MutexLock lock(mutex_);
    if (device_ != nullptr)
        return QZV_ERR_ORDER;
    // Asked first with one request: a camera another host controls may let
    // Aravis's request for control go unanswered through all its retries.
    if (accessMode != QZ_CAMERA_ACCESS_READONLY &&
        readPrivilege(address_, kPrivilegeTimeoutMs).state != Privilege::State::Free)
        return QZV_ERR_ACCESS;

    ObjectRef<GInetAddress> local{inetAddress(interfaceAddress_)};
    ObjectRef<GInetAddress> remote{inetAddress(address_)};
    ErrorSlot error;
    // Aravis asks for control while it connects; it gets it only when no
    // other host holds it.
    ArvDevice* device = arv_gv_device_new(local.object, remote.object, error.out());
    if (device == nullptr)
        return QZV_ERR_UNREACHABLE;
    ArvGvDevice* gv = ARV_GV_DEVICE(device);
    const bool controller = arv_gv_device_is_controller(gv);
    int result = 0;
    if (accessMode == QZ_CAMERA_ACCESS_READONLY) {
        if (controller)
            arv_gv_device_leave_control(gv, error.out());
    } else if (!controller) {
        result = QZV_ERR_ACCESS;
    } else if (accessMode == QZ_CAMERA_ACCESS_EXCLUSIVE &&
               !arv_device_write_register(device, kControlPrivilege, kExclusiveAccess, error.out())) {
        arv_gv_device_leave_control(gv, error.out());
        result = QZV_ERR_ACCESS;
    }
    if (result != 0) {
        g_object_unref(device);
        return result;
    }
    {
        qzlock::MutexLock events(events_->mutex);
        events_->lost = false;
    }
    g_signal_connect_data(device, "control-lost", G_CALLBACK(onControlLost),
                          new std::shared_ptr<FrameEvents>(events_), releaseEvents, GConnectFlags(0));
    device_ = device;
    accessMode_ = accessMode;
    return 0;
}

void GigeCamera::closeLocked()
{
    if (device_ == nullptr)
        return;
    if (stream_ != nullptr)
        stopLocked();
    ArvGvDevice* gv = ARV_GV_DEVICE(device_);
    if (!lost() && arv_gv_device_is_controller(gv)) {
        ErrorSlot error;
        arv_gv_device_leave_control(gv, error.out());
    }
    g_object_unref(device_);
    device_ = nullptr;
    accessMode_ = 0;
}

int GigeCamera::close()
{
    qzlock::MutexLock lock(mutex_);
    if (device_ == nullptr)
        return QZV_ERR_ORDER;
    closeLocked();
    return 0;
}

int GigeCamera::readMemory(uint64_t address, void* destination, uint64_t length)
{
    qzlock::MutexLock lock(mutex_);
    if (const int status = checkUsable(); status != 0)
        return status;
    if (destination == nullptr && length != 0)
        return QZV_ERR_PARAMETER;
    if (!fits32(address, length))
        return QZV_ERR_ADDRESS;
    if (length == 0)
        return 0;
    ErrorSlot error;
    if (!arv_device_read_memory(device_, address, static_cast<guint32>(length), destination, error.out()))
        return resultOf(error.error);
    return 0;
}

int GigeCamera::writeMemory(uint64_t address, const void* source, uint64_t length)
{
    qzlock::MutexLock lock(mutex_);
    if (const int status = checkUsable(); status != 0)
        return status;
    if (accessMode_ == QZ_CAMERA_ACCESS_READONLY)
        return QZV_ERR_ACCESS;
    if (source == nullptr && length != 0)
        return QZV_ERR_PARAMETER;
    if (!fits32(address, length))
        return QZV_ERR_ADDRESS;
    if (length == 0)
        return 0;
    ErrorSlot error;
    // Aravis does not change the source; its signature is not const.
    if (!arv_device_write_memory(device_, address, static_cast<guint32>(length), const_cast<void*>(source),
                                 error.out()))
        return resultOf(error.error);
    return 0;
}

int GigeCamera::payloadSize(uint32_t& value)
{
    qzlock::MutexLock lock(mutex_);
    if (const int status = checkUsable(); status != 0)
        return status;
    ErrorSlot error;
    const gint64 payload = arv_device_get_integer_feature_value(device_, "PayloadSize", error.out());
    if (error.error != nullptr)
        return resultOf(error.error);
    if (payload < 0 || payload > static_cast<gint64>(UINT32_MAX))
        return QZV_ERR_PARAMETER;
    value = static_cast<uint32_t>(payload);
    return 0;
}

int GigeCamera::invalidateNodes()
{
    // Aravis's register cache is off by default: feature reads always reach
    // the camera, so there is nothing to invalidate.
    qzlock::MutexLock lock(mutex_);
    return device_ != nullptr ? 0 : QZV_ERR_ORDER;
}

int GigeCamera::startGrabbing()
{
    qzlock::MutexLock lock(mutex_);
    if (const int status = checkUsable(); status != 0)
        return status;
    if (stream_ != nullptr)
        return QZV_ERR_ORDER;
    if (accessMode_ == QZ_CAMERA_ACCESS_READONLY)
        return QZV_ERR_ACCESS;

    ErrorSlot error;
    const gint64 payload = arv_device_get_integer_feature_value(device_, "PayloadSize", error.out());
    if (error.error != nullptr)
        return resultOf(error.error);
    if (payload <= 0 || payload > static_cast<gint64>(UINT32_MAX))
        return QZV_ERR_PARAMETER;

    uint64_t generation = 0;
    {
        qzlock::MutexLock events(events_->mutex);
        generation = ++events_->generation;
        events_->streaming = true;
        events_->ready = 0;
        events_->counter.reset();
    }
    ArvStream* stream = arv_device_create_stream_full(device_, onStreamEvent, new StreamToken{events_, generation},
                                                      releaseToken, error.out());
    if (stream == nullptr) {
        qzlock::MutexLock events(events_->mutex);
        events_->streaming = false;
        return resultOf(error.error);
    }
    // A socket buffer sized for a whole frame keeps bursts of packets from
    // being dropped by the kernel.
    if (ARV_IS_GV_STREAM(stream))
        g_object_set(stream, "socket-buffer", ARV_GV_STREAM_SOCKET_BUFFER_AUTO, nullptr);
    const uint32_t count = streamBufferCount(static_cast<uint64_t>(payload));
    for (uint32_t i = 0; i < count; ++i)
        arv_stream_push_buffer(stream, arv_buffer_new_allocate(static_cast<size_t>(payload)));
    stream_ = stream;
    arv_device_execute_command(device_, "AcquisitionStart", error.out());
    if (error.error != nullptr) {
        const int result = resultOf(error.error);
        stopLocked();
        return result;
    }
    return 0;
}

void GigeCamera::stopLocked()
{
    {
        qzlock::MutexLock events(events_->mutex);
        events_->streaming = false;
        ++events_->generation;
        events_->ready = 0;
    }
    events_->changed.notify_all();
    if (!lost()) {
        ErrorSlot error;
        arv_device_execute_command(device_, "AcquisitionStop", error.out());
    }
    // Waiting requests keep their own reference; the stream thread ends with
    // the last one.
    g_object_unref(stream_);
    stream_ = nullptr;
}

int GigeCamera::stopGrabbing()
{
    qzlock::MutexLock lock(mutex_);
    if (device_ == nullptr || stream_ == nullptr)
        return QZV_ERR_ORDER;
    stopLocked();
    return 0;
}

int GigeCamera::getFrame(void* data, uint32_t dataSize, CameraFrameInfo* info, uint32_t timeoutMs)
{
    if (data == nullptr || info == nullptr)
        return QZV_ERR_PARAMETER;
    ObjectRef<ArvStream> stream{nullptr};
    uint64_t generation = 0;
    {
        qzlock::MutexLock lock(mutex_);
        if (const int status = checkUsable(); status != 0)
            return status;
        if (stream_ == nullptr)
            return QZV_ERR_ORDER;
        stream.object = ARV_STREAM(g_object_ref(stream_));
        qzlock::MutexLock events(events_->mutex);
        generation = events_->generation;
    }

    {
        qzlock::MutexLock lock(events_->mutex);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (events_->lost)
                return QZV_ERR_UNREACHABLE;
            if (!events_->streaming || events_->generation != generation)
                return QZV_ERR_ABORTED;
            if (events_->ready > 0) {
                --events_->ready;
                break;
            }
            if (lock.waitUntil(events_->changed, deadline) == std::cv_status::timeout && events_->ready == 0 &&
                !events_->lost && events_->streaming && events_->generation == generation)
                return QZV_ERR_NO_DATA;
        }
    }

    ArvBuffer* buffer = arv_stream_timeout_pop_buffer(stream.object, kHandOverUs);
    if (buffer == nullptr)
        return QZV_ERR_NO_DATA;
    // The buffer goes back to the stream whatever happens below.
    struct Requeue {
        ArvStream* stream;
        ArvBuffer* buffer;
        ~Requeue() { arv_stream_push_buffer(stream, buffer); }
    } requeue{stream.object, buffer};

    if (arv_buffer_get_status(buffer) != ARV_BUFFER_STATUS_SUCCESS)
        return QZV_ERR_INCOMPLETE;
    size_t size = 0;
    const ArvBufferPayloadType type = arv_buffer_get_payload_type(buffer);
    const void* bytes = type == ARV_BUFFER_PAYLOAD_TYPE_IMAGE || type == ARV_BUFFER_PAYLOAD_TYPE_EXTENDED_CHUNK_DATA
                            ? arv_buffer_get_image_data(buffer, &size)
                            : arv_buffer_get_data(buffer, &size);
    if (bytes == nullptr)
        return QZV_ERR_INCOMPLETE;
    if (size > dataSize)
        return QZV_ERR_BUFFER;
    std::memcpy(data, bytes, size);

    uint32_t number = 0;
    {
        qzlock::MutexLock lock(events_->mutex);
        number = events_->counter.next(arv_buffer_get_frame_id(buffer));
    }
    const auto dimension = [](gint value) { return value > 0 ? static_cast<uint32_t>(value) : 0u; };
    const uint32_t width = dimension(arv_buffer_get_image_width(buffer));
    const uint32_t height = dimension(arv_buffer_get_image_height(buffer));
    // Aravis converts the camera's ticks to nanoseconds with the tick
    // frequency it reads from the camera when the stream starts.
    const uint64_t ticks = arv_buffer_get_timestamp(buffer) / 10;
    std::memset(info, 0, sizeof *info);
    info->width = static_cast<uint16_t>(std::min<uint32_t>(width, 0xFFFFu));
    info->height = static_cast<uint16_t>(std::min<uint32_t>(height, 0xFFFFu));
    info->extendedWidth = width;
    info->extendedHeight = height;
    info->pixelFormat = arv_buffer_get_image_pixel_format(buffer);
    info->frameNumber = number;
    info->timestampHigh = static_cast<uint32_t>(ticks >> 32);
    info->timestampLow = static_cast<uint32_t>(ticks);
    info->frameLength = static_cast<uint32_t>(size);
    return 0;
}

} // namespace qzg
