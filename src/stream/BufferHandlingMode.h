// The stream's buffer handling modes (StreamBufferHandlingMode): which
// filled buffer the consumer gets next, and what happens to a frame that
// finds no queued buffer.
#pragma once

#include <cstdint>

namespace qz {

enum class BufferHandlingMode : uint32_t {
    // Oldest delivery first; a frame without a queued buffer is lost.
    OldestFirst = 0,
    // Oldest first; without a queued buffer the oldest delivered buffer not
    // yet handed out is taken back and filled again.
    OldestFirstOverwrite = 1,
    // At most one delivered buffer waits: a newer delivery sends the older
    // one back to the input queue.
    NewestOnly = 2,
    // Newest delivery first; without a queued buffer the oldest waiting one
    // is taken back and filled again.
    NewestFirst = 3,
};

constexpr uint32_t kBufferHandlingModeCount = 4;

} // namespace qz
