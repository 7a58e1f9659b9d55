// How much memory a GigE stream takes: the number of frame buffers in the
// pool Aravis fills, and the receive socket buffer that absorbs bursts of
// packets while the stream thread is busy.
//
// With packet resend on, Aravis keeps a frame with a missing packet open
// until the frame retention time has passed since the last packet that
// came for it (answers to resend requests included), and closes the frames
// after it only then, in order; a frame that finds no free buffer is lost
// whole. The pool holds the frames of twice the retention time: the frames
// that arrive meanwhile, the held one, and one the consumer is handed.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qzg {

// Frame retention set on the stream, in milliseconds.
constexpr uint32_t kFrameRetentionMs = 50;
// Assumed where the camera does not tell its frame rate.
constexpr double kDefaultFrameRate = 100.0;
constexpr uint32_t kMinPoolFrames = 4;
constexpr uint32_t kMaxPoolFrames = 64;
// The pool stays within this unless kMinPoolFrames alone exceed it.
constexpr uint64_t kPoolBudget = 128ull << 20;
// Frames the socket buffer holds, and its ceiling (the kernel caps it
// further at net.core.rmem_max).
constexpr uint32_t kSocketFrames = 4;
constexpr uint64_t kMaxSocketBuffer = 64ull << 20;
constexpr uint64_t kMinSocketBuffer = 256ull << 10;

// Buffers for frames of `payload` bytes at `framesPerSecond` (0, negative
// or not a number: unknown): the frames of twice the retention time (100 ms)
// plus two, at least kMinPoolFrames, at most kMaxPoolFrames and within
// kPoolBudget.
inline uint32_t poolFrames(uint64_t payload, double framesPerSecond)
{
    const double rate = framesPerSecond > 0 && std::isfinite(framesPerSecond) ? framesPerSecond : kDefaultFrameRate;
    const double held = std::ceil(rate * 2 * kFrameRetentionMs / 1000.0);
    const uint64_t wanted = static_cast<uint64_t>(std::min<double>(held, kMaxPoolFrames)) + 2;
    const uint64_t affordable = payload == 0 ? kMaxPoolFrames : kPoolBudget / payload;
    return static_cast<uint32_t>(
        std::clamp<uint64_t>(std::min(wanted, affordable), kMinPoolFrames, kMaxPoolFrames));
}

// Receive socket buffer for frames of `payload` bytes.
inline uint64_t socketBufferBytes(uint64_t payload)
{
    const uint64_t wanted = payload > kMaxSocketBuffer / kSocketFrames ? kMaxSocketBuffer : payload * kSocketFrames;
    return std::clamp(wanted, kMinSocketBuffer, kMaxSocketBuffer);
}

} // namespace qzg
