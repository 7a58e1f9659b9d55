// ErrorEvent: the EVENT_ERROR event of a data stream. The acquisition
// thread posts reports (a GenTL error code and a text) of faults that a
// consumer could not see otherwise; EventGetData hands them out in order.
//
// Its own mutex guards all of it, and a waiter holds nothing else, so that
// unregistering and closing can wake every waiter and wait until they have
// left. The event data is the code as a 32-bit integer in platform byte
// order followed by the NUL-terminated text.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "GenTL.h"
#include "entry/ThreadSafety.h"

namespace qz {

class CAPABILITY("mutex") EventMutex {
public:
    EventMutex() noexcept { pthread_mutex_init(&mutex_, nullptr); }
    ~EventMutex() { pthread_mutex_destroy(&mutex_); }
    EventMutex(const EventMutex&) = delete;
    EventMutex& operator=(const EventMutex&) = delete;
    void lock() noexcept ACQUIRE() { pthread_mutex_lock(&mutex_); }
    void unlock() noexcept RELEASE() { pthread_mutex_unlock(&mutex_); }
    pthread_mutex_t* native() noexcept { return &mutex_; }

private:
    pthread_mutex_t mutex_;
};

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
    // GCUnregisterEvent: drops the reports and a pending kill; waiters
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

    // EventKill: the waiting or the next EventGetData returns GC_ERR_ABORT.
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

    EventMutex mutex_;
    pthread_cond_t changed_{}; // reports, kills, unregistering, leaving
    Report reports_[kQueueCapacity] GUARDED_BY(mutex_) = {};
    std::size_t first_ GUARDED_BY(mutex_) = 0;
    std::size_t count_ GUARDED_BY(mutex_) = 0;
    bool registered_ GUARDED_BY(mutex_) = false;
    bool killRequested_ GUARDED_BY(mutex_) = false;
    // Bumped by every unregistration: a waiter of an earlier registration
    // returns GC_ERR_ABORT.
    uint64_t registration_ GUARDED_BY(mutex_) = 0;
    uint32_t waiters_ GUARDED_BY(mutex_) = 0;
    uint64_t numFired_ GUARDED_BY(mutex_) = 0;
};

} // namespace qz
