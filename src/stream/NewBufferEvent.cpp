// The new-buffer event: registration, EventGetData and the ways other calls
// wake or empty it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "entry/InfoReply.h"
#include "entry/TraceHook.h"
#include "stream/DataStreamModule.h"
#include "stream/SignalEvent.h"
#include "stream/Timing.h"

namespace qz {

using namespace GenTL;

namespace {

constexpr std::size_t kEventDataSize = sizeof(EVENT_NEW_BUFFER_DATA);
constexpr std::size_t kEventInfoDataSizeMax = 176;
constexpr uint32_t kInfiniteLowWord = 0xFFFFFFFFu;
// Streams whose frames come at most this far apart are waited for awake:
// small frames at high rates, where a wake-up would cost more than the wait.
constexpr int64_t kEventSpinWindowNs = 20000;

// The event data, one native word after the other, written bytewise so that
// the consumer's buffer needs no alignment.
void writeEventData(void* pBuffer, uintptr_t handle, void* userPointer) noexcept
{
    auto* out = static_cast<unsigned char*>(pBuffer);
    const auto bufferHandle = reinterpret_cast<BUFFER_HANDLE>(handle);
    std::memcpy(out + offsetof(EVENT_NEW_BUFFER_DATA, BufferHandle), &bufferHandle, sizeof bufferHandle);
    std::memcpy(out + offsetof(EVENT_NEW_BUFFER_DATA, pUserPointer), &userPointer, sizeof userPointer);
}

} // namespace

GC_ERROR DataStreamModule::registerEvent(EVENT_HANDLE* phEvent) noexcept
{
    if (phEvent == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    if (newBufferSignal_.load() != nullptr)
        return GC_ERR_RESOURCE_IN_USE;
    SignalEvent* signal = SignalEvent::create(0, 0);
    if (signal == nullptr)
        return GC_ERR_NOT_AVAILABLE;
    {
        LockGuard guard(signalLock_);
        newBufferSignal_.store(signal);
    }
    *phEvent = this;
    numEventsFired_.store(0);
    return GC_ERR_SUCCESS;
}

GC_ERROR DataStreamModule::unregisterEvent(EventWaitGuard& guard) noexcept
{
    // No waiter (waitLock) and no signalling acquisition thread (signalLock)
    // may hold the signal when it is freed.
    interruptEventWait(guard);
    SignalEvent* signal = nullptr;
    {
        LockGuard signalling(signalLock_);
        signal = newBufferSignal_.exchange(nullptr);
    }
    SignalEvent::release(signal);
    numEventsFired_.store(0);
    // A kill sent while nobody waited ends with the registration.
    killRequested_.store(false);
    guard.waitLock.unlock();
    return GC_ERR_SUCCESS;
}

void DataStreamModule::interruptEventWait(EventWaitGuard& guard) noexcept
{
    guard.abortRequested.store(1);
    interruptRequested_.store(true);
    SignalEvent::signal(newBufferSignal_.load());
    guard.waitLock.lock();
    interruptRequested_.store(false);
    guard.abortRequested.store(0);
    SignalEvent::reset(newBufferSignal_.load());
}

bool DataStreamModule::frameDueSoon() noexcept
{
    const int64_t interval = frameIntervalNs_.load(std::memory_order_relaxed);
    if (interval <= 0 || interval > kEventSpinWindowNs || !isGrabbing_.load(std::memory_order_relaxed))
        return false;
    const int64_t last = lastDeliveryNs_.load(std::memory_order_relaxed);
    // Only while frames keep coming at that interval: an idle or slow stream
    // is never waited for awake.
    const int64_t until = last + 2 * interval;
    if (monotonicNs() >= until)
        return false;
    while (numAwaitDelivery_.load(std::memory_order_relaxed) == 0) {
        if (monotonicNs() >= until || interruptRequested_.load(std::memory_order_relaxed) ||
            killRequested_.load(std::memory_order_relaxed))
            return false;
        relaxCpu();
    }
    return true;
}

bool DataStreamModule::handOutFirst(void* pBuffer, const char* traceFormat, const char* traceName) noexcept
{
    uintptr_t handle = 0;
    void* userPointer = nullptr;
    {
        // Read and unlinked in one step: once out of the queue the record
        // may be revoked by another thread.
        LockGuard guard(queueLock_);
        StreamBuffer* buffer = outputQueue_.front();
        if (buffer == nullptr)
            return false;
        handle = buffer->handle;
        userPointer = buffer->userPointer;
        buffer->isQueued.store(false, std::memory_order_relaxed);
        buffer->place = BufferPlace::Announced;
        outputQueue_.remove(buffer);
        updateQueueCounts();
    }
    writeEventData(pBuffer, handle, userPointer);
    if (traceName != nullptr)
        TraceHook(traceFormat, traceName, reinterpret_cast<void*>(handle));
    else
        TraceHook(traceFormat, reinterpret_cast<void*>(handle));
    return true;
}

GC_ERROR DataStreamModule::waitForBuffer(void* pBuffer, std::size_t* piSize, uint64_t iTimeout) noexcept
{
    if (pBuffer == nullptr || piSize == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    if (*piSize < kEventDataSize) {
        *piSize = kEventDataSize;
        return GC_ERR_BUFFER_TOO_SMALL;
    }
    SignalEvent* signal = newBufferSignal_.load();
    // A kill's own signal goes with it; a delivery's signal may go too, but
    // its buffer stays first in the queue for the next call.
    if (killRequested_.exchange(false)) {
        SignalEvent::reset(signal);
        return GC_ERR_ABORT;
    }
    if (handOutFirst(pBuffer, "DebugInfo:pstBufData->BufferHandle %p\r\n", nullptr)) {
        SignalEvent::reset(signal);
        return GC_ERR_SUCCESS;
    }
    const uint32_t lowWord = static_cast<uint32_t>(iTimeout);
    const int32_t timeoutMs = lowWord == kInfiniteLowWord ? -1 : static_cast<int32_t>(lowWord);
    if (timeoutMs < -1 || signal == nullptr)
        return GC_ERR_TIMEOUT;
    // A frame due within microseconds is cheaper to wait for awake than
    // through a wake-up from another CPU.
    if (timeoutMs != 0 && frameDueSoon() &&
        handOutFirst(pBuffer, "[DebugInfo:%s] BufferHandle %p\r\n", "GetEventData")) {
        SignalEvent::reset(signal);
        return GC_ERR_SUCCESS;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int32_t waitMs = timeoutMs;
    for (;;) {
        if (SignalEvent::wait(signal, waitMs) != 0)
            return GC_ERR_TIMEOUT;
        if (killRequested_.exchange(false)) {
            SignalEvent::reset(signal);
            return GC_ERR_ABORT;
        }
        if (handOutFirst(pBuffer, "[DebugInfo:%s] BufferHandle %p\r\n", "GetEventData"))
            return GC_ERR_SUCCESS;
        if (interruptRequested_.load())
            return GC_ERR_ABORT;
        // A delivery signalled after an earlier call had taken its buffer:
        // no frame for this call yet.
        if (timeoutMs >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return GC_ERR_TIMEOUT;
            waitMs = static_cast<int32_t>(left.count());
        }
    }
}

// Decodes event data that EventGetData delivered: the buffer handle as the
// event's ID and the user pointer as its value.
GC_ERROR DataStreamModule::getEventDataInfo(const void* pInBuffer, std::size_t iInSize,
                                            EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pOutBuffer,
                                            std::size_t* piOutSize) noexcept
{
    const GC_ERROR checked = checkInfoArguments(pOutBuffer, piOutSize);
    if (checked != GC_ERR_SUCCESS)
        return checked;
    if (pInBuffer == nullptr || iInSize < kEventDataSize)
        return GC_ERR_INVALID_PARAMETER;
    const auto* in = static_cast<const unsigned char*>(pInBuffer);
    void* word = nullptr;
    switch (iInfoCmd) {
    case EVENT_DATA_ID:
        std::memcpy(&word, in + offsetof(EVENT_NEW_BUFFER_DATA, BufferHandle), sizeof word);
        break;
    case EVENT_DATA_VALUE:
        std::memcpy(&word, in + offsetof(EVENT_NEW_BUFFER_DATA, pUserPointer), sizeof word);
        break;
    default: return GC_ERR_NOT_IMPLEMENTED;
    }
    return replyInfo(InfoValue::pointer(word), piType, pOutBuffer, piOutSize);
}

GC_ERROR DataStreamModule::getEventInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                        std::size_t* piSize) noexcept
{
    const GC_ERROR checked = checkInfoArguments(pBuffer, piSize);
    if (checked != GC_ERR_SUCCESS)
        return checked;
    InfoValue value;
    switch (iInfoCmd) {
    case EVENT_EVENT_TYPE: value = InfoValue::int32(EVENT_NEW_BUFFER); break;
    case EVENT_NUM_IN_QUEUE: value = InfoValue::sizeT(numAwaitDelivery_.load()); break;
    case EVENT_NUM_FIRED: value = InfoValue::uint64(numEventsFired_.load()); break;
    case EVENT_SIZE_MAX: value = InfoValue::sizeT(kEventDataSize); break;
    case EVENT_INFO_DATA_SIZE_MAX: value = InfoValue::sizeT(kEventInfoDataSizeMax); break;
    default: return GC_ERR_NOT_IMPLEMENTED;
    }
    return replyInfo(value, piType, pBuffer, piSize);
}

GC_ERROR DataStreamModule::killEvent() noexcept
{
    killRequested_.store(true);
    SignalEvent::signal(newBufferSignal_.load());
    return GC_ERR_SUCCESS;
}

GC_ERROR DataStreamModule::flushEvents() noexcept
{
    {
        LockGuard guard(queueLock_);
        discardOutputQueue();
        updateQueueCounts();
    }
    SignalEvent::reset(newBufferSignal_.load());
    return GC_ERR_SUCCESS;
}

} // namespace qz
