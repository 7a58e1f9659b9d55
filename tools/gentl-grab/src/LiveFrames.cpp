/*
 * Passes the newest frame from a publisher to waiting readers as JPEG. publish replaces the frame
 * and raises the sequence; next waits for a sequence above the one its caller has seen, so frames
 * published in between are skipped. close wakes the waiters, which then get nullopt.
 */
#include "LiveFrames.h"

namespace grab {

void LiveFrames::publish(std::shared_ptr<const LiveFrame> frame)
{
    {
        const std::lock_guard lock(mutex_);
        frame_ = std::move(frame);
        ++sequence_;
    }
    changed_.notify_all();
}

std::optional<EncodedFrame> LiveFrames::next(uint64_t after, std::chrono::milliseconds wait)
{
    std::shared_ptr<const LiveFrame> frame;
    uint64_t sequence = 0;
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, wait, [&] { return closed_ || sequence_ > after; }) ||
            closed_ || frame_ == nullptr)
            return std::nullopt;
        frame = frame_;
        sequence = sequence_;
    }
    // A second lock, so publish need not wait for an encoding. It also guards the cache: of two
    // readers at sequence 7, one encodes and the other shares that JPEG.
    const std::lock_guard encoding(encodeMutex_);
    if (cached_.sequence != sequence) {
        EncodedFrame encoded;
        encoded.sequence = sequence;
        encoded.frameId = frame->frameId;
        encoded.width = frame->width;
        encoded.height = frame->height;
        encoded.jpeg = std::make_shared<const std::string>(encoder_.encode(*frame));
        cached_ = std::move(encoded);
    }
    return cached_;
}

std::shared_ptr<const LiveFrame> LiveFrames::newest() const
{
    const std::lock_guard lock(mutex_);
    return frame_;
}

void LiveFrames::close()
{
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

bool LiveFrames::closed() const
{
    const std::lock_guard lock(mutex_);
    return closed_;
}

} // namespace grab
