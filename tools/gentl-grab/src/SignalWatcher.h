// Ctrl-C (SIGINT) and SIGTERM as a stop request for a running grab. The
// signals are blocked in every thread and taken by a watcher thread, which
// may call into the producer (EventKill) from an ordinary thread context.
#ifndef GENTL_GRAB_SIGNAL_WATCHER_H
#define GENTL_GRAB_SIGNAL_WATCHER_H

#include "Producer.h"

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

namespace grab {

class SignalWatcher {
public:
    // Must run before the producer starts threads, so that they inherit the mask.
    SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;
    ~SignalWatcher();

    bool stopRequested() const { return stop_.load(); }
    // The first signal taken (SIGINT or SIGTERM), 0 before any.
    int signal() const { return signal_.load(); }
    // The shell's exit code for a run ended by that signal: 128 + its number.
    int exitCode() const { return 128 + signal(); }

    // While set, a stop request ends a waiting EventGetData with EventKill.
    void watchEvent(const Producer* producer, EVENT_HANDLE event);
    void forgetEvent() { watchEvent(nullptr, nullptr); }

private:
    void run();

    sigset_t signals_{};
    sigset_t previousMask_{};
    std::atomic<bool> stop_{false};
    std::atomic<int> signal_{0};
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    const Producer* producer_ = nullptr; // guarded by mutex_
    EVENT_HANDLE event_ = nullptr;       // guarded by mutex_
    std::thread thread_;
};

} // namespace grab

#endif
