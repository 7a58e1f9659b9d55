// The relay baseline: one thread takes frames from the camera library into a
// ring of buffers and hands each to the consumer through a semaphore; the
// consumer gives each buffer back through a second semaphore. No poll and no
// lock: the least that any design with an acquisition thread of its own has
// to do per frame.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "Session.h"

namespace qzbench {

class Relay {
public:
    struct Frame {
        std::size_t slot = 0;
        CameraFrameInfo info{};
        int64_t returnNs = 0; // when the camera library's frame request returned
    };

    Relay();
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // Opens `camera` directly, starts its grabbing and the relay thread, which
    // fills `buffers` in turn while the consumer gives them back.
    bool start(uint32_t camera, const BufferSet& buffers, std::string& error);
    // The next frame, oldest first; false once the relay thread failed.
    bool next(Frame& frame);
    // Gives the buffer of the oldest frame taken back to the relay thread.
    void release();
    void stop();
    // CPU time of the relay thread so far, in ns.
    int64_t threadCpuNs() const;

private:
    void run();

    DirectCamera camera_;
    const BufferSet* buffers_ = nullptr;
    std::vector<Frame> frames_; // one per buffer, written by the relay thread before it posts
    sem_t filled_;
    sem_t free_;
    std::thread thread_;
    clockid_t threadClock_{};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> failed_{false};
    std::size_t nextTaken_ = 0; // consumer side
    bool running_ = false;
};

} // namespace qzbench
