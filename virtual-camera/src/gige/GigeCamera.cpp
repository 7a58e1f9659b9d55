#include "GigeCamera.h"

#include <arv.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "PacketSocketReady.h"
#include "QzVirtualCameraControl.h"
#include "StreamSizing.h"

namespace qzg {

namespace {

constexpr uint64_t kControlPrivilege = 0x0A00;
constexpr int kPrivilegeTimeoutMs = 300;
constexpr uint32_t kExclusiveAccess = 1;
// A starting stream's packet ring: how long Aravis may take to bind it, how
// long what it caught meanwhile takes to reach the stream thread, and how
// often a stream that caught foreign packets is made again.
constexpr int kRingBindWaitMs = 2000;
constexpr int kRingHandOverMs = 20;
constexpr int kStreamAttempts = 5;
// A finished buffer reaches the output queue right after the stream thread
// has announced it; this bounds the wait for that step.
constexpr guint64 kHandOverUs = 200000;
// Resend settings of the stream (Aravis's defaults, set so that they hold
// whatever Aravis's version): a missing packet is asked for again after
// 1 ms, a request unanswered after 20 ms is repeated, and at most a quarter
// of a frame's packets are asked for. A frame waits kFrameRetentionMs
// (StreamSizing.h; Aravis's default is 100 ms) after its last packet before
// it is closed with holes.
constexpr guint kInitialPacketTimeoutUs = 1000;
constexpr guint kPacketTimeoutUs = 20000;
constexpr double kPacketRequestRatio = 0.25;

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

// Marks the camera lost and wakes the waiting frame requests.
void markLost(FrameEvents& events)
{
    {
        qzlock::MutexLock lock(events.mutex);
        events.lost = true;
    }
    events.changed.notify_all();
}

// Runs on Aravis's heartbeat thread.
void onControlLost(ArvGvDevice*, gpointer data)
{
    markLost(**static_cast<std::shared_ptr<FrameEvents>*>(data));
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

// One buffer of the stream's pool, its memory the backend's own (zeroed
// when allocated), in the user data of its ArvBuffer.
struct PoolSlot {
    uint8_t* data = nullptr;
    size_t size = 0;
    bool clean = true;    // only zeros outside what the stream wrote since
    uint64_t lastId = 0;  // block ID of the frame it carried last
};

void releaseSlot(gpointer data)
{
    auto* slot = static_cast<PoolSlot*>(data);
    std::free(slot->data);
    delete slot;
}

// A zeroed buffer of `size` bytes for the pool, or null.
ArvBuffer* newPoolBuffer(size_t size)
{
    auto* slot = new (std::nothrow) PoolSlot;
    if (slot == nullptr)
        return nullptr;
    slot->data = static_cast<uint8_t*>(std::calloc(size, 1));
    if (slot->data == nullptr) {
        delete slot;
        return nullptr;
    }
    slot->size = size;
    return arv_buffer_new_full(size, slot->data, slot, releaseSlot);
}

PoolSlot& slotOf(ArvBuffer* buffer)
{
    return *static_cast<PoolSlot*>(const_cast<void*>(arv_buffer_get_user_data(buffer)));
}

// The camera's frame rate where its description has one, else 0.
double frameRateOf(ArvDevice* device)
{
    for (const char* name : {"ResultingFrameRate", "AcquisitionResultingFrameRate", "AcquisitionFrameRate",
                             "AcquisitionFrameRateAbs"}) {
        ErrorSlot error;
        if (!arv_device_is_feature_available(device, name, error.out()) || error.error != nullptr)
            continue;
        const double rate = arv_device_get_float_feature_value(device, name, error.out());
        if (error.error == nullptr && rate > 0)
            return rate;
    }
    return 0;
}

// An integer feature's value when it is positive, else 0.
uint64_t positiveFeature(ArvDevice* device, const char* name)
{
    ErrorSlot error;
    const gint64 value = arv_device_get_integer_feature_value(device, name, error.out());
    return error.error == nullptr && value > 0 ? static_cast<uint64_t>(value) : 0;
}

// A buffer Aravis returns as complete without a block: no block ID and no
// byte received (seen when a stream starts on a busy machine). Taken for a
// frame, it would be delivered empty and shift the numbers of the frames
// after it.
bool carriesNoFrame(ArvBuffer* buffer)
{
    size_t size = 0;
    arv_buffer_get_data(buffer, &size);
    return arv_buffer_get_status(buffer) == ARV_BUFFER_STATUS_SUCCESS && arv_buffer_get_frame_id(buffer) == 0 &&
           size == 0;
}

// What a finished buffer holds.
enum class Received {
    Complete,
    WithHoles, // packets missing, the others in place
    Unusable,
};

Received receivedOf(ArvBufferStatus status)
{
    switch (status) {
    case ARV_BUFFER_STATUS_SUCCESS:
        return Received::Complete;
    // Closed at the frame retention time, or (resend off) when a later frame
    // came: every packet that arrived was written at its place.
    case ARV_BUFFER_STATUS_TIMEOUT:
    case ARV_BUFFER_STATUS_MISSING_PACKETS:
        return Received::WithHoles;
    // Filling stopped at a packet that did not fit, or the frame was
    // aborted, or never began.
    default:
        return Received::Unusable;
    }
}

} // namespace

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
    // The watchdog keeps its own reference: it may fire while close runs.
    if (!watchdog_.start(address_, [events = events_] { markLost(*events); })) {
        g_object_unref(device);
        return QZV_ERR_INTERNAL;
    }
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
    watchdog_.stop();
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
        events_->clearing = false;
        events_->counter.reset();
    }
    const double frameRate = frameRateOf(device_);
    width_ = static_cast<uint32_t>(std::min<uint64_t>(positiveFeature(device_, "Width"), UINT32_MAX));
    height_ = static_cast<uint32_t>(std::min<uint64_t>(positiveFeature(device_, "Height"), UINT32_MAX));
    pixelFormat_ = positiveFeature(device_, "PixelFormat");
    // Aravis receives through a packet socket where it may (it needs
    // CAP_NET_RAW); a stream whose ring caught packets of another stream
    // before its filter was set is made again (see PacketSocketReady.h).
    const bool ring = mayUsePacketSockets() && (arv_gv_device_get_stream_options(ARV_GV_DEVICE(device_)) &
                                                ARV_GV_STREAM_OPTION_PACKET_SOCKET_DISABLED) == 0;
    ArvStream* stream = nullptr;
    for (int attempt = 1;; ++attempt) {
        const std::vector<ino_t> packetSockets = ring ? boundPacketSockets() : std::vector<ino_t>{};
        stream = arv_device_create_stream_full(device_, onStreamEvent, new StreamToken{events_, generation},
                                               releaseToken, error.out());
        if (stream == nullptr) {
            qzlock::MutexLock events(events_->mutex);
            events_->streaming = false;
            return resultOf(error.error);
        }
        if (!ring || !ARV_IS_GV_STREAM(stream) || !awaitNewPacketSocket(packetSockets, kRingBindWaitMs))
            break;
        // What the ring caught reaches the stream thread once the ring
        // hands its block over, within its 5 ms block timeout.
        std::this_thread::sleep_for(std::chrono::milliseconds(kRingHandOverMs));
        if (arv_stream_get_info_uint64_by_name(stream, "n_received_packets") == 0 || attempt == kStreamAttempts)
            break;
        g_object_unref(stream);
    }
    if (ARV_IS_GV_STREAM(stream)) {
        // A socket buffer of several frames keeps a burst of packets that
        // comes while the stream thread is busy from being dropped by the
        // kernel, which caps it at net.core.rmem_max.
        const auto socketBuffer = static_cast<gint>(socketBufferBytes(static_cast<uint64_t>(payload)));
        g_object_set(stream, "socket-buffer", ARV_GV_STREAM_SOCKET_BUFFER_FIXED, "socket-buffer-size", socketBuffer,
                     "packet-resend", ARV_GV_STREAM_PACKET_RESEND_ALWAYS, "initial-packet-timeout",
                     kInitialPacketTimeoutUs, "packet-timeout", kPacketTimeoutUs, "packet-request-ratio",
                     kPacketRequestRatio, "frame-retention", static_cast<guint>(kFrameRetentionMs * 1000), nullptr);
    }
    stream_ = stream;
    const uint32_t count = poolFrames(static_cast<uint64_t>(payload), frameRate);
    for (uint32_t i = 0; i < count; ++i) {
        ArvBuffer* buffer = newPoolBuffer(static_cast<size_t>(payload));
        if (buffer == nullptr) {
            stopLocked();
            return QZV_ERR_INTERNAL;
        }
        arv_stream_push_buffer(stream, buffer);
    }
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
    const bool asked = info->statusTag == QZ_FRAME_STATUS_ASKED;
    // Tells the caller, when it asked, what became of the frame.
    const auto tell = [&](uint32_t status, uint32_t number) {
        if (!asked)
            return;
        std::memset(info, 0, sizeof *info);
        info->statusTag = QZ_FRAME_STATUS_TOLD;
        info->frameStatus = status;
        info->frameNumber = number;
    };
    const auto cameraLost = [&] {
        tell(QZ_FRAME_STATUS_CAMERA_LOST, 0);
        return QZV_ERR_UNREACHABLE;
    };
    ObjectRef<ArvStream> stream{nullptr};
    uint64_t generation = 0;
    uint32_t streamWidth = 0, streamHeight = 0;
    uint64_t streamFormat = 0;
    {
        qzlock::MutexLock lock(mutex_);
        if (device_ == nullptr)
            return QZV_ERR_ORDER;
        if (lost())
            return cameraLost();
        if (stream_ == nullptr)
            return QZV_ERR_ORDER;
        stream.object = ARV_STREAM(g_object_ref(stream_));
        streamWidth = width_;
        streamHeight = height_;
        streamFormat = pixelFormat_;
        qzlock::MutexLock events(events_->mutex);
        generation = events_->generation;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    ArvBuffer* buffer = nullptr;
    while (buffer == nullptr) {
        {
            qzlock::MutexLock lock(events_->mutex);
            for (;;) {
                if (events_->lost)
                    return cameraLost();
                if (!events_->streaming || events_->generation != generation)
                    return QZV_ERR_ABORTED;
                if (events_->ready > 0) {
                    --events_->ready;
                    break;
                }
                if (lock.waitUntil(events_->changed, deadline) == std::cv_status::timeout &&
                    events_->ready == 0 && !events_->lost && events_->streaming &&
                    events_->generation == generation)
                    return QZV_ERR_NO_DATA;
            }
        }
        buffer = arv_stream_timeout_pop_buffer(stream.object, kHandOverUs);
        if (buffer == nullptr)
            return QZV_ERR_NO_DATA;
        if (carriesNoFrame(buffer)) {
            arv_stream_push_buffer(stream.object, buffer);
            buffer = nullptr;
        }
    }
    PoolSlot& slot = slotOf(buffer);
    const Received received = receivedOf(arv_buffer_get_status(buffer));
    // Aravis sets the block ID from the frame's leader only: in a frame with
    // holes, the one left from the buffer's previous frame, or 0, means the
    // leader is missing, and with it the frame's number, size and time.
    const uint64_t blockId = arv_buffer_get_frame_id(buffer);
    const bool leader = received == Received::Complete || (blockId != 0 && blockId != slot.lastId);
    const bool zeroed = slot.clean;
    bool clearing = false;
    uint32_t number = 0;
    {
        qzlock::MutexLock lock(events_->mutex);
        if (received != Received::Complete)
            events_->clearing = true;
        clearing = events_->clearing;
        number = leader ? events_->counter.next(blockId) : events_->counter.nextUnknown();
    }
    // The buffer goes back to the stream whatever happens below, zeroed
    // once the stream has seen holes.
    struct Requeue {
        ArvStream* stream;
        ArvBuffer* buffer;
        PoolSlot& slot;
        uint64_t blockId;
        bool clearing;
        ~Requeue()
        {
            slot.lastId = blockId;
            if (clearing)
                std::memset(slot.data, 0, slot.size);
            slot.clean = clearing;
            arv_stream_push_buffer(stream, buffer);
        }
    } requeue{stream.object, buffer, slot, blockId, clearing};

    if (received != Received::Complete) {
        if (!asked)
            return QZV_ERR_INCOMPLETE;
        if (received == Received::Unusable || !leader || !zeroed) {
            tell(QZ_FRAME_STATUS_LOST, number);
            return QZV_ERR_INCOMPLETE;
        }
    }
    size_t size = 0;
    const void* bytes = nullptr;
    uint32_t width = 0, height = 0;
    uint64_t pixelFormat = 0;
    if (received == Received::Complete) {
        const ArvBufferPayloadType type = arv_buffer_get_payload_type(buffer);
        const bool image =
            type == ARV_BUFFER_PAYLOAD_TYPE_IMAGE || type == ARV_BUFFER_PAYLOAD_TYPE_EXTENDED_CHUNK_DATA;
        bytes = image ? arv_buffer_get_image_data(buffer, &size) : arv_buffer_get_data(buffer, &size);
        if (bytes == nullptr)
            return QZV_ERR_INCOMPLETE;
        if (image) {
            const auto dimension = [](gint value) { return value > 0 ? static_cast<uint32_t>(value) : 0u; };
            width = dimension(arv_buffer_get_image_width(buffer));
            height = dimension(arv_buffer_get_image_height(buffer));
            pixelFormat = arv_buffer_get_image_pixel_format(buffer);
        }
    } else {
        // The whole image the stream carries, holes zero.
        bytes = slot.data;
        size = slot.size;
        width = streamWidth;
        height = streamHeight;
        pixelFormat = streamFormat;
        const uint64_t bits = uint64_t{width} * height * ARV_PIXEL_FORMAT_BIT_PER_PIXEL(pixelFormat);
        if (bits != 0 && (bits + 7) / 8 <= slot.size)
            size = static_cast<size_t>((bits + 7) / 8);
    }
    if (size > dataSize)
        return QZV_ERR_BUFFER;
    std::memcpy(data, bytes, size);

    // Aravis converts the camera's ticks to nanoseconds with the tick
    // frequency it reads from the camera when the stream starts.
    const uint64_t ticks = arv_buffer_get_timestamp(buffer) / 10;
    std::memset(info, 0, sizeof *info);
    if (received != Received::Complete) {
        info->statusTag = QZ_FRAME_STATUS_TOLD;
        info->frameStatus = QZ_FRAME_STATUS_INCOMPLETE;
    }
    info->width = static_cast<uint16_t>(std::min<uint32_t>(width, 0xFFFFu));
    info->height = static_cast<uint16_t>(std::min<uint32_t>(height, 0xFFFFu));
    info->extendedWidth = width;
    info->extendedHeight = height;
    info->pixelFormat = pixelFormat;
    info->frameNumber = number;
    info->timestampHigh = static_cast<uint32_t>(ticks >> 32);
    info->timestampLow = static_cast<uint32_t>(ticks);
    info->frameLength = static_cast<uint32_t>(size);
    return 0;
}

} // namespace qzg
