/*
 * Folds repeated signals into one wake-up by reading the semaphore's count and posting only at
 * zero, both under the mutex. create builds the semaphore and mutex in steps and undoes a
 * half-built event through destroy, which release uses too. wait touches only the semaphore and
 * measures a limited wait against one absolute deadline, so interruptions do not lengthen it.
 */
#include "stream/SignalEvent.h"

#include <cerrno>
#include <new>

namespace qz {

SignalEvent* SignalEvent::create(int manualReset, unsigned initialCount) noexcept
{
    auto* event = new (std::nothrow) SignalEvent;
    if (event == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    if (event->initialise(manualReset, initialCount) != 0) {
        // destroy must run before delete: it reads the ready flags and tears down only what
        // initialise got as far as making.
        event->destroy();
        delete event;
        errno = ENOMEM;
        return nullptr;
    }
    return event;
}

// The flags record progress: mutexReady_ is set as soon as the mutex exists, initialised_ only
// once the semaphore does too. If sem_init fails, destroy therefore frees the mutex and leaves the
// semaphore alone.
int SignalEvent::initialise(int manualReset, unsigned initialCount) noexcept
{
    if (initialised_)
        return 0;
    if (pthread_mutex_init(&mutex_, nullptr) != 0)
        return -1;
    mutexReady_ = true;
    if (sem_init(&semaphore_, 0, initialCount) != 0)
        return -1;
    manualReset_ = manualReset;
    initialised_ = true;
    return 0;
}

void SignalEvent::destroy() noexcept
{
    if (initialised_) {
        pthread_mutex_lock(&mutex_);
        sem_destroy(&semaphore_);
        pthread_mutex_unlock(&mutex_);
        initialised_ = false;
    }
    if (mutexReady_) {
        pthread_mutex_destroy(&mutex_);
        mutexReady_ = false;
    }
}

int SignalEvent::release(SignalEvent* event) noexcept
{
    if (event == nullptr)
        return 0;
    event->destroy();
    delete event;
    return 1;
}

int SignalEvent::signal(SignalEvent* event) noexcept
{
    if (event == nullptr)
        return 0;
    pthread_mutex_lock(&event->mutex_);
    int count = 0;
    sem_getvalue(&event->semaphore_, &count);
    // A count above zero means an earlier signal is still unconsumed, so this one merges with it
    // and still reports success.
    if (count > 0) {
        pthread_mutex_unlock(&event->mutex_);
        return 1;
    }
    const int posted = sem_post(&event->semaphore_);
    pthread_mutex_unlock(&event->mutex_);
    return posted == 0 ? 1 : 0;
}

int SignalEvent::reset(SignalEvent* event) noexcept
{
    if (event == nullptr)
        return 0;
    pthread_mutex_lock(&event->mutex_);
    int count = 0;
    // The count is tried before it is read. At zero sem_trywait fails without blocking and the
    // loop ends; a count of 3, possible through initialCount, takes three passes.
    do {
        sem_trywait(&event->semaphore_);
        sem_getvalue(&event->semaphore_, &count);
    } while (count > 0);
    pthread_mutex_unlock(&event->mutex_);
    return 1;
}

timespec SignalEvent::deadlineAfter(const timeval& now, int32_t timeoutMs) noexcept
{
    // Below 2 * 10^9: fits 32 bits and carries at most one second.
    const int32_t nanoseconds =
        static_cast<int32_t>((timeoutMs % 1000) * 1000000 + static_cast<int32_t>(now.tv_usec) * 1000);
    // Example: now 10 s and 999999 us with 1500 ms gives 500000000 + 999999000 = 1499999000 ns, so
    // the deadline is 10 + 1 + 1 = 12 s and 499999000 ns. tv_nsec stays below one second, as
    // sem_timedwait demands.
    timespec deadline{};
    deadline.tv_sec = now.tv_sec + timeoutMs / 1000 + nanoseconds / 1000000000;
    deadline.tv_nsec = nanoseconds % 1000000000;
    return deadline;
}

int SignalEvent::wait(SignalEvent* event, int32_t timeoutMs) noexcept
{
    if (event == nullptr)
        return EINVAL;
    if (timeoutMs == -1) {
        // A signal handler that interrupts the wait does not end it.
        while (sem_wait(&event->semaphore_) != 0) {
            if (errno != EINTR)
                return errno == ETIMEDOUT ? ETIMEDOUT : -1;
        }
    } else if (timeoutMs < 0) {
        return EINVAL;
    } else {
        // sem_timedwait takes an absolute wall-clock time, hence gettimeofday. With a timeout of 0
        // the deadline is now, yet an event already signalled is still taken.
        timeval now{};
        gettimeofday(&now, nullptr);
        const timespec deadline = deadlineAfter(now, timeoutMs);
        // Interrupted waits go on to the same deadline.
        while (sem_timedwait(&event->semaphore_, &deadline) != 0) {
            if (errno != EINTR)
                return errno;
        }
    }
    // The wait has consumed the count; posting it back keeps the event signalled for later waits
    // until reset drains it.
    if (event->manualReset_ != 0)
        sem_post(&event->semaphore_);
    return 0;
}

} // namespace qz
