// DataStreamModule: the one data stream of an opened device, with its
// announced buffers, input and output queues, acquisition thread and
// new-buffer event. Its address is the DS_HANDLE and the EVENT_HANDLE of its
// new-buffer event. Consumer operations run under the stream's slot lock;
// EventGetData runs under the slot's waitLock instead.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "GenTL.h"
#include "entry/HandleRegistry.h"
#include "entry/RecursiveLock.h"
#include "qzcamera/CameraRecords.h"
#include "qzlock/ThreadSafety.h"
#include "stream/AnnouncedList.h"
#include "stream/BufferHandlingMode.h"
#include "stream/BufferIndex.h"
#include "stream/ErrorEvent.h"
#include "stream/EventQueue.h"
#include "stream/StreamBuffer.h"

namespace qz {

struct DeviceModule;
class SignalEvent;
class FrameFaults;
class WorkerThread;

class DataStreamModule {
public:
    DataStreamModule() noexcept;
    ~DataStreamModule();
    DataStreamModule(const DataStreamModule&) = delete;
    DataStreamModule& operator=(const DataStreamModule&) = delete;

    // Binds the new stream to its device (DevOpenDataStream).
    void init(DeviceModule* parent, void* cameraHandle) noexcept REQUIRES(slotLock_);
    DeviceModule* parentDevice() const noexcept REQUIRES(slotLock_);

    GenTL::GC_ERROR announceBuffer(void* pBuffer, std::size_t iSize, void* pPrivate,
                                   GenTL::BUFFER_HANDLE* phBuffer) noexcept REQUIRES(slotLock_);
    GenTL::GC_ERROR allocAndAnnounceBuffer(std::size_t iSize, void* pPrivate, GenTL::BUFFER_HANDLE* phBuffer) noexcept REQUIRES(slotLock_);
    GenTL::GC_ERROR flushQueue(GenTL::ACQ_QUEUE_TYPE iOperation) noexcept REQUIRES(slotLock_);
    GenTL::GC_ERROR startAcquisition(GenTL::ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) noexcept REQUIRES(slotLock_);
    // Called with the slot lock and, through interruptEventWait, waitLock held.
    GenTL::GC_ERROR stopAcquisition(GenTL::ACQ_STOP_FLAGS iStopFlags) noexcept REQUIRES(slotLock_);
    GenTL::GC_ERROR getInfo(GenTL::STREAM_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer,
                            std::size_t* piSize) noexcept REQUIRES(slotLock_);
    GenTL::GC_ERROR getBufferID(uint32_t iIndex, GenTL::BUFFER_HANDLE* phBuffer) noexcept REQUIRES(slotLock_);
    // DSRevokeBuffer. A discarded buffer that the camera still fills is
    // not revoked yet: GC_ERR_BUSY with stillFilling set, and the caller
    // tries again once it has let go of the stream.
    GenTL::GC_ERROR revokeBuffer(GenTL::BUFFER_HANDLE hBuffer, void** ppBuffer, void** ppPrivate,
                                 bool& stillFilling) noexcept REQUIRES(slotLock_);
    GenTL::GC_ERROR queueBuffer(GenTL::BUFFER_HANDLE hBuffer) noexcept REQUIRES(slotLock_);
    GenTL::GC_ERROR getBufferInfo(GenTL::BUFFER_HANDLE hBuffer, GenTL::BUFFER_INFO_CMD iInfoCmd,
                                  GenTL::INFO_DATATYPE* piType, void* pBuffer, std::size_t* piSize) noexcept REQUIRES(slotLock_);
    GenTL::GC_ERROR getBufferChunkData(GenTL::BUFFER_HANDLE hBuffer, GenTL::SINGLE_CHUNK_DATA* pChunkData,
                                       std::size_t* piNumChunks) noexcept REQUIRES(slotLock_);
    GenTL::GC_ERROR getNumBufferParts(GenTL::BUFFER_HANDLE hBuffer, uint32_t* piNumParts) noexcept REQUIRES(slotLock_);
    GenTL::GC_ERROR getBufferPartInfo(GenTL::BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                                      GenTL::BUFFER_PART_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType,
                                      void* pBuffer, std::size_t* piSize) noexcept REQUIRES(slotLock_);
    GenTL::GC_ERROR getParentDev(GenTL::DEV_HANDLE* phDevice) noexcept REQUIRES(slotLock_);

    // StreamBufferHandlingMode: changeable while not acquiring, else
    // GC_ERR_ACCESS_DENIED and the mode stays.
    GenTL::GC_ERROR setBufferHandlingMode(BufferHandlingMode mode) noexcept REQUIRES(slotLock_);
    BufferHandlingMode bufferHandlingMode() const noexcept REQUIRES(slotLock_);
    // Frames lost and delivered incomplete since the start (no GenTL info
    // command asks for them).
    uint64_t numLost() const noexcept { return numLost_.load(); }
    uint64_t numIncomplete() const noexcept { return numIncomplete_.load(); }

    // New-buffer event. `guard` is the stream's slot guard.
    GenTL::GC_ERROR registerEvent(GenTL::EVENT_HANDLE* phEvent) noexcept REQUIRES(slotLock_);
    // Wakes and excludes a waiting EventGetData first (guard.waitLock is
    // taken and released again inside).
    GenTL::GC_ERROR unregisterEvent(EventWaitGuard& guard) noexcept REQUIRES(slotLock_);
    // EventGetData, under waitLock.
    GenTL::GC_ERROR waitForBuffer(void* pBuffer, std::size_t* piSize, uint64_t iTimeout) noexcept;
    GenTL::GC_ERROR getEventDataInfo(const void* pInBuffer, std::size_t iInSize,
                                     GenTL::EVENT_DATA_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType,
                                     void* pOutBuffer, std::size_t* piOutSize) noexcept;
    GenTL::GC_ERROR getEventInfo(GenTL::EVENT_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer,
                                 std::size_t* piSize) noexcept;
    // EventKill: one waiting or the next EventGetData returns GC_ERR_ABORT.
    GenTL::GC_ERROR killEvent() noexcept REQUIRES(slotLock_);
    // EventFlush: empties the output queue.
    GenTL::GC_ERROR flushEvents() noexcept REQUIRES(slotLock_);

    // The registry slot's lock, bound when the stream is registered.
    void bindSlotLock(RecursiveLock* lock) noexcept { slotLock_ = lock; }
    // Stated by the entry frames, which hold the slot lock.
    void assertSlotLockHeld() const noexcept ASSERT_CAPABILITY(slotLock_) {}

    // EVENT_ERROR: its handle, and the event itself.
    const void* errorEventHandle() const noexcept { return &errorEvent_; }
    static std::size_t errorEventOffset() noexcept;
    ErrorEvent& errorEvent() noexcept { return errorEvent_; }

    // Wakes a consumer blocked in EventGetData on this stream and returns
    // holding guard.waitLock once it has left (DSStopAcquisition, DSClose).
    void interruptEventWait(EventWaitGuard& guard) noexcept ACQUIRE(guard.waitLock) REQUIRES(slotLock_);

    // DSClose with slot lock and waitLock held: stops acquisition, releases
    // the events and the buffers. The camera is not used afterwards. The
    // caller then unregisters the stream.
    void teardown() noexcept REQUIRES(slotLock_);

private:
    // The acquisition thread's routine; the argument is the stream.
    static void* recvThreadProcess(void* argument) noexcept;
    void receiveFrames() noexcept;
    // The first buffer of the input queue, marked filling; null when the
    // queue is empty, and then marked idle-waiting if asked.
    StreamBuffer* takeFirstQueued(bool idleIfEmpty) noexcept EXCLUDES(queueLock_);
    // Busy-waits up to `microseconds` for a queued buffer; true if one is.
    bool awaitQueuedBuffer(int64_t microseconds) noexcept;
    // One frame request into `buffer`, first in the input queue and marked
    // filling; true when a frame was delivered.
    bool fillBuffer(StreamBuffer* buffer, FrameFaults& faults) noexcept;
    // A frame for a buffer smaller than the payload: requested into the
    // scratch memory, delivered incomplete with what fits.
    int fillTooSmall(StreamBuffer* buffer, CameraFrameInfo& info, std::size_t payload) noexcept;
    // Records the delivery's time and the interval since the last one.
    void noteDelivery() noexcept;
    // Moves a filled buffer to the output queue (unless a flush discarded
    // it meanwhile) and signals the delivery.
    void deliver(StreamBuffer* buffer, const CameraFrameInfo& info, bool incomplete) noexcept;
    // Counts a frame the camera sent and those its frame numbers skipped
    // before it. Queue lock held (the counters change with the queues).
    void countFrame(uint32_t frameNumber) noexcept REQUIRES(queueLock_);
    // A frame the library told lost on the way.
    void countLostFrame(uint32_t frameNumber) noexcept REQUIRES(queueLock_);
    // The oldest delivered buffer not yet handed out, taken back into the
    // input queue for a new frame; null when none waits. Queue lock held.
    StreamBuffer* takeBackOldest() noexcept REQUIRES(queueLock_);
    // The pause between failed frame requests and while the input queue is
    // empty; DSQueueBuffer and the stop end it early.
    void pause(uint32_t microseconds) noexcept;
    void wakeAcquisition() noexcept;
    // The camera's payload size, or 0 when the library cannot tell.
    std::size_t readPayloadSize() noexcept;
    // Stops the camera's grabbing, which ends a pending frame request, then
    // joins the acquisition thread. Slot lock held.
    int endAcquisition() noexcept REQUIRES(slotLock_);

    // The announced buffer with this handle, or null. Any handle value is
    // safe. Slot lock held.
    StreamBuffer* findBuffer(GenTL::BUFFER_HANDLE hBuffer) const noexcept REQUIRES(slotLock_);
    // Records new memory as a buffer; the error code on failure.
    GenTL::GC_ERROR addBuffer(void* base, std::size_t size, void* pPrivate, bool allocated,
                              GenTL::BUFFER_HANDLE* phBuffer) noexcept REQUIRES(slotLock_);
    static void freeBuffer(StreamBuffer* buffer) noexcept;
    // Puts an announced buffer at the back of the input queue; false when
    // it is queued already (also while being filled). Queue lock held.
    bool enqueueInput(StreamBuffer* buffer) noexcept REQUIRES(queueLock_);
    // Empties the output queue; its buffers go back to the consumer.
    void discardOutputQueue() noexcept REQUIRES(queueLock_);
    void updateQueueCounts() noexcept REQUIRES(queueLock_);
    // Busy-waits, on a process that may use two or more CPUs, for a
    // delivery that the recent frame interval predicts within microseconds.
    void awaitImminentFrame() noexcept;
    // Takes the first buffer of the output queue and describes it in
    // pBuffer; false when the queue is empty.
    bool handOutFirst(void* pBuffer) noexcept EXCLUDES(queueLock_);
    // One waiting EventGetData: where its event data goes.
    struct WaitingCall {
        DataStreamModule* stream;
        void* buffer;
    };
    // EventQueue::TakeEntry of the new-buffer event; `call` is a WaitingCall.
    static bool takeDelivered(void* call, GenTL::GC_ERROR& result) noexcept;

    // The registry slot's lock, held by the entry frames around every
    // consumer call on the stream.
    RecursiveLock* slotLock_ = nullptr;
    DeviceModule* parentDevice_ GUARDED_BY(slotLock_) = nullptr;
    // Fixed from init to teardown; the acquisition thread reads it between
    // its start and its join.
    void* cameraHandle_ = nullptr;
    // The records in announce order; owns them.
    AnnouncedList announced_ GUARDED_BY(slotLock_);
    // The live records by handle and by memory address.
    BufferIndex byHandle_ GUARDED_BY(slotLock_);
    BufferIndex byBase_ GUARDED_BY(slotLock_);
    // The serial of the next announce: handles never repeat on a stream.
    uintptr_t nextSerial_ GUARDED_BY(slotLock_) = 0;
    WorkerThread* acquisitionThread_ GUARDED_BY(slotLock_) = nullptr;
    std::size_t payloadSize_ GUARDED_BY(slotLock_) = 0;
    // Changed only while not acquiring; the acquisition thread reads it.
    std::atomic<BufferHandlingMode> handlingMode_{BufferHandlingMode::OldestFirst};

    // Guards both queues and every buffer's place, so that a buffer moves
    // from one place to another in one step.
    RecursiveLock queueLock_;
    BufferQueue inputQueue_ GUARDED_BY(queueLock_);
    BufferQueue outputQueue_ GUARDED_BY(queueLock_);
    // The buffer the acquisition thread fills, or null.
    StreamBuffer* filling_ GUARDED_BY(queueLock_) = nullptr;
    // Queue lengths, written with the queue lock held, read without.
    std::atomic<std::size_t> numQueued_{0};
    std::atomic<std::size_t> numAwaitDelivery_{0};

    // The new-buffer event's waiting side. Its mutex is taken before the
    // queue lock (a waiter takes a buffer under both), never after it.
    EventQueue newBufferEvent_;
    // The acquisition thread's run flag; written under the slot lock.
    std::atomic<bool> isGrabbing_{false};
    // Whether the short busy waits can pay off: the process may run on two
    // or more CPUs, so that the thread it waits for runs meanwhile. Read at
    // the start of acquisition.
    std::atomic<bool> spinPays_{false};
    // The monotonic time of the last delivery and the smoothed interval
    // between deliveries; written by the acquisition thread, cleared by
    // the start.
    std::atomic<int64_t> lastDeliveryNs_{0};
    std::atomic<int64_t> frameIntervalNs_{0};
    // Counted by the acquisition thread, reset under the slot lock by the
    // start. Started: every frame the camera delivered, and every frame its
    // frame numbers skipped. Delivered: frames put into the output queue.
    // Lost: skipped frames, frames dropped by a discarding flush, and
    // delivered frames that the buffer handling mode took back. Underrun:
    // the skipped frames of gaps during which no buffer was queued.
    // Incomplete: frames delivered flagged incomplete.
    std::atomic<uint64_t> numStarted_{0};
    std::atomic<uint64_t> numDelivered_{0};
    std::atomic<uint64_t> numLost_{0};
    std::atomic<uint64_t> numUnderrun_{0};
    std::atomic<uint64_t> numIncomplete_{0};
    // The acquisition thread's own, set by the start before the thread runs:
    // the last frame number seen and whether a frame found no queued buffer
    // since then.
    uint32_t lastFrameNumber_ = 0;
    bool seenFrame_ = false;
    bool starvedSinceFrame_ = false;
    std::atomic<uint64_t> numEventsFired_{0};

    // Ends the acquisition thread's pauses early. Created under the slot
    // lock by the first start, before the thread runs, and kept until the
    // stream is freed; idleWaiting_ tells DSQueueBuffer that the thread
    // waits on it.
    SignalEvent* acquisitionWake_ = nullptr;
    std::atomic<bool> idleWaiting_{false};
    // The payload size at the start, for the acquisition thread.
    std::atomic<std::size_t> startPayload_{0};
    // Memory for frames that do not fit a consumer buffer; only the
    // acquisition thread touches it between start and join.
    unsigned char* scratch_ = nullptr;
    std::size_t scratchSize_ = 0;

    // EVENT_ERROR of this stream; its address is the event's handle.
    ErrorEvent errorEvent_;
};

} // namespace qz
