// Reads a PNG file with libpng as stored, without transformations.
#ifndef GENTL_GRAB_TEST_PNG_DECODE_H
#define GENTL_GRAB_TEST_PNG_DECODE_H

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

namespace pngtest {

struct Decoded {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    // A 16-bit sample takes two bytes, high byte first.
    std::vector<unsigned char> pixels; // rows back to back, as stored
};

// Plain libpng reading without transformations; false on any error.
inline bool decode(const std::string& path, Decoded& image)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // A null info also covers a null png, and the short circuit keeps png_jmpbuf() away from it.
    // With no error handler given, libpng jumps back here on a later error, so this branch cleans
    // up for failed reads too.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    // Reads the whole image at once; the sizes and rows below are taken from info after it.
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    image.width = png_get_image_width(png, info);
    image.height = png_get_image_height(png, info);
    image.bitDepth = png_get_bit_depth(png, info);
    image.colorType = png_get_color_type(png, info);
    const size_t stride = png_get_rowbytes(png, info);
    // The rows belong to the libpng structures, so they are copied before those are destroyed.
    png_bytepp rows = png_get_rows(png, info);
    image.pixels.resize(stride * image.height);
    for (png_uint_32 y = 0; y < image.height; ++y)
        std::copy(rows[y], rows[y] + stride, image.pixels.begin() + static_cast<long>(y * stride));
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return true;
}

} // namespace pngtest

#endif
