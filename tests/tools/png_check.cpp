// Checks the frames gentl-grab wrote: png_check DIR COUNT WIDTH HEIGHT.
// DIR must hold exactly COUNT files frame-<id>.png, each an 8-bit gray
// WIDTHxHEIGHT image of the virtual camera's default moving diagonal
// pattern, pixel (x, y) of frame f = (x + y + f) mod 256.
#include "png_decode.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: png_check DIR COUNT WIDTH HEIGHT\n");
        return 2;
    }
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
        if (image.width != width || image.height != height || image.bitDepth != 8 ||
            image.colorType != PNG_COLOR_TYPE_GRAY) {
            std::fprintf(stderr, "%s: %ux%u, depth %d, colour type %d; expected %ux%u gray 8\n",
                         name.c_str(), image.width, image.height, image.bitDepth, image.colorType,
                         width, height);
            ++failures;
            continue;
        }
        for (png_uint_32 y = 0; y < height; ++y) {
            for (png_uint_32 x = 0; x < width; ++x) {
                const unsigned expected = static_cast<unsigned>((x + y + frame) % 256);
                const unsigned actual = image.pixels[static_cast<size_t>(y) * width + x];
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
