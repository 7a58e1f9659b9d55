// Frames to image files: PNG through libpng where the build has it, binary
// PGM/PPM otherwise.
#ifndef GENTL_GRAB_IMAGE_WRITER_H
#define GENTL_GRAB_IMAGE_WRITER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace grab {

// PFNC codes of the formats that can be saved.
constexpr uint64_t kMono8 = 0x01080001;
constexpr uint64_t kMono16 = 0x01100007;
constexpr uint64_t kRgb8 = 0x02180014;
constexpr uint64_t kBayerGR8 = 0x01080008;
constexpr uint64_t kBayerRG8 = 0x01080009;
constexpr uint64_t kBayerGB8 = 0x0108000A;
constexpr uint64_t kBayerBG8 = 0x0108000B;

struct Frame {
    size_t width = 0;
    size_t height = 0;
    uint64_t pixelFormat = 0;
    bool bigEndian = false; // 16-bit samples; PFNC formats are little-endian
    const unsigned char* data = nullptr;
    size_t size = 0;
    bool raw = false; // Bayer data kept as the sensor gave it, as gray
};

// Image ready for a file: 1 (gray) or 3 (RGB) channels of 8 or 16 bits,
// 16-bit samples stored big-endian as PNG and PGM want them.
struct Image {
    size_t width = 0;
    size_t height = 0;
    int channels = 1;
    int bitDepth = 8;
    std::vector<unsigned char> pixels;
};

bool canSave(uint64_t pixelFormat);
// Bytes a frame of this format needs; 0 for formats that cannot be saved.
size_t requiredBytes(size_t width, size_t height, uint64_t pixelFormat);

// Throws std::runtime_error for formats that cannot be saved or short data.
Image convert(const Frame& frame);

bool isBayer8(uint64_t pixelFormat);

// Bilinear demosaicing of 8-bit Bayer data in any of the four orders (the
// format names the colours of the top-left 2x2 block): every colour a site
// lacks is the mean of that colour in its 3x3 neighbourhood.
std::vector<unsigned char> demosaic8(const unsigned char* data, size_t width, size_t height,
                                     uint64_t bayerFormat);

// Writes `basePath` plus ".png", or ".pgm"/".ppm" without libpng; returns the
// path written. Throws std::runtime_error on failure.
std::string writeImage(const Image& image, const std::string& basePath);

// Whether writeImage produces PNG files in this build.
bool writesPng();

} // namespace grab

#endif
