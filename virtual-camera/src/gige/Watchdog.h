// Watchdog: notices a camera that stopped answering on its control channel.
//
// Aravis's own heartbeat reads the privilege register once a second and
// retries a failed read for five seconds before it gives up, and its period
// cannot be changed from outside: a camera switched off is noticed after six
// seconds or more. The watchdog asks the camera itself, on a socket of its
// own, one register read every kProbePeriod, and calls `onSilence` once when
// no answer came for kSilence. Any answer counts, a refusal too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>

#include "Gvcp.h"
#include "qzlock/Mutex.h"
#include "qzlock/ThreadSafety.h"

namespace qzg {

class Watchdog {
public:
    static constexpr std::chrono::milliseconds kProbePeriod{500};
    static constexpr int kProbeTimeoutMs = 300;
    static constexpr std::chrono::milliseconds kSilence{2000};

    // Starts watching; false when the thread cannot be made.
    bool start(Ipv4 camera, std::function<void()> onSilence) EXCLUDES(mutex_)
    {
        stop();
        {
            qzlock::MutexLock lock(mutex_);
            stopping_ = false;
        }
        try {
            thread_ = std::thread([this, camera, onSilence = std::move(onSilence)] { watch(camera, onSilence); });
        } catch (...) {
            return false;
        }
        return true;
    }

    // Ends the thread; a probe under way finishes first (kProbeTimeoutMs).
    void stop() EXCLUDES(mutex_)
    {
        if (!thread_.joinable())
            return;
        {
            qzlock::MutexLock lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    ~Watchdog() { stop(); }

private:
    void watch(Ipv4 camera, const std::function<void()>& onSilence) EXCLUDES(mutex_)
    {
        using Clock = std::chrono::steady_clock;
        auto lastAnswer = Clock::now();
        for (;;) {
            {
                qzlock::MutexLock lock(mutex_);
                const auto next = Clock::now() + kProbePeriod;
                while (!stopping_ && lock.waitUntil(wake_, next) != std::cv_status::timeout) {
                }
                if (stopping_)
                    return;
            }
            if (readPrivilege(camera, kProbeTimeoutMs).state != Privilege::State::NoAnswer) {
                lastAnswer = Clock::now();
            } else if (Clock::now() - lastAnswer >= kSilence) {
                onSilence();
                return;
            }
        }
    }

    qzlock::Mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::thread thread_;
};

} // namespace qzg
