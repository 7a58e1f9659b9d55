// FrameFaults: what the acquisition thread knows about its failing frame
// requests. It decides the pause before the next request and reports, once
// per episode, a camera that stopped answering, frames that do not fit the
// consumer's buffers and frame requests that keep failing, to the stream's
// error event. A frame lost on the way is no fault: the stream counts it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz {

class ErrorEvent;

class FrameFaults {
public:
    FrameFaults(void* cameraHandle, ErrorEvent& events, std::size_t payload) noexcept
        : camera_(cameraHandle), events_(events), payload_(payload)
    {
    }

    // The payload size last read from the camera; 0 when unknown.
    std::size_t payload() const noexcept { return payload_; }
    void setPayload(std::size_t payload) noexcept
    {
        if (payload != 0)
            payload_ = payload;
    }

    // A frame was delivered: the episode of failures is over.
    void delivered() noexcept;
    // A request failed with `result` after `elapsedUs`; the pause before the
    // next request, in microseconds. Only requests that fail at once are
    // paced: after one that waited, the next frame may be on its way.
    uint32_t failed(int result, int64_t elapsedUs) noexcept;
    // The library told that a frame was lost on the way: the camera streams.
    void frameLost() noexcept { delivered(); }
    // The library told that the camera stopped answering; the pause before
    // the next request.
    uint32_t cameraLost(int result) noexcept;
    // The next frame goes into a buffer of `size` bytes, below the payload.
    void bufferTooSmall(std::size_t size) noexcept;

private:
    // One small register read: does the camera still answer?
    bool cameraAnswers() noexcept;

    void* camera_;
    ErrorEvent& events_;
    std::size_t payload_;
    uint32_t failures_ = 0;
    uint32_t immediateFailures_ = 0;
    bool lostReported_ = false;
    bool failuresReported_ = false;
    std::size_t tooSmallReported_ = 0; // the buffer size last reported
};

} // namespace qz
