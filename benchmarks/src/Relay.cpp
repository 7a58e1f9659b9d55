/*
 * Passes camera frames from an acquisition thread to one consumer through a ring of slots. Two
 * counting semaphores do the hand-over: free_ counts slots the thread may fill, filled_ those
 * ready to take. Both sides walk the ring in the same order, so each successful next() needs one
 * release(), in that order, or the thread runs out of slots and blocks.
 */
#include "Relay.h"

#include <time.h>

#include "Stats.h"

namespace qzbench {

Relay::Relay()
{
    sem_init(&filled_, 0, 0);
    sem_init(&free_, 0, 0);
}

Relay::~Relay()
{
    stop();
    sem_destroy(&filled_);
    sem_destroy(&free_);
}

bool Relay::start(uint32_t camera, const BufferSet& buffers, std::string& error)
{
    if (running_ || buffers.count() == 0) {
        error = "relay: already running or no buffers";
        return false;
    }
    if (!camera_.open(camera, error) || !camera_.start(error))
        return false;
    buffers_ = &buffers;
    frames_.assign(buffers.count(), Frame{});
    // An earlier run can leave counts behind, such as the extra post from stop(); they would break
    // the count of one per buffer.
    while (sem_trywait(&filled_) == 0) {
    }
    while (sem_trywait(&free_) == 0) {
    }
    for (std::size_t i = 0; i < buffers.count(); ++i)
        sem_post(&free_);
    stopping_ = false;
    failed_ = false;
    nextTaken_ = 0;
    thread_ = std::thread([this] { run(); });
    pthread_getcpuclockid(thread_.native_handle(), &threadClock_);
    running_ = true;
    return true;
}

void Relay::run()
{
    std::size_t slot = 0;
    for (;;) {
        while (sem_wait(&free_) != 0) {
        }
        if (stopping_.load(std::memory_order_relaxed))
            return;
        Frame& f = frames_[slot];
        const int e = camera_.frame((*buffers_)[slot], buffers_->size(), f.info, 2000);
        f.returnNs = nowNs();
        f.slot = slot;
        if (e != 0) {
            failed_ = true;
            // Carries no frame; it wakes a consumer blocked in next(), which then sees failed_.
            sem_post(&filled_);
            return;
        }
        sem_post(&filled_);
        slot = slot + 1 == frames_.size() ? 0 : slot + 1;
    }
}

bool Relay::next(Frame& frame)
{
    while (sem_wait(&filled_) != 0) {
    }
    if (failed_.load())
        return false;
    frame = frames_[nextTaken_];
    nextTaken_ = nextTaken_ + 1 == frames_.size() ? 0 : nextTaken_ + 1;
    return true;
}

void Relay::release() { sem_post(&free_); }

void Relay::stop()
{
    if (!running_)
        return;
    stopping_ = true;
    // Wakes a thread waiting for a free slot; stopping_ must already be set, since it is checked
    // right after the wait.
    sem_post(&free_);
    thread_.join();
    camera_.close();
    running_ = false;
}

int64_t Relay::threadCpuNs() const
{
    timespec t{};
    if (!running_ || clock_gettime(threadClock_, &t) != 0)
        return 0;
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace qzbench
