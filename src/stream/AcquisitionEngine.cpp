// The acquisition thread and its start and stop: the camera library writes
// each frame straight into the first queued buffer; the thread copies only
// the frame's description into the buffer record and hands it over to the
// output queue. Faults that a consumer could not see otherwise go to the
// stream's error event.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "camera/CameraLibrary.h"
#include "entry/ProducerState.h"
#include "entry/TraceHook.h"
#include "qzcamera/CameraRecords.h"
#include "stream/DataStreamModule.h"
#include "stream/FrameFaults.h"
#include "stream/SignalEvent.h"
#include "stream/Timing.h"
#include "stream/WorkerThread.h"

namespace qz {

using namespace GenTL;

namespace {

constexpr uint32_t kFrameTimeoutMs = 1000;
constexpr uint32_t kIdlePollMs = 5;
// How long the thread waits for the next queued buffer after a delivery
// before it falls back to the poll.
constexpr int64_t kActiveWaitUs = 50;
constexpr uint16_t kExtendedDimension = 0xFFFF;

uint32_t clampToU32(std::size_t value) noexcept
{
    return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

void describeFrame(StreamBuffer& b, const CameraFrameInfo& info, bool incomplete) noexcept
{
    const std::size_t width = info.width == kExtendedDimension ? info.extendedWidth : info.width;
    const std::size_t height = info.height == kExtendedDimension ? info.extendedHeight : info.height;
    const uint64_t timestamp = (static_cast<uint64_t>(info.timestampHigh) << 32) | info.timestampLow;
    // Saturated: ten times a tick count near the 64-bit limit would wrap
    // around to an earlier time.
    const uint64_t timestampNs = timestamp > UINT64_MAX / 10 ? UINT64_MAX : timestamp * 10;
    // The library's length never reaches past the buffer it was given.
    const std::size_t filled = info.frameLength < b.size ? info.frameLength : b.size;
    constexpr auto relaxed = std::memory_order_relaxed;
    b.isQueued.store(false, relaxed);
    b.newData.store(true, relaxed);
    b.isIncomplete.store(incomplete, relaxed);
    b.width.store(width, relaxed);
    b.height.store(height, relaxed);
    b.timestamp.store(timestamp, relaxed);
    b.sizeFilled.store(filled, relaxed);
    b.timestampNs.store(timestampNs, relaxed);
    b.pixelFormat.store(info.pixelFormat, relaxed);
    b.frameId.store(info.frameNumber, relaxed);
}

// What the library told of the frame through the status handshake;
// QZ_FRAME_STATUS_COMPLETE when it told nothing.
uint32_t toldStatus(const CameraFrameInfo& info) noexcept
{
    if (info.statusTag != QZ_FRAME_STATUS_TOLD)
        return QZ_FRAME_STATUS_COMPLETE;
    switch (info.frameStatus) {
    case QZ_FRAME_STATUS_INCOMPLETE:
    case QZ_FRAME_STATUS_LOST:
    case QZ_FRAME_STATUS_CAMERA_LOST: return info.frameStatus;
    default: return QZ_FRAME_STATUS_COMPLETE;
    }
}

} // namespace

void* DataStreamModule::recvThreadProcess(void* argument) noexcept
{
    if (argument != nullptr)
        static_cast<DataStreamModule*>(argument)->receiveFrames();
    return nullptr;
}

void DataStreamModule::pause(uint32_t microseconds) noexcept
{
    const auto ms = static_cast<int32_t>((microseconds + 999) / 1000);
    (void)SignalEvent::wait(acquisitionWake_, ms);
}

void DataStreamModule::wakeAcquisition() noexcept
{
    if (idleWaiting_.exchange(false))
        SignalEvent::signal(acquisitionWake_);
}

std::size_t DataStreamModule::readPayloadSize() noexcept
{
    const CameraLibrary& library = cameraLibrary();
    library.QZ_CC_InvalidateNodes(cameraHandle_);
    CameraIntValue payload{};
    if (library.QZ_CC_GetIntValueEx(cameraHandle_, "PayloadSize", &payload) != 0)
        return 0;
    return payload.currentValue;
}

StreamBuffer* DataStreamModule::takeFirstQueued(bool idleIfEmpty) noexcept
{
    LockGuard guard(queueLock_);
    StreamBuffer* buffer = inputQueue_.front();
    // Without a queued buffer the modes other than oldest first overwrite
    // the oldest delivered one.
    if (buffer == nullptr && handlingMode_.load(std::memory_order_relaxed) != BufferHandlingMode::OldestFirst)
        buffer = takeBackOldest();
    if (buffer == nullptr)
        starvedSinceFrame_ = true;
    // Marked in the same step, so that no revoke frees it meanwhile.
    if (buffer != nullptr) {
        buffer->filling = true;
        buffer->isAcquiring.store(true, std::memory_order_relaxed);
        filling_ = buffer;
        updateQueueCounts();
    } else if (idleIfEmpty) {
        idleWaiting_.store(true);
    }
    return buffer;
}

bool DataStreamModule::awaitQueuedBuffer(int64_t microseconds) noexcept
{
    if (!spinPays_.load(std::memory_order_relaxed))
        return numQueued_.load(std::memory_order_relaxed) != 0;
    const int64_t until = monotonicUs() + microseconds;
    while (numQueued_.load(std::memory_order_relaxed) == 0) {
        if (!isGrabbing_.load(std::memory_order_relaxed) || monotonicUs() >= until)
            return false;
        relaxCpu();
    }
    return true;
}

void DataStreamModule::receiveFrames() noexcept
{
    FrameFaults faults(cameraHandle_, errorEvent_, startPayload_.load());
    // True right after a delivery: the consumer is active, and its next
    // DSQueueBuffer usually comes within microseconds.
    bool consumerActive = false;
    while (isGrabbing_.load()) {
        StreamBuffer* buffer = takeFirstQueued(!consumerActive);
        if (buffer == nullptr && consumerActive) {
            // A short wait instead of the poll, which would cost several
            // frames at high rates; an idle consumer gets the poll.
            consumerActive = false;
            (void)awaitQueuedBuffer(kActiveWaitUs);
            buffer = takeFirstQueued(true);
        }
        if (buffer == nullptr) {
            TraceHook("[DebugInfo:%s] QZ_SLEEP\r\n", "RecvThreadProcess");
            pause(kIdlePollMs * 1000);
            idleWaiting_.store(false);
            continue;
        }
        consumerActive = fillBuffer(buffer, faults);
    }
}

bool DataStreamModule::fillBuffer(StreamBuffer* buffer, FrameFaults& faults) noexcept
{
    CameraFrameInfo info{};
    info.statusTag = QZ_FRAME_STATUS_ASKED;
    const std::size_t payload = faults.payload();
    const bool tooSmall = payload != 0 && buffer->size < payload;
    const int64_t started = monotonicUs();
    int result = 0;
    if (tooSmall) {
        faults.bufferTooSmall(buffer->size);
        result = fillTooSmall(buffer, info, payload);
    } else {
        result = cameraLibrary().QZ_CC_GetOneFrameTimeout(cameraHandle_, buffer->base, clampToU32(buffer->size),
                                                         &info, kFrameTimeoutMs);
    }
    const uint32_t status = toldStatus(info);
    if (result == 0) {
        // Whatever the library told of a frame it returned is a flaw in it.
        deliver(buffer, info, tooSmall || status != QZ_FRAME_STATUS_COMPLETE);
        faults.delivered();
        return true;
    }
    {
        // The buffer stays where it is: first in the input queue unless a
        // flush took it out meanwhile.
        LockGuard guard(queueLock_);
        buffer->filling = false;
        buffer->fillDiscarded = false;
        buffer->isAcquiring.store(false, std::memory_order_relaxed);
        filling_ = nullptr;
        updateQueueCounts();
        if (status == QZ_FRAME_STATUS_LOST)
            countLostFrame(info.frameNumber);
    }
    if (!isGrabbing_.load())
        return false;
    if (status == QZ_FRAME_STATUS_LOST) {
        // The camera streams: the next frame may be on its way already.
        faults.frameLost();
        return false;
    }
    if (status == QZ_FRAME_STATUS_CAMERA_LOST) {
        pause(faults.cameraLost(result));
        return false;
    }
    // A failure other than a timeout may come from a payload that grew.
    if (result != QZ_CAMERA_ERR_NO_DATA)
        faults.setPayload(readPayloadSize());
    const uint32_t pauseUs = faults.failed(result, monotonicUs() - started);
    if (pauseUs != 0 && isGrabbing_.load())
        pause(pauseUs);
    return false;
}

int DataStreamModule::fillTooSmall(StreamBuffer* buffer, CameraFrameInfo& info, std::size_t payload) noexcept
{
    if (scratchSize_ < payload) {
        delete[] scratch_;
        scratch_ = new (std::nothrow) unsigned char[payload];
        scratchSize_ = scratch_ != nullptr ? payload : 0;
        if (scratch_ == nullptr)
            return CameraLibrary::kMissingOperation;
    }
    const int result = cameraLibrary().QZ_CC_GetOneFrameTimeout(cameraHandle_, scratch_, clampToU32(scratchSize_),
                                                                &info, kFrameTimeoutMs);
    if (result != 0)
        return result;
    std::size_t length = info.frameLength < scratchSize_ ? info.frameLength : scratchSize_;
    if (length > buffer->size)
        length = buffer->size;
    std::memcpy(buffer->base, scratch_, length);
    info.frameLength = static_cast<uint32_t>(length);
    return 0;
}

void DataStreamModule::noteDelivery() noexcept
{
    const int64_t now = monotonicNs();
    const int64_t last = lastDeliveryNs_.exchange(now, std::memory_order_relaxed);
    if (last == 0)
        return;
    const int64_t interval = now - last;
    const int64_t smoothed = frameIntervalNs_.load(std::memory_order_relaxed);
    frameIntervalNs_.store(smoothed == 0 ? interval : (smoothed * 7 + interval) / 8, std::memory_order_relaxed);
}

StreamBuffer* DataStreamModule::takeBackOldest() noexcept
{
    StreamBuffer* oldest = outputQueue_.front();
    if (oldest == nullptr)
        return nullptr;
    outputQueue_.remove(oldest);
    oldest->prepareForFill();
    oldest->place = BufferPlace::Input;
    inputQueue_.pushBack(oldest);
    numLost_.fetch_add(1);
    return oldest;
}

void DataStreamModule::countFrame(uint32_t frameNumber) noexcept
{
    // A number at or below the last one is a restart or a wrap-around of
    // the camera's counter: nothing is known to be missing.
    if (seenFrame_ && frameNumber > lastFrameNumber_ + 1u && lastFrameNumber_ != UINT32_MAX) {
        const uint64_t skipped = frameNumber - lastFrameNumber_ - 1u;
        numStarted_.fetch_add(skipped);
        numLost_.fetch_add(skipped);
        if (starvedSinceFrame_)
            numUnderrun_.fetch_add(skipped);
    }
    seenFrame_ = true;
    lastFrameNumber_ = frameNumber;
    starvedSinceFrame_ = false;
    numStarted_.fetch_add(1);
}

void DataStreamModule::countLostFrame(uint32_t frameNumber) noexcept
{
    // A numbered frame closes the gap before it, which countFrame counts as
    // lost already; an unnumbered one counts by itself.
    if (frameNumber != 0)
        countFrame(frameNumber);
    else
        numStarted_.fetch_add(1);
    numLost_.fetch_add(1);
}

void DataStreamModule::deliver(StreamBuffer* buffer, const CameraFrameInfo& info, bool incomplete) noexcept
{
    bool delivered = false;
    {
        LockGuard guard(queueLock_);
        buffer->filling = false;
        buffer->isAcquiring.store(false, std::memory_order_relaxed);
        filling_ = nullptr;
        // Counted before the buffer becomes visible, so that a consumer
        // woken by it reads counters that include it.
        countFrame(info.frameNumber);
        if (buffer->place == BufferPlace::Input) {
            inputQueue_.remove(buffer);
            describeFrame(*buffer, info, incomplete);
            numDelivered_.fetch_add(1);
            if (incomplete)
                numIncomplete_.fetch_add(1);
            numEventsFired_.fetch_add(1);
            noteDelivery();
            buffer->place = BufferPlace::Output;
            outputQueue_.pushBack(buffer);
            // Newest only: the older waiting buffers go back to be filled.
            if (handlingMode_.load(std::memory_order_relaxed) == BufferHandlingMode::NewestOnly) {
                while (outputQueue_.front() != buffer)
                    (void)takeBackOldest();
            }
            updateQueueCounts();
            delivered = true;
        } else {
            // Discarded by a flush while it was filled: it stays with the
            // consumer, and the frame is dropped.
            buffer->fillDiscarded = false;
            numLost_.fetch_add(1);
            updateQueueCounts();
        }
    }
    // Signalled after the queue lock is released: the woken consumer takes
    // it at once, and would otherwise block on it and need a second wake-up.
    if (delivered)
        newBufferEvent_.notify();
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
    // A queued buffer that cannot hold a frame would never be filled.
    const std::size_t payload = readPayloadSize();
    if (payload != 0) {
        LockGuard guard(queueLock_);
        for (const StreamBuffer* b = inputQueue_.front(); b != nullptr; b = b->link.next) {
            if (b->size < payload)
                return GC_ERR_INVALID_BUFFER;
        }
    }
    if (acquisitionWake_ == nullptr) {
        acquisitionWake_ = SignalEvent::create(0, 0);
        if (acquisitionWake_ == nullptr)
            return GC_ERR_RESOURCE_EXHAUSTED;
    }
    SignalEvent::reset(acquisitionWake_);
    startPayload_.store(payload);
    // Cleared before the thread runs, so that no early frame goes uncounted.
    numStarted_.store(0);
    numDelivered_.store(0);
    numLost_.store(0);
    numUnderrun_.store(0);
    numIncomplete_.store(0);
    seenFrame_ = false;
    starvedSinceFrame_ = false;
    lastDeliveryNs_.store(0);
    frameIntervalNs_.store(0);
    spinPays_.store(mayRunOnSeveralCpus());
    // The camera grabs before the thread asks it for a frame: a request
    // made before would fail and count as a fault of the camera.
    if (cameraLibrary().QZ_CC_StartGrabbingEx(cameraHandle_, 0) != 0)
        return GC_ERR_ABORT;
    isGrabbing_.store(true);
    acquisitionThread_ = WorkerThread::start(&DataStreamModule::recvThreadProcess, this);
    if (acquisitionThread_ == nullptr) {
        // Nothing stays of the failed start.
        isGrabbing_.store(false);
        (void)cameraLibrary().QZ_CC_StopGrabbingEx(cameraHandle_, 0);
        return GC_ERR_RESOURCE_EXHAUSTED;
    }
    return GC_ERR_SUCCESS;
}

int DataStreamModule::endAcquisition() noexcept
{
    isGrabbing_.store(false);
    SignalEvent::signal(acquisitionWake_);
    // Stopping the camera first ends a pending frame request at once; its
    // buffer stays first in the input queue, unchanged.
    const int stopped = cameraLibrary().QZ_CC_StopGrabbingEx(cameraHandle_, 0);
    if (acquisitionThread_ != nullptr) {
        WorkerThread::join(acquisitionThread_);
        WorkerThread::release(acquisitionThread_);
        acquisitionThread_ = nullptr;
    }
    return stopped;
}

GC_ERROR DataStreamModule::stopAcquisition(ACQ_STOP_FLAGS iStopFlags) noexcept
{
    if (static_cast<uint32_t>(iStopFlags) > ACQ_STOP_FLAGS_KILL)
        return GC_ERR_NOT_IMPLEMENTED;
    if (!isGrabbing_.load())
        return GC_ERR_RESOURCE_IN_USE;
    const int stopped = endAcquisition();
    // Kills sent while nobody waited end with the acquisition.
    newBufferEvent_.clearKills();
    return stopped != 0 ? GC_ERR_ABORT : GC_ERR_SUCCESS;
}

} // namespace qz
