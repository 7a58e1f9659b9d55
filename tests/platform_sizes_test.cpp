// Sizes that differ between 32-bit and 64-bit targets, checked against the
// fixed numbers consumers and the camera library rely on. The expected column
// follows the target architecture, so a cross build that came out with the
// wrong ABI fails here too.
#include <gtest/gtest.h>

#include <cstddef>

#include "GenTL.h"
#include "qzcamera/CameraRecords.h"

namespace {

#if defined(__x86_64__) && defined(__ILP32__)
constexpr std::size_t kTargetPointerBytes = 4; // x32
#elif defined(__arm__) || defined(__i386__)
constexpr std::size_t kTargetPointerBytes = 4;
#elif defined(__x86_64__) || defined(__aarch64__)
constexpr std::size_t kTargetPointerBytes = 8;
#else
constexpr std::size_t kTargetPointerBytes = 0; // not known here
#endif

struct SizeCase {
    const char* what;
    std::size_t actual;
    std::size_t on32Bit;
    std::size_t on64Bit;
};

const SizeCase kSizes[] = {
    {"void*", sizeof(void*), 4, 8},
    {"size_t", sizeof(std::size_t), 4, 8},
    {"EVENT_NEW_BUFFER_DATA", sizeof(GenTL::EVENT_NEW_BUFFER_DATA), 8, 16},
    {"EVENT_NEW_BUFFER_DATA.pUserPointer offset",
     offsetof(GenTL::EVENT_NEW_BUFFER_DATA, pUserPointer), 4, 8},
    {"CameraDeviceList", sizeof(CameraDeviceList), 1028, 2056},
    {"CameraDeviceList.devices offset", offsetof(CameraDeviceList, devices), 4, 8},
};

TEST(PlatformSizes, MatchTheTargetPointerWidth) {
    if (kTargetPointerBytes == 0) {
        GTEST_SKIP() << "pointer width of this architecture is not listed";
    }
    for (const SizeCase& size : kSizes) {
        SCOPED_TRACE(size.what);
        EXPECT_EQ(size.actual, kTargetPointerBytes == 4 ? size.on32Bit : size.on64Bit);
    }
}

} // namespace
