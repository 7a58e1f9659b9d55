// Test-pattern frames of the virtual camera.
//
// A pattern is a function of t = X + a*Y + b*f alone (a, b 0 or 1), so every
// row of a frame is a window of one precomputed line starting at a per-row,
// per-frame shift; a frame is then `height` memcpy calls and no per-pixel
// work. The exact pixel values are documented in QzVirtualCameraControl.h.
#pragma once

#include <cstdint>
#include <vector>

namespace qzv {

// Bytes per pixel of a supported pixel format, 0 for any other.
uint32_t bytesPerPixel(uint64_t pixelFormat);

class PatternLine {
public:
    // Precondition: bytesPerPixel(pixelFormat) != 0 and width >= 1.
    // `brightness` scales every sample (1 leaves the pattern exact).
    PatternLine(uint32_t width, uint64_t pixelFormat, uint32_t pattern, double brightness = 1.0);

    bool matches(uint32_t width, uint64_t pixelFormat, uint32_t pattern, double brightness) const
    {
        return width == width_ && pixelFormat == pixelFormat_ && pattern == pattern_ &&
               brightness == brightness_;
    }

    // Writes `height` rows of the line's width, without padding.
    void render(uint8_t* destination, uint32_t height, uint32_t offsetX, uint32_t offsetY,
                uint64_t frameNumber) const;

private:
    uint32_t width_;
    uint64_t pixelFormat_;
    uint32_t pattern_;
    double brightness_;
    uint32_t bytesPerPixel_;
    uint32_t period_;    // pixels after which the pattern repeats along t
    uint32_t rowStep_;   // a: shift added per line
    uint32_t frameStep_; // b: shift added per frame
    std::vector<uint8_t> bytes_; // pattern for t = 0 .. width + period - 2
};

} // namespace qzv
