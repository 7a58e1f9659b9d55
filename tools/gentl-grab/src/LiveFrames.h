// The newest frame for every viewer: one slot that each publish replaces,
// and its JPEG encoded once, by the first reader that asks for it. A reader
// that is behind skips to the newest; nothing queues, so a slow viewer
// costs no memory beyond the one frame and its JPEG.
#ifndef GENTL_GRAB_LIVE_FRAMES_H
#define GENTL_GRAB_LIVE_FRAMES_H

#include "JpegEncoder.h"
#include "ServePlugin.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace grab {

struct EncodedFrame {
    uint64_t sequence = 0; // counts publishes, from 1
    uint64_t frameId = 0;
    size_t width = 0;
    size_t height = 0;
    std::shared_ptr<const std::string> jpeg;
};

class LiveFrames {
public:
    void publish(std::shared_ptr<const LiveFrame> frame);
    // The newest frame once it is newer than `after`; nothing when `wait`
    // passes first or close() was called. Throws std::runtime_error when
    // the frame cannot be encoded.
    std::optional<EncodedFrame> next(uint64_t after, std::chrono::milliseconds wait);
    std::shared_ptr<const LiveFrame> newest() const;
    // Wakes every waiting reader for good.
    void close();
    bool closed() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::shared_ptr<const LiveFrame> frame_; // guarded by mutex_
    uint64_t sequence_ = 0;                  // guarded by mutex_
    bool closed_ = false;                    // guarded by mutex_

    std::mutex encodeMutex_; // one encoding at a time; guards the two below
    JpegEncoder encoder_;
    EncodedFrame cached_;
};

} // namespace grab

#endif
