#include "stream/EventQueue.h"

#include <ctime>

#include "entry/RecursiveLock.h"

namespace qz {

using namespace GenTL;

namespace {

constexpr uint32_t kInfiniteLowWord = 0xFFFFFFFFu;

timespec monotonicAfter(uint32_t ms) noexcept
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    const int64_t ns = static_cast<int64_t>(t.tv_nsec) + static_cast<int64_t>(ms % 1000) * 1000000;
    t.tv_sec += static_cast<time_t>(ms / 1000) + static_cast<time_t>(ns / 1000000000);
    t.tv_nsec = static_cast<long>(ns % 1000000000);
    return t;
}

} // namespace

EventQueue::EventQueue() noexcept
{
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&changed_, &attributes);
    pthread_condattr_destroy(&attributes);
}

EventQueue::~EventQueue() { pthread_cond_destroy(&changed_); }

GC_ERROR EventQueue::registerEvent() noexcept
{
    LockGuard guard(mutex_);
    if (registered_)
        return GC_ERR_RESOURCE_IN_USE;
    registered_.store(true);
    return GC_ERR_SUCCESS;
}

void EventQueue::unregisterEvent() noexcept
{
    LockGuard guard(mutex_);
    registered_.store(false);
    kills_.store(0);
    ++registration_;
    pthread_cond_broadcast(&changed_);
}

void EventQueue::close() noexcept
{
    unregisterEvent();
    LockGuard guard(mutex_);
    while (waiters_ != 0)
        pthread_cond_wait(&changed_, mutex_.native());
}

bool EventQueue::isRegistered() noexcept
{
    LockGuard guard(mutex_);
    return registered_;
}

bool EventQueue::enter() noexcept
{
    LockGuard guard(mutex_);
    if (!registered_)
        return false;
    // Counted before the call looks for an entry: a notify() that finds no
    // call counted comes after the owner's entry, which the call then sees.
    waiters_.fetch_add(1);
    return true;
}

void EventQueue::leave() noexcept
{
    LockGuard guard(mutex_);
    leaveLocked();
}

void EventQueue::leaveLocked() noexcept
{
    if (waiters_.fetch_sub(1) == 1)
        pthread_cond_broadcast(&changed_);
}

GC_ERROR EventQueue::wait(uint64_t iTimeout, TakeEntry take, void* owner) noexcept
{
    LockGuard guard(mutex_);
    const uint64_t registration = registration_;
    const uint32_t lowWord = static_cast<uint32_t>(iTimeout);
    const bool infinite = lowWord == kInfiniteLowWord;
    // A zero timeout only looks: no sleep on a deadline already past.
    const bool waits = infinite || static_cast<int32_t>(lowWord) > 0;
    const timespec deadline = monotonicAfter(infinite || !waits ? 0 : lowWord);
    bool timedOut = false;
    GC_ERROR result = GC_ERR_SUCCESS;
    for (;;) {
        if (kills_ != 0) {
            kills_.fetch_sub(1);
            result = GC_ERR_ABORT;
            break;
        }
        if (take(owner, result))
            break;
        if (registration_ != registration || interruptions_ != 0) {
            result = GC_ERR_ABORT;
            break;
        }
        if (!waits || !registered_ || timedOut) {
            result = GC_ERR_TIMEOUT;
            break;
        }
        // Spurious and signal wake-ups go round again with the same
        // deadline; a timed-out wait looks once more for what came last.
        ++sleepers_;
        const int waited = infinite ? pthread_cond_wait(&changed_, mutex_.native())
                                    : pthread_cond_timedwait(&changed_, mutex_.native(), &deadline);
        --sleepers_;
        timedOut = waited != 0;
    }
    leaveLocked();
    return result;
}

void EventQueue::notify() noexcept
{
    if (waiters_.load() == 0)
        return;
    bool sleeping = false;
    {
        // Passing the mutex orders this after a waiter's look for an entry:
        // a waiter that looked before it sleeps by now and gets the wake-up.
        LockGuard guard(mutex_);
        sleeping = sleepers_ != 0;
    }
    // Woken after the mutex is free, so that the woken waiter does not
    // block on it at once (on one CPU: a second switch per frame).
    if (sleeping)
        pthread_cond_broadcast(&changed_);
}

void EventQueue::notifyLocked() noexcept
{
    if (sleepers_ != 0)
        pthread_cond_broadcast(&changed_);
}

GC_ERROR EventQueue::kill() noexcept
{
    LockGuard guard(mutex_);
    if (registered_.load() && kills_.load() != UINT32_MAX)
        kills_.fetch_add(1);
    pthread_cond_broadcast(&changed_);
    return GC_ERR_SUCCESS;
}

void EventQueue::clearKills() noexcept
{
    LockGuard guard(mutex_);
    kills_.store(0);
}

void EventQueue::interrupt() noexcept
{
    LockGuard guard(mutex_);
    ++interruptions_;
    pthread_cond_broadcast(&changed_);
}

void EventQueue::endInterrupt() noexcept
{
    LockGuard guard(mutex_);
    if (interruptions_ != 0)
        --interruptions_;
}

} // namespace qz
