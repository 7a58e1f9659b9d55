// EventQueue: the waiting side of an event that EventGetData reads, shared
// by the new-buffer and the error event: registration, the waiting calls,
// the kills and the deadlines. The entries belong to the owner, which hands
// one out through a callback that runs under this queue's mutex, and calls
// notify() once a new entry can be taken.
//
// A waiter holds nothing but this mutex while it checks, and none while it
// sleeps, so that posting, killing, interrupting and unregistering never
// wait for a waiter.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "GenTL.h"
#include "qzlock/ThreadSafety.h"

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

class EventQueue {
public:
    EventQueue() noexcept;
    ~EventQueue();
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    // Guards the owner's entries too, so that taking one and checking for
    // kills and interruptions happen in one step.
    EventMutex& mutex() noexcept RETURN_CAPABILITY(mutex_) { return mutex_; }
    void assertHeld() const noexcept ASSERT_CAPABILITY(mutex_) {}

    // GCRegisterEvent: GC_ERR_RESOURCE_IN_USE when registered already.
    GenTL::GC_ERROR registerEvent() noexcept EXCLUDES(mutex_);
    // GCUnregisterEvent: drops the pending kills; waiting calls return
    // GC_ERR_ABORT. The owner drops its entries.
    void unregisterEvent() noexcept EXCLUDES(mutex_);
    // Unregisters and returns once no waiting call is left (stream close).
    void close() noexcept EXCLUDES(mutex_);
    bool isRegistered() noexcept EXCLUDES(mutex_);
    bool isRegisteredLocked() const noexcept REQUIRES(mutex_) { return registered_.load(); }

    // Counts a waiting call while registered; false when not registered.
    // The call then leaves through wait().
    bool enter() noexcept EXCLUDES(mutex_);
    // A call that entered and returns without waiting.
    void leave() noexcept EXCLUDES(mutex_);

    // The callback of wait(): under the mutex, hands out an entry and sets
    // `result` (true: the call ends with it), or finds none (false).
    using TakeEntry = bool (*)(void* owner, GenTL::GC_ERROR& result);

    // EventGetData after enter(): a pending kill ends it with GC_ERR_ABORT,
    // else the owner's entry, else it waits until one comes, a kill, an
    // interruption or unregistration (GC_ERR_ABORT), or the timeout
    // (GC_ERR_TIMEOUT). iTimeout in milliseconds; a low word of all ones
    // waits without limit, other negative low words do not wait. While not
    // registered it does not wait either.
    GenTL::GC_ERROR wait(uint64_t iTimeout, TakeEntry take, void* owner) noexcept EXCLUDES(mutex_);

    // True while registered with no kill pending, read without the mutex: a
    // call that finds an entry then may take it without waiting (the
    // owner's fast path; a kill or unregistration racing with it counts as
    // coming after it).
    bool quiet() const noexcept
    {
        return registered_.load(std::memory_order_acquire) && kills_.load(std::memory_order_acquire) == 0;
    }

    // A new entry can be taken: wakes the waiting calls. Called after the
    // owner has stored the entry under a lock that takers also hold; takes
    // the mutex only while some call waits.
    void notify() noexcept EXCLUDES(mutex_);
    void notifyLocked() noexcept REQUIRES(mutex_);

    // EventKill while registered: ends one waiting call, or the next call
    // when none waits. Kills add up.
    GenTL::GC_ERROR kill() noexcept EXCLUDES(mutex_);
    // Drops the pending kills (the end of an acquisition).
    void clearKills() noexcept EXCLUDES(mutex_);

    // From interrupt() to endInterrupt() every waiting call that finds no
    // entry returns GC_ERR_ABORT at once (DSStopAcquisition and DSClose,
    // which wait for the waiter to leave in between).
    void interrupt() noexcept EXCLUDES(mutex_);
    void endInterrupt() noexcept EXCLUDES(mutex_);

private:
    void leaveLocked() noexcept REQUIRES(mutex_);

    EventMutex mutex_;
    // Kills, entries, interruptions, unregistering and leaving waiters.
    pthread_cond_t changed_{};
    // Registration, pending kills and the calls between enter() and their
    // return: changed only under the mutex, read without it by quiet() and
    // notify() too.
    std::atomic<bool> registered_{false};
    std::atomic<uint32_t> kills_{0};
    std::atomic<uint32_t> waiters_{0};
    // Bumped by every unregistration: a call waiting since an earlier
    // registration returns GC_ERR_ABORT.
    uint64_t registration_ GUARDED_BY(mutex_) = 0;
    uint32_t interruptions_ GUARDED_BY(mutex_) = 0;
    // The waiting calls asleep on the condition variable.
    uint32_t sleepers_ GUARDED_BY(mutex_) = 0;
};

} // namespace qz
