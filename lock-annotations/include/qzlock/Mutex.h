// Mutex and MutexLock: std::mutex and its scoped guard, marked for the lock
// analysis. libstdc++ does not mark std::mutex as a capability, so fields
// guarded by one are never checked; these wrappers make them checkable.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "qzlock/ThreadSafety.h"

namespace qzlock {

class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }

private:
    friend class MutexLock;
    std::mutex mutex_;
};

// Holds a Mutex for its scope.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() RELEASE() { mutex_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    // Waits on `condition` until notified or past `deadline`, with the mutex
    // released meanwhile; it is held again on return, which is what the
    // analysis assumes throughout. Spurious wake-ups return no_timeout, so
    // callers check their condition again.
    template <typename Clock, typename Duration>
    std::cv_status waitUntil(std::condition_variable& condition,
                             const std::chrono::time_point<Clock, Duration>& deadline)
    {
        std::unique_lock<std::mutex> lock(mutex_.mutex_, std::adopt_lock);
        // Hands the mutex back to this guard however the wait ends.
        struct Disown {
            std::unique_lock<std::mutex>& lock;
            ~Disown() { lock.release(); }
        } disown{lock};
        return condition.wait_until(lock, deadline);
    }

private:
    Mutex& mutex_;
};

} // namespace qzlock
