// The new-buffer event: registration, EventGetData and the ways other calls
// wake or empty it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "entry/InfoReply.h"
#include "entry/TraceHook.h"
#include "stream/DataStreamModule.h"
#include "stream/Timing.h"

namespace qz {

using namespace GenTL;

namespace {

constexpr std::size_t kEventDataSize = sizeof(EVENT_NEW_BUFFER_DATA);
constexpr std::size_t kEventInfoDataSizeMax = 176;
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
    const GC_ERROR result = newBufferEvent_.registerEvent();
    if (result != GC_ERR_SUCCESS)
        return result;
    *phEvent = this;
    numEventsFired_.store(0);
    return GC_ERR_SUCCESS;
}

GC_ERROR DataStreamModule::unregisterEvent(EventWaitGuard& guard) noexcept
{
    // No waiter is left once waitLock is held.
    interruptEventWait(guard);
    newBufferEvent_.unregisterEvent();
    numEventsFired_.store(0);
    guard.waitLock.unlock();
    return GC_ERR_SUCCESS;
}

void DataStreamModule::interruptEventWait(EventWaitGuard& guard) noexcept
{
    guard.abortRequested.store(1);
    newBufferEvent_.interrupt();
    guard.waitLock.lock();
    newBufferEvent_.endInterrupt();
    guard.abortRequested.store(0);
}

void DataStreamModule::awaitImminentFrame() noexcept
{
    const int64_t interval = frameIntervalNs_.load(std::memory_order_relaxed);
    if (!spinPays_.load(std::memory_order_relaxed) || interval <= 0 || interval > kEventSpinWindowNs ||
        !isGrabbing_.load(std::memory_order_relaxed))
        return;
    // Only while frames keep coming at that interval: an idle or slow stream
    // is never waited for awake, and the wait never lasts longer than two
    // intervals.
    const int64_t until = lastDeliveryNs_.load(std::memory_order_relaxed) + 2 * interval;
    while (numAwaitDelivery_.load(std::memory_order_relaxed) == 0 && monotonicNs() < until)
        relaxCpu();
}

bool DataStreamModule::handOutFirst(void* pBuffer) noexcept
{
    uintptr_t handle = 0;
    void* userPointer = nullptr;
    {
        // Read and unlinked in one step: once out of the queue the record
        // may be revoked by another thread.
        LockGuard guard(queueLock_);
        // Newest first hands out from the back: the queue stays in
        // delivery order, its front the oldest, for every mode.
        StreamBuffer* buffer = handlingMode_.load(std::memory_order_relaxed) == BufferHandlingMode::NewestFirst
                                   ? outputQueue_.back()
                                   : outputQueue_.front();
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
    TraceHook("[DebugInfo:%s] BufferHandle %p\r\n", "GetEventData", reinterpret_cast<void*>(handle));
    return true;
}

bool DataStreamModule::takeDelivered(void* call, GC_ERROR& result) noexcept
{
    const auto& waiting = *static_cast<WaitingCall*>(call);
    if (!waiting.stream->handOutFirst(waiting.buffer))
        return false;
    result = GC_ERR_SUCCESS;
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
    // A delivered buffer and nothing else pending: no waiting to prepare.
    if (newBufferEvent_.quiet() && numAwaitDelivery_.load(std::memory_order_relaxed) != 0 &&
        handOutFirst(pBuffer))
        return GC_ERR_SUCCESS;
    if (!newBufferEvent_.enter()) {
        // Not registered: what the output queue holds, but no waiting.
        return handOutFirst(pBuffer) ? GC_ERR_SUCCESS : GC_ERR_TIMEOUT;
    }
    // A frame due within microseconds is cheaper to wait for awake than
    // through a wake-up from another CPU.
    if (static_cast<uint32_t>(iTimeout) != 0)
        awaitImminentFrame();
    WaitingCall call{this, pBuffer};
    return newBufferEvent_.wait(iTimeout, &DataStreamModule::takeDelivered, &call);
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

GC_ERROR DataStreamModule::killEvent() noexcept { return newBufferEvent_.kill(); }

GC_ERROR DataStreamModule::flushEvents() noexcept
{
    {
        LockGuard guard(queueLock_);
        discardOutputQueue();
        updateQueueCounts();
    }
    return GC_ERR_SUCCESS;
}

} // namespace qz
