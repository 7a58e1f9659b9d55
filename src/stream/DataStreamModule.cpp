// The stream object, its buffers and queues, and its close steps.
#include "stream/DataStreamModule.h"

#include <cstddef>
#include <new>

#include "camera/CameraLibrary.h"
#include "entry/ProducerState.h"
#include "entry/TraceHook.h"
#include "stream/SignalEvent.h"
#include "stream/WorkerThread.h"

namespace qz {

using namespace GenTL;

namespace {

constexpr uintptr_t kHandleStep = 16;
constexpr uintptr_t kHandleOffset = 6;

} // namespace

DataStreamModule::DataStreamModule() noexcept = default;

DataStreamModule::~DataStreamModule()
{
    // Normally empty by now: teardown has run.
    if (acquisitionThread_ != nullptr) {
        isGrabbing_.store(false);
        SignalEvent::signal(acquisitionWake_);
        WorkerThread::join(acquisitionThread_);
        WorkerThread::release(acquisitionThread_);
    }
    SignalEvent::release(acquisitionWake_);
    announced_.forEach([](StreamBuffer* b) { freeBuffer(b); });
    delete[] scratch_;
}

// The class has no virtual base, so the offset of a member is fixed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
std::size_t DataStreamModule::errorEventOffset() noexcept { return offsetof(DataStreamModule, errorEvent_); }
#pragma GCC diagnostic pop

void DataStreamModule::init(DeviceModule* parent, void* cameraHandle) noexcept
{
    parentDevice_ = parent;
    cameraHandle_ = cameraHandle;
}

DeviceModule* DataStreamModule::parentDevice() const noexcept { return parentDevice_; }

StreamBuffer* DataStreamModule::findBuffer(BUFFER_HANDLE hBuffer) const noexcept
{
    return byHandle_.find(reinterpret_cast<uintptr_t>(hBuffer));
}

GC_ERROR DataStreamModule::addBuffer(void* base, std::size_t size, void* pPrivate, bool allocated,
                                     BUFFER_HANDLE* phBuffer) noexcept
{
    // Every announce takes the next serial, so handles never repeat.
    const uintptr_t serial = nextSerial_;
    if (serial > (UINTPTR_MAX - kHandleOffset) / kHandleStep)
        return GC_ERR_RESOURCE_EXHAUSTED;
    if (!announced_.reserveOne() || !byHandle_.reserveOne() || !byBase_.reserveOne())
        return GC_ERR_RESOURCE_EXHAUSTED;
    auto* buffer = new (std::nothrow) StreamBuffer;
    if (buffer == nullptr)
        return GC_ERR_RESOURCE_EXHAUSTED;
    buffer->base = base;
    buffer->size = size;
    buffer->userPointer = pPrivate;
    buffer->handle = serial * kHandleStep + kHandleOffset;
    buffer->allocatedByProducer = allocated;
    nextSerial_ = serial + 1;
    announced_.pushBack(buffer);
    byHandle_.insert(buffer->handle, buffer);
    // Memory the consumer freed without revoking may come back from the
    // allocator: the first record of an address keeps the entry.
    if (byBase_.find(reinterpret_cast<uintptr_t>(base)) == nullptr)
        byBase_.insert(reinterpret_cast<uintptr_t>(base), buffer);
    *phBuffer = reinterpret_cast<BUFFER_HANDLE>(buffer->handle);
    return GC_ERR_SUCCESS;
}

void DataStreamModule::freeBuffer(StreamBuffer* buffer) noexcept
{
    if (buffer->allocatedByProducer)
        delete[] static_cast<unsigned char*>(buffer->base);
    delete buffer;
}

GC_ERROR DataStreamModule::announceBuffer(void* pBuffer, std::size_t iSize, void* pPrivate,
                                          BUFFER_HANDLE* phBuffer) noexcept
{
    if (pBuffer == nullptr || phBuffer == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    if (byBase_.find(reinterpret_cast<uintptr_t>(pBuffer)) != nullptr)
        return GC_ERR_RESOURCE_IN_USE;
    return addBuffer(pBuffer, iSize, pPrivate, false, phBuffer);
}

GC_ERROR DataStreamModule::allocAndAnnounceBuffer(std::size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) noexcept
{
    if (phBuffer == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    auto* memory = new (std::nothrow) unsigned char[iSize];
    if (memory == nullptr)
        return GC_ERR_RESOURCE_EXHAUSTED;
    const GC_ERROR result = addBuffer(memory, iSize, pPrivate, true, phBuffer);
    if (result != GC_ERR_SUCCESS)
        delete[] memory;
    return result;
}

GC_ERROR DataStreamModule::getBufferID(uint32_t iIndex, BUFFER_HANDLE* phBuffer) noexcept
{
    if (iIndex >= announced_.size())
        return GC_ERR_INVALID_INDEX;
    if (phBuffer == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    *phBuffer = reinterpret_cast<BUFFER_HANDLE>(announced_.at(iIndex)->handle);
    return GC_ERR_SUCCESS;
}

GC_ERROR DataStreamModule::revokeBuffer(BUFFER_HANDLE hBuffer, void** ppBuffer, void** ppPrivate,
                                        bool& stillFilling) noexcept
{
    stillFilling = false;
    StreamBuffer* buffer = findBuffer(hBuffer);
    if (buffer == nullptr)
        return GC_ERR_INVALID_HANDLE;
    {
        // A queued or delivered buffer is still referred to by the queues.
        // Once it is Announced and not filling only DSQueueBuffer, which
        // needs the slot lock, could change that.
        LockGuard guard(queueLock_);
        if (buffer->place != BufferPlace::Announced)
            return GC_ERR_BUSY;
        // Discarded while the camera fills it: the fill ends within one
        // frame request, and the buffer is the consumer's again.
        if (buffer->filling) {
            stillFilling = true;
            return GC_ERR_BUSY;
        }
    }
    if (!buffer->allocatedByProducer && ppBuffer != nullptr)
        *ppBuffer = buffer->base;
    if (ppPrivate != nullptr)
        *ppPrivate = buffer->userPointer;
    announced_.remove(buffer);
    byHandle_.erase(buffer->handle);
    if (byBase_.find(reinterpret_cast<uintptr_t>(buffer->base)) == buffer)
        byBase_.erase(reinterpret_cast<uintptr_t>(buffer->base));
    freeBuffer(buffer);
    return GC_ERR_SUCCESS;
}

void DataStreamModule::updateQueueCounts() noexcept
{
    // The buffer being filled is in neither count, so that the two never add
    // up to more than the announced buffers, however a reader interleaves
    // its queries with a delivery.
    const bool fillingQueued = filling_ != nullptr && filling_->place == BufferPlace::Input;
    numQueued_.store(inputQueue_.size() - (fillingQueued ? 1 : 0));
    numAwaitDelivery_.store(outputQueue_.size());
}

bool DataStreamModule::enqueueInput(StreamBuffer* buffer) noexcept
{
    switch (buffer->place) {
    case BufferPlace::Input: return false;
    case BufferPlace::Output:
        // Given back before EventGetData fetched it: it leaves the output
        // queue, so that it is never handed out while queued for a refill.
        outputQueue_.remove(buffer);
        break;
    case BufferPlace::Announced:
        if (buffer->filling) {
            // Discarded while being filled: queued again, the frame in
            // flight is delivered into it.
            if (!buffer->fillDiscarded)
                return false;
            buffer->fillDiscarded = false;
        }
        break;
    }
    buffer->prepareForFill();
    buffer->place = BufferPlace::Input;
    inputQueue_.pushBack(buffer);
    return true;
}

GC_ERROR DataStreamModule::queueBuffer(BUFFER_HANDLE hBuffer) noexcept
{
    if (hBuffer == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    StreamBuffer* buffer = findBuffer(hBuffer);
    if (buffer == nullptr)
        return GC_ERR_RESOURCE_IN_USE;
    {
        LockGuard guard(queueLock_);
        if (!enqueueInput(buffer))
            return GC_ERR_RESOURCE_IN_USE;
        updateQueueCounts();
    }
    wakeAcquisition();
    TraceHook("[DebugInfo:%s] hBuffer %p\r\n", "QueueBuffer", hBuffer);
    return GC_ERR_SUCCESS;
}

void DataStreamModule::discardOutputQueue() noexcept
{
    outputQueue_.drain([](StreamBuffer* b) {
        b->place = BufferPlace::Announced;
        b->isQueued.store(false, std::memory_order_relaxed);
    });
}

GC_ERROR DataStreamModule::flushQueue(ACQ_QUEUE_TYPE iOperation) noexcept
{
    switch (iOperation) {
    case ACQ_QUEUE_ALL_TO_INPUT:
        {
            LockGuard guard(queueLock_);
            discardOutputQueue();
            announced_.forEach([this](StreamBuffer* b) NO_THREAD_SAFETY_ANALYSIS { (void)enqueueInput(b); });
            updateQueueCounts();
        }
        wakeAcquisition();
        return GC_ERR_SUCCESS;
    case ACQ_QUEUE_ALL_DISCARD:
        {
            LockGuard guard(queueLock_);
            inputQueue_.drain([](StreamBuffer* b) {
                b->place = BufferPlace::Announced;
                b->isQueued.store(false, std::memory_order_relaxed);
                // A frame in flight into it will not be delivered.
                if (b->filling)
                    b->fillDiscarded = true;
            });
            discardOutputQueue();
            updateQueueCounts();
        }
        return GC_ERR_SUCCESS;
    default:
        return GC_ERR_NOT_IMPLEMENTED;
    }
}

GC_ERROR DataStreamModule::getParentDev(DEV_HANDLE* phDevice) noexcept
{
    if (phDevice == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    *phDevice = parentDevice_;
    return GC_ERR_SUCCESS;
}

void DataStreamModule::teardown() noexcept
{
    if (isGrabbing_.load() || acquisitionThread_ != nullptr)
        (void)endAcquisition();
    // No new-buffer waiter is left: the caller holds waitLock.
    newBufferEvent_.unregisterEvent();
    errorEvent_.close();
    parentDevice_ = nullptr;
    cameraHandle_ = nullptr;
    numEventsFired_.store(0);
    {
        LockGuard guard(queueLock_);
        inputQueue_.drain([](StreamBuffer*) {});
        outputQueue_.drain([](StreamBuffer*) {});
        updateQueueCounts();
    }
    announced_.forEach([](StreamBuffer* b) { freeBuffer(b); });
    announced_.clear();
    byHandle_.clear();
    byBase_.clear();
}

} // namespace qz
