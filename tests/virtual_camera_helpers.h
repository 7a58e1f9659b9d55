// Helpers for the tests of the virtual camera library libQzCameraControl.so:
// its 16 operations resolved through the PFN_ typedefs from the library the
// tests load from the build's output folder, handles that close themselves,
// register access, the camera's description and the documented test pattern.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QzVirtualCameraControl.h"
#include "qzcamera/CameraApi.h"
#include "support/Producer.h"

namespace vctest {

// The operation list macro declares one PFN_ pointer per entry, so this struct, the resolver below
// and the checks in SetUp all follow that list without being edited.
struct CameraOps {
#define VCTEST_FIELD(name, params) PFN_##name name = nullptr;
    QZ_CAMERA_OPERATIONS(VCTEST_FIELD)
#undef VCTEST_FIELD
};

// Resolves the operations once, on the first call, through a function-local static. Later calls
// return the same table, so CC() costs one lookup at most in a process.
inline const CameraOps& ops()
{
    static const CameraOps resolved = [] {
        CameraOps o;
// The list entry serves as field name, as part of the typedef name and, turned into a string, as
// the symbol to look up, so the three cannot drift apart.
#define VCTEST_RESOLVE(name, params) o.name = reinterpret_cast<PFN_##name>(qztest::cameraSymbol(#name));
        QZ_CAMERA_OPERATIONS(VCTEST_RESOLVE)
#undef VCTEST_RESOLVE
        return o;
    }();
    return resolved;
}

} // namespace vctest

// CC(QZ_CC_OpenDevice)(handle, 3, 0) calls an operation of the library.
#define CC(name) (::vctest::ops().name)

namespace vctest {

// Every test starts from the library's defaults.
class VirtualCameraTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests may call operations
    // without checking pointers first. The variable is cleared before the reset because QZV_Reset
    // is what reads the camera count again.
    void SetUp() override
    {
        ASSERT_NE(QZV(QZV_Reset), nullptr) << "libQzCameraControl.so not loadable from " QZ_BIN_DIR;
#define VCTEST_CHECK(name, params) ASSERT_NE(CC(name), nullptr) << #name;
        QZ_CAMERA_OPERATIONS(VCTEST_CHECK)
#undef VCTEST_CHECK
        // Tests that want several cameras set the variable and reset again.
        unsetenv("QZ_VIRTUAL_CAMERAS");
        ASSERT_EQ(QZV(QZV_Reset)(), 0);
    }
};

// Copies the records out of the list, so the result does not depend on what later enumerations do
// with the listed pointers.
inline std::vector<CameraDeviceInfo> enumerate(uint32_t mask = QZ_CAMERA_TLAYER_GIGE)
{
    CameraDeviceList list;
    std::memset(&list, 0, sizeof list);
    EXPECT_EQ(CC(QZ_CC_EnumDevicesEx2)(mask, &list, nullptr, 2), 0);
    std::vector<CameraDeviceInfo> records;
    // The count alone is no limit for the index: scripted records can report 300 devices while the
    // list has only QZ_CAMERA_MAX_DEVICES slots.
    for (uint32_t i = 0; i < list.deviceCount && i < QZ_CAMERA_MAX_DEVICES; ++i)
        records.push_back(*list.devices[i]);
    return records;
}

// Zeroes the whole record first so that only the type and serial number carry information. A
// serial longer than the field is cut and still terminated.
inline CameraDeviceInfo gigeRecord(const char* serial)
{
    CameraDeviceInfo info;
    std::memset(&info, 0, sizeof info);
    info.tlayerType = QZ_CAMERA_TLAYER_GIGE;
    std::snprintf(info.gigeSerialNumber, sizeof info.gigeSerialNumber, "%s", serial);
    return info;
}

// A camera handle, closed and destroyed when the object goes.
class Handle {
public:
    explicit Handle(const CameraDeviceInfo& info) { EXPECT_EQ(CC(QZ_CC_CreateHandle)(&handle_, &info), 0); }
    ~Handle()
    {
        // The results are ignored on purpose: closing fails for a handle that was never opened,
        // and both calls fail after a reset has dropped the handle.
        if (handle_ != nullptr) {
            CC(QZ_CC_CloseDevice)(handle_);
            CC(QZ_CC_DestroyHandle)(handle_);
        }
    }
    // Two copies would close and destroy the same handle twice. Deleting the copies also leaves no
    // move, which is why openCamera returns a unique_ptr.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    int open(uint32_t mode) { return CC(QZ_CC_OpenDevice)(handle_, mode, 0); }
    void* get() const { return handle_; }

    int read(uint64_t address, void* out, uint64_t length) const
    {
        return CC(QZ_CC_ReadMemory)(handle_, out, address, length);
    }
    int write(uint64_t address, const void* in, uint64_t length) const
    {
        return CC(QZ_CC_WriteMemory)(handle_, in, address, length);
    }
    // Big-endian 32-bit register; a failed read reports 0xDEADBEEF and fails the test.
    uint32_t reg(uint64_t address) const
    {
        uint8_t b[4] = {};
        const int result = read(address, b, 4);
        EXPECT_EQ(result, 0) << "read at 0x" << std::hex << address;
        if (result != 0)
            return 0xDEADBEEFu;
        // Each byte is widened before the shift, since a plain uint8_t would become a signed int
        // and 0x80 shifted by 24 would not fit. Bytes 00 02 00 00 give 0x00020000.
        return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
               static_cast<uint32_t>(b[2]) << 8 | b[3];
    }
    int setReg(uint64_t address, uint32_t value) const
    {
        const uint8_t b[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        return write(address, b, 4);
    }
    int setFloat(uint64_t address, float value) const
    {
        // Copies the bit pattern instead of converting the number: 500.0f is sent as 0x43FA0000,
        // not as the integer 500.
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        return setReg(address, bits);
    }
    std::string text(uint64_t address, uint32_t length) const
    {
        // The extra zero byte ends the text even when the field is filled to its last byte. The
        // result stops at the first zero byte.
        std::vector<char> bytes(length + 1, '\0');
        EXPECT_EQ(read(address, bytes.data(), length), 0) << "read at 0x" << std::hex << address;
        return std::string(bytes.data());
    }

private:
    void* handle_ = nullptr;
};

// Handle of camera `index` (from the enumeration), opened for control.
inline std::unique_ptr<Handle> openCamera(uint32_t index = 0, uint32_t mode = QZ_CAMERA_ACCESS_CONTROL)
{
    // An index past the enumeration fails the test and yields null. A failed open is only
    // recorded, and the unopened handle is still returned.
    const auto records = enumerate();
    EXPECT_LT(index, records.size());
    if (index >= records.size())
        return nullptr;
    auto handle = std::make_unique<Handle>(records[index]);
    EXPECT_EQ(handle->open(mode), 0);
    return handle;
}

inline std::string callLog()
{
    // Asks for the size with no buffer, then fetches with one more byte for the terminator, which
    // the final resize drops. Both calls must report the same size.
    const size_t size = QZV(QZV_GetCallLog)(nullptr, 0);
    std::string text(size + 1, '\0');
    EXPECT_EQ(QZV(QZV_GetCallLog)(text.data(), text.size()), size);
    text.resize(size);
    return text;
}

// ---- The camera's description ----------------------------------------------------

struct DescriptionLocation {
    std::string fileName;
    uint64_t address = 0;
    uint64_t length = 0;
};

// Parses "Local:<name>;<hex address>;<hex length>" from the first URL register.
inline bool parseUrl(const std::string& url, DescriptionLocation& location)
{
    // Searching backwards from position 0 is a prefix test, and it is case-sensitive: "local:" is
    // refused.
    if (url.rfind("Local:", 0) != 0)
        return false;
    const size_t first = url.find(';');
    const size_t second = url.find(';', first + 1);
    if (first == std::string::npos || second == std::string::npos)
        return false;
    // For "Local:QzVirtualCamera.xml;100000;..." the first semicolon is at 25, so 19 characters
    // after the prefix form the name and the address is 0x100000.
    location.fileName = url.substr(6, first - 6);
    char* end = nullptr;
    const std::string address = url.substr(first + 1, second - first - 1);
    location.address = std::strtoull(address.c_str(), &end, 16);
    if (address.empty() || *end != '\0')
        return false;
    const std::string length = url.substr(second + 1);
    location.length = std::strtoull(length.c_str(), &end, 16);
    // The length must be hex digits up to the end of the text, so anything appended after it makes
    // the whole URL invalid.
    return !length.empty() && *end == '\0';
}

inline std::string readDescription(const Handle& camera)
{
    DescriptionLocation location;
    // Follows the register to the description as a client would. An unparsable URL fails the test
    // and leaves a length of 0, hence an empty result.
    const std::string url = camera.text(QZV_REG_FIRST_URL, QZV_URL_LENGTH);
    EXPECT_TRUE(parseUrl(url, location)) << url;
    std::string xml(static_cast<size_t>(location.length), '\0');
    EXPECT_EQ(camera.read(location.address, xml.data(), location.length), 0);
    return xml;
}

// The text of the element whose Name attribute is `name`, from its start tag
// to its end tag; empty when absent.
inline std::string element(const std::string& xml, const std::string& name)
{
    // The leading space and closing quote make the match exact, so "Width" does not find
    // "WidthMax".
    const size_t attribute = xml.find(" Name=\"" + name + "\"");
    if (attribute == std::string::npos)
        return {};
    const size_t start = xml.rfind('<', attribute);
    // Everything between the angle bracket and the attribute is taken as the tag, so Name has to
    // be the first attribute of the element.
    const std::string tag = xml.substr(start + 1, attribute - start - 1);
    const size_t end = xml.find("</" + tag + ">", attribute);
    if (end == std::string::npos)
        return {};
    return xml.substr(start, end + tag.size() + 3 - start);
}

// Text of the first <child> inside an element, empty when absent.
inline std::string child(const std::string& element, const std::string& child)
{
    const std::string open = "<" + child + ">";
    const size_t start = element.find(open);
    if (start == std::string::npos)
        return {};
    const size_t end = element.find("</" + child + ">", start);
    return element.substr(start + open.size(), end - start - open.size());
}

struct RegisterRef {
    uint64_t address = 0;
    uint32_t length = 0;
    std::string accessMode;
};

// The register a feature of the description ends up on, following pValue.
inline RegisterRef registerOf(const std::string& xml, const std::string& feature)
{
    std::string node = element(xml, feature);
    // At most four links are followed, so descriptions whose pValue references form a loop still
    // end. A reference to an undefined name leaves an empty node and a default RegisterRef, whose
    // length 0 tells callers that nothing was found.
    for (int depth = 0; depth < 4 && !node.empty() && !child(node, "pValue").empty(); ++depth)
        node = element(xml, child(node, "pValue"));
    RegisterRef ref;
    const std::string address = child(node, "Address");
    if (address.empty())
        return ref;
    ref.address = std::strtoull(address.c_str(), nullptr, 0);
    ref.length = static_cast<uint32_t>(std::strtoul(child(node, "Length").c_str(), nullptr, 0));
    ref.accessMode = child(node, "AccessMode");
    return ref;
}

// ---- The documented test pattern -------------------------------------------------

inline uint32_t bytesPerPixel(uint64_t pixelFormat)
{
    return pixelFormat == QZV_PIXEL_MONO16 ? 2 : pixelFormat == QZV_PIXEL_RGB8 ? 3 : 1;
}

// The frame the control header's formulas describe.
inline std::vector<uint8_t> expectedFrame(uint64_t pixelFormat, uint32_t pattern, uint32_t width,
                                          uint32_t height, uint32_t offsetX, uint32_t offsetY,
                                          uint64_t frameNumber)
{
    const uint32_t bpp = bytesPerPixel(pixelFormat);
    // Widening the first factor makes the size product 64-bit where size_t is. The zero fill is
    // already the complete black pattern.
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height * bpp, 0);
    if (pattern == QZV_PATTERN_BLACK)
        return frame;
    size_t i = 0;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Offsets are added before the pattern is computed, so a shifted image shows another
            // part of the same pattern instead of starting it afresh.
            const uint64_t X = x + offsetX, Y = y + offsetY;
            const uint64_t t = pattern == QZV_PATTERN_DIAGONAL_MOVING ? X + Y + frameNumber : X;
            if (pixelFormat == QZV_PIXEL_MONO16) {
                // The largest value is 1023 * 64 = 65472, which fits 16 bits. It is stored low
                // byte first: t = 5 gives 320, stored as 0x40, 0x01.
                const uint32_t v = static_cast<uint32_t>(t % 1024) * 64;
                frame[i++] = static_cast<uint8_t>(v & 0xFF);
                frame[i++] = static_cast<uint8_t>(v >> 8);
            } else if (pixelFormat == QZV_PIXEL_RGB8) {
                // With t = 200 the three channels are 200, 29 (285 wrapped at 256) and 55.
                frame[i++] = static_cast<uint8_t>(t % 256);
                frame[i++] = static_cast<uint8_t>((t + 85) % 256);
                frame[i++] = static_cast<uint8_t>(255 - t % 256);
            } else {
                frame[i++] = static_cast<uint8_t>(t % 256);
            }
        }
    }
    return frame;
}

inline uint64_t timestampOf(const CameraFrameInfo& info)
{
    return static_cast<uint64_t>(info.timestampHigh) << 32 | info.timestampLow;
}

} // namespace vctest
