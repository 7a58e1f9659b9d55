// Checks the frames gentl-grab wrote:
//   png_check DIR COUNT WIDTH HEIGHT [DEPTH [OFFSETX OFFSETY]]
// DIR must hold exactly COUNT files frame-<id>.png, each a gray WIDTHxHEIGHT
// image of DEPTH bits (8, default, or 16) of the virtual camera's default
// moving diagonal pattern for a region at (OFFSETX, OFFSETY): pixel (x, y) of
// frame f is t = x + y + f + OFFSETX + OFFSETY, as t mod 256 in Mono8 and
// (t mod 1024) << 6 in Mono16.
#include "png_decode.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 5 && argc != 6 && argc != 8) {
        std::fprintf(stderr, "usage: png_check DIR COUNT WIDTH HEIGHT [DEPTH [OFFSETX OFFSETY]]\n");
        return 2;
    }
    const int depth = argc > 5 ? std::atoi(argv[5]) : 8;
    const unsigned offset = argc > 7 ? static_cast<unsigned>(std::strtoul(argv[6], nullptr, 10) +
                                                             std::strtoul(argv[7], nullptr, 10))
                                     : 0;
    const std::filesystem::path dir = argv[1];
    const size_t count = std::strtoul(argv[2], nullptr, 10);
    const png_uint_32 width = static_cast<png_uint_32>(std::strtoul(argv[3], nullptr, 10));
    const png_uint_32 height = static_cast<png_uint_32>(std::strtoul(argv[4], nullptr, 10));

    size_t found = 0;
    int failures = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        unsigned long long frame = 0;
        char tail = 0;
        if (std::sscanf(name.c_str(), "frame-%llu.pn%c", &frame, &tail) != 2 || tail != 'g') {
            std::fprintf(stderr, "%s: unexpected file\n", name.c_str());
            ++failures;
            continue;
        }
        ++found;
        pngtest::Decoded image;
        if (!pngtest::decode(entry.path().string(), image)) {
            std::fprintf(stderr, "%s: does not decode\n", name.c_str());
            ++failures;
            continue;
        }
        if (image.width != width || image.height != height || image.bitDepth != depth ||
            image.colorType != PNG_COLOR_TYPE_GRAY) {
            std::fprintf(stderr, "%s: %ux%u, depth %d, colour type %d; expected %ux%u gray %d\n",
                         name.c_str(), image.width, image.height, image.bitDepth, image.colorType,
                         width, height, depth);
            ++failures;
            continue;
        }
        for (png_uint_32 y = 0; y < height; ++y) {
            for (png_uint_32 x = 0; x < width; ++x) {
                const unsigned long long t = x + y + frame + offset;
                unsigned expected = 0;
                unsigned actual = 0;
                const size_t index = static_cast<size_t>(y) * width + x;
                if (depth == 16) {
                    expected = static_cast<unsigned>((t % 1024) << 6);
                    actual = static_cast<unsigned>(image.pixels[2 * index] << 8 |
                                                   image.pixels[2 * index + 1]);
                } else {
                    expected = static_cast<unsigned>(t % 256);
                    actual = image.pixels[index];
                }
                if (actual != expected) {
                    std::fprintf(stderr, "%s: pixel (%u, %u) is %u, expected %u\n", name.c_str(),
                                 x, y, actual, expected);
                    ++failures;
                    y = height; // one report per file
                    break;
                }
            }
        }
    }
    if (found != count) {
        std::fprintf(stderr, "%zu frame files in %s, expected %zu\n", found, argv[1], count);
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
