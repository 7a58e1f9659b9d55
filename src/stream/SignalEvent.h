// SignalEvent: an event built from an unnamed counting semaphore kept at 0
// or 1, so that any number of signals before a wait wake exactly one wait.
//
// signal and reset serialise on the mutex; wait never takes it, so a blocked
// waiter never holds up a signal. Destruction must not overlap a wait or a
// signal on the same event: the owner guarantees that.
#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <sys/time.h>

#include <cstdint>
#include <ctime>

namespace qz {

class SignalEvent {
public:
    // A new event; with manualReset nonzero a successful wait leaves it
    // signalled. Null with errno ENOMEM on failure.
    static SignalEvent* create(int manualReset, unsigned initialCount) noexcept;
    // Destroys and frees: 1, or 0 for null.
    static int release(SignalEvent* event) noexcept;
    // 1 when the event is signalled afterwards, 0 when the post failed or
    // the event is null. Never raises the count above 1.
    static int signal(SignalEvent* event) noexcept;
    // Unsignalled afterwards: 1, or 0 for null.
    static int reset(SignalEvent* event) noexcept;
    // 0 when signalled within timeoutMs (-1: no limit), else an error number:
    // EINVAL for a null event or another negative timeout, ETIMEDOUT, -1 for
    // other failures of an unlimited wait. A wait interrupted by a signal
    // handler goes on for the time that remains.
    static int wait(SignalEvent* event, int32_t timeoutMs) noexcept;

    // The absolute wall-clock deadline timeoutMs (0 or more) after `now`.
    static timespec deadlineAfter(const timeval& now, int32_t timeoutMs) noexcept;

private:
    SignalEvent() noexcept = default;
    int initialise(int manualReset, unsigned initialCount) noexcept;
    void destroy() noexcept;

    int32_t manualReset_ = 0; // fixed once initialised
    sem_t semaphore_{};
    pthread_mutex_t mutex_{};
    bool initialised_ = false; // set by create, cleared by release
    bool mutexReady_ = false;  // the mutex exists (a half-done initialisation)
};

} // namespace qz
