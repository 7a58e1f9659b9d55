// The stream object, its buffers and queues, and its close steps.
#include "stream/DataStreamModule.h"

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
        WorkerThread::join(acquisitionThread_);
        WorkerThread::release(acquisitionThread_);
    }
    SignalEvent::release(newBufferSignal_.exchange(nullptr));
    for (std::size_t i = 0; i < announced_.size(); ++i)
        freeBuffer(announced_[i]);
}

void DataStreamModule::init(DeviceModule* parent, void* cameraHandle) noexcept
{
    parentDevice_ = parent;
    cameraHandle_ = cameraHandle;
}

DeviceModule* DataStreamModule::parentDevice() const noexcept { return parentDevice_; }

void DataStreamModule::detachParent() noexcept { parentDevice_ = nullptr; }

StreamBuffer* DataStreamModule::findBuffer(BUFFER_HANDLE hBuffer) const noexcept
{
    const auto value = reinterpret_cast<uintptr_t>(hBuffer);
    if (value < kHandleOffset || (value - kHandleOffset) % kHandleStep != 0)
        return nullptr;
    const uintptr_t serial = (value - kHandleOffset) / kHandleStep;
    if (serial >= bySerial_.size())
        return nullptr;
    return bySerial_[serial];
}

GC_ERROR DataStreamModule::addBuffer(void* base, std::size_t size, void* pPrivate, bool allocated,
                                     BUFFER_HANDLE* phBuffer) noexcept
{
    // Every announce takes the next serial, so handles never repeat.
    const std::size_t serial = bySerial_.size();
    if (serial > (UINTPTR_MAX - kHandleOffset) / kHandleStep)
        return GC_ERR_RESOURCE_EXHAUSTED;
    if (!bySerial_.reserve(serial + 1) || !announced_.reserve(announced_.size() + 1))
        return GC_ERR_RESOURCE_EXHAUSTED;
    auto* buffer = new (std::nothrow) StreamBuffer;
    if (buffer == nullptr)
        return GC_ERR_RESOURCE_EXHAUSTED;
    buffer->base = base;
    buffer->size = size;
    buffer->userPointer = pPrivate;
    buffer->serial = serial;
    buffer->handle = static_cast<uintptr_t>(serial) * kHandleStep + kHandleOffset;
    buffer->allocatedByProducer = allocated;
    bySerial_.pushBack(buffer);
    announced_.pushBack(buffer);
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
    for (std::size_t i = 0; i < announced_.size(); ++i) {
        if (announced_[i]->base == pBuffer)
            return GC_ERR_RESOURCE_IN_USE;
    }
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
    *phBuffer = reinterpret_cast<BUFFER_HANDLE>(announced_[iIndex]->handle);
    return GC_ERR_SUCCESS;
}

GC_ERROR DataStreamModule::revokeBuffer(BUFFER_HANDLE hBuffer, void** ppBuffer, void** ppPrivate) noexcept
{
    StreamBuffer* buffer = findBuffer(hBuffer);
    if (buffer == nullptr)
        return GC_ERR_INVALID_HANDLE;
    // The queues and the acquisition thread still refer to a queued,
    // delivered or filling buffer. Once it is neither queued nor filling only
    // the acquisition thread could add it to the output queue, and it will
    // not, so the output check that follows stays true.
    {
        LockGuard guard(inputLock_);
        if (inputQueue_.contains(buffer) || buffer->isAcquiring.load())
            return GC_ERR_BUSY;
    }
    {
        LockGuard guard(outputLock_);
        if (outputQueue_.contains(buffer) || buffer->isAcquiring.load())
            return GC_ERR_BUSY;
    }
    if (!buffer->allocatedByProducer && ppBuffer != nullptr)
        *ppBuffer = buffer->base;
    if (ppPrivate != nullptr)
        *ppPrivate = buffer->userPointer;
    for (std::size_t i = 0; i < announced_.size(); ++i) {
        if (announced_[i] == buffer) {
            announced_.eraseAt(i);
            break;
        }
    }
    bySerial_[buffer->serial] = nullptr;
    freeBuffer(buffer);
    return GC_ERR_SUCCESS;
}

bool DataStreamModule::enqueueInput(StreamBuffer* buffer) noexcept
{
    LockGuard guard(inputLock_);
    if (inputQueue_.contains(buffer))
        return false;
    buffer->prepareForFill();
    inputQueue_.pushBack(buffer);
    numQueued_.store(inputQueue_.size());
    return true;
}

GC_ERROR DataStreamModule::queueBuffer(BUFFER_HANDLE hBuffer) noexcept
{
    if (hBuffer == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    StreamBuffer* buffer = findBuffer(hBuffer);
    if (buffer == nullptr || !enqueueInput(buffer))
        return GC_ERR_RESOURCE_IN_USE;
    TraceHook("[DebugInfo:%s] hBuffer %p\r\n", "QueueBuffer", hBuffer);
    return GC_ERR_SUCCESS;
}

void DataStreamModule::discardOutputQueue() noexcept
{
    LockGuard guard(outputLock_);
    outputQueue_.clear();
    numAwaitDelivery_.store(0);
}

GC_ERROR DataStreamModule::flushQueue(ACQ_QUEUE_TYPE iOperation) noexcept
{
    switch (iOperation) {
    case ACQ_QUEUE_ALL_TO_INPUT:
        discardOutputQueue();
        for (std::size_t i = 0; i < announced_.size(); ++i)
            enqueueInput(announced_[i]);
        return GC_ERR_SUCCESS;
    case ACQ_QUEUE_ALL_DISCARD:
        {
            LockGuard guard(inputLock_);
            inputQueue_.clear();
            numQueued_.store(0);
        }
        discardOutputQueue();
        for (std::size_t i = 0; i < announced_.size(); ++i)
            announced_[i]->isQueued.store(false);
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
    if (isGrabbing_.load()) {
        isGrabbing_.store(false);
        WorkerThread::join(acquisitionThread_);
        WorkerThread::release(acquisitionThread_);
        acquisitionThread_ = nullptr;
        if (cameraLibrary().QZ_CC_StopGrabbingEx(cameraHandle_, 0) == 0)
            SignalEvent::reset(newBufferSignal_.load());
    }
    SignalEvent* signal = nullptr;
    {
        LockGuard guard(signalLock_);
        signal = newBufferSignal_.exchange(nullptr);
    }
    {
        LockGuard guard(outputLock_);
        outputQueue_.clear();
        numAwaitDelivery_.store(0);
    }
    SignalEvent::release(signal);
    parentDevice_ = nullptr;
    cameraHandle_ = nullptr;
    numEventsFired_.store(0);
    {
        LockGuard guard(inputLock_);
        inputQueue_.clear();
        numQueued_.store(0);
    }
    for (std::size_t i = 0; i < announced_.size(); ++i) {
        bySerial_[announced_[i]->serial] = nullptr;
        freeBuffer(announced_[i]);
    }
    announced_.clear();
}

} // namespace qz
