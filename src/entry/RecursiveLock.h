// RecursiveLock: a POSIX mutex of the recursive type, and its RAII guard.
#pragma once

#include <pthread.h>

#include "qzlock/ThreadSafety.h"

namespace qz {

class CAPABILITY("mutex") RecursiveLock {
public:
    // Statically initialised, so that locks in static storage are usable
    // before any constructor of the process has run.
    constexpr RecursiveLock() noexcept : mutex_(PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP) {}
    ~RecursiveLock() { pthread_mutex_destroy(&mutex_); }
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void lock() noexcept ACQUIRE() { pthread_mutex_lock(&mutex_); }
    void unlock() noexcept RELEASE() { pthread_mutex_unlock(&mutex_); }
    // Takes the lock unless another thread holds it past the wall-clock
    // `deadline`; true when taken.
    bool lockUntil(const timespec& deadline) noexcept TRY_ACQUIRE(true)
    {
        return pthread_mutex_timedlock(&mutex_, &deadline) == 0;
    }

private:
    pthread_mutex_t mutex_;
};

// Holds any lock with lock() and unlock() for its scope.
template <typename Lock>
class SCOPED_CAPABILITY LockGuard {
public:
    explicit LockGuard(Lock& lock) noexcept ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
    ~LockGuard() RELEASE() { lock_.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Lock& lock_;
};

} // namespace qz
