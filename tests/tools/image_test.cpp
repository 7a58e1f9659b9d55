// Conversion of frames to image files: every savable pixel format, the byte
// order of 16-bit samples, the Bayer demosaicing and the file written
// (decoded again with libpng, or parsed as PGM/PPM in builds without it).
#include "ImageWriter.h"

#ifdef GENTL_GRAB_HAVE_PNG
#include "png_decode.h"
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Shared by the checks below: expect() raises it and main() turns it into the exit code.
int failures = 0;

// A failed check is reported and counted but does not stop the caller, so code after it must cope
// with the condition being false.
void expect(bool condition, const std::string& what)
{
    if (!condition) {
        std::fprintf(stderr, "FAILED: %s\n", what.c_str());
        ++failures;
    }
}

using Bytes = std::vector<unsigned char>;

// The frame only points into data, so the vector must outlive it; passing a temporary and keeping
// the frame would leave a dangling pointer. The size is the vector's real length, not one computed
// from width and height, which lets rejections() build frames that contradict their own
// dimensions.
grab::Frame frameOf(const Bytes& data, size_t width, size_t height, uint64_t format,
                    bool bigEndian = false)
{
    grab::Frame frame;
    frame.width = width;
    frame.height = height;
    frame.pixelFormat = format;
    frame.bigEndian = bigEndian;
    frame.data = data.data();
    frame.size = data.size();
    return frame;
}

// Input holds the bytes as the frame delivers them, expected the bytes as the image stores them.
struct ConversionCase {
    const char* name;
    uint64_t format;
    bool bigEndian;
    size_t width, height;
    Bytes input;
    int channels, bitDepth;
    Bytes expected; // 16-bit samples big-endian
};

void conversions()
{
    // The two Mono16 rows carry the same samples in opposite orders and must give the same pixels.
    // Little-endian 0x40, 0x01 is the sample 0x0140 and comes out as 0x01, 0x40, while the
    // big-endian row passes through unchanged.
    const ConversionCase cases[] = {
        {"Mono8", grab::kMono8, false, 3, 1, {1, 2, 3}, 1, 8, {1, 2, 3}},
        {"Mono16 little-endian", grab::kMono16, false, 2, 1, {0x40, 0x01, 0xc0, 0xff},
         1, 16, {0x01, 0x40, 0xff, 0xc0}},
        {"Mono16 big-endian", grab::kMono16, true, 2, 1, {0x01, 0x40, 0xff, 0xc0},
         1, 16, {0x01, 0x40, 0xff, 0xc0}},
        {"RGB8", grab::kRgb8, false, 2, 1, {10, 20, 30, 40, 50, 60}, 3, 8,
         {10, 20, 30, 40, 50, 60}},
        // Every red site 200, green 100, blue 50: each pixel gets exactly
        // those three values, borders included, whatever the neighbourhood.
        {"BayerRG8 constant colours", grab::kBayerRG8, false, 3, 3,
         {200, 100, 200, 100, 50, 100, 200, 100, 200}, 3, 8,
         {200, 100, 50, 200, 100, 50, 200, 100, 50,
          200, 100, 50, 200, 100, 50, 200, 100, 50,
          200, 100, 50, 200, 100, 50, 200, 100, 50}},
    };
    for (const ConversionCase& c : cases) {
        const grab::Image image = grab::convert(frameOf(c.input, c.width, c.height, c.format,
                                                        c.bigEndian));
        expect(image.width == c.width && image.height == c.height, std::string(c.name) + " size");
        expect(image.channels == c.channels && image.bitDepth == c.bitDepth,
               std::string(c.name) + " channels and depth");
        // Vector equality includes the length, so missing or surplus bytes fail as well.
        expect(image.pixels == c.expected, std::string(c.name) + " pixels");
    }
}

// A horizontal ramp is linear, so bilinear interpolation reproduces it in
// all three colours away from the border.
void demosaicRamp()
{
    // The largest value is 10 * 7 = 70, so the ramp fits in a byte. Rows are identical, hence
    // vertical neighbours agree, and horizontal ones average to the pixel itself: at x = 3 that is
    // (20 + 40) / 2 = 30.
    const size_t width = 8, height = 6;
    Bytes ramp(width * height);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x)
            ramp[y * width + x] = static_cast<unsigned char>(10 * x);
    const Bytes rgb = grab::demosaic8(ramp.data(), width, height, grab::kBayerRG8);
    // The outermost pixels are left out because they lack a neighbour on one side: at x = 0 there
    // is only the 10 to the right to average, not the 0 the ramp would need.
    for (size_t y = 1; y + 1 < height; ++y)
        for (size_t x = 1; x + 1 < width; ++x)
            for (size_t c = 0; c < 3; ++c)
                expect(rgb[(y * width + x) * 3 + c] == 10 * x,
                       "ramp at (" + std::to_string(x) + ", " + std::to_string(y) + ") colour " +
                           std::to_string(c));
}

// A 4x4 mosaic of each order with red sites 200, green 100 and blue 50:
// every pixel comes out as exactly (200, 100, 50) only when the order's
// sites are read as the right colours. --raw keeps the mosaic as gray.
void bayerOrders()
{
    const struct {
        const char* name;
        uint64_t format;
        const char* block; // colours of the top-left 2x2 block, row by row
    } orders[] = {
        {"BayerRG8", grab::kBayerRG8, "RGGB"},
        {"BayerGR8", grab::kBayerGR8, "GRBG"},
        {"BayerGB8", grab::kBayerGB8, "GBRG"},
        {"BayerBG8", grab::kBayerBG8, "BGGR"},
    };
    for (const auto& order : orders) {
        Bytes mosaic(16);
        for (size_t y = 0; y < 4; ++y)
            for (size_t x = 0; x < 4; ++x) {
                // The parities of y and x pick the site within the repeating 2x2 block. Pixel (3,
                // 2) gives 0 * 2 + 1 = 1, which is the first G of "RGGB".
                const char colour = order.block[(y % 2) * 2 + x % 2];
                mosaic[y * 4 + x] = colour == 'R' ? 200 : colour == 'G' ? 100 : 50;
            }
        grab::Frame frame = frameOf(mosaic, 4, 4, order.format);
        const grab::Image image = grab::convert(frame);
        expect(image.channels == 3 && image.pixels.size() == 48,
               std::string(order.name) + " gives RGB");
        // The bound i + 2 keeps the triple inside the vector even when the size check above has
        // failed, since that check does not return.
        for (size_t i = 0; i + 2 < image.pixels.size(); i += 3)
            expect(image.pixels[i] == 200 && image.pixels[i + 1] == 100 &&
                       image.pixels[i + 2] == 50,
                   std::string(order.name) + " pixel " + std::to_string(i / 3));
        // The same frame is converted a second time with only this flag changed, so a difference
        // in the result comes from raw alone.
        frame.raw = true;
        const grab::Image raw = grab::convert(frame);
        expect(raw.channels == 1 && raw.bitDepth == 8 && raw.pixels == mosaic,
               std::string(order.name) + " raw keeps the mosaic");
    }
}

void rejections()
{
    // Only the length matters. Five bytes are one short of both the 3x2 Mono8 image (6) and the
    // 3x1 Mono16 image (3 * 2 = 6). In the overflow row the byte count does not fit in size_t, so
    // a check on a wrapped product could not be relied on.
    const Bytes short_(5);
    const struct {
        const char* name;
        grab::Frame frame;
    } cases[] = {
        {"data shorter than the image", frameOf(short_, 3, 2, grab::kMono8)},
        {"Mono16 needing two bytes a pixel", frameOf(short_, 3, 1, grab::kMono16)},
        {"unknown pixel format", frameOf(short_, 1, 1, 0x010C0004)},
        {"no pixels", frameOf(short_, 0, 1, grab::kMono8)},
        {"overflowing size", frameOf(short_, SIZE_MAX / 2, 3, grab::kRgb8)},
    };
    for (const auto& c : cases) {
        bool thrown = false;
        // Only std::runtime_error counts as a refusal. Another type, such as std::length_error or
        // std::bad_alloc, would leave main() uncaught and end the program.
        try {
            grab::convert(c.frame);
        } catch (const std::runtime_error&) {
            thrown = true;
        }
        expect(thrown, std::string(c.name) + " is refused");
    }
}

// Writes an image and reads back width, height, channels, depth and samples.
void fileRoundTrip(const std::filesystem::path& dir)
{
    // The fields are width, height, channels, bit depth and pixels. The rgb8 image is one pixel
    // wide and two high, so its samples span two rows.
    const struct {
        const char* name;
        grab::Image image;
    } cases[] = {
        {"gray8", {3, 2, 1, 8, {0, 1, 2, 253, 254, 255}}},
        {"gray16", {2, 1, 1, 16, {0x12, 0x34, 0xff, 0x00}}},
        {"rgb8", {1, 2, 3, 8, {1, 2, 3, 4, 5, 6}}},
    };
    for (const auto& c : cases) {
        // The path passed in has no extension; writeImage() adds one and returns the name it used,
        // which the checks below rely on to open the file.
        const std::string path = grab::writeImage(c.image, (dir / c.name).string());
#ifdef GENTL_GRAB_HAVE_PNG
        expect(path == (dir / c.name).string() + ".png", std::string(c.name) + " file name");
        pngtest::Decoded decoded;
        expect(pngtest::decode(path, decoded), std::string(c.name) + " decodes");
        expect(decoded.width == c.image.width && decoded.height == c.image.height,
               std::string(c.name) + " size");
        expect(decoded.bitDepth == c.image.bitDepth, std::string(c.name) + " depth");
        expect(decoded.colorType == (c.image.channels == 3 ? PNG_COLOR_TYPE_RGB
                                                           : PNG_COLOR_TYPE_GRAY),
               std::string(c.name) + " colour type");
        // PNG stores 16-bit samples high byte first, as the image does, so the bytes compare
        // without swapping.
        expect(decoded.pixels == c.image.pixels, std::string(c.name) + " samples");
#else
        const char* suffix = c.image.channels == 3 ? ".ppm" : ".pgm";
        expect(path == (dir / c.name).string() + suffix, std::string(c.name) + " file name");
        // Binary mode and istreambuf_iterator keep each byte as it is; formatted extraction would
        // skip samples that happen to equal whitespace, such as 10 or 32.
        std::ifstream in(path, std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        // For gray8 this is "P5\n3 2\n255\n". The samples must follow directly after that last
        // newline, and the comparison below covers the whole file.
        const std::string header = std::string("P") + (c.image.channels == 3 ? "6" : "5") +
                                   "\n" + std::to_string(c.image.width) + " " +
                                   std::to_string(c.image.height) + "\n" +
                                   (c.image.bitDepth == 16 ? "65535" : "255") + "\n";
        expect(content == header + std::string(c.image.pixels.begin(), c.image.pixels.end()),
               std::string(c.name) + " header and samples");
#endif
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: image_test SCRATCH_DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    // Deletes the given directory with everything in it, so that files from an earlier run cannot
    // satisfy a check. The argument must name a directory whose contents can be lost.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    conversions();
    demosaicRamp();
    bayerOrders();
    rejections();
    fileRoundTrip(dir);
    if (failures == 0)
        std::printf("all image checks passed\n");
    return failures == 0 ? 0 : 1;
}
