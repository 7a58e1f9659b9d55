/*
 * Produces test images by computing one strip of pixels up front and copying windows of it. The
 * PatternLine constructor picks the repeat length and the shifts per row and frame, then fills the
 * strip, applying the brightness once. After that, render only works out where each row's window
 * starts and copies it, changing no member. The caller's buffer must hold height times width times
 * bytes per pixel.
 */
#include "FramePattern.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "QzVirtualCameraControl.h"

namespace qzv {

uint32_t bytesPerPixel(uint64_t pixelFormat)
{
    switch (pixelFormat) {
    case QZV_PIXEL_MONO8:
    case QZV_PIXEL_BAYER_RG8:
        return 1;
    case QZV_PIXEL_MONO16:
        return 2;
    case QZV_PIXEL_RGB8:
        return 3;
    default:
        return 0;
    }
}

namespace {

// A sample scaled by the brightness, rounded and clipped to `maximum`.
uint32_t scaled(uint32_t value, double brightness, uint32_t maximum)
{
    if (brightness == 1.0)
        return value;
    // Adding 0.5 before floor rounds halves up: 101 at brightness 0.5 is 50.5 and becomes 51. At
    // 1.5, 200 would be 300 and is clipped to 255.
    return static_cast<uint32_t>(std::min<double>(maximum, std::floor(value * brightness + 0.5)));
}

} // namespace

PatternLine::PatternLine(uint32_t width, uint64_t pixelFormat, uint32_t pattern, double brightness)
    : width_(width), pixelFormat_(pixelFormat), pattern_(pattern), brightness_(brightness),
      bytesPerPixel_(bytesPerPixel(pixelFormat))
{
    if (pattern == QZV_PATTERN_BLACK) {
        period_ = 1;
        rowStep_ = 0;
        frameStep_ = 0;
    } else {
        period_ = pixelFormat == QZV_PIXEL_MONO16 ? 1024 : 256;
        const uint32_t moving = pattern == QZV_PATTERN_DIAGONAL_MOVING ? 1 : 0;
        rowStep_ = moving;
        frameStep_ = moving;
    }

    // The largest shift is period_ - 1, and a full row must still fit behind it. With width 640
    // and period 256 the strip has 895 pixels, and shift 255 reads pixels 255 to 894.
    const size_t pixels = static_cast<size_t>(width) + period_ - 1;
    bytes_.assign(pixels * bytesPerPixel_, 0);
    if (pattern == QZV_PATTERN_BLACK)
        return;

    uint8_t* out = bytes_.data();
    for (size_t t = 0; t < pixels; ++t) {
        switch (pixelFormat) {
        case QZV_PIXEL_MONO16: {
            // The 1024 steps are 64 apart, so values run from 0 to 65472 before scaling. The low
            // byte is stored first.
            const uint32_t value = scaled(static_cast<uint32_t>(t & 1023u) << 6, brightness, 65535);
            *out++ = static_cast<uint8_t>(value);
            *out++ = static_cast<uint8_t>(value >> 8);
            break;
        }
        case QZV_PIXEL_RGB8: {
            // The cast wraps t at 256. For v = 200 and brightness 1 the pixel is 200, 29 (285 -
            // 256) and 55.
            const uint8_t v = static_cast<uint8_t>(t);
            *out++ = static_cast<uint8_t>(scaled(v, brightness, 255));
            *out++ = static_cast<uint8_t>(scaled(static_cast<uint8_t>(v + 85u), brightness, 255));
            *out++ = static_cast<uint8_t>(scaled(255u - v, brightness, 255));
            break;
        }
        default:
            *out++ = static_cast<uint8_t>(scaled(static_cast<uint8_t>(t), brightness, 255));
            break;
        }
    }
}

void PatternLine::render(uint8_t* destination, uint32_t height, uint32_t offsetX, uint32_t offsetY,
                         uint64_t frameNumber) const
{
    const size_t rowBytes = static_cast<size_t>(width_) * bytesPerPixel_;
    // Each term is reduced first and the sum is 64 bits wide, so large offsets or frame numbers
    // cannot overflow. Moving Mono8 with offsets 300 and 10 at frame 250: 44 + 10 + 250 = 304,
    // giving shift 48.
    uint32_t shift = static_cast<uint32_t>(
        (offsetX % period_ + static_cast<uint64_t>(rowStep_) * (offsetY % period_) +
         static_cast<uint64_t>(frameStep_) * (frameNumber % period_)) % period_);
    const uint8_t* line = bytes_.data();
    for (uint32_t y = 0; y < height; ++y) {
        std::memcpy(destination, line + static_cast<size_t>(shift) * bytesPerPixel_, rowBytes);
        destination += rowBytes;
        shift += rowStep_;
        // One subtraction is enough, since the shift was below the period and grows by at most 1.
        if (shift >= period_)
            shift -= period_;
    }
}

} // namespace qzv
