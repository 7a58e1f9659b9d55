// The virtual camera library libQzCameraControl.so through its C interface:
// register space, identity, description, access modes, enumeration and the
// test controls. Frames are covered in virtual_camera_frames_test.cpp.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <sstream>

#include "support/ElfFile.h"
#include "virtual_camera_helpers.h"
#include "support/GenApiSchema.h"

namespace vctest {
namespace {

// Reads the file in one piece without changing any byte, because the description is compared with
// it byte for byte. A file that cannot be opened yields an empty string, which the caller has to
// check.
std::string sourceFile(const char* relative)
{
    std::ifstream in(std::string(QZ_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Record fields are fixed arrays, so the scan is limited to the size of the field and does not run
// on when no terminator is found.
std::string recordText(const char* field, size_t room)
{
    return std::string(field, strnlen(field, room));
}

// ---- Exports -----------------------------------------------------------------------

std::set<std::string> definedDynamicSymbols(const std::string& library)
{
    std::set<std::string> names;
    FILE* pipe = popen(("nm -D --defined-only '" + library + "' 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
        return names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        // A defined symbol has three columns: address, type and name. Lines with fewer columns are
        // passed over.
        if (fields >> address >> type >> name)
            names.insert(name);
    }
    pclose(pipe);
    return names;
}

// The export test compares for equality, so a control added to the library or taken from it has to
// be added or removed here as well.
const std::set<std::string> kControls = {
    "QZV_Reset",          "QZV_CameraCount",      "QZV_SetEnumRecords",        "QZV_ClearEnumRecords",
    "QZV_FailOperation",  "QZV_QueueFrameResult", "QZV_SetFirstUrl",           "QZV_MapMemory",
    "QZV_SetOpenedByOtherHost", "QZV_SetAcquisitionFrameRate", "QZV_SetImageFormat",
    "QZV_WaitingFrameRequests", "QZV_GetCallLog", "QZV_ClearCallLog",
};

// Takes the names from the same list macro that builds the CameraOps table, so a new operation
// enters the export tests by itself.
std::set<std::string> operationNames()
{
    std::set<std::string> names;
#define VCTEST_NAME(name, params) names.insert(#name);
    QZ_CAMERA_OPERATIONS(VCTEST_NAME)
#undef VCTEST_NAME
    return names;
}

TEST(VirtualCameraExports, LibraryExportsOnlyTheOperationsAndControls)
{
    const std::string path = qztest::binPath("libQzCameraControl.so");
    const std::set<std::string> exported = definedDynamicSymbols(path);
    if (exported.empty())
        GTEST_SKIP() << "nm could not list the symbols of " << path;
    // The sets must be equal, so the test fails in both directions: for an operation or control
    // that is not exported, and for an internal symbol that leaks out.
    std::set<std::string> expected = operationNames();
    expected.insert(kControls.begin(), kControls.end());
    EXPECT_EQ(exported, expected);
}

TEST(VirtualCameraExports, PartialLibraryLacksThreeOperations)
{
    const std::string path = qztest::binPath("partial/libQzCameraControl.so");
    // RTLD_LOCAL keeps this library's symbols out of the global scope. The two libraries export
    // the same names, and lookups elsewhere in the process should not meet the partial one.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const std::set<std::string> missing = {"QZ_CC_GetIntValueEx", "QZ_CC_StartGrabbingEx", "QZ_CC_ReadMemory"};
    // Each name is tested both ways: the three listed ones must not resolve and the other
    // operations must. A library that failed to export anything would therefore not pass.
    for (const std::string& name : operationNames())
        EXPECT_EQ(dlsym(library, name.c_str()) == nullptr, missing.count(name) == 1) << name;
    EXPECT_NE(dlsym(library, "QZV_Reset"), nullptr);
}

// Reads the dynamic section through readelf and looks for the name in its printed form. No output
// at all means the tool gave no answer, and the test is skipped instead of failed.
TEST(VirtualCameraExports, SonameIsTheBareFileName)
{
    const std::string path = qztest::binPath("libQzCameraControl.so");
    FILE* pipe = popen(("readelf -d '" + path + "' 2>/dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr)
        text += line;
    pclose(pipe);
    if (text.empty())
        GTEST_SKIP() << "readelf not available";
    EXPECT_NE(text.find("Library soname: [libQzCameraControl.so]"), std::string::npos) << text;
}

// Aravis and what it pulls in (GLib, GStreamer, ICU) live in the GigE
// module alone: both variants of the library need only the system runtime.
TEST(VirtualCameraExports, LibraryNeedsOnlyTheSystemRuntime)
{
    // These are prefixes, so any version suffix passes: "libc.so" covers "libc.so.6". The dynamic
    // loader is listed as "ld-linux" because its file name goes on with the architecture.
    static const char* const allowed[] = {
        "libc.so", "libstdc++.so", "libgcc_s.so", "libm.so", "libdl.so", "libpthread.so", "ld-linux",
        // Sanitizer runtimes of the instrumented builds.
        "libasan.so", "libubsan.so", "libtsan.so", "liblsan.so"};
    for (const char* name : {"libQzCameraControl.so", "partial/libQzCameraControl.so"}) {
        // The dependency names come from the ELF file itself and nothing is loaded for this check,
        // so it sees the direct dependencies only.
        const qztest::ElfDynamicInfo elf = qztest::readElfDynamicInfo(qztest::binPath(name));
        ASSERT_TRUE(elf.valid) << name;
        for (const std::string& needed : elf.needed)
            EXPECT_TRUE(std::any_of(std::begin(allowed), std::end(allowed),
                                    [&](const char* prefix) { return needed.rfind(prefix, 0) == 0; }))
                << name << " needs " << needed;
    }
}

// ---- Bootstrap registers -----------------------------------------------------------

using VirtualCameraRegisters = VirtualCameraTest;

// Compares raw bytes instead of going through reg(), so that the byte order itself is tested. 3000
// is 0x0BB8 and 100000000 is 0x05F5E100, each with the most significant byte first.
TEST_F(VirtualCameraRegisters, BootstrapRegistersHoldBigEndianValues)
{
    const auto camera = openCamera();
    struct Case {
        uint32_t address;
        uint8_t bytes[4];
    };
    const Case cases[] = {
        {QZV_REG_VERSION, {0x00, 0x02, 0x00, 0x00}},
        {QZV_REG_DEVICE_MODE, {0x80, 0x00, 0x00, 0x00}},
        {QZV_REG_NETWORK_INTERFACES, {0x00, 0x00, 0x00, 0x01}},
        {QZV_REG_STREAM_CHANNELS, {0x00, 0x00, 0x00, 0x01}},
        {QZV_REG_HEARTBEAT_TIMEOUT, {0x00, 0x00, 0x0B, 0xB8}}, // 3000 ms
        {QZV_REG_TICK_FREQUENCY_HIGH, {0x00, 0x00, 0x00, 0x00}},
        {QZV_REG_TICK_FREQUENCY_LOW, {0x05, 0xF5, 0xE1, 0x00}}, // 100 MHz
        {QZV_REG_CONTROL_PRIVILEGE, {0x00, 0x00, 0x00, 0x02}},  // open for control
    };
    for (const Case& c : cases) {
        // The filler differs from every expected byte, so a read that reports success without
        // writing the buffer is noticed.
        uint8_t bytes[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        ASSERT_EQ(camera->read(c.address, bytes, 4), 0) << std::hex << c.address;
        EXPECT_EQ(std::memcmp(bytes, c.bytes, 4), 0) << "register 0x" << std::hex << c.address;
    }
}

// The same identity can be had in two ways, from the enumeration record and from the registers,
// and both must agree. Fixed values are checked for the serial number and manufacturer info too,
// so that two equal but wrong or empty texts do not pass.
TEST_F(VirtualCameraRegisters, BootstrapTextMatchesTheRecord)
{
    const auto records = enumerate();
    ASSERT_EQ(records.size(), 1u);
    const CameraDeviceInfo& r = records[0];
    const auto camera = openCamera();
    EXPECT_EQ(camera->text(QZV_REG_MANUFACTURER_NAME, 32), recordText(r.gigeVendorName, 32));
    EXPECT_EQ(camera->text(QZV_REG_MODEL_NAME, 32), recordText(r.gigeModelName, 32));
    EXPECT_EQ(camera->text(QZV_REG_DEVICE_VERSION, 32), recordText(r.gigeDeviceVersion, 32));
    EXPECT_EQ(camera->text(QZV_REG_SERIAL_NUMBER, 16), recordText(r.gigeSerialNumber, 16));
    EXPECT_EQ(camera->text(QZV_REG_USER_DEFINED_NAME, 16), recordText(r.gigeUserDefinedName, 16));
    EXPECT_EQ(camera->text(QZV_REG_SERIAL_NUMBER, 16), "QZV-0001");
    EXPECT_EQ(camera->text(QZV_REG_MANUFACTURER_INFO, 48), "Virtual GigE Vision camera 01");
    EXPECT_EQ(r.tlayerType, static_cast<uint32_t>(QZ_CAMERA_TLAYER_GIGE));
}

// Reads are not tied to register borders: one read may cover several registers or begin inside
// one. The expected values are the defaults the fixture's reset restores.
TEST_F(VirtualCameraRegisters, ReadsSpanConsecutiveRegistersAndStartAnywhere)
{
    const auto camera = openCamera();
    uint8_t frequency[8] = {};
    ASSERT_EQ(camera->read(QZV_REG_TICK_FREQUENCY_HIGH, frequency, 8), 0);
    uint64_t value = 0;
    // Folds eight big-endian bytes into one number. This works only because the high and low
    // halves of the tick frequency are adjacent, the high half first.
    for (uint8_t b : frequency)
        value = value << 8 | b;
    EXPECT_EQ(value, 100000000u);

    uint8_t format[12] = {};
    ASSERT_EQ(camera->read(QZV_REG_WIDTH, format, 12), 0);
    const uint8_t expected[12] = {0, 0, 0x02, 0x80, 0, 0, 0x01, 0xE0, 0, 0, 0, 0}; // 640, 480, 0
    EXPECT_EQ(std::memcmp(format, expected, 12), 0);

    uint8_t middle[2] = {};
    // The version register holds 00 02 00 00, so starting one byte later must give 02 00.
    ASSERT_EQ(camera->read(QZV_REG_VERSION + 1, middle, 2), 0);
    EXPECT_EQ(middle[0], 0x02);
    EXPECT_EQ(middle[1], 0x00);

    std::vector<uint8_t> url(QZV_URL_LENGTH);
    EXPECT_EQ(camera->read(QZV_REG_FIRST_URL, url.data(), url.size()), 0);
    // Both URL registers back to back, as one read.
    std::vector<uint8_t> urls(2 * QZV_URL_LENGTH);
    EXPECT_EQ(camera->read(QZV_REG_FIRST_URL, urls.data(), urls.size()), 0);
    // A read of zero bytes succeeds even without a buffer, and the null pointer is acceptable only
    // because the length is 0.
    EXPECT_EQ(camera->read(QZV_REG_FIRST_URL, nullptr, 0), 0);
}

TEST_F(VirtualCameraRegisters, UnmappedReadsFail)
{
    const auto camera = openCamera();
    const std::string url = camera->text(QZV_REG_FIRST_URL, QZV_URL_LENGTH);
    DescriptionLocation location;
    ASSERT_TRUE(parseUrl(url, location));
    // Rounds the end of the description up to a multiple of 4, since the padding up to there is
    // still readable. An end at offset 5 gives (5 + 3) & ~3 = 8, the first address that must fail.
    const uint64_t afterDescription = (location.address + location.length + 3) & ~uint64_t{3};
    struct Case {
        uint64_t address;
        uint64_t length;
    };
    // The table covers three kinds of failure: addresses in a gap, ranges that begin on mapped
    // bytes but run past them, and ranges too large or wrapping past the top of the address space.
    // A partly mapped range has to fail as a whole.
    const Case cases[] = {
        {0x0010, 4},                                 // gap after the MAC address
        {0x00F8, 4},                                 // just after the user-defined name
        {0x00F4, 8},                                 // starts mapped, runs into the gap
        {0x0800, 4},
        {QZV_REG_ACQUISITION_FRAME_COUNT + 4, 4},    // after the last feature register
        {afterDescription, 4},
        {afterDescription - 4, 8},
        {0xFFFFFFFFFFFFFFFCull, 8},                  // wraps around
        {0x0800, uint64_t{1} << 40},
    };
    // Only 64 bytes are available although one case asks for 2^40, so that range must be refused
    // before anything is copied on its behalf.
    uint8_t bytes[64];
    for (const Case& c : cases)
        EXPECT_NE(camera->read(c.address, bytes, c.length), 0) << "0x" << std::hex << c.address << " +" << c.length;
}

// A refused write has to show twice: in the result and in an unchanged value. The comparison also
// relies on each of these registers, the temperature included, staying constant between two reads.
TEST_F(VirtualCameraRegisters, ReadOnlyRegistersRefuseWrites)
{
    const auto camera = openCamera();
    const uint32_t registers[] = {QZV_REG_VERSION,          QZV_REG_DEVICE_MODE,    QZV_REG_MAC_LOW,
                                  QZV_REG_STREAM_CHANNELS,  QZV_REG_TICK_FREQUENCY_LOW,
                                  QZV_REG_WIDTH_MAX,        QZV_REG_HEIGHT_MAX,     QZV_REG_PAYLOAD_SIZE,
                                  QZV_REG_DEVICE_TL_TYPE,   QZV_REG_CURRENT_IP,     QZV_REG_CURRENT_SUBNET_MASK,
                                  QZV_REG_CURRENT_GATEWAY,  QZV_REG_DEVICE_TEMPERATURE};
    for (uint32_t address : registers) {
        const uint32_t before = camera->reg(address);
        // Flipping some bits of the current value guarantees a different one. Writing a fixed
        // number could match the register by chance and hide a write that went through.
        EXPECT_NE(camera->setReg(address, before ^ 0x5A5A5A5Au), 0) << std::hex << address;
        EXPECT_EQ(camera->reg(address), before) << std::hex << address;
    }
    // These areas are longer than one register, so they are checked through their first four bytes
    // with plain reads and writes.
    const uint32_t blocks[] = {QZV_REG_MANUFACTURER_NAME, QZV_REG_MODEL_NAME, QZV_REG_DEVICE_VERSION,
                               QZV_REG_MANUFACTURER_INFO, QZV_REG_SERIAL_NUMBER, QZV_REG_FIRST_URL,
                               QZV_REG_SECOND_URL, QZV_DESCRIPTION_ADDRESS};
    for (uint32_t address : blocks) {
        uint8_t before[4], after[4];
        ASSERT_EQ(camera->read(address, before, 4), 0);
        EXPECT_NE(camera->write(address, "XXXX", 4), 0) << std::hex << address;
        ASSERT_EQ(camera->read(address, after, 4), 0);
        EXPECT_EQ(std::memcmp(before, after, 4), 0) << std::hex << address;
    }
}

// A write must start at a register and end at the end of one. Two bytes into a register are
// refused, and so are four bytes that begin in its middle and reach into the next.
TEST_F(VirtualCameraRegisters, RegisterWritesMustCoverWholeRegisters)
{
    const auto camera = openCamera();
    const uint8_t bytes[4] = {0, 0, 1, 0};
    EXPECT_NE(camera->write(QZV_REG_WIDTH, bytes, 2), 0);
    EXPECT_NE(camera->write(QZV_REG_WIDTH + 2, bytes, 4), 0);
    EXPECT_NE(camera->write(0x0010, bytes, 4), 0); // unmapped
    // The refused writes must not have changed part of the width, so it is still the default 640.
    EXPECT_EQ(camera->reg(QZV_REG_WIDTH), 640u);
    // Two registers in one write.
    const uint8_t both[8] = {0, 0, 0x01, 0x00, 0, 0, 0x00, 0x80};
    // Width and height are adjacent, so eight aligned bytes set both: 0x0100 is 256 and 0x0080 is
    // 128.
    EXPECT_EQ(camera->write(QZV_REG_WIDTH, both, 8), 0);
    EXPECT_EQ(camera->reg(QZV_REG_WIDTH), 256u);
    EXPECT_EQ(camera->reg(QZV_REG_HEIGHT), 128u);
}

// What is written to a writable register must come back from it. The user-defined name must also
// reach the enumeration record, which is therefore taken again after each change.
TEST_F(VirtualCameraRegisters, WritableRegistersKeepTheirValues)
{
    const auto camera = openCamera();
    EXPECT_EQ(camera->setReg(QZV_REG_HEARTBEAT_TIMEOUT, 5000), 0);
    EXPECT_EQ(camera->reg(QZV_REG_HEARTBEAT_TIMEOUT), 5000u);
    EXPECT_EQ(camera->setReg(QZV_REG_CONTROL_PRIVILEGE, 3), 0);
    EXPECT_EQ(camera->reg(QZV_REG_CONTROL_PRIVILEGE), 3u);

    char name[16] = "Lab camera";
    // Writes the whole 16-byte field. The array initialiser has filled the rest with zeros, so
    // nothing of the longer default name remains behind the new one.
    ASSERT_EQ(camera->write(QZV_REG_USER_DEFINED_NAME, name, sizeof name), 0);
    EXPECT_EQ(camera->text(QZV_REG_USER_DEFINED_NAME, 16), "Lab camera");
    EXPECT_EQ(recordText(enumerate()[0].gigeUserDefinedName, 16), "Lab camera");

    // A name filling all 16 bytes stays terminated in the record.
    ASSERT_EQ(camera->write(QZV_REG_USER_DEFINED_NAME, "ABCDEFGHIJKLMNOP", 16), 0);
    const CameraDeviceInfo record = enumerate()[0];
    // Builds the string without a length limit, unlike recordText, so it depends on the record
    // having a terminator after the 16 characters.
    EXPECT_EQ(std::string(record.gigeUserDefinedName), "ABCDEFGHIJKLMNOP");
}

// The access mode belongs to the handle, not to the register: the heartbeat timeout is writable
// through a control handle but must be refused here and keep its 3000.
TEST_F(VirtualCameraRegisters, ReadOnlyHandleReadsButCannotWrite)
{
    const auto camera = openCamera(0, QZ_CAMERA_ACCESS_READONLY);
    EXPECT_EQ(camera->reg(QZV_REG_HEARTBEAT_TIMEOUT), 3000u);
    EXPECT_NE(camera->setReg(QZV_REG_HEARTBEAT_TIMEOUT, 9000), 0);
    EXPECT_EQ(camera->reg(QZV_REG_HEARTBEAT_TIMEOUT), 3000u);
}

// Creating a handle does not connect it. Until it is opened, memory access, the payload query,
// grabbing and even closing must fail.
TEST_F(VirtualCameraRegisters, HandleMustBeOpenForCameraAccess)
{
    Handle camera(enumerate()[0]);
    uint8_t bytes[4] = {};
    CameraIntValue value{};
    EXPECT_NE(camera.read(QZV_REG_VERSION, bytes, 4), 0);
    EXPECT_NE(camera.write(QZV_REG_HEARTBEAT_TIMEOUT, bytes, 4), 0);
    EXPECT_NE(CC(QZ_CC_GetIntValueEx)(camera.get(), "PayloadSize", &value), 0);
    EXPECT_NE(CC(QZ_CC_StartGrabbingEx)(camera.get(), 0), 0);
    EXPECT_NE(CC(QZ_CC_CloseDevice)(camera.get()), 0);
}

// Every operation that takes a handle must return exactly QZV_ERR_HANDLE for an unknown one. A
// different failure would mean that it looked at its other arguments first.
TEST_F(VirtualCameraRegisters, UnknownHandlesAreRefused)
{
    // A made-up pointer value that no create call in this test returned. It is passed on but not
    // dereferenced here.
    void* const bogus = reinterpret_cast<void*>(uintptr_t{0x7FFF1234});
    uint8_t bytes[4] = {};
    CameraIntValue value{};
    CameraFrameInfo info{};
    // The lambdas refer to the local buffers by reference, so they may only run inside this
    // function. The names exist for the failure messages.
    const std::pair<const char*, std::function<int()>> calls[] = {
        {"DestroyHandle", [&] { return CC(QZ_CC_DestroyHandle)(bogus); }},
        {"OpenDevice", [&] { return CC(QZ_CC_OpenDevice)(bogus, QZ_CAMERA_ACCESS_CONTROL, 0); }},
        {"CloseDevice", [&] { return CC(QZ_CC_CloseDevice)(bogus); }},
        {"ReadMemory", [&] { return CC(QZ_CC_ReadMemory)(bogus, bytes, 0, 4); }},
        {"WriteMemory", [&] { return CC(QZ_CC_WriteMemory)(bogus, bytes, QZV_REG_HEARTBEAT_TIMEOUT, 4); }},
        {"GetOneFrameTimeout", [&] { return CC(QZ_CC_GetOneFrameTimeout)(bogus, bytes, 4, &info, 0); }},
        {"StartGrabbing", [&] { return CC(QZ_CC_StartGrabbing)(bogus); }},
        {"StopGrabbing", [&] { return CC(QZ_CC_StopGrabbing)(bogus); }},
        {"InvalidateNodes", [&] { return CC(QZ_CC_InvalidateNodes)(bogus); }},
        {"GetIntValueEx", [&] { return CC(QZ_CC_GetIntValueEx)(bogus, "PayloadSize", &value); }},
        {"StartGrabbingEx", [&] { return CC(QZ_CC_StartGrabbingEx)(bogus, 0); }},
        {"StopGrabbingEx", [&] { return CC(QZ_CC_StopGrabbingEx)(bogus, 0); }},
        {"null handle", [&] { return CC(QZ_CC_ReadMemory)(nullptr, bytes, 0, 4); }},
    };
    for (const auto& [name, call] : calls)
        EXPECT_EQ(call(), QZV_ERR_HANDLE) << name;
}

// ---- Image format ------------------------------------------------------------------

TEST_F(VirtualCameraRegisters, TLParamsLockedFreezesTheImageFormat)
{
    const auto camera = openCamera();
    struct Case {
        uint32_t address;
        uint32_t value;
    };
    // Each value differs from the current one and is valid by itself. The same rows are written
    // again after unlocking, which shows that the lock and not the value caused the refusal.
    const Case locked[] = {{QZV_REG_WIDTH, 320},
                           {QZV_REG_HEIGHT, 240},
                           {QZV_REG_OFFSET_X, 8},
                           {QZV_REG_OFFSET_Y, 6},
                           {QZV_REG_PIXEL_FORMAT, QZV_PIXEL_MONO16}};
    ASSERT_EQ(camera->setReg(QZV_REG_TL_PARAMS_LOCKED, 1), 0);
    EXPECT_EQ(camera->reg(QZV_REG_TL_PARAMS_LOCKED), 1u);
    for (const Case& c : locked) {
        const uint32_t before = camera->reg(c.address);
        EXPECT_NE(camera->setReg(c.address, c.value), 0) << std::hex << c.address;
        EXPECT_EQ(camera->reg(c.address), before) << std::hex << c.address;
    }
    // The lock also binds the test control, not only register writes. The payload must still be
    // 640 * 480 = 307200 bytes.
    EXPECT_NE(QZV(QZV_SetImageFormat)(0, 320, 240, QZV_PIXEL_MONO8), 0);
    EXPECT_EQ(camera->reg(QZV_REG_PAYLOAD_SIZE), 640u * 480u);

    // Settings outside the image format stay writable.
    EXPECT_EQ(camera->setReg(QZV_REG_TEST_PATTERN, QZV_PATTERN_BLACK), 0);
    EXPECT_EQ(camera->setFloat(QZV_REG_EXPOSURE_TIME, 500.0f), 0);
    EXPECT_EQ(camera->setFloat(QZV_REG_FRAME_RATE, 10.0f), 0);

    // Unlocking must be possible while locked, so the lock register itself is not among the frozen
    // ones.
    ASSERT_EQ(camera->setReg(QZV_REG_TL_PARAMS_LOCKED, 0), 0);
    for (const Case& c : locked) {
        EXPECT_EQ(camera->setReg(c.address, c.value), 0) << std::hex << c.address;
        EXPECT_EQ(camera->reg(c.address), c.value) << std::hex << c.address;
    }
}

// The payload is width * height * bytes per pixel: 641 * 3 * 2 = 3846 for Mono16 and 100 * 10 * 3
// = 3000 for RGB8. Odd sizes show that rows are not padded.
TEST_F(VirtualCameraRegisters, PayloadSizeFollowsTheImageFormat)
{
    const auto camera = openCamera();
    struct Case {
        uint32_t width, height;
        uint32_t pixelFormat;
        uint32_t payload;
    };
    const Case cases[] = {
        {640, 480, QZV_PIXEL_MONO8, 307200},  {641, 3, QZV_PIXEL_MONO16, 3846},
        {100, 10, QZV_PIXEL_RGB8, 3000},      {7, 5, QZV_PIXEL_BAYER_RG8, 35},
        {1, 1, QZV_PIXEL_RGB8, 3},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(camera->setReg(QZV_REG_PIXEL_FORMAT, c.pixelFormat), 0);
        ASSERT_EQ(camera->setReg(QZV_REG_WIDTH, c.width), 0);
        ASSERT_EQ(camera->setReg(QZV_REG_HEIGHT, c.height), 0);
        EXPECT_EQ(camera->reg(QZV_REG_PAYLOAD_SIZE), c.payload);
        CameraIntValue value;
        std::memset(&value, 0, sizeof value);
        // The register and the named value are two ways to the same number, and a caller may size
        // its buffer from either, so both are checked after each change.
        ASSERT_EQ(CC(QZ_CC_GetIntValueEx)(camera->get(), "PayloadSize", &value), 0);
        EXPECT_EQ(value.currentValue, c.payload) << c.width << "x" << c.height;
    }
    // The second pass sets the same formats in one call. It starts from the 1x1 RGB8 image left by
    // the first pass, so the first case is a real change again.
    for (const Case& c : cases) {
        ASSERT_EQ(QZV(QZV_SetImageFormat)(0, c.width, c.height, c.pixelFormat), 0);
        EXPECT_EQ(camera->reg(QZV_REG_WIDTH), c.width);
        EXPECT_EQ(camera->reg(QZV_REG_HEIGHT), c.height);
        EXPECT_EQ(camera->reg(QZV_REG_PIXEL_FORMAT), c.pixelFormat);
        EXPECT_EQ(camera->reg(QZV_REG_PAYLOAD_SIZE), c.payload);
    }
}

// The name is matched exactly, including upper and lower case. A null name or null output must
// give an error.
TEST_F(VirtualCameraRegisters, GetIntValueKnowsOnlyPayloadSize)
{
    const auto camera = openCamera();
    CameraIntValue value;
    std::memset(&value, 0, sizeof value);
    EXPECT_NE(CC(QZ_CC_GetIntValueEx)(camera->get(), "Width", &value), 0);
    EXPECT_NE(CC(QZ_CC_GetIntValueEx)(camera->get(), "payloadsize", &value), 0);
    EXPECT_NE(CC(QZ_CC_GetIntValueEx)(camera->get(), nullptr, &value), 0);
    EXPECT_NE(CC(QZ_CC_GetIntValueEx)(camera->get(), "PayloadSize", nullptr), 0);
    EXPECT_EQ(CC(QZ_CC_InvalidateNodes)(camera->get()), 0);
}

TEST_F(VirtualCameraRegisters, OutOfRangeValuesAreRejected)
{
    const auto camera = openCamera();
    struct Case {
        const char* what;
        uint32_t address;
        uint32_t value;
    };
    // Float registers are written as raw words, so the table can hold float cases next to integer
    // ones. It also allows NaN to be written and compared by its bits, where a float comparison
    // would always differ.
    auto bits = [](float f) {
        uint32_t b;
        std::memcpy(&b, &f, 4);
        return b;
    };
    // Most rows lie just outside a range, which tests the limit itself. With width 640, an offset
    // of QZV_WIDTH_MAX - 639 ends exactly one pixel past the maximum.
    const Case cases[] = {
        {"width 0", QZV_REG_WIDTH, 0},
        {"width above max", QZV_REG_WIDTH, QZV_WIDTH_MAX + 1},
        {"height 0", QZV_REG_HEIGHT, 0},
        {"height above max", QZV_REG_HEIGHT, QZV_HEIGHT_MAX + 1},
        {"offset pushes width past max", QZV_REG_OFFSET_X, QZV_WIDTH_MAX - 639},
        {"offset pushes height past max", QZV_REG_OFFSET_Y, QZV_HEIGHT_MAX - 479},
        {"unknown pixel format", QZV_REG_PIXEL_FORMAT, 0x01080002},
        {"payload above the limit", QZV_REG_WIDTH, QZV_WIDTH_MAX}, // with height 480 in RGB8 below
        {"lock value 2", QZV_REG_TL_PARAMS_LOCKED, 2},
        {"test pattern 3", QZV_REG_TEST_PATTERN, 3},
        {"acquisition mode 3", QZV_REG_ACQUISITION_MODE, 3},
        {"frame count 0", QZV_REG_ACQUISITION_FRAME_COUNT, 0},
        {"frame count above max", QZV_REG_ACQUISITION_FRAME_COUNT, 65536},
        {"gain below 0", QZV_REG_GAIN, bits(-1.0f)},
        {"gain above max", QZV_REG_GAIN, bits(25.0f)},
        {"gain NaN", QZV_REG_GAIN, bits(std::numeric_limits<float>::quiet_NaN())},
        {"trigger selector 1", QZV_REG_TRIGGER_SELECTOR, 1},
        {"trigger mode 2", QZV_REG_TRIGGER_MODE, 2},
        {"trigger source 1", QZV_REG_TRIGGER_SOURCE, 1},
        {"packet size below min", QZV_REG_STREAM_PACKET_SIZE, 572},
        {"packet size above max", QZV_REG_STREAM_PACKET_SIZE, 9004},
        {"packet size not a multiple of 4", QZV_REG_STREAM_PACKET_SIZE, 1501},
        {"packet delay above max", QZV_REG_STREAM_PACKET_DELAY, 100000001},
        {"frame rate enable 2", QZV_REG_FRAME_RATE_ENABLE, 2},
        {"frame rate 0", QZV_REG_FRAME_RATE, bits(0.0f)},
        {"frame rate NaN", QZV_REG_FRAME_RATE, bits(std::numeric_limits<float>::quiet_NaN())},
        {"frame rate above max", QZV_REG_FRAME_RATE, bits(20000.0f)},
        {"exposure below min", QZV_REG_EXPOSURE_TIME, bits(1.0f)},
    };
    // Sets a tall RGB8 image before the table runs. QZV_WIDTH_MAX is itself an allowed width, so
    // the payload row can only be refused because of the height and format chosen here.
    ASSERT_EQ(QZV(QZV_SetImageFormat)(0, 640, 4096, QZV_PIXEL_RGB8), 0);
    for (const Case& c : cases) {
        // The value before the write is read for each row, so the check does not depend on the
        // register's default.
        const uint32_t before = camera->reg(c.address);
        EXPECT_NE(camera->setReg(c.address, c.value), 0) << c.what;
        EXPECT_EQ(camera->reg(c.address), before) << c.what;
    }
    // The controls obey the same limits as the registers: both sides at their maximum are refused
    // even with one byte per pixel, and so are a negative and a NaN frame rate.
    EXPECT_NE(QZV(QZV_SetImageFormat)(0, QZV_WIDTH_MAX, QZV_HEIGHT_MAX, QZV_PIXEL_MONO8), 0);
    EXPECT_NE(QZV(QZV_SetAcquisitionFrameRate)(0, 1, -5.0), 0);
    EXPECT_NE(QZV(QZV_SetAcquisitionFrameRate)(0, 1, std::nan("")), 0);
    // None of the refused writes may have had a partial effect, so the payload is still 640 * 4096
    // * 3 = 7864320.
    EXPECT_EQ(camera->reg(QZV_REG_PAYLOAD_SIZE), 640u * 4096u * 3u);
}

// ---- Description ---------------------------------------------------------------------

using VirtualCameraDescription = VirtualCameraTest;

// The text between the next `open` at or after `from` and the `close` after
// it; `from` moves past the close. False when there is none.
bool nextBetween(const std::string& text, size_t& from, const std::string& open, const std::string& close,
                 std::string& out)
{
    // Neither the cursor nor the output changes when false is returned, so the function can be
    // used directly as a loop condition.
    const size_t start = text.find(open, from);
    if (start == std::string::npos)
        return false;
    const size_t end = text.find(close, start + open.size());
    if (end == std::string::npos)
        return false;
    out = text.substr(start + open.size(), end - start - open.size());
    from = end + close.size();
    return true;
}

// The description read from the camera must equal the XML in the source tree, both in the length
// the URL states and in every byte. After an edit of that file the library has to be built again
// for this to hold.
TEST_F(VirtualCameraDescription, FirstUrlLocatesTheEmbeddedDescription)
{
    const auto camera = openCamera();
    const std::string url = camera->text(QZV_REG_FIRST_URL, QZV_URL_LENGTH);
    DescriptionLocation location;
    ASSERT_TRUE(parseUrl(url, location)) << url;
    EXPECT_EQ(location.fileName, "QzVirtualCamera.xml");
    EXPECT_EQ(location.address, QZV_DESCRIPTION_ADDRESS);
    const std::string source = sourceFile("virtual-camera/QzVirtualCamera.xml");
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(location.length, source.size());
    EXPECT_EQ(readDescription(*camera), source);

    // The length rounded up to a multiple of 4 reads too, padded with zeros.
    const uint64_t rounded = (location.length + 3) & ~uint64_t{3};
    // Filled with 'x' so that the padding must really be written as zeros. A length of 10, for
    // example, would be read as 12 bytes, the last two zero.
    std::string padded(static_cast<size_t>(rounded), 'x');
    ASSERT_EQ(camera->read(location.address, padded.data(), rounded), 0);
    EXPECT_EQ(padded.substr(0, source.size()), source);
    EXPECT_EQ(padded.substr(source.size()), std::string(rounded - source.size(), '\0'));
    // The second URL register is readable but holds no text, so the first is the only place that
    // leads to the description.
    EXPECT_EQ(camera->text(QZV_REG_SECOND_URL, QZV_URL_LENGTH), "");
}

// The macro ends the test early where schema validation is not possible. The validator's output
// becomes the failure message.
TEST_F(VirtualCameraDescription, DescriptionValidatesAgainstTheSchema)
{
    QZ_SKIP_UNLESS_SCHEMA_VALIDATION();
    const auto camera = openCamera();
    const std::string xml = readDescription(*camera);
    std::string output;
    EXPECT_TRUE(qztest::validatesAgainstGenApiSchema(xml, output)) << output;
}

// Looks for fixed pieces of text instead of parsing the XML, so the spelling and quoting of the
// attributes matter as much as their values.
TEST_F(VirtualCameraDescription, DescriptionHasTheExpectedShape)
{
    const auto camera = openCamera();
    const std::string xml = readDescription(*camera);
    EXPECT_NE(xml.find("xmlns=\"http://www.genicam.org/GenApi/Version_1_1\""), std::string::npos);
    EXPECT_NE(xml.find("xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""), std::string::npos);
    EXPECT_NE(xml.find("xsi:schemaLocation=\"http://www.genicam.org/GenApi/Version_1_1 "), std::string::npos);
    EXPECT_EQ(xml.find("xmlns:schemaLocation"), std::string::npos);
    EXPECT_NE(xml.find("SchemaMajorVersion=\"1\""), std::string::npos);
    EXPECT_NE(xml.find("SchemaMinorVersion=\"1\""), std::string::npos);
    // The element is looked up by its Name, and the backward search from position 0 then asks
    // whether its text begins with a Port tag.
    EXPECT_NE(element(xml, "Device").rfind("<Port ", 0), std::string::npos) << "the Port is named Device";

    const char* features[] = {
        "Root",           "DeviceControl",       "DeviceVendorName",      "DeviceModelName",
        "DeviceVersion",  "DeviceSerialNumber",  "DeviceUserID",          "DeviceTLType",
        "ImageFormatControl", "Width",           "Height",                "WidthMax",
        "HeightMax",      "OffsetX",             "OffsetY",               "PixelFormat",
        "TestPattern",    "AcquisitionControl",  "AcquisitionMode",       "AcquisitionStart",
        "AcquisitionStop", "AcquisitionFrameRateEnable", "AcquisitionFrameRate", "ExposureTime",
        "TransportLayerControl", "PayloadSize",  "GevTimestampTickFrequency", "TLParamsLocked",
    };
    for (const char* feature : features)
        EXPECT_FALSE(element(xml, feature).empty()) << feature;
    // Every category member is defined.
    std::string name;
    // Goes through the references rather than the definitions: a category naming a feature that is
    // defined nowhere fails here, even if the feature is not in the list above.
    for (size_t at = 0; nextBetween(xml, at, "<pFeature>", "</pFeature>", name);)
        EXPECT_FALSE(element(xml, name).empty()) << name;
}

// Takes every address and length pair from the XML and reads that range, so a register described
// but not implemented is found without a list kept by hand.
TEST_F(VirtualCameraDescription, EveryRegisterOfTheDescriptionReads)
{
    const auto camera = openCamera();
    const std::string xml = readDescription(*camera);
    int count = 0;
    std::string addressText;
    for (size_t at = 0; nextBetween(xml, at, "<Address>", "</Address>", addressText);) {
        // Registers give their length right after the address.
        const size_t next = xml.find_first_not_of(" \t\r\n", at);
        // An address not directly followed by a length is skipped, because there is no range to
        // read for it.
        if (next == std::string::npos || xml.compare(next, 8, "<Length>") != 0)
            continue;
        std::string lengthText;
        // The length is searched with a cursor of its own, so the outer loop continues right
        // behind the address it has just handled.
        size_t lengthAt = next;
        ASSERT_TRUE(nextBetween(xml, lengthAt, "<Length>", "</Length>", lengthText));
        const uint64_t address = std::strtoull(addressText.c_str(), nullptr, 0);
        const uint64_t length = std::strtoull(lengthText.c_str(), nullptr, 0);
        std::vector<uint8_t> bytes(static_cast<size_t>(length));
        EXPECT_EQ(camera->read(address, bytes.data(), length), 0) << addressText;
        ++count;
    }
    // Without a minimum the test would pass when a change in the XML layout made the loop match
    // nothing.
    EXPECT_GE(count, 25);
}

// Works the camera only through addresses taken from its description, as a generic client would,
// and compares the effects with the record, the known defaults and the header constants.
TEST_F(VirtualCameraDescription, FeaturesSitOnTheCameraRegisters)
{
    const auto camera = openCamera();
    const std::string xml = readDescription(*camera);
    const CameraDeviceInfo record = enumerate()[0];

    struct Text {
        const char* feature;
        std::string expected;
    };
    const Text texts[] = {
        {"DeviceVendorName", recordText(record.gigeVendorName, 32)},
        {"DeviceModelName", recordText(record.gigeModelName, 32)},
        {"DeviceVersion", recordText(record.gigeDeviceVersion, 32)},
        {"DeviceSerialNumber", recordText(record.gigeSerialNumber, 16)},
        {"DeviceUserID", recordText(record.gigeUserDefinedName, 16)},
    };
    for (const Text& t : texts) {
        const RegisterRef ref = registerOf(xml, t.feature);
        // registerOf reports a feature it cannot resolve with length 0, and reading on would then
        // compare an empty text at address 0.
        ASSERT_NE(ref.length, 0u) << t.feature;
        EXPECT_EQ(camera->text(ref.address, ref.length), t.expected) << t.feature;
    }

    const RegisterRef frequency = registerOf(xml, "GevTimestampTickFrequency");
    ASSERT_EQ(frequency.length, 8u);
    // The frequency is one 8-byte register in the description, while reg() reads four bytes, so
    // the high word is shifted up and joined with the word four bytes later.
    EXPECT_EQ(uint64_t{camera->reg(frequency.address)} << 32 | camera->reg(frequency.address + 4), 100000000u);
    // The register is compared with the value of the description's own GigEVision entry, so both
    // sides must change together.
    EXPECT_EQ(camera->reg(registerOf(xml, "DeviceTLType").address),
              std::strtoul(child(element(xml, "GigEVision"), "Value").c_str(), nullptr, 0));

    // Image format through the description's registers.
    const RegisterRef width = registerOf(xml, "Width");
    const RegisterRef height = registerOf(xml, "Height");
    const RegisterRef format = registerOf(xml, "PixelFormat");
    const RegisterRef payload = registerOf(xml, "PayloadSize");
    const RegisterRef locked = registerOf(xml, "TLParamsLocked");
    EXPECT_EQ(camera->reg(registerOf(xml, "WidthMax").address), QZV_WIDTH_MAX);
    EXPECT_EQ(camera->reg(registerOf(xml, "HeightMax").address), QZV_HEIGHT_MAX);
    // 100 * 20 pixels with 3 bytes each make 6000, which must appear in the payload register and
    // in the named value.
    ASSERT_EQ(camera->setReg(width.address, 100), 0);
    ASSERT_EQ(camera->setReg(height.address, 20), 0);
    ASSERT_EQ(camera->setReg(format.address, QZV_PIXEL_RGB8), 0);
    EXPECT_EQ(camera->reg(payload.address), 6000u);
    CameraIntValue value{};
    ASSERT_EQ(CC(QZ_CC_GetIntValueEx)(camera->get(), "PayloadSize", &value), 0);
    EXPECT_EQ(value.currentValue, 6000u);
    // The lock must take hold through the described address too. It is released before the offset
    // is written, because the offset is one of the frozen settings.
    ASSERT_EQ(camera->setReg(locked.address, 1), 0);
    EXPECT_NE(camera->setReg(width.address, 200), 0);
    EXPECT_EQ(camera->reg(width.address), 100u);
    ASSERT_EQ(camera->setReg(locked.address, 0), 0);
    ASSERT_EQ(camera->setReg(registerOf(xml, "OffsetX").address, 5), 0);
    EXPECT_EQ(camera->reg(QZV_REG_OFFSET_X), 5u);

    // Floats are 4-byte big-endian IEEE values.
    const RegisterRef rate = registerOf(xml, "AcquisitionFrameRate");
    ASSERT_EQ(rate.length, 4u);
    const uint32_t bits = camera->reg(rate.address);
    float fps;
    // Exact comparison is fine here: 30 and 10000 both have exact float representations, and no
    // arithmetic is done on them.
    std::memcpy(&fps, &bits, 4);
    EXPECT_EQ(fps, 30.0f);
    EXPECT_EQ(camera->reg(registerOf(xml, "AcquisitionFrameRateEnable").address), 1u);
    const uint32_t exposureBits = camera->reg(registerOf(xml, "ExposureTime").address);
    float exposure;
    std::memcpy(&exposure, &exposureBits, 4);
    EXPECT_EQ(exposure, 10000.0f);
}

// An entry that the description offers but the camera refuses would be a choice that fails for the
// user. So each value is written and read back.
TEST_F(VirtualCameraDescription, EveryEnumEntryIsAcceptedByItsRegister)
{
    const auto camera = openCamera();
    const std::string xml = readDescription(*camera);
    struct Enumeration {
        const char* name;
        // For the pixel formats the names are also tied to the header constants. The other
        // enumerations only need their values to be accepted.
        std::vector<std::pair<std::string, uint32_t>> entries; // empty: only check acceptance
    };
    const Enumeration enumerations[] = {
        {"PixelFormat",
         {{"Mono8", QZV_PIXEL_MONO8}, {"Mono16", QZV_PIXEL_MONO16}, {"RGB8", QZV_PIXEL_RGB8},
          {"BayerRG8", QZV_PIXEL_BAYER_RG8}}},
        {"TestPattern", {}},
        {"AcquisitionMode", {}},
    };
    for (const Enumeration& e : enumerations) {
        // The entries are searched inside this element only, so an entry of the same name in
        // another enumeration is not picked up.
        const std::string node = element(xml, e.name);
        const RegisterRef ref = registerOf(xml, e.name);
        ASSERT_NE(ref.length, 0u) << e.name;
        for (const auto& [entry, value] : e.entries)
            EXPECT_EQ(std::strtoul(child(element(node, entry), "Value").c_str(), nullptr, 0), value) << entry;
        int entries = 0;
        std::string entryName;
        // After an entry name the cursor stands inside that entry, so the next value found is its
        // own. Both searches share the cursor and therefore move through the entries in step.
        for (size_t at = 0; nextBetween(node, at, "<EnumEntry Name=\"", "\"", entryName);) {
            std::string valueText;
            ASSERT_TRUE(nextBetween(node, at, "<Value>", "</Value>", valueText)) << entryName;
            const uint32_t v = static_cast<uint32_t>(std::strtoul(valueText.c_str(), nullptr, 0));
            EXPECT_EQ(camera->setReg(ref.address, v), 0) << e.name << "." << entryName;
            EXPECT_EQ(camera->reg(ref.address), v) << e.name << "." << entryName;
            ++entries;
        }
        // Guards against a loop that found no entries, and an enumeration with a single choice
        // would fail too.
        EXPECT_GE(entries, 2) << e.name;
    }
}

// The header and the description both state the addresses, and this keeps them the same. A feature
// without a register resolves to address 0 and so fails against its constant.
TEST_F(VirtualCameraDescription, HeaderConstantsMatchTheDescription)
{
    const auto camera = openCamera();
    const std::string xml = readDescription(*camera);
    const std::pair<const char*, uint32_t> features[] = {
        {"Width", QZV_REG_WIDTH},
        {"Height", QZV_REG_HEIGHT},
        {"OffsetX", QZV_REG_OFFSET_X},
        {"OffsetY", QZV_REG_OFFSET_Y},
        {"WidthMax", QZV_REG_WIDTH_MAX},
        {"HeightMax", QZV_REG_HEIGHT_MAX},
        {"PixelFormat", QZV_REG_PIXEL_FORMAT},
        {"TestPattern", QZV_REG_TEST_PATTERN},
        {"PayloadSize", QZV_REG_PAYLOAD_SIZE},
        {"TLParamsLocked", QZV_REG_TL_PARAMS_LOCKED},
        {"AcquisitionMode", QZV_REG_ACQUISITION_MODE},
        {"AcquisitionStart", QZV_REG_ACQUISITION_START},
        {"AcquisitionStop", QZV_REG_ACQUISITION_STOP},
        {"AcquisitionFrameRateEnable", QZV_REG_FRAME_RATE_ENABLE},
        {"AcquisitionFrameRate", QZV_REG_FRAME_RATE},
        {"ExposureTime", QZV_REG_EXPOSURE_TIME},
        {"DeviceTLType", QZV_REG_DEVICE_TL_TYPE},
        {"GevHeartbeatTimeout", QZV_REG_HEARTBEAT_TIMEOUT},
        {"GevTimestampTickFrequency", QZV_REG_TICK_FREQUENCY_HIGH},
    };
    for (const auto& [feature, address] : features)
        EXPECT_EQ(registerOf(xml, feature).address, address) << feature;
}

// ---- Identity and enumeration ------------------------------------------------------

using VirtualCameraIdentity = VirtualCameraTest;

// Uses no fixture, because the fixture's reset would already be the first use. The variable has to
// be set before any QZV or CC call of the process.
TEST(VirtualCameraStartup, CameraCountIsReadAtFirstUse)
{
    const std::string path = qztest::binPath("libQzCameraControl.so");
    // RTLD_NOLOAD returns a handle only if the library is already in the process and does not load
    // it. When other tests ran before in the same process, the first use is over and nothing can
    // be tested.
    if (dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr)
        GTEST_SKIP() << "the library was already used in this process";
    setenv("QZ_VIRTUAL_CAMERAS", "4", 1);
    ASSERT_NE(QZV(QZV_CameraCount), nullptr);
    EXPECT_EQ(QZV(QZV_CameraCount)(), 4u);
    CameraDeviceList list{};
    ASSERT_EQ(CC(QZ_CC_EnumDevices)(QZ_CAMERA_TLAYER_GIGE, &list), 0);
    EXPECT_EQ(list.deviceCount, 4u);
    // Clears the variable first and then resets, so that later tests do not inherit four cameras.
    unsetenv("QZ_VIRTUAL_CAMERAS");
    QZV(QZV_Reset)();
}

TEST_F(VirtualCameraIdentity, EachCameraHasItsOwnIdentity)
{
    // The count takes effect only with the reset that follows. The variable need not be cleared at
    // the end, since the next SetUp does that before its own reset.
    setenv("QZ_VIRTUAL_CAMERAS", "3", 1);
    ASSERT_EQ(QZV(QZV_Reset)(), 0);
    ASSERT_EQ(QZV(QZV_CameraCount)(), 3u);
    const auto records = enumerate();
    ASSERT_EQ(records.size(), 3u);
    std::set<std::string> vendors, models, versions, serials, names;
    for (uint32_t i = 0; i < records.size(); ++i) {
        const CameraDeviceInfo& r = records[i];
        // Camera numbers start at 1 while the index starts at 0. The fixed leading zero gives two
        // digits for numbers up to 9, enough for three cameras.
        const std::string n = "0" + std::to_string(i + 1);
        EXPECT_EQ(r.tlayerType, static_cast<uint32_t>(QZ_CAMERA_TLAYER_GIGE));
        EXPECT_EQ(recordText(r.gigeVendorName, 32), "QZ Vision " + n);
        EXPECT_EQ(recordText(r.gigeModelName, 32), "QZ Virtual Camera " + n);
        EXPECT_EQ(recordText(r.gigeDeviceVersion, 32), "1.0.0-" + n);
        EXPECT_EQ(recordText(r.gigeSerialNumber, 16), "QZV-00" + n);
        EXPECT_EQ(recordText(r.gigeUserDefinedName, 16), "VirtualCam" + n);
        // The inserts treat the record fields as terminated strings, and the set sizes checked at
        // the end show that no two cameras share a value.
        vendors.insert(r.gigeVendorName);
        models.insert(r.gigeModelName);
        versions.insert(r.gigeDeviceVersion);
        serials.insert(r.gigeSerialNumber);
        names.insert(r.gigeUserDefinedName);

        // Opens the camera through its own record and compares the registers again, so a handle
        // bound to the wrong camera would be noticed for every index but its own.
        Handle camera(r);
        ASSERT_EQ(camera.open(QZ_CAMERA_ACCESS_READONLY), 0);
        EXPECT_EQ(camera.text(QZV_REG_MANUFACTURER_NAME, 32), recordText(r.gigeVendorName, 32));
        EXPECT_EQ(camera.text(QZV_REG_MODEL_NAME, 32), recordText(r.gigeModelName, 32));
        EXPECT_EQ(camera.text(QZV_REG_DEVICE_VERSION, 32), recordText(r.gigeDeviceVersion, 32));
        EXPECT_EQ(camera.text(QZV_REG_SERIAL_NUMBER, 16), recordText(r.gigeSerialNumber, 16));
        EXPECT_EQ(camera.text(QZV_REG_USER_DEFINED_NAME, 16), recordText(r.gigeUserDefinedName, 16));
        // The last byte of the MAC address is the camera number, so the addresses differ as well.
        EXPECT_EQ(camera.reg(QZV_REG_MAC_LOW) & 0xFF, i + 1);
    }
    EXPECT_EQ(vendors.size(), 3u);
    EXPECT_EQ(models.size(), 3u);
    EXPECT_EQ(versions.size(), 3u);
    EXPECT_EQ(serials.size(), 3u);
    EXPECT_EQ(names.size(), 3u);
}

// The rule must hold for the largest possible set, so all 16 cameras are created. It allows a
// camera to be picked by a serial number search without finding two.
TEST_F(VirtualCameraIdentity, NoSerialNumberContainsAnother)
{
    setenv("QZ_VIRTUAL_CAMERAS", "16", 1);
    ASSERT_EQ(QZV(QZV_Reset)(), 0);
    const auto records = enumerate();
    ASSERT_EQ(records.size(), 16u);
    for (const auto& a : records) {
        for (const auto& b : records) {
            // Entries are told apart by their place in the vector and not by content, so two
            // cameras with equal serial numbers would be compared and fail. All 240 ordered pairs
            // are checked, which covers both directions.
            if (&a != &b) {
                EXPECT_EQ(std::string(a.gigeSerialNumber).find(b.gigeSerialNumber), std::string::npos)
                    << a.gigeSerialNumber << " contains " << b.gigeSerialNumber;
            }
        }
    }
}

// Only whole numbers from 1 to 16 count. Zero, 17, negative numbers, trailing characters, an empty
// text and a number too large for 32 bits all give one camera instead of an error or a clipped
// value.
TEST_F(VirtualCameraIdentity, CameraCountComesFromTheEnvironment)
{
    const std::pair<const char*, uint32_t> cases[] = {
        {"1", 1}, {"2", 2}, {"16", 16}, {"0", 1}, {"17", 1}, {"-2", 1},
        {"3x", 1}, {"abc", 1}, {"", 1}, {"99999999999", 1},
    };
    for (const auto& [text, count] : cases) {
        setenv("QZ_VIRTUAL_CAMERAS", text, 1);
        ASSERT_EQ(QZV(QZV_Reset)(), 0);
        EXPECT_EQ(QZV(QZV_CameraCount)(), count) << "\"" << text << "\"";
        // The enumeration must agree with the count, so the number is applied to the cameras and
        // not merely reported.
        EXPECT_EQ(enumerate().size(), count) << "\"" << text << "\"";
    }
    unsetenv("QZ_VIRTUAL_CAMERAS");
    ASSERT_EQ(QZV(QZV_Reset)(), 0);
    EXPECT_EQ(QZV(QZV_CameraCount)(), 1u);
}

// The mask is a set of bits: without the GigE bit the list is empty, and further bits do no harm.
// An enumeration that matches nothing still succeeds, with a count of 0.
TEST_F(VirtualCameraIdentity, EnumerationHonoursMaskAndManufacturer)
{
    setenv("QZ_VIRTUAL_CAMERAS", "3", 1);
    ASSERT_EQ(QZV(QZV_Reset)(), 0);
    CameraDeviceList list{};
    ASSERT_EQ(CC(QZ_CC_EnumDevices)(QZ_CAMERA_TLAYER_GIGE, &list), 0);
    EXPECT_EQ(list.deviceCount, 3u);
    EXPECT_EQ(enumerate(QZ_CAMERA_TLAYER_USB3).size(), 0u);
    EXPECT_EQ(enumerate(0).size(), 0u);
    EXPECT_EQ(enumerate(0xFFFFFFFFu).size(), 3u);

    // Fills the list with garbage so the call must set the count and clear the unused slots
    // itself. With one match, the second slot has to become null.
    std::memset(&list, 0xAB, sizeof list);
    ASSERT_EQ(CC(QZ_CC_EnumDevicesEx2)(QZ_CAMERA_TLAYER_GIGE, &list, "QZ Vision 02", 2), 0);
    ASSERT_EQ(list.deviceCount, 1u);
    EXPECT_STREQ(list.devices[0]->gigeSerialNumber, "QZV-0002");
    EXPECT_EQ(list.devices[1], nullptr);
    ASSERT_EQ(CC(QZ_CC_EnumDevicesEx2)(QZ_CAMERA_TLAYER_GIGE, &list, "Nobody", 2), 0);
    EXPECT_EQ(list.deviceCount, 0u);
    EXPECT_NE(CC(QZ_CC_EnumDevicesEx2)(QZ_CAMERA_TLAYER_GIGE, nullptr, nullptr, 2), 0);
}

// Scripted records replace the real cameras in the list. The reported count and the filled slots
// are separate, which lets a test present a list whose count is larger than the slots behind it.
TEST_F(VirtualCameraIdentity, ScriptedEnumerationRecordsCycleThroughTheSlots)
{
    CameraDeviceInfo records[2];
    records[0] = gigeRecord("SCRIPTED-A");
    // Filling the second record with a pattern makes the later comparison cover all its bytes,
    // including those that no named field uses here.
    std::memset(&records[1], 0x5C, sizeof records[1]);
    records[1].tlayerType = QZ_CAMERA_TLAYER_USB3;

    struct Case {
        uint32_t recordCount;
        uint32_t reportedCount;
        uint32_t filledSlots;
    };
    // With 2 records and 300 reported, 256 slots are filled in turn: A, B, A and so on. With no
    // records and 3 reported, the count stays 3 but every slot is null.
    const Case cases[] = {{2, 300, 256}, {2, 5, 5}, {1, 256, 256}, {2, 0, 0}, {0, 3, 0}};
    for (const Case& c : cases) {
        ASSERT_EQ(QZV(QZV_SetEnumRecords)(records, c.recordCount, c.reportedCount), 0);
        CameraDeviceList list{};
        ASSERT_EQ(CC(QZ_CC_EnumDevicesEx2)(QZ_CAMERA_TLAYER_GIGE, &list, nullptr, 2), 0);
        EXPECT_EQ(list.deviceCount, c.reportedCount);
        for (uint32_t i = 0; i < QZ_CAMERA_MAX_DEVICES; ++i) {
            if (i < c.filledSlots) {
                ASSERT_NE(list.devices[i], nullptr) << i;
                // For recordCount 0 no slot counts as filled, so the remainder is not computed
                // with a zero divisor.
                EXPECT_EQ(std::memcmp(list.devices[i], &records[i % c.recordCount], sizeof records[0]), 0) << i;
            } else {
                EXPECT_EQ(list.devices[i], nullptr) << i;
            }
        }
    }
    // Clearing brings the real camera back without a reset, so other settings of a test can
    // remain.
    ASSERT_EQ(QZV(QZV_ClearEnumRecords)(), 0);
    const auto real = enumerate();
    ASSERT_EQ(real.size(), 1u);
    EXPECT_STREQ(real[0].gigeSerialNumber, "QZV-0001");
}

// A GigE record selects by its GigE serial number and a USB3 record by usb3IdPart3. The match must
// be exact, and whatever matches nothing is bound to the first camera.
TEST_F(VirtualCameraIdentity, HandlesBindToTheCameraTheRecordNames)
{
    setenv("QZ_VIRTUAL_CAMERAS", "3", 1);
    ASSERT_EQ(QZV(QZV_Reset)(), 0);
    CameraDeviceInfo usb3{};
    usb3.tlayerType = QZ_CAMERA_TLAYER_USB3;
    std::snprintf(usb3.usb3IdPart3, sizeof usb3.usb3IdPart3, "QZV-0003");
    // The type decides which field is looked at: a GigE serial number in a USB3 record does not
    // select camera 2. Neither does it in a record with another type.
    CameraDeviceInfo usb3WithGigeSerial = gigeRecord("QZV-0002");
    usb3WithGigeSerial.tlayerType = QZ_CAMERA_TLAYER_USB3;
    CameraDeviceInfo otherType = gigeRecord("QZV-0002");
    otherType.tlayerType = 7;

    const std::pair<CameraDeviceInfo, const char*> cases[] = {
        {gigeRecord("QZV-0002"), "QZV-0002"},
        {gigeRecord("QZV-0003"), "QZV-0003"},
        {usb3, "QZV-0003"},
        {gigeRecord("UNKNOWN"), "QZV-0001"},
        {gigeRecord(""), "QZV-0001"},
        {gigeRecord("QZV-000"), "QZV-0001"},
        {gigeRecord("QZV-0002X"), "QZV-0001"},
        {gigeRecord("XQZV-0003"), "QZV-0001"},
        {usb3WithGigeSerial, "QZV-0001"},
        {otherType, "QZV-0001"},
    };
    for (const auto& [record, serial] : cases) {
        Handle camera(record);
        ASSERT_EQ(camera.open(QZ_CAMERA_ACCESS_READONLY), 0);
        // The serial number register tells which camera the handle really reached. "QZV-000" and
        // "QZV-0002X" both end at QZV-0001, since neither a shorter nor a longer text counts as a
        // match.
        EXPECT_EQ(camera.text(QZV_REG_SERIAL_NUMBER, 16), serial)
            << "type " << record.tlayerType << " serial " << record.gigeSerialNumber;
    }
    void* handle = nullptr;
    const CameraDeviceInfo record = gigeRecord("QZV-0001");
    // Creation needs both a place for the handle and a record, and fails when either is null.
    EXPECT_NE(CC(QZ_CC_CreateHandle)(nullptr, &record), 0);
    EXPECT_NE(CC(QZ_CC_CreateHandle)(&handle, nullptr), 0);
}

// ---- Access modes --------------------------------------------------------------------

using VirtualCameraAccess = VirtualCameraTest;

TEST_F(VirtualCameraAccess, SecondOpenDependsOnBothModes)
{
    struct Case {
        uint32_t first, second;
        bool secondOpens;
    };
    const uint32_t X = QZ_CAMERA_ACCESS_EXCLUSIVE, C = QZ_CAMERA_ACCESS_CONTROL, R = QZ_CAMERA_ACCESS_READONLY;
    // The second open is refused exactly when neither side is read-only. Exclusive and control
    // access do not differ in this, and the order plays no part.
    const Case cases[] = {{C, C, false}, {C, X, false}, {X, C, false}, {X, X, false}, {C, R, true},
                          {X, R, true},  {R, C, true},  {R, X, true},  {R, R, true}};
    const CameraDeviceInfo record = enumerate()[0];
    for (const Case& c : cases) {
        Handle first(record), second(record);
        ASSERT_EQ(first.open(c.first), 0);
        EXPECT_EQ(second.open(c.second) == 0, c.secondOpens) << c.first << " then " << c.second;
        if (!c.secondOpens) {
            // Closing must free the camera at once, without the handle being destroyed. The close
            // that the first handle's destructor makes later fails, and its result is ignored.
            ASSERT_EQ(CC(QZ_CC_CloseDevice)(first.get()), 0);
            EXPECT_EQ(second.open(c.second), 0) << "after the first closed";
        }
    }
}

// A refused mode must leave the handle closed but usable, since the same object is opened
// afterwards. An open handle refuses a second open even in the mode it already has, and must be
// closed to change it.
TEST_F(VirtualCameraAccess, InvalidModesAndRepeatedOpensFail)
{
    Handle camera(enumerate()[0]);
    for (uint32_t mode : {0u, 2u, 4u, 5u, 6u, 8u, 0xFFFFFFFFu})
        EXPECT_NE(camera.open(mode), 0) << mode;
    ASSERT_EQ(camera.open(QZ_CAMERA_ACCESS_READONLY), 0);
    EXPECT_NE(camera.open(QZ_CAMERA_ACCESS_READONLY), 0);
    EXPECT_NE(camera.open(QZ_CAMERA_ACCESS_CONTROL), 0);
    EXPECT_EQ(CC(QZ_CC_CloseDevice)(camera.get()), 0);
    EXPECT_NE(CC(QZ_CC_CloseDevice)(camera.get()), 0);
    // A closed handle can be opened again, and in another mode than before.
    EXPECT_EQ(camera.open(QZ_CAMERA_ACCESS_CONTROL), 0);
}

TEST_F(VirtualCameraAccess, AccessibilityFollowsOpensAndOtherHosts)
{
    const CameraDeviceInfo record = enumerate()[0];
    // The answer is the reverse of the other operations: nonzero means accessible and 0 means not,
    // so errors such as an invalid mode or a null record also read as "no".
    auto accessible = [&](uint32_t mode) { return CC(QZ_CC_IsDeviceAccessible)(&record, mode); };
    EXPECT_NE(accessible(QZ_CAMERA_ACCESS_EXCLUSIVE), 0);
    EXPECT_NE(accessible(QZ_CAMERA_ACCESS_CONTROL), 0);
    EXPECT_NE(accessible(QZ_CAMERA_ACCESS_READONLY), 0);
    EXPECT_EQ(accessible(2), 0);
    EXPECT_EQ(CC(QZ_CC_IsDeviceAccessible)(nullptr, QZ_CAMERA_ACCESS_EXCLUSIVE), 0);
    {
        // The handle lives only in this block. Its destructor closes the camera, and the check
        // after the block depends on that.
        Handle controller(record);
        ASSERT_EQ(controller.open(QZ_CAMERA_ACCESS_CONTROL), 0);
        EXPECT_EQ(accessible(QZ_CAMERA_ACCESS_EXCLUSIVE), 0);
        EXPECT_EQ(accessible(QZ_CAMERA_ACCESS_CONTROL), 0);
        EXPECT_NE(accessible(QZ_CAMERA_ACCESS_READONLY), 0);
    }
    EXPECT_NE(accessible(QZ_CAMERA_ACCESS_EXCLUSIVE), 0);

    // Imitates another computer that holds the camera. It blocks the same modes as a local
    // controlling handle, while reading along remains possible.
    ASSERT_EQ(QZV(QZV_SetOpenedByOtherHost)(0, 1), 0);
    EXPECT_EQ(accessible(QZ_CAMERA_ACCESS_EXCLUSIVE), 0);
    EXPECT_NE(accessible(QZ_CAMERA_ACCESS_READONLY), 0);
    {
        Handle camera(record), monitor(record);
        EXPECT_NE(camera.open(QZ_CAMERA_ACCESS_CONTROL), 0);
        EXPECT_NE(camera.open(QZ_CAMERA_ACCESS_EXCLUSIVE), 0);
        EXPECT_EQ(monitor.open(QZ_CAMERA_ACCESS_READONLY), 0);
    }
    // Once the other host has gone, both the query and a real open must succeed again.
    ASSERT_EQ(QZV(QZV_SetOpenedByOtherHost)(0, 0), 0);
    EXPECT_NE(accessible(QZ_CAMERA_ACCESS_EXCLUSIVE), 0);
    Handle camera(record);
    EXPECT_EQ(camera.open(QZ_CAMERA_ACCESS_CONTROL), 0);
}

// Access is tracked per camera: exclusive access to one does not block the other, and neither does
// another host's claim.
TEST_F(VirtualCameraAccess, OpensOfOneCameraLeaveOthersAlone)
{
    setenv("QZ_VIRTUAL_CAMERAS", "2", 1);
    ASSERT_EQ(QZV(QZV_Reset)(), 0);
    const auto records = enumerate();
    ASSERT_EQ(records.size(), 2u);
    Handle first(records[0]), second(records[1]);
    ASSERT_EQ(first.open(QZ_CAMERA_ACCESS_EXCLUSIVE), 0);
    EXPECT_EQ(second.open(QZ_CAMERA_ACCESS_EXCLUSIVE), 0);
    ASSERT_EQ(QZV(QZV_SetOpenedByOtherHost)(1, 1), 0);
    EXPECT_EQ(CC(QZ_CC_IsDeviceAccessible)(&records[1], QZ_CAMERA_ACCESS_EXCLUSIVE), 0);
    // Camera 0 becomes free while camera 1 is still marked as taken, so releasing one must not
    // depend on the state of the other.
    EXPECT_EQ(CC(QZ_CC_CloseDevice)(first.get()), 0);
    EXPECT_NE(CC(QZ_CC_IsDeviceAccessible)(&records[0], QZ_CAMERA_ACCESS_EXCLUSIVE), 0);
}

// A read-only handle watches the register while other handles come and go. It reads 0 with no
// controlling handle, 1 for exclusive and 2 for control access.
TEST_F(VirtualCameraAccess, PrivilegeRegisterShowsTheOpenMode)
{
    const CameraDeviceInfo record = enumerate()[0];
    Handle monitor(record);
    ASSERT_EQ(monitor.open(QZ_CAMERA_ACCESS_READONLY), 0);
    EXPECT_EQ(monitor.reg(QZV_REG_CONTROL_PRIVILEGE), 0u);
    {
        Handle exclusive(record);
        ASSERT_EQ(exclusive.open(QZ_CAMERA_ACCESS_EXCLUSIVE), 0);
        EXPECT_EQ(monitor.reg(QZV_REG_CONTROL_PRIVILEGE), 1u);
    }
    // The exclusive handle was closed at the end of its block, and the register must go back to 0
    // without any write.
    EXPECT_EQ(monitor.reg(QZV_REG_CONTROL_PRIVILEGE), 0u);
    Handle control(record);
    ASSERT_EQ(control.open(QZ_CAMERA_ACCESS_CONTROL), 0);
    EXPECT_EQ(monitor.reg(QZV_REG_CONTROL_PRIVILEGE), 2u);
}

// Uses the raw calls, because the Handle class would close before it destroys, and this path has
// to work without a close.
TEST_F(VirtualCameraAccess, DestroyingAnOpenHandleReleasesTheCamera)
{
    const CameraDeviceInfo record = enumerate()[0];
    void* handle = nullptr;
    ASSERT_EQ(CC(QZ_CC_CreateHandle)(&handle, &record), 0);
    ASSERT_EQ(CC(QZ_CC_OpenDevice)(handle, QZ_CAMERA_ACCESS_CONTROL, 0), 0);
    ASSERT_EQ(CC(QZ_CC_DestroyHandle)(handle), 0);
    // The pointer value is still held but no longer names a handle, so further use must be refused
    // by lookup.
    EXPECT_NE(CC(QZ_CC_DestroyHandle)(handle), 0);
    uint8_t bytes[4];
    EXPECT_NE(CC(QZ_CC_ReadMemory)(handle, bytes, 0, 4), 0);
    // If the destroyed handle had kept its control access, this open would fail.
    Handle next(record);
    EXPECT_EQ(next.open(QZ_CAMERA_ACCESS_CONTROL), 0);
}

// ---- Test controls -------------------------------------------------------------------

using VirtualCameraControls = VirtualCameraTest;

TEST_F(VirtualCameraControls, FailOperationScriptsEachOperation)
{
    const CameraDeviceInfo record = enumerate()[0];
    uint8_t bytes[16] = {};
    CameraIntValue value{};
    CameraFrameInfo info{};
    CameraDeviceList list{};
    // Every operation called with arguments that would succeed, on a fresh camera.
    // Every operation called with arguments that succeed on a camera prepared
    // below, with its normal answer.
    struct Operation {
        const char* name;
        std::function<int(void*)> call;
        // The result without a script. It is needed because IsDeviceAccessible answers 1 where the
        // other operations return 0.
        int normal;
    };
    const Operation operations[] = {
        {"QZ_CC_EnumDevices", [&](void*) { return CC(QZ_CC_EnumDevices)(1, &list); }, 0},
        {"QZ_CC_EnumDevicesEx2", [&](void*) { return CC(QZ_CC_EnumDevicesEx2)(1, &list, nullptr, 2); }, 0},
        {"QZ_CC_CreateHandle",
         [&](void*) {
             void* h = nullptr;
             // A scripted call creates nothing and h stays null, so the handle is destroyed only
             // when one was really made.
             const int r = CC(QZ_CC_CreateHandle)(&h, &record);
             if (r == 0 && h != nullptr)
                 CC(QZ_CC_DestroyHandle)(h);
             return r;
         },
         0},
        {"QZ_CC_DestroyHandle",
         [&](void*) {
             void* h = nullptr;
             // Each call brings its own handle, since a destroyed one cannot be destroyed again.
             // When the destroy is scripted the handle survives, and the next reset drops it.
             if (CC(QZ_CC_CreateHandle)(&h, &record) != 0)
                 return -1;
             return CC(QZ_CC_DestroyHandle)(h);
         },
         0},
        {"QZ_CC_OpenDevice", [&](void* h) { return CC(QZ_CC_OpenDevice)(h, QZ_CAMERA_ACCESS_READONLY, 0); }, 0},
        {"QZ_CC_CloseDevice", [&](void* h) { return CC(QZ_CC_CloseDevice)(h); }, 0},
        {"QZ_CC_IsDeviceAccessible", [&](void*) { return CC(QZ_CC_IsDeviceAccessible)(&record, 7); }, 1},
        {"QZ_CC_ReadMemory", [&](void* h) { return CC(QZ_CC_ReadMemory)(h, bytes, 0, 4); }, 0},
        {"QZ_CC_WriteMemory", [&](void* h) { return CC(QZ_CC_WriteMemory)(h, bytes, QZV_REG_HEARTBEAT_TIMEOUT, 4); }, 0},
        {"QZ_CC_GetOneFrameTimeout",
         [&](void* h) {
             // Large enough for the default 640 x 480 image at one byte per pixel, so the
             // unscripted call can deliver a frame.
             std::vector<uint8_t> frame(640 * 480);
             return CC(QZ_CC_GetOneFrameTimeout)(h, frame.data(), static_cast<uint32_t>(frame.size()), &info, 1000);
         },
         0},
        {"QZ_CC_StartGrabbing", [&](void* h) { return CC(QZ_CC_StartGrabbing)(h); }, 0},
        {"QZ_CC_StopGrabbing", [&](void* h) { return CC(QZ_CC_StopGrabbing)(h); }, 0},
        {"QZ_CC_InvalidateNodes", [&](void* h) { return CC(QZ_CC_InvalidateNodes)(h); }, 0},
        {"QZ_CC_GetIntValueEx", [&](void* h) { return CC(QZ_CC_GetIntValueEx)(h, "PayloadSize", &value); }, 0},
        {"QZ_CC_StartGrabbingEx", [&](void* h) { return CC(QZ_CC_StartGrabbingEx)(h, 0); }, 0},
        {"QZ_CC_StopGrabbingEx", [&](void* h) { return CC(QZ_CC_StopGrabbingEx)(h, 0); }, 0},
    };
    // The top bit is set, so the code is negative as an int. This also checks that the value
    // passes through unchanged.
    const int scripted = static_cast<int>(0x80001234u);
    for (const auto& [name, call, normal] : operations) {
        // The reset removes whatever the previous operation left, such as scripts, handles and log
        // lines. The record taken before the loop still names the first camera.
        ASSERT_EQ(QZV(QZV_Reset)(), 0);
        Handle camera(enumerate()[0]);
        // Put the camera in the state in which the operation succeeds.
        const std::string op = name;
        // Opening is the one operation that needs a closed handle, as a second open of the same
        // handle fails.
        if (op != "QZ_CC_OpenDevice") {
            ASSERT_EQ(camera.open(QZ_CAMERA_ACCESS_CONTROL), 0);
        }
        // Fetching a frame and stopping need a running acquisition. The start comes before the
        // script is set, so it is not affected by it.
        if (op == "QZ_CC_GetOneFrameTimeout" || op == "QZ_CC_StopGrabbing" || op == "QZ_CC_StopGrabbingEx") {
            ASSERT_EQ(CC(QZ_CC_StartGrabbingEx)(camera.get(), 0), 0);
        }

        // Two scripted results and three calls: the third must run normally. It can only do so if
        // the first two changed nothing, since a camera really closed by the first call could not
        // be closed again.
        ASSERT_EQ(QZV(QZV_FailOperation)(name, scripted, 2), 0);
        EXPECT_EQ(call(camera.get()), scripted) << name << " first";
        EXPECT_EQ(call(camera.get()), scripted) << name << " second";
        EXPECT_EQ(call(camera.get()), normal) << name << " after the script ran out";
        EXPECT_NE(callLog().find(name), std::string::npos) << name << " calls are still logged";
    }
}

// A count of -1 keeps the script going without end, and a count of 0 removes it. An unknown
// operation name is reported instead of being stored without effect.
TEST_F(VirtualCameraControls, FailOperationForeverUntilCleared)
{
    ASSERT_EQ(QZV(QZV_FailOperation)("QZ_CC_EnumDevicesEx2", 77, -1), 0);
    CameraDeviceList list{};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(CC(QZ_CC_EnumDevicesEx2)(1, &list, nullptr, 2), 77);
    ASSERT_EQ(QZV(QZV_FailOperation)("QZ_CC_EnumDevicesEx2", 0, 0), 0);
    EXPECT_EQ(CC(QZ_CC_EnumDevicesEx2)(1, &list, nullptr, 2), 0);
    EXPECT_EQ(list.deviceCount, 1u);

    EXPECT_EQ(QZV(QZV_FailOperation)("QZ_CC_NoSuchThing", 1, 1), QZV_ERR_SUPPORT);
    EXPECT_NE(QZV(QZV_FailOperation)(nullptr, 1, 1), 0);
}

// A script may also return 0. The caller then sees success although nothing happened, which is
// checked through the camera's state.
TEST_F(VirtualCameraControls, ScriptedOperationsDoNothing)
{
    const CameraDeviceInfo record = enumerate()[0];
    Handle camera(record);
    ASSERT_EQ(QZV(QZV_FailOperation)("QZ_CC_OpenDevice", 0, 1), 0);
    EXPECT_EQ(camera.open(QZ_CAMERA_ACCESS_CONTROL), 0);
    EXPECT_NE(CC(QZ_CC_IsDeviceAccessible)(&record, QZ_CAMERA_ACCESS_CONTROL), 0) << "not really opened";
    // The script was used up by the first call, so this open is the real one. It would fail if the
    // scripted call had opened the handle after all.
    ASSERT_EQ(camera.open(QZ_CAMERA_ACCESS_CONTROL), 0);
    ASSERT_EQ(QZV(QZV_FailOperation)("QZ_CC_WriteMemory", 0, 1), 0);
    EXPECT_EQ(camera.setReg(QZV_REG_HEARTBEAT_TIMEOUT, 1234), 0);
    // The write reported success, but the register keeps its default.
    EXPECT_EQ(camera.reg(QZV_REG_HEARTBEAT_TIMEOUT), 3000u);
}

TEST_F(VirtualCameraControls, IsDeviceAccessibleReturnsTheScriptedValue)
{
    const CameraDeviceInfo record = enumerate()[0];
    // The value is handed back as it is, including negative ones, and is not reduced to 0 or 1.
    // After each single use the script is gone.
    for (int value : {0, 7, -3}) {
        ASSERT_EQ(QZV(QZV_FailOperation)("QZ_CC_IsDeviceAccessible", value, 1), 0);
        EXPECT_EQ(CC(QZ_CC_IsDeviceAccessible)(&record, QZ_CAMERA_ACCESS_EXCLUSIVE), value);
    }
    EXPECT_EQ(CC(QZ_CC_IsDeviceAccessible)(&record, QZ_CAMERA_ACCESS_EXCLUSIVE), 1);
}

TEST_F(VirtualCameraControls, CallLogRecordsCallsInOrder)
{
    const CameraDeviceInfo record = enumerate()[0];
    // The enumeration that supplied the record has been logged, so the log is cleared before the
    // sequence starts. The controls do not appear in it themselves.
    ASSERT_EQ(QZV(QZV_ClearCallLog)(), 0);
    EXPECT_EQ(callLog(), "");
    CameraDeviceList list{};
    CC(QZ_CC_EnumDevicesEx2)(1, &list, nullptr, 2);
    CC(QZ_CC_EnumDevicesEx2)(1, &list, "QZ Vision 01", 2);
    CC(QZ_CC_EnumDevices)(5, &list);
    CC(QZ_CC_IsDeviceAccessible)(&record, 1);
    void* handle = nullptr;
    CC(QZ_CC_CreateHandle)(&handle, &record);
    // Calls are logged before their arguments are judged, so a failing one leaves a line too. This
    // one has no record to name and is logged as "info=null".
    CC(QZ_CC_CreateHandle)(nullptr, nullptr);
    CC(QZ_CC_OpenDevice)(handle, 3, 0);
    std::vector<uint8_t> bytes(640 * 480);
    CC(QZ_CC_ReadMemory)(handle, bytes.data(), 0x200, 512);
    CC(QZ_CC_WriteMemory)(handle, bytes.data(), 0x10024, 4);
    CameraIntValue value{};
    CC(QZ_CC_GetIntValueEx)(handle, "PayloadSize", &value);
    CC(QZ_CC_StartGrabbingEx)(handle, 0);
    CameraFrameInfo info{};
    CC(QZ_CC_GetOneFrameTimeout)(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &info, 1000);
    CC(QZ_CC_StopGrabbingEx)(handle, 0);
    CC(QZ_CC_StartGrabbing)(handle);
    CC(QZ_CC_StopGrabbing)(handle);
    CC(QZ_CC_InvalidateNodes)(handle);
    CC(QZ_CC_CloseDevice)(handle);
    CC(QZ_CC_DestroyHandle)(handle);
    // Compares the whole text, so the order, the number formats and the line ends are all fixed.
    // Addresses are written in hex and lengths in decimal, and the optional manufacturer appears
    // only when one was given.
    EXPECT_EQ(callLog(),
              "QZ_CC_EnumDevicesEx2 mask=1 strategy=2\n"
              "QZ_CC_EnumDevicesEx2 mask=1 strategy=2 manufacturer=QZ Vision 01\n"
              "QZ_CC_EnumDevices mask=5\n"
              "QZ_CC_IsDeviceAccessible mode=1\n"
              "QZ_CC_CreateHandle type=1 serial=QZV-0001\n"
              "QZ_CC_CreateHandle info=null\n"
              "QZ_CC_OpenDevice mode=3\n"
              "QZ_CC_ReadMemory addr=0x200 len=512\n"
              "QZ_CC_WriteMemory addr=0x10024 len=4\n"
              "QZ_CC_GetIntValueEx name=PayloadSize\n"
              "QZ_CC_StartGrabbingEx flags=0\n"
              "QZ_CC_GetOneFrameTimeout size=307200 timeout=1000\n"
              "QZ_CC_StopGrabbingEx flags=0\n"
              "QZ_CC_StartGrabbing\n"
              "QZ_CC_StopGrabbing\n"
              "QZ_CC_InvalidateNodes\n"
              "QZ_CC_CloseDevice\n"
              "QZ_CC_DestroyHandle\n");
}

// The log holds a limited number of lines and drops the oldest first. The address of each read
// serves as its number, so the first and last lines tell which calls remain.
TEST_F(VirtualCameraControls, CallLogKeepsTheLatestLines)
{
    const auto camera = openCamera();
    ASSERT_EQ(QZV(QZV_ClearCallLog)(), 0);
    // 904 more calls than lines, so reads 0 to 903 are dropped and the first one left is at 904 =
    // 0x388. Whether an address is mapped does not matter, because failed reads are logged as
    // well.
    const uint32_t calls = QZV_CALL_LOG_LINES + 904;
    uint8_t byte;
    for (uint32_t i = 0; i < calls; ++i)
        camera->read(i, &byte, 1);
    const std::string log = callLog();
    EXPECT_EQ(static_cast<size_t>(std::count(log.begin(), log.end(), '\n')), QZV_CALL_LOG_LINES);
    EXPECT_EQ(log.rfind("QZ_CC_ReadMemory addr=0x388 len=1\n", 0), 0u) << log.substr(0, 80);
    char last[64];
    std::snprintf(last, sizeof last, "QZ_CC_ReadMemory addr=0x%x len=1\n", calls - 1);
    // The loop counts from 0, so the last address is one less than the number of calls.
    EXPECT_EQ(log.substr(log.size() - std::strlen(last)), last);

    // A short buffer gets the start of the text and the full length.
    char buffer[10];
    EXPECT_EQ(QZV(QZV_GetCallLog)(buffer, sizeof buffer), log.size());
    EXPECT_STREQ(buffer, "QZ_CC_Rea");
    EXPECT_EQ(QZV(QZV_GetCallLog)(buffer, 0), log.size());
}

// The bytes are stored without being interpreted. A register filled to the end has no terminator,
// which is why it is compared through read() and not through text().
TEST_F(VirtualCameraControls, FirstUrlTakesArbitraryBytes)
{
    const auto camera = openCamera();
    std::vector<char> full(QZV_URL_LENGTH, 'A');
    ASSERT_EQ(QZV(QZV_SetFirstUrl)(0, full.data(), full.size()), 0);
    std::vector<char> read(QZV_URL_LENGTH);
    ASSERT_EQ(camera->read(QZV_REG_FIRST_URL, read.data(), read.size()), 0);
    EXPECT_EQ(read, full);

    const char url[] = "local:other.zip;8000;10";
    // A shorter text must replace the whole register: after the 23 characters only zeros may
    // follow, and none of the earlier 'A' bytes.
    ASSERT_EQ(QZV(QZV_SetFirstUrl)(0, url, std::strlen(url)), 0);
    ASSERT_EQ(camera->read(QZV_REG_FIRST_URL, read.data(), read.size()), 0);
    EXPECT_EQ(std::string(read.data(), std::strlen(url)), url);
    EXPECT_EQ(std::count(read.begin(), read.end(), '\0'), static_cast<long>(QZV_URL_LENGTH - std::strlen(url)));

    std::vector<char> tooLong(QZV_URL_LENGTH + 1, 'B');
    // One byte too many is refused, not cut, and the earlier URL stays in place.
    EXPECT_NE(QZV(QZV_SetFirstUrl)(0, tooLong.data(), tooLong.size()), 0);
    EXPECT_EQ(camera->text(QZV_REG_FIRST_URL, QZV_URL_LENGTH), url);
}

TEST_F(VirtualCameraControls, MappedMemoryReadsAndRefusesWrites)
{
    const auto camera = openCamera();
    // A USB3-style manifest: its address at 0x1D0, one entry after the count.
    const uint8_t manifestAddress[8] = {0x00, 0x00, 0x02, 0x00, 0, 0, 0, 0}; // 0x20000, little-endian
    // 8 bytes for the count and 64 for one entry. The bytes after the count hold their own index,
    // so a read starting at the wrong offset would give different data.
    uint8_t table[72] = {};
    table[0] = 1;
    for (size_t i = 8; i < sizeof table; ++i)
        table[i] = static_cast<uint8_t>(i);
    // Addresses that are otherwise unmapped become readable for this camera, which lets a GigE
    // camera show the memory layout of another type.
    ASSERT_EQ(QZV(QZV_MapMemory)(0, 0x1D0, manifestAddress, sizeof manifestAddress), 0);
    ASSERT_EQ(QZV(QZV_MapMemory)(0, 0x20000, table, sizeof table), 0);

    uint8_t bytes[72] = {};
    ASSERT_EQ(camera->read(0x1D0, bytes, 8), 0);
    EXPECT_EQ(std::memcmp(bytes, manifestAddress, 8), 0);
    ASSERT_EQ(camera->read(0x20000, bytes, 72), 0);
    EXPECT_EQ(std::memcmp(bytes, table, 72), 0);
    ASSERT_EQ(camera->read(0x20008, bytes, 64), 0);
    EXPECT_EQ(std::memcmp(bytes, table + 8, 64), 0);
    // 76 bytes is 4 more than the mapping has, and the read fails as a whole instead of returning
    // the first 72.
    EXPECT_NE(camera->read(0x20000, bytes, 76), 0) << "past the mapping";
    EXPECT_NE(camera->write(0x20000, bytes, 4), 0);

    // A mapping hides the register below it, byte for byte.
    const uint8_t over[2] = {0xAA, 0xBB};
    // Covers the last two of the version register's four bytes. The first two still come from the
    // register, and the device mode follows unchanged.
    ASSERT_EQ(QZV(QZV_MapMemory)(0, QZV_REG_VERSION + 2, over, 2), 0);
    uint8_t version[8] = {};
    ASSERT_EQ(camera->read(QZV_REG_VERSION, version, 8), 0);
    const uint8_t expected[8] = {0x00, 0x02, 0xAA, 0xBB, 0x80, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(version, expected, 8), 0);

    EXPECT_NE(QZV(QZV_MapMemory)(0, 0x30000, nullptr, 4), 0);
    // Four bytes from this address would run past the top of the address space, so the mapping is
    // refused.
    EXPECT_NE(QZV(QZV_MapMemory)(0, 0xFFFFFFFFFFFFFFFEull, table, 4), 0);

    // The reset ends the first handle along with the mappings, so a new one is opened to see that
    // the address is unmapped again and the register visible.
    ASSERT_EQ(QZV(QZV_Reset)(), 0);
    const auto fresh = openCamera();
    EXPECT_NE(fresh->read(0x1D0, bytes, 8), 0);
    EXPECT_EQ(fresh->reg(QZV_REG_VERSION), 0x00020000u);
}

// The fixture leaves one camera, so index 1 is the first invalid one.
TEST_F(VirtualCameraControls, ControlsRejectUnknownCameras)
{
    const char url[] = "Local:x.xml;0;4";
    const uint8_t bytes[4] = {};
    EXPECT_NE(QZV(QZV_QueueFrameResult)(1, 5, nullptr), 0);
    EXPECT_NE(QZV(QZV_SetFirstUrl)(1, url, sizeof url), 0);
    EXPECT_NE(QZV(QZV_MapMemory)(1, 0x1D0, bytes, 4), 0);
    EXPECT_NE(QZV(QZV_SetOpenedByOtherHost)(1, 1), 0);
    EXPECT_NE(QZV(QZV_SetAcquisitionFrameRate)(1, 1, 10.0), 0);
    EXPECT_NE(QZV(QZV_SetImageFormat)(1, 10, 10, QZV_PIXEL_MONO8), 0);
    // This control returns a number of requests and not an error code, so an unknown camera has
    // none waiting.
    EXPECT_EQ(QZV(QZV_WaitingFrameRequests)(1), 0u);
    // Records may be left out only when none are announced. Here two are claimed with a null
    // pointer.
    EXPECT_NE(QZV(QZV_SetEnumRecords)(nullptr, 2, 2), 0);
}

// Changes as many kinds of state as possible, resets, and then checks each through the ordinary
// operations. A new kind of state in the library should be added to both halves.
TEST_F(VirtualCameraControls, ResetRestoresEverything)
{
    setenv("QZ_VIRTUAL_CAMERAS", "2", 1);
    ASSERT_EQ(QZV(QZV_Reset)(), 0);
    const CameraDeviceInfo record = enumerate()[0];
    // Held by pointer so that it can be destroyed on demand, after the reset has made its handle
    // invalid.
    auto camera = std::make_unique<Handle>(record);
    ASSERT_EQ(camera->open(QZ_CAMERA_ACCESS_EXCLUSIVE), 0);
    ASSERT_EQ(camera->setReg(QZV_REG_HEARTBEAT_TIMEOUT, 9999), 0);
    ASSERT_EQ(camera->setReg(QZV_REG_TL_PARAMS_LOCKED, 1), 0);
    ASSERT_EQ(camera->write(QZV_REG_USER_DEFINED_NAME, "renamed\0", 8), 0);
    ASSERT_EQ(QZV(QZV_SetOpenedByOtherHost)(1, 1), 0);
    // Set after the register accesses above, since from here on every ReadMemory would return 5.
    ASSERT_EQ(QZV(QZV_FailOperation)("QZ_CC_ReadMemory", 5, -1), 0);
    ASSERT_EQ(QZV(QZV_SetFirstUrl)(0, "x", 1), 0);
    const CameraDeviceInfo scripted = gigeRecord("SCRIPTED");
    ASSERT_EQ(QZV(QZV_SetEnumRecords)(&scripted, 1, 1), 0);
    ASSERT_EQ(QZV(QZV_QueueFrameResult)(0, 9, nullptr), 0);
    // Keeps the raw value so that it can be used once more after the reset.
    void* stale = camera->get();

    setenv("QZ_VIRTUAL_CAMERAS", "3", 1);
    ASSERT_EQ(QZV(QZV_Reset)(), 0);
    // Must come first after the reset, because any operation called before it would add a line to
    // the log.
    EXPECT_EQ(callLog(), "");
    EXPECT_EQ(QZV(QZV_CameraCount)(), 3u);
    uint8_t bytes[4];
    // The result must be the handle error and not the scripted 5, so this shows two things: the
    // script is gone and the old handle is unknown.
    EXPECT_EQ(CC(QZ_CC_ReadMemory)(stale, bytes, 0, 4), QZV_ERR_HANDLE) << "handles die with a reset";
    const auto records = enumerate();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_STREQ(records[0].gigeSerialNumber, "QZV-0001");
    EXPECT_STREQ(records[0].gigeUserDefinedName, "VirtualCam01");
    // Camera 1 was marked as opened by another host and camera 0 was open exclusively. Both must
    // be free again.
    for (const auto& r : records)
        EXPECT_NE(CC(QZ_CC_IsDeviceAccessible)(&r, QZ_CAMERA_ACCESS_EXCLUSIVE), 0);
    // The unlocked parameters and the default timeout are read through a new handle. That it opens
    // in exclusive mode shows that the old one no longer holds the camera.
    const auto fresh = openCamera(0, QZ_CAMERA_ACCESS_EXCLUSIVE);
    EXPECT_EQ(fresh->reg(QZV_REG_HEARTBEAT_TIMEOUT), 3000u);
    EXPECT_EQ(fresh->reg(QZV_REG_TL_PARAMS_LOCKED), 0u);
    EXPECT_EQ(fresh->text(QZV_REG_FIRST_URL, QZV_URL_LENGTH).rfind("Local:QzVirtualCamera.xml;100000;", 0), 0u);
    ASSERT_EQ(CC(QZ_CC_StartGrabbingEx)(fresh->get(), 0), 0);
    std::vector<uint8_t> frame(640 * 480);
    CameraFrameInfo info{};
    // A result of 9 had been queued for this camera, so a normal frame within the timeout proves
    // that the queue was emptied.
    EXPECT_EQ(CC(QZ_CC_GetOneFrameTimeout)(fresh->get(), frame.data(), static_cast<uint32_t>(frame.size()),
                                           &info, 2000),
              0)
        << "queued frame results are gone";
    camera.reset(); // the stale handle's clean-up fails quietly
    unsetenv("QZ_VIRTUAL_CAMERAS");
}

} // namespace
} // namespace vctest
