/*
 * Turns a camera frame into an image file in two steps. convert() checks the frame's format and
 * size and copies its pixels into an Image with a fixed layout, and writeImage() stores that as
 * PNG or, in a build without libpng, as PGM or PPM. Nothing is kept between calls. Failures
 * surface as std::runtime_error, including those libpng reports by longjmp, which writePng() turns
 * into a return value first.
 */
#include "ImageWriter.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#ifdef GENTL_GRAB_HAVE_PNG
#include <png.h>
#endif

namespace grab {

namespace {

// Closes the file when an exception unwinds, ignoring the result. Successful writes go through
// finish(), which does check it.
struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File openForWriting(const std::string& path)
{
    File file(std::fopen(path.c_str(), "wb"));
    if (!file)
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    return file;
}

// The last step of a successful write. Buffered bytes may reach the disk only in fclose, so a full
// disk can show up here for the first time.
void finish(File file, const std::string& path)
{
    // Released first so that the deleter does not close the file a second time. The error flag is
    // read before fclose, after which the pointer is invalid.
    FILE* raw = file.release();
    const bool failed = std::ferror(raw) != 0;
    if (std::fclose(raw) != 0 || failed)
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

#ifdef GENTL_GRAB_HAVE_PNG

// Rows are packed without padding: 640 pixels of 8-bit RGB take 640 * 3 * 1 = 1920 bytes, 16-bit
// gray 640 * 1 * 2 = 1280.
size_t rowBytes(const Image& image)
{
    return image.width * static_cast<size_t>(image.channels) *
           static_cast<size_t>(image.bitDepth / 8);
}

void pngError(png_structp png, png_const_charp message)
{
    // Leaves libpng through its own jump buffer; the message goes with it.
    auto* text = static_cast<std::string*>(png_get_error_ptr(png));
    if (text != nullptr)
        *text = message;
    // libpng requires that an error handler does not return; this lands in the setjmp branch of
    // writePng().
    png_longjmp(png, 1);
}

// Drops warnings, which libpng would otherwise print to stderr.
void pngWarning(png_structp, png_const_charp) {}

// Kept free of objects with destructors, since libpng reports errors with longjmp.
bool writePng(FILE* file, const Image& image, std::string* error)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, pngError, pngWarning);
    if (png == nullptr)
        return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // An error in any libpng call below comes back here, so this has to be set before the first of
    // them. The message is by then in the caller's string.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), image.bitDepth,
                 image.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Fast compression: frames are written while the stream runs.
    png_set_compression_level(png, 1);
    png_write_info(png, info);
    const size_t stride = rowBytes(image);
    for (size_t y = 0; y < image.height; ++y)
        png_write_row(png, image.pixels.data() + y * stride);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

#endif

} // namespace

// A new format has to be added here, in requiredBytes() and in the switch of convert(). If it were
// added here alone, the needed size would be 0, the length check would pass and the Image would
// have no pixels for the writer to read.
bool canSave(uint64_t pixelFormat)
{
    return pixelFormat == kMono8 || pixelFormat == kMono16 || pixelFormat == kRgb8 ||
           isBayer8(pixelFormat);
}

bool isBayer8(uint64_t pixelFormat)
{
    return pixelFormat == kBayerRG8 || pixelFormat == kBayerGR8 || pixelFormat == kBayerGB8 ||
           pixelFormat == kBayerBG8;
}

size_t requiredBytes(size_t width, size_t height, uint64_t pixelFormat)
{
    size_t bytesPerPixel = 0;
    switch (pixelFormat) {
    case kMono8:
    case kBayerRG8:
    case kBayerGR8:
    case kBayerGB8:
    case kBayerBG8: bytesPerPixel = 1; break;
    case kMono16: bytesPerPixel = 2; break;
    case kRgb8: bytesPerPixel = 3; break;
    default: return 0;
    }
    // Sizes reported by a producer could overflow a 32-bit size_t.
    if (width != 0 && height > SIZE_MAX / width / bytesPerPixel)
        return SIZE_MAX;
    return width * height * bytesPerPixel;
}

std::vector<unsigned char> demosaic8(const unsigned char* data, size_t width, size_t height,
                                     uint64_t bayerFormat)
{
    // Where the red site of the top-left 2x2 block is; blue is diagonal to it.
    const size_t redX = bayerFormat == kBayerGR8 || bayerFormat == kBayerBG8 ? 1 : 0;
    const size_t redY = bayerFormat == kBayerGB8 || bayerFormat == kBayerBG8 ? 1 : 0;
    // Colour of a site: 0 red, 1 green, 2 blue.
    auto colourAt = [=](size_t x, size_t y) {
        const bool redColumn = (x + redX) % 2 == 0;
        const bool redRow = (y + redY) % 2 == 0;
        return redColumn && redRow ? 0 : !redColumn && !redRow ? 2 : 1;
    };
    // The input is read without a length check; the caller must supply width * height bytes, as
    // convert() ensures.
    std::vector<unsigned char> rgb(width * height * 3);
    for (size_t y = 0; y < height; ++y) {
        for (size_t x = 0; x < width; ++x) {
            unsigned sum[3] = {0, 0, 0};
            unsigned count[3] = {0, 0, 0};
            // The window is cut at the borders. The coordinates are unsigned, so y - 1 would wrap
            // around at row 0.
            const size_t y0 = y == 0 ? 0 : y - 1;
            const size_t x0 = x == 0 ? 0 : x - 1;
            for (size_t ny = y0; ny <= y + 1 && ny < height; ++ny) {
                for (size_t nx = x0; nx <= x + 1 && nx < width; ++nx) {
                    const int c = colourAt(nx, ny);
                    sum[c] += data[ny * width + nx];
                    ++count[c];
                }
            }
            unsigned char* out = &rgb[(y * width + x) * 3];
            const int own = colourAt(x, y);
            for (int c = 0; c < 3; ++c) {
                // The site's measured value is kept, not averaged with its neighbours.
                if (c == own)
                    out[c] = data[y * width + x];
                else if (count[c] != 0)
                    out[c] = static_cast<unsigned char>((sum[c] + count[c] / 2) / count[c]);
                else
                    out[c] = 0; // a 1-pixel-wide image lacks some colours entirely
            }
        }
    }
    return rgb;
}

Image convert(const Frame& frame)
{
    const size_t needed = requiredBytes(frame.width, frame.height, frame.pixelFormat);
    if (!canSave(frame.pixelFormat)) {
        char text[64];
        std::snprintf(text, sizeof text, "pixel format 0x%08llx cannot be saved",
                      static_cast<unsigned long long>(frame.pixelFormat));
        throw std::runtime_error(text);
    }
    // Everything below reads exactly the needed bytes, so a short frame has to stop here. Extra
    // bytes at the end are ignored.
    if (frame.width == 0 || frame.height == 0 || frame.data == nullptr || frame.size < needed)
        throw std::runtime_error("frame holds " + std::to_string(frame.size) + " bytes, " +
                                 std::to_string(frame.width) + "x" +
                                 std::to_string(frame.height) + " needs " +
                                 std::to_string(needed));
    Image image;
    image.width = frame.width;
    image.height = frame.height;
    switch (frame.pixelFormat) {
    case kMono8:
        image.pixels.assign(frame.data, frame.data + needed);
        break;
    case kRgb8:
        image.channels = 3;
        image.pixels.assign(frame.data, frame.data + needed);
        break;
    case kMono16:
        image.bitDepth = 16;
        image.pixels.resize(needed);
        for (size_t i = 0; i < needed; i += 2) {
            // Stores the high byte first for either input order: 0x1234 arrives as 34 12 in
            // little-endian and leaves as 12 34.
            const unsigned char low = frame.bigEndian ? frame.data[i + 1] : frame.data[i];
            const unsigned char high = frame.bigEndian ? frame.data[i] : frame.data[i + 1];
            image.pixels[i] = high;
            image.pixels[i + 1] = low;
        }
        break;
    case kBayerRG8:
    case kBayerGR8:
    case kBayerGB8:
    case kBayerBG8:
        // Raw Bayer data keeps the default single channel, so the mosaic is saved as a gray image.
        if (frame.raw) {
            image.pixels.assign(frame.data, frame.data + needed);
        } else {
            image.channels = 3;
            image.pixels = demosaic8(frame.data, frame.width, frame.height, frame.pixelFormat);
        }
        break;
    default:
        break;
    }
    return image;
}

bool writesPng()
{
#ifdef GENTL_GRAB_HAVE_PNG
    return true;
#else
    return false;
#endif
}

std::string writeImage(const Image& image, const std::string& basePath)
{
#ifdef GENTL_GRAB_HAVE_PNG
    const std::string path = basePath + ".png";
    File file = openForWriting(path);
    std::string error;
    // The message is empty when libpng could not even create its structures, hence the fallback
    // text.
    if (!writePng(file.get(), image, &error))
        throw std::runtime_error("cannot write " + path + ": " +
                                 (error.empty() ? std::string("libpng failed") : error));
    finish(std::move(file), path);
    return path;
#else
    const std::string path = basePath + (image.channels == 3 ? ".ppm" : ".pgm");
    File file = openForWriting(path);
    // An 8-bit RGB image of 640x480 gets "P6", "640 480" and "255" on three lines. A maximum of
    // 65535 means two bytes per sample, high byte first, as Image holds them.
    std::fprintf(file.get(), "P%c\n%zu %zu\n%u\n", image.channels == 3 ? '6' : '5', image.width,
                 image.height, image.bitDepth == 16 ? 65535u : 255u);
    // The result is not tested here because a failed write sets the file's error flag, which
    // finish() reads.
    std::fwrite(image.pixels.data(), 1, image.pixels.size(), file.get());
    finish(std::move(file), path);
    return path;
#endif
}

} // namespace grab
