#include "stream/FrameFaults.h"

#include <cinttypes>
#include <cstdio>

#include "camera/CameraLibrary.h"
#include "entry/ProducerState.h"
#include "qzcamera/CameraRecords.h"
#include "stream/ErrorEvent.h"

namespace qz {

using namespace GenTL;

namespace {

// A timeout that returns sooner than this did not wait for a frame.
constexpr int64_t kImmediateUs = 1000;
// Immediate failures in a row before the requests are paced.
constexpr uint32_t kImmediateLimit = 4;
constexpr uint32_t kRetryPauseUs = 5000;
// Failed requests between two checks that the camera still answers.
constexpr uint32_t kProbeEvery = 3;
// Failed requests in a row, with the camera answering, that are reported.
constexpr uint32_t kFailureLimit = 10;
// The pause between requests to a camera that does not answer.
constexpr uint32_t kLostPauseUs = 100000;
// The bootstrap register at address 0 (GigE Vision version, GenCP version).
constexpr uint64_t kProbeAddress = 0;

} // namespace

void FrameFaults::delivered() noexcept
{
    failures_ = 0;
    immediateFailures_ = 0;
    lostReported_ = false;
    failuresReported_ = false;
}

bool FrameFaults::cameraAnswers() noexcept
{
    const CameraLibrary& library = cameraLibrary();
    // Without the operation nothing can be told: assume it answers.
    if (!library.resolved_QZ_CC_ReadMemory())
        return true;
    uint32_t value = 0;
    return library.QZ_CC_ReadMemory(camera_, &value, kProbeAddress, static_cast<uint64_t>(sizeof value)) == 0;
}

uint32_t FrameFaults::failed(int result, int64_t elapsedUs) noexcept
{
    ++failures_;
    uint32_t pauseUs = 0;
    if (elapsedUs >= kImmediateUs) {
        immediateFailures_ = 0;
    } else if (++immediateFailures_ >= kImmediateLimit) {
        // A library that fails at once would make a busy loop.
        pauseUs = kRetryPauseUs;
    }
    if (failures_ % kProbeEvery != 0)
        return pauseUs;
    char text[ErrorEvent::kTextCapacity];
    if (!cameraAnswers()) {
        if (!lostReported_) {
            std::snprintf(text, sizeof text,
                          "camera stopped answering: %" PRIu32
                          " frame requests failed (last result 0x%08X) and a register read failed",
                          failures_, static_cast<unsigned>(result));
            events_.post(GC_ERR_IO, text);
            lostReported_ = true;
        }
        return pauseUs > kLostPauseUs ? pauseUs : kLostPauseUs;
    }
    lostReported_ = false;
    if (result != QZ_CAMERA_ERR_NO_DATA && failures_ >= kFailureLimit && !failuresReported_) {
        std::snprintf(text, sizeof text, "%" PRIu32 " frame requests in a row failed (last result 0x%08X)",
                      failures_, static_cast<unsigned>(result));
        events_.post(GC_ERR_ERROR, text);
        failuresReported_ = true;
    }
    return pauseUs;
}

uint32_t FrameFaults::cameraLost(int result) noexcept
{
    ++failures_;
    if (!lostReported_) {
        char text[ErrorEvent::kTextCapacity];
        std::snprintf(text, sizeof text, "camera stopped answering (frame request result 0x%08X)",
                      static_cast<unsigned>(result));
        events_.post(GC_ERR_IO, text);
        lostReported_ = true;
    }
    return kLostPauseUs;
}

void FrameFaults::bufferTooSmall(std::size_t size) noexcept
{
    if (tooSmallReported_ == size)
        return;
    tooSmallReported_ = size;
    char text[ErrorEvent::kTextCapacity];
    std::snprintf(text, sizeof text,
                  "a buffer of %zu bytes cannot hold the payload of %zu bytes: delivered incomplete", size, payload_);
    events_.post(GC_ERR_INVALID_BUFFER, text);
}

} // namespace qz
