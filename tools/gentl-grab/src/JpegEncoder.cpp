/*
 * Compresses frames with a turbojpeg handle that lives as long as the encoder. Mono8 pixels go to
 * the compressor straight from the frame; other formats pass through convert first, and 16-bit
 * samples are cut to 8 bits. Three channels are stored as colour with 4:2:0 subsampling, anything
 * else as gray.
 */
#include "JpegEncoder.h"

#include "ImageWriter.h"

#include <turbojpeg.h>

#include <stdexcept>

namespace grab {

JpegEncoder::JpegEncoder() : handle_(tjInitCompress())
{
    if (handle_ == nullptr)
        throw std::runtime_error("cannot start the JPEG encoder");
}

JpegEncoder::~JpegEncoder()
{
    tjDestroy(handle_);
}

std::string JpegEncoder::encode(const LiveFrame& frame, int quality)
{
    const unsigned char* pixels = frame.data.data();
    int format = TJPF_GRAY;
    int sampling = TJSAMP_GRAY;
    // Declared out here because pixels may point into it until tjCompress2 returns.
    std::vector<unsigned char> converted;
    if (frame.pixelFormat == kMono8) {
        if (frame.data.size() < frame.width * frame.height)
            throw std::runtime_error("the frame is shorter than its size");
    } else {
        Frame source;
        source.width = frame.width;
        source.height = frame.height;
        source.pixelFormat = frame.pixelFormat;
        source.bigEndian = frame.bigEndian;
        source.data = frame.data.data();
        source.size = frame.data.size();
        Image image = convert(source);
        if (image.bitDepth == 16) {
            // Big-endian 16-bit samples: the high byte of each.
            converted.resize(image.pixels.size() / 2);
            // The sample bytes 0x12 0x34 become 0x12.
            for (size_t i = 0; i < converted.size(); ++i)
                converted[i] = image.pixels[2 * i];
        } else {
            converted = std::move(image.pixels);
        }
        if (image.channels == 3) {
            format = TJPF_RGB;
            sampling = TJSAMP_420;
        }
        pixels = converted.data();
    }
    // Null on entry makes tjCompress2 allocate the output itself, so both the error path and the
    // normal one release it with tjFree.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int channels = format == TJPF_RGB ? 3 : 1;
    if (tjCompress2(handle_, pixels, static_cast<int>(frame.width),
                    static_cast<int>(frame.width) * channels, static_cast<int>(frame.height),
                    format, &jpeg, &size, sampling, quality, TJFLAG_FASTDCT) != 0) {
        const std::string why = tjGetErrorStr2(handle_);
        tjFree(jpeg);
        throw std::runtime_error("JPEG encoding failed: " + why);
    }
    std::string bytes(reinterpret_cast<const char*>(jpeg), size);
    tjFree(jpeg);
    return bytes;
}

} // namespace grab
