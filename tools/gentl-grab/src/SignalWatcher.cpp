#include "SignalWatcher.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace grab {

SignalWatcher::SignalWatcher()
{
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, &previousMask_);
    thread_ = std::thread([this] { run(); });
}

SignalWatcher::~SignalWatcher()
{
    done_.store(true);
    thread_.join();
    // A signal that came after the last wait stays pending and acts now.
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

void SignalWatcher::watchEvent(const Producer* producer, EVENT_HANDLE event)
{
    std::lock_guard<std::mutex> lock(mutex_);
    producer_ = producer;
    event_ = event;
    if (producer_ != nullptr && stop_.load())
        producer_->EventKill(event_);
}

void SignalWatcher::run()
{
    // Short waits, so that the destructor's join does not wait for a signal.
    const timespec interval{0, 100 * 1000 * 1000};
    while (!done_.load()) {
        const int taken = sigtimedwait(&signals_, nullptr, &interval);
        if (taken < 0)
            continue; // EAGAIN on timeout, EINTR
        int none = 0;
        signal_.compare_exchange_strong(none, taken);
        if (stop_.exchange(true)) {
            // A second Ctrl-C while stopping hangs: leave at once.
            static const char message[] = "\ngentl-grab: interrupted again, exiting\n";
            (void)!write(STDERR_FILENO, message, sizeof message - 1);
            _exit(128 + taken);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (producer_ != nullptr)
            producer_->EventKill(event_);
    }
}

} // namespace grab
