// Frames to JPEG through libturbojpeg: gray for Mono8 and Mono16 (its high
// byte), colour for RGB8 and the demosaiced Bayer formats (ImageWriter).
#ifndef GENTL_GRAB_JPEG_ENCODER_H
#define GENTL_GRAB_JPEG_ENCODER_H

#include "ServePlugin.h"

#include <string>

namespace grab {

class JpegEncoder {
public:
    JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;
    ~JpegEncoder();

    // Throws std::runtime_error for formats gentl-grab cannot convert or short data.
    std::string encode(const LiveFrame& frame, int quality = 80);

private:
    void* handle_;
};

} // namespace grab

#endif
