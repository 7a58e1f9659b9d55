// ErrorEvent: the EVENT_ERROR event of a data stream. The acquisition
// thread posts reports (a GenTL error code and a text) of faults that a
// consumer could not see otherwise; EventGetData hands them out in order.
//
// Its event queue does the waiting, and its mutex guards the reports too; a
// waiter holds nothing else, so that unregistering and closing can wake
// every waiter and wait until they have left. The event data is the code as
// a 32-bit integer in platform byte order followed by the NUL-terminated
// text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "GenTL.h"
#include "qzlock/ThreadSafety.h"
#include "stream/EventQueue.h"

namespace qz {

class ErrorEvent {
public:
    static constexpr std::size_t kTextCapacity = 256;
    static constexpr std::size_t kDataSizeMax = 4 + kTextCapacity;

    ErrorEvent() noexcept;
    ~ErrorEvent();
    ErrorEvent(const ErrorEvent&) = delete;
    ErrorEvent& operator=(const ErrorEvent&) = delete;

    // GCRegisterEvent: GC_ERR_RESOURCE_IN_USE when registered already.
    GenTL::GC_ERROR registerEvent() noexcept;
    // GCUnregisterEvent: drops the reports and the pending kills; waiters
    // return GC_ERR_ABORT.
    void unregisterEvent() noexcept;
    // Unregisters and returns once no waiter is left (stream close).
    void close() noexcept;
    bool isRegistered() noexcept;

    // Queues a report while registered (the oldest goes when the queue is
    // full) and wakes a waiter. The text is cut to fit.
    void post(GenTL::GC_ERROR code, const char* text) noexcept;

    // EventGetData in two steps: enter() while the caller still holds what
    // keeps the stream alive (false when not registered), then wait(),
    // which leaves.
    bool enter() noexcept;
    GenTL::GC_ERROR wait(void* pBuffer, std::size_t* piSize, uint64_t iTimeout) noexcept;

    // EventKill: one waiting or the next EventGetData returns GC_ERR_ABORT.
    GenTL::GC_ERROR kill() noexcept;
    // EventFlush: drops the queued reports.
    GenTL::GC_ERROR flush() noexcept;
    GenTL::GC_ERROR getInfo(GenTL::EVENT_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer,
                            std::size_t* piSize) noexcept;
    // EventGetDataInfo on data that wait() delivered.
    static GenTL::GC_ERROR getDataInfo(const void* pInBuffer, std::size_t iInSize,
                                       GenTL::EVENT_DATA_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType,
                                       void* pOutBuffer, std::size_t* piOutSize) noexcept;

private:
    static constexpr std::size_t kQueueCapacity = 16;
    struct Report {
        int32_t code;
        char text[kTextCapacity];
    };

    // Hands out the first report into one waiting call's buffer
    // (EventQueue::TakeEntry; `call` is that call's WaitingCall).
    struct WaitingCall;
    static bool takeReport(void* call, GenTL::GC_ERROR& result) noexcept;

    EventQueue queue_;
    Report reports_[kQueueCapacity] GUARDED_BY(queue_.mutex()) = {};
    std::size_t first_ GUARDED_BY(queue_.mutex()) = 0;
    std::size_t count_ GUARDED_BY(queue_.mutex()) = 0;
    uint64_t numFired_ GUARDED_BY(queue_.mutex()) = 0;
};

} // namespace qz
