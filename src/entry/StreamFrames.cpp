// Frames of the data-stream and event calls. Stream operations hold the
// stream's slot lock; EventGetData holds only the slot's waitLock, and
// DSStopAcquisition and DSClose meet it through the event-wait handshake.
#include <unistd.h>

#include <cstdint>
#include <ctime>

#include "device/DeviceModule.h"
#include "entry/Implementations.h"
#include "entry/ProducerState.h"
#include "entry/TraceHook.h"
#include "stream/DataStreamModule.h"

namespace qz {

using namespace GenTL;
namespace {

// EventGetData's answer for a handle held by no slot (not a GenTL code).
constexpr GenTL::GC_ERROR kUnknownEventHandle = static_cast<GenTL::GC_ERROR>(0x80000000u);
// How often DSRevokeBuffer looks whether a fill in flight has ended.
constexpr useconds_t kFillPollUs = 200;
// The low word of an EventGetData timeout that means no limit.
constexpr uint32_t kUnboundedLowWord = 0xFFFFFFFFu;

// The wall-clock time `ms` milliseconds from now.
timespec deadlineAfter(int32_t ms) noexcept
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    const int64_t ns = static_cast<int64_t>(t.tv_nsec) + static_cast<int64_t>(ms % 1000) * 1000000;
    t.tv_sec += ms / 1000 + static_cast<time_t>(ns / 1000000000);
    t.tv_nsec = static_cast<long>(ns % 1000000000);
    return t;
}

// Milliseconds left until `deadline`, rounded up; 0 once it has passed.
uint64_t millisecondsUntil(const timespec& deadline) noexcept
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t ns = (static_cast<int64_t>(deadline.tv_sec) - now.tv_sec) * 1000000000 +
                       (static_cast<int64_t>(deadline.tv_nsec) - now.tv_nsec);
    return ns > 0 ? static_cast<uint64_t>((ns + 999999) / 1000000) : 0;
}

// Takes waitLock for EventGetData; a bounded call gives up at its deadline
// whoever holds the lock, so that a stop or close that takes long keeps it
// no longer than its timeout. A stop or close that is handing the stream
// over is waited for: its one wake-up went to the waiter before us, so a
// lock taken while it is still pending goes back to it, as waiting here
// would keep it out for good. (The retry loop is beyond the analysis; the
// result says whether the lock is held.)
bool enterEventWait(EventWaitGuard& guard, bool bounded, const timespec& deadline) noexcept
    TRY_ACQUIRE(true, guard.waitLock) NO_THREAD_SAFETY_ANALYSIS
{
    for (;;) {
        while (guard.abortRequested.load() == 1) {
            if (bounded && millisecondsUntil(deadline) == 0)
                return false;
            usleep(1000);
        }
        if (!bounded)
            guard.waitLock.lock();
        else if (!guard.waitLock.lockUntil(deadline))
            return false;
        if (guard.abortRequested.load() == 0)
            return true;
        guard.waitLock.unlock();
    }
}

constexpr const char* kStart = "[DebugInfo:%s] start\r\n";
constexpr const char* kInnerEnd = "[DebugInfo:%s] end, nRet[%d]\r\n";

template <typename Op>
GenTL::GC_ERROR withStream(const void* handle, Op&& op)
{
    HeldObject<DataStreamModule> stream = acquireStream(handle);
    if (!stream)
        return stream.error();
    return op(*stream.get(), stream.slot());
}

// As withStream, but traces the operation's result once the handle is
// accepted.
template <typename Op>
GenTL::GC_ERROR withStreamTraced(const char* traceName, const void* handle, Op&& op)
{
    HeldObject<DataStreamModule> stream = acquireStream(handle);
    if (!stream)
        return stream.error();
    const GenTL::GC_ERROR result = op(*stream.get(), stream.slot());
    TraceHook(kInnerEnd, traceName, result);
    return result;
}

// The slot of an event handle as EventGetData finds it: -1006 for null,
// -1020 before any stream existed, 0x80000000 for a handle no slot holds.
RegistrySlot* findEventSlot(const void* hEvent, GenTL::GC_ERROR& error) noexcept
{
    if (hEvent == nullptr) {
        error = GenTL::GC_ERR_INVALID_HANDLE;
        return nullptr;
    }
    HandleRegistry* registry = currentRegistry(RegistryKind::Stream);
    if (registry == nullptr) {
        error = GenTL::GC_ERR_RESOURCE_EXHAUSTED;
        return nullptr;
    }
    RegistrySlot* slot = registry->findSlot(hEvent);
    if (slot == nullptr)
        error = kUnknownEventHandle;
    return slot;
}

// EventKill and EventFlush: EventGetData's handle codes, then the operation
// under the slot lock (never waitLock, which a waiter holds).
template <typename Op>
GenTL::GC_ERROR withEventStream(const void* hEvent, Op&& op)
{
    GC_ERROR error = GenTL::GC_ERR_SUCCESS;
    RegistrySlot* slot = findEventSlot(hEvent, error);
    if (slot == nullptr)
        return error;
    LockGuard guard(slot->lock);
    if (slot->object.load() != hEvent)
        return kUnknownEventHandle;
    return op(*static_cast<DataStreamModule*>(const_cast<void*>(hEvent)));
}

// A handle of the system, the interface, a device or a remote port: modules
// without an error event of their own.
bool isModuleWithoutErrorEvent(const void* handle) noexcept
{
    if (handle == nullptr)
        return false;
    ProducerState& s = producerState();
    {
        LockGuard guard(s.systemLock);
        if (handle == s.systemModule)
            return true;
    }
    {
        LockGuard guard(s.interfaceLock);
        if (handle == s.interfaceModule)
            return true;
    }
    if (currentRegistry(RegistryKind::Device) != nullptr && acquireDevice(handle))
        return true;
    return currentRegistry(RegistryKind::Port) != nullptr && acquirePort(handle);
}

// EVENT_ERROR exists on data streams; other modules answer as for every
// event type they do not have.
GenTL::GC_ERROR errorEventLookupFailure(const void* handle, GenTL::GC_ERROR streamError) noexcept
{
    return isModuleWithoutErrorEvent(handle) ? GenTL::GC_ERR_NOT_IMPLEMENTED : streamError;
}

// The stream whose EVENT_ERROR has the handle hEvent, with its slot lock
// held; empty (GC_ERR_INVALID_HANDLE) when no stream has it.
HeldObject<DataStreamModule> acquireErrorEventStream(const void* hEvent) noexcept NO_THREAD_SAFETY_ANALYSIS
{
    HandleRegistry* registry = currentRegistry(RegistryKind::Stream);
    if (registry == nullptr || hEvent == nullptr)
        return HeldObject<DataStreamModule>(GenTL::GC_ERR_INVALID_HANDLE);
    RegistrySlot* slot = registry->findSlotOfMember(hEvent, DataStreamModule::errorEventOffset());
    if (slot == nullptr)
        return HeldObject<DataStreamModule>(GenTL::GC_ERR_INVALID_HANDLE);
    slot->lock.lock();
    void* object = slot->object.load();
    if (object == nullptr || object == kReservedSlot ||
        static_cast<DataStreamModule*>(object)->errorEventHandle() != hEvent) {
        slot->lock.unlock();
        return HeldObject<DataStreamModule>(GenTL::GC_ERR_INVALID_HANDLE);
    }
    return HeldObject<DataStreamModule>(static_cast<DataStreamModule*>(object), slot);
}

// Runs op(ErrorEvent&) under the slot lock of the stream whose registered
// EVENT_ERROR has the handle hEvent; false, leaving `result`, when hEvent is
// no such handle.
template <typename Op>
bool withErrorEvent(const void* hEvent, GenTL::GC_ERROR& result, Op&& op)
{
    HeldObject<DataStreamModule> stream = acquireErrorEventStream(hEvent);
    if (!stream)
        return false;
    result = stream->errorEvent().isRegistered() ? op(stream->errorEvent()) : GenTL::GC_ERR_INVALID_HANDLE;
    return true;
}

// EventGetData on an EVENT_ERROR handle. The wait holds no lock of the
// stream: a close wakes it and waits for it to leave.
bool errorEventGetData(const void* hEvent, void* pBuffer, size_t* piSize, uint64_t iTimeout,
                       GenTL::GC_ERROR& result) noexcept
{
    HeldObject<DataStreamModule> stream = acquireErrorEventStream(hEvent);
    if (!stream)
        return false;
    ErrorEvent& event = stream->errorEvent();
    if (!event.enter()) {
        result = GenTL::GC_ERR_INVALID_HANDLE;
        return true;
    }
    stream.release();
    result = event.wait(pBuffer, piSize, iTimeout);
    return true;
}

} // namespace

namespace {

// Closes a stream whose slot lock is held. The parent device forgets the
// stream only once its teardown has finished: until then the device's close
// waits for this one before it destroys the camera handle, and no new stream
// opens on that camera.
void closeHeldStream(HeldObject<DataStreamModule>& stream) noexcept
{
    stream->assertSlotLockHeld();
    EventWaitGuard& guard = stream.slot().guard;
    stream->interruptEventWait(guard);
    DeviceModule* parent = stream->parentDevice();
    stream->teardown();
    if (parent != nullptr) {
        DataStreamModule* expected = stream.get();
        parent->dataStream.compare_exchange_strong(expected, nullptr);
    }
    unregisterAndDestroy(stream.get());
    guard.waitLock.unlock();
}

} // namespace

GenTL::GC_ERROR dsCloseFrame(DS_HANDLE hDataStream) noexcept
{
    HeldObject<DataStreamModule> stream = acquireStream(hDataStream);
    if (!stream)
        return stream.error();
    closeHeldStream(stream);
    return GenTL::GC_ERR_SUCCESS;
}

GenTL::GC_ERROR closeDeviceStream(DeviceModule& device, DataStreamModule* stream) noexcept
{
    HeldObject<DataStreamModule> held = acquireStream(stream);
    if (!held)
        return held.error();
    held->assertSlotLockHeld();
    // Closed meanwhile, and the address taken by another device's stream.
    if (held->parentDevice() != &device)
        return GenTL::GC_ERR_INVALID_HANDLE;
    closeHeldStream(held);
    return GenTL::GC_ERR_SUCCESS;
}

namespace impl {

GC_ERROR GCRegisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent)
{
    TraceHook("[DebugInfo:%s] start, EventID[%d]\r\n", "QZ_GenTL_GCRegisterEvent", iEventID);
    if (iEventID == EVENT_ERROR) {
        HeldObject<DataStreamModule> stream = acquireStream(hEventSrc);
        if (!stream)
            return errorEventLookupFailure(hEventSrc, stream.error());
        if (phEvent == nullptr)
            return GC_ERR_INVALID_PARAMETER;
        const GC_ERROR result = stream->errorEvent().registerEvent();
        if (result == GC_ERR_SUCCESS)
            *phEvent = const_cast<void*>(stream->errorEventHandle());
        return result;
    }
    if (iEventID != EVENT_NEW_BUFFER)
        return GC_ERR_NOT_IMPLEMENTED;
    return withStream(hEventSrc, [&](DataStreamModule& s, RegistrySlot&) {
        s.assertSlotLockHeld();
        return s.registerEvent(phEvent);
    });
}

GC_ERROR GCUnregisterEvent(EVENTSRC_HANDLE hEventSrc, EVENT_TYPE iEventID)
{
    TraceHook("[DebugInfo:%s] start, EventID[%d]\r\n", "QZ_GenTL_GCUnregisterEvent", iEventID);
    if (iEventID == EVENT_ERROR) {
        HeldObject<DataStreamModule> stream = acquireStream(hEventSrc);
        if (!stream)
            return errorEventLookupFailure(hEventSrc, stream.error());
        stream->errorEvent().unregisterEvent();
        return GC_ERR_SUCCESS;
    }
    if (iEventID != EVENT_NEW_BUFFER)
        return GC_ERR_NOT_IMPLEMENTED;
    return withStreamTraced("QZ_GenTL_GCUnregisterEvent", hEventSrc,
                            [&](DataStreamModule& s, RegistrySlot& slot) {
                                s.assertSlotLockHeld();
                                return s.unregisterEvent(slot.guard);
                            });
}

GC_ERROR EventGetData(EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize, uint64_t iTimeout)
{
    TraceHook("[DebugInfo:%s] start,iTimeout[%d]\r\n", "QZ_GenTL_EventGetData", iTimeout);
    GC_ERROR error = GC_ERR_SUCCESS;
    RegistrySlot* slot = findEventSlot(hEvent, error);
    if (slot == nullptr) {
        if (error == kUnknownEventHandle && errorEventGetData(hEvent, pBuffer, piSize, iTimeout, error))
            TraceHook(kInnerEnd, "QZ_GenTL_EventGetData", error);
        return error;
    }
    // A bounded call waits for the lock no longer than its timeout, as
    // another thread's unbounded wait may hold it.
    const auto timeoutMs = static_cast<int32_t>(static_cast<uint32_t>(iTimeout));
    const bool bounded = static_cast<uint32_t>(iTimeout) != kUnboundedLowWord;
    const timespec deadline = deadlineAfter(timeoutMs < 0 ? 0 : timeoutMs);
    if (!enterEventWait(slot->guard, bounded, deadline))
        return GC_ERR_TIMEOUT;
    slot->guard.heldByWaiter.store(1);
    GC_ERROR result = kUnknownEventHandle;
    if (slot->object.load() == hEvent) {
        const uint64_t timeout = bounded && timeoutMs > 0 ? millisecondsUntil(deadline) : iTimeout;
        result = static_cast<DataStreamModule*>(hEvent)->waitForBuffer(pBuffer, piSize, timeout);
    }
    slot->guard.heldByWaiter.store(0);
    slot->guard.waitLock.unlock();
    if (result == kUnknownEventHandle)
        return result;
    TraceHook(kInnerEnd, "QZ_GenTL_EventGetData", result);
    return result;
}

GC_ERROR EventGetDataInfo(EVENT_HANDLE hEvent, const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                          INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize)
{
    TraceHook(kStart, "QZ_GenTL_EventGetDataInfo");
    GC_ERROR result = GC_ERR_SUCCESS;
    if (withErrorEvent(hEvent, result, [&](ErrorEvent&) {
            return ErrorEvent::getDataInfo(pInBuffer, iInSize, iInfoCmd, piType, pOutBuffer, piOutSize);
        }))
        return result;
    return withStreamTraced("QZ_GenTL_EventGetDataInfo", hEvent, [&](DataStreamModule& s, RegistrySlot&) {
        s.assertSlotLockHeld();
        return s.getEventDataInfo(pInBuffer, iInSize, iInfoCmd, piType, pOutBuffer, piOutSize);
    });
}

GC_ERROR EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                      size_t* piSize)
{
    TraceHook(kStart, "QZ_GenTL_EventGetInfo");
    GC_ERROR result = GC_ERR_SUCCESS;
    if (withErrorEvent(hEvent, result,
                       [&](ErrorEvent& e) { return e.getInfo(iInfoCmd, piType, pBuffer, piSize); }))
        return result;
    return withStream(hEvent, [&](DataStreamModule& s, RegistrySlot&) {
        s.assertSlotLockHeld();
        const GC_ERROR result = s.getEventInfo(iInfoCmd, piType, pBuffer, piSize);
        TraceHook("[DebugInfo:%s] end, iInfoCmd[%d], nRet[%d]\r\n", "QZ_GenTL_EventGetInfo", iInfoCmd, result);
        return result;
    });
}

GC_ERROR EventFlush(EVENT_HANDLE hEvent)
{
    TraceHook(kStart, "QZ_GenTL_EventFlush");
    GC_ERROR result = GC_ERR_SUCCESS;
    if (withErrorEvent(hEvent, result, [](ErrorEvent& e) { return e.flush(); }))
        return result;
    return withEventStream(hEvent, [](DataStreamModule& s) {
        s.assertSlotLockHeld();
        return s.flushEvents();
    });
}

GC_ERROR EventKill(EVENT_HANDLE hEvent)
{
    TraceHook(kStart, "QZ_GenTL_EventKill");
    GC_ERROR result = GC_ERR_SUCCESS;
    if (withErrorEvent(hEvent, result, [](ErrorEvent& e) { return e.kill(); }))
        return result;
    return withEventStream(hEvent, [](DataStreamModule& s) {
        s.assertSlotLockHeld();
        return s.killEvent();
    });
}

GC_ERROR DSAnnounceBuffer(DS_HANDLE hDataStream, void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer)
{
    TraceHook("[DebugInfo:%s] startm, iSize[%d]\r\n", "QZ_GenTL_DSAnnounceBuffer", iSize);
    return withStreamTraced("QZ_GenTL_DSAnnounceBuffer", hDataStream, [&](DataStreamModule& s, RegistrySlot&) {
        s.assertSlotLockHeld();
        return s.announceBuffer(pBuffer, iSize, pPrivate, phBuffer);
    });
}

GC_ERROR DSAllocAndAnnounceBuffer(DS_HANDLE hDataStream, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer)
{
    TraceHook("[DebugInfo:%s] start, iSize[%d]\r\n", "QZ_GenTL_DSAllocAndAnnounceBuffer", iSize);
    return withStreamTraced("QZ_GenTL_DSAllocAndAnnounceBuffer", hDataStream,
                            [&](DataStreamModule& s, RegistrySlot&) {
                                s.assertSlotLockHeld();
                                return s.allocAndAnnounceBuffer(iSize, pPrivate, phBuffer);
                            });
}

GC_ERROR DSFlushQueue(DS_HANDLE hDataStream, ACQ_QUEUE_TYPE iOperation)
{
    TraceHook("[DebugInfo:%s] start, iOperation[%d]\r\n", "QZ_GenTL_DSFlushQueue", iOperation);
    return withStreamTraced("QZ_GenTL_DSFlushQueue", hDataStream,
                            [&](DataStreamModule& s, RegistrySlot&) {
                                s.assertSlotLockHeld();
                                return s.flushQueue(iOperation);
                            });
}

GC_ERROR DSStartAcquisition(DS_HANDLE hDataStream, ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire)
{
    TraceHook("[DebugInfo:%s] start, iStartFlags[%d], iNumToAcquire[%d]\r\n", "QZ_GenTL_DSStartAcquisition",
              iStartFlags, iNumToAcquire);
    return withStreamTraced("QZ_GenTL_DSStartAcquisition", hDataStream, [&](DataStreamModule& s, RegistrySlot&) {
        s.assertSlotLockHeld();
        return s.startAcquisition(iStartFlags, iNumToAcquire);
    });
}

GC_ERROR DSStopAcquisition(DS_HANDLE hDataStream, ACQ_STOP_FLAGS iStopFlags)
{
    TraceHook("[DebugInfo:%s] start, iStopFlags[%d]\r\n", "QZ_GenTL_DSStopAcquisition", iStopFlags);
    return withStreamTraced("QZ_GenTL_DSStopAcquisition", hDataStream,
                            [&](DataStreamModule& s, RegistrySlot& slot) {
                                s.assertSlotLockHeld();
                                s.interruptEventWait(slot.guard);
                                const GC_ERROR result = s.stopAcquisition(iStopFlags);
                                slot.guard.waitLock.unlock();
                                return result;
                            });
}

GC_ERROR DSGetInfo(DS_HANDLE hDataStream, STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                   size_t* piSize)
{
    TraceHook("[DebugInfo:%s] start, iInfoCmd[%d]\r\n", "QZ_GenTL_DSGetInfo", iInfoCmd);
    return withStreamTraced("QZ_GenTL_DSGetInfo", hDataStream, [&](DataStreamModule& s, RegistrySlot&) {
        s.assertSlotLockHeld();
        return s.getInfo(iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_ERROR DSGetBufferID(DS_HANDLE hDataStream, uint32_t iIndex, BUFFER_HANDLE* phBuffer)
{
    TraceHook(kStart, "QZ_GenTL_DSGetBufferID");
    return withStream(hDataStream,
                      [&](DataStreamModule& s, RegistrySlot&) {
                          s.assertSlotLockHeld();
                          return s.getBufferID(iIndex, phBuffer);
                      });
}

GC_ERROR DSClose(DS_HANDLE hDataStream)
{
    TraceHook(kStart, "QZ_GenTL_DSClose");
    return dsCloseFrame(hDataStream);
}

GC_ERROR DSRevokeBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, void** pBuffer, void** pPrivate)
{
    TraceHook(kStart, "QZ_GenTL_DSRevokeBuffer");
    // A discarded buffer still being filled is the consumer's again within
    // one frame request. The revoke waits for that without holding the
    // stream, so that other calls on it, the stop that ends the request
    // among them, go on meanwhile; each try finds the stream and the buffer
    // anew, and ends when either is gone.
    for (;;) {
        bool stillFilling = false;
        const GC_ERROR result =
            withStream(hDataStream, [&](DataStreamModule& s, RegistrySlot&) {
                s.assertSlotLockHeld();
                return s.revokeBuffer(hBuffer, pBuffer, pPrivate, stillFilling);
            });
        if (!stillFilling) {
            TraceHook(kInnerEnd, "QZ_GenTL_DSRevokeBuffer", result);
            return result;
        }
        usleep(kFillPollUs);
    }
}

GC_ERROR DSQueueBuffer(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer)
{
    TraceHook(kStart, "QZ_GenTL_DSQueueBuffer");
    return withStreamTraced("QZ_GenTL_DSQueueBuffer", hDataStream,
                            [&](DataStreamModule& s, RegistrySlot&) {
                                s.assertSlotLockHeld();
                                return s.queueBuffer(hBuffer);
                            });
}

GC_ERROR DSGetBufferInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                         INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    TraceHook("[DebugInfo:%s] start, iInfoCmd[%d]\r\n", "QZ_GenTL_DSGetBufferInfo", iInfoCmd);
    return withStreamTraced("QZ_GenTL_DSGetBufferInfo", hDataStream, [&](DataStreamModule& s, RegistrySlot&) {
        s.assertSlotLockHeld();
        return s.getBufferInfo(hBuffer, iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_ERROR DSGetBufferChunkData(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA* pChunkData,
                              size_t* piNumChunks)
{
    TraceHook(kStart, "QZ_GenTL_DSGetBufferChunkData");
    return withStream(hDataStream, [&](DataStreamModule& s, RegistrySlot&) {
        s.assertSlotLockHeld();
        return s.getBufferChunkData(hBuffer, pChunkData, piNumChunks);
    });
}

GC_ERROR DSGetParentDev(DS_HANDLE hDataStream, DEV_HANDLE* phDevice)
{
    TraceHook(kStart, "QZ_GenTL_DSGetParentDev");
    return withStream(hDataStream, [&](DataStreamModule& s, RegistrySlot&) {
        s.assertSlotLockHeld();
        return s.getParentDev(phDevice);
    });
}

GC_ERROR DSGetNumBufferParts(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t* piNumParts)
{
    TraceHook("DebugInfo:QZ_GenTL_DSGetNumBufferParts start\r\n");
    return withStream(hDataStream,
                      [&](DataStreamModule& s, RegistrySlot&) {
                          s.assertSlotLockHeld();
                          return s.getNumBufferParts(hBuffer, piNumParts);
                      });
}

GC_ERROR DSGetBufferPartInfo(DS_HANDLE hDataStream, BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                             BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize)
{
    TraceHook("DebugInfo:QZ_GenTL_DSGetBufferPartInfo start\r\n");
    return withStream(hDataStream, [&](DataStreamModule& s, RegistrySlot&) {
        s.assertSlotLockHeld();
        return s.getBufferPartInfo(hBuffer, iPartIndex, iInfoCmd, piType, pBuffer, piSize);
    });
}

} // namespace impl
} // namespace qz
