// The acquisition thread and its start and stop: the camera library writes
// each frame straight into the first queued buffer; the thread copies only
// the frame's description into the buffer record and hands it over to the
// output queue.
#include <unistd.h>

#include <cstdint>

#include "camera/CameraLibrary.h"
#include "camera/CameraRecords.h"
#include "entry/ProducerState.h"
#include "entry/TraceHook.h"
#include "stream/DataStreamModule.h"
#include "stream/SignalEvent.h"
#include "stream/WorkerThread.h"

namespace qz {

using namespace GenTL;

namespace {

constexpr uint32_t kFrameTimeoutMs = 1000;
constexpr useconds_t kRetryPauseUs = 5000;
constexpr uint16_t kExtendedDimension = 0xFFFF;

void describeFrame(StreamBuffer& b, const CameraFrameInfo& info) noexcept
{
    const std::size_t width = info.width == kExtendedDimension ? info.extendedWidth : info.width;
    const std::size_t height = info.height == kExtendedDimension ? info.extendedHeight : info.height;
    const uint64_t timestamp = (static_cast<uint64_t>(info.timestampHigh) << 32) | info.timestampLow;
    // Saturated: ten times a tick count near the 64-bit limit would wrap
    // around to an earlier time.
    const uint64_t timestampNs = timestamp > UINT64_MAX / 10 ? UINT64_MAX : timestamp * 10;
    // The library's length never reaches past the buffer it was given.
    const std::size_t filled = info.frameLength < b.size ? info.frameLength : b.size;
    b.isQueued.store(false, std::memory_order_relaxed);
    b.newData.store(true, std::memory_order_relaxed);
    b.width.store(width, std::memory_order_relaxed);
    b.height.store(height, std::memory_order_relaxed);
    b.timestamp.store(timestamp, std::memory_order_relaxed);
    b.sizeFilled.store(filled, std::memory_order_relaxed);
    b.timestampNs.store(timestampNs, std::memory_order_relaxed);
    b.pixelFormat.store(info.pixelFormat, std::memory_order_relaxed);
    b.frameId.store(info.frameNumber, std::memory_order_relaxed);
}

} // namespace

void* DataStreamModule::recvThreadProcess(void* argument) noexcept
{
    if (argument != nullptr)
        static_cast<DataStreamModule*>(argument)->receiveFrames();
    return nullptr;
}

void DataStreamModule::receiveFrames() noexcept
{
    CameraFrameInfo info{};
    while (isGrabbing_.load()) {
        StreamBuffer* buffer = nullptr;
        {
            LockGuard guard(inputLock_);
            buffer = inputQueue_.front();
            // Marked in the same step, so that no revoke frees it meanwhile.
            if (buffer != nullptr)
                buffer->isAcquiring.store(true);
        }
        if (buffer == nullptr) {
            TraceHook("[DebugInfo:%s] QZ_SLEEP\r\n", "RecvThreadProcess");
            usleep(kRetryPauseUs);
            continue;
        }
        const uint32_t size = buffer->size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(buffer->size);
        const int result =
            cameraLibrary().QZ_CC_GetOneFrameTimeout(cameraHandle_, buffer->base, size, &info, kFrameTimeoutMs);
        if (result != 0) {
            // The last touch of the record on this path.
            buffer->isAcquiring.store(false);
            if (result != QZ_CAMERA_ERR_NO_DATA)
                usleep(kRetryPauseUs);
            continue;
        }
        {
            LockGuard guard(inputLock_);
            inputQueue_.remove(buffer);
            numQueued_.store(inputQueue_.size());
        }
        describeFrame(*buffer, info);
        // Counted before the buffer becomes visible, so that a consumer woken
        // by it reads counters that include it.
        numDelivered_.fetch_add(1);
        numEventsFired_.fetch_add(1);
        {
            LockGuard guard(outputLock_);
            // A buffer queued again before it was fetched holds one entry,
            // now at the back, describing its latest frame.
            outputQueue_.remove(buffer);
            outputQueue_.pushBack(buffer);
            numAwaitDelivery_.store(outputQueue_.size());
            buffer->isAcquiring.store(false);
        }
        // Signalled after outputLock is released: the woken consumer takes
        // outputLock at once, and would otherwise block on it and need a
        // second wake-up.
        {
            LockGuard guard(signalLock_);
            SignalEvent::signal(newBufferSignal_.load());
        }
    }
}

GC_ERROR DataStreamModule::startAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) noexcept
{
    if (iStartFlags != ACQ_START_FLAGS_DEFAULT)
        return GC_ERR_NOT_IMPLEMENTED;
    if (iNumToAcquire == 0)
        return GC_ERR_INVALID_PARAMETER;
    if (announced_.size() == 0)
        return GC_ERR_INVALID_BUFFER;
    if (isGrabbing_.load())
        return GC_ERR_RESOURCE_IN_USE;
    // Cleared before the thread runs, so that no early frame goes uncounted.
    numDelivered_.store(0);
    isGrabbing_.store(true);
    if (acquisitionThread_ == nullptr) {
        acquisitionThread_ = WorkerThread::start(&DataStreamModule::recvThreadProcess, this);
        if (acquisitionThread_ == nullptr)
            return GC_ERR_RESOURCE_EXHAUSTED;
    }
    if (cameraLibrary().QZ_CC_StartGrabbingEx(cameraHandle_, 0) != 0)
        return GC_ERR_ABORT;
    return GC_ERR_SUCCESS;
}

GC_ERROR DataStreamModule::stopAcquisition(ACQ_STOP_FLAGS iStopFlags) noexcept
{
    if (static_cast<uint32_t>(iStopFlags) > ACQ_STOP_FLAGS_KILL)
        return GC_ERR_NOT_IMPLEMENTED;
    if (!isGrabbing_.load())
        return GC_ERR_RESOURCE_IN_USE;
    isGrabbing_.store(false);
    if (acquisitionThread_ != nullptr) {
        WorkerThread::join(acquisitionThread_);
        WorkerThread::release(acquisitionThread_);
        acquisitionThread_ = nullptr;
    }
    if (cameraLibrary().QZ_CC_StopGrabbingEx(cameraHandle_, 0) != 0)
        return GC_ERR_ABORT;
    SignalEvent::reset(newBufferSignal_.load());
    return GC_ERR_SUCCESS;
}

} // namespace qz
