// The camera port of a device: register access through the remote port and,
// below 2^32, the device and the stream handle, the description URL built
// from the first URL register or the USB3 manifest, port information per
// handle kind, and the camera's own description read back through the port.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "device_test_support.h"
#include "support/GenApiSchema.h"

using namespace GenTL;

namespace {

// One answer set for a port. The result starts at 1, which is not GC_ERR_SUCCESS, so a state that
// was never filled in cannot pass for a success. The other fields stay empty or zero unless
// GCGetPortURL succeeded.
struct UrlState {
    GC_ERROR result = 1;
    std::string url;
    std::string fileName;
    uint64_t address = 0;
    uint64_t size = 0;
};

// Asks for the URL first and returns early when that fails, so callers can test the result alone.
// After a success it reads the same URL through GCGetPortURLInfo at index 0 and expects both paths
// to agree, then collects file name, address and size.
UrlState urlOf(PORT_HANDLE port)
{
    UrlState s;
    char text[1024] = {};
    // The size is both input and output: capacity going in, reply length coming out. It is set
    // again before every call below, because the previous reply has overwritten it.
    size_t size = sizeof text;
    s.result = GENTL(GCGetPortURL)(port, text, &size);
    if (s.result != GC_ERR_SUCCESS)
        return s;
    s.url = text;
    // The reported length counts the terminating NUL, hence one more than the string's length.
    EXPECT_EQ(size, s.url.size() + 1);
    size = sizeof text;
    INFO_DATATYPE type = 0;
    EXPECT_EQ(GENTL(GCGetPortURLInfo)(port, 0, URL_INFO_URL, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(text, s.url);
    size = sizeof text;
    EXPECT_EQ(GENTL(GCGetPortURLInfo)(port, 0, URL_INFO_FILENAME, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    s.fileName = text;
    size = sizeof s.address;
    // Address and file size are 64-bit replies, so the capacity passed is eight bytes, not that of
    // the text buffer.
    EXPECT_EQ(GENTL(GCGetPortURLInfo)(port, 0, URL_INFO_FILE_REGISTER_ADDRESS, &type, &s.address, &size),
              GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_UINT64);
    size = sizeof s.size;
    EXPECT_EQ(GENTL(GCGetPortURLInfo)(port, 0, URL_INFO_FILE_SIZE, &type, &s.size, &size), GC_ERR_SUCCESS);
    return s;
}

// A camera whose first URL register holds a scripted text, opened and with
// its remote port.
class RemotePort : public devtest::InterfaceFixture {
protected:
    // Refreshes the device list, opens camera 0 and leaves the handles in the fixture's tree. A
    // failed ASSERT only leaves this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
    // the test as well.
    void openCamera(uint32_t flags = DEVICE_ACCESS_CONTROL)
    {
        ASSERT_NO_FATAL_FAILURE(update());
        tree.deviceId = qztest::deviceIdAt(tree.iface, 0);
        ASSERT_EQ(open(tree.deviceId, tree.device, flags), GC_ERR_SUCCESS);
        ASSERT_EQ(GENTL(DevGetPort)(tree.device, &tree.remotePort), GC_ERR_SUCCESS);
    }
    // Takes raw bytes and a length, so a test can fill the register completely and leave no
    // terminator in it.
    void setFirstUrl(const void* bytes, size_t length)
    {
        ASSERT_EQ(QZV(QZV_SetFirstUrl)(0, bytes, length), 0);
    }
    // Passes the characters without the string's NUL; an empty string gives a length of zero.
    void setFirstUrl(const std::string& text) { setFirstUrl(text.data(), text.size()); }
};

// The first member is the text put into the register, the rest is what the port must answer. The
// size is the rounded number, while the URL keeps the digits as the register had them.
struct GoodUrl {
    const char* reg;
    const char* url;
    const char* fileName;
    uint64_t address;
    uint64_t size;
};

TEST_F(RemotePort, FirstUrlRegisterBecomesTheLocalUrl)
{
    // Sizes are rounded up to a multiple of four: 0x1F3 (499) becomes 0x1F4 (500), 0x345 becomes
    // 0x348, and 0x10 stays. 0xFFFFFFFD rounds to 0x100000000, which no longer fits 32 bits, so
    // the rounding has to be done in 64 bits.
    const GoodUrl cases[] = {
        // No schema part: one is appended; the size is rounded up to whole registers.
        {"Local:cam.zip;400;1F3", "Local:cam.zip;400;1F3?SchemaVersion=1.0.0", "cam.zip", 0x400, 0x1F4},
        // A schema part of its own is kept.
        {"local:cam.xml;800;345?SchemaVersion=1.1.0", "local:cam.xml;800;345?SchemaVersion=1.1.0", "cam.xml", 0x800,
         0x348},
        {"Local:dir/a.b.xml;0x1000;10", "Local:dir/a.b.xml;0x1000;10?SchemaVersion=1.0.0", "dir/a.b.xml", 0x1000,
         0x10},
        {"Local:x.xml;FFFFFFFF;FFFFFFFD", "Local:x.xml;FFFFFFFF;FFFFFFFD?SchemaVersion=1.0.0", "x.xml", 0xFFFFFFFF,
         0x100000000},
    };
    // Each text gets a device of its own, opened after the register is set and closed at the end
    // of the round, so no URL from an earlier case can answer for a later one.
    for (const GoodUrl& c : cases) {
        ASSERT_NO_FATAL_FAILURE(setFirstUrl(c.reg));
        DEV_HANDLE device = nullptr;
        ASSERT_NO_FATAL_FAILURE(update());
        ASSERT_EQ(open(qztest::deviceIdAt(tree.iface, 0), device), GC_ERR_SUCCESS);
        PORT_HANDLE port = nullptr;
        ASSERT_EQ(GENTL(DevGetPort)(device, &port), GC_ERR_SUCCESS);
        const UrlState s = urlOf(port);
        EXPECT_EQ(s.result, GC_ERR_SUCCESS) << c.reg;
        // The scheme's spelling is kept as written: "Local:" and "local:" are both accepted and
        // neither is normalised.
        EXPECT_EQ(s.url, c.url);
        EXPECT_EQ(s.fileName, c.fileName) << c.reg;
        EXPECT_EQ(s.address, c.address) << c.reg;
        EXPECT_EQ(s.size, c.size) << c.reg;
        ASSERT_EQ(GENTL(DevClose)(device), GC_ERR_SUCCESS);
    }
}

TEST_F(RemotePort, UnusableLocationsAreNotAvailable)
{
    // 6 characters of "Local:", 484 of name and 8 of ".xml;1;1" make 498. With the 20 of the
    // suffix that is 518, more than the 511 that fit in 512 bytes beside the NUL.
    const std::string longName(484, 'n');
    const std::string cases[] = {
        "file:///cam.xml",                    // no "local:"
        "Local:cam.txt;400;1F3",              // neither ".zip" nor ".xml"
        "cam.xml Local:x;400;1F3",            // extension before the scheme
        "Local:cam.zip;400",                  // one separator
        "Local:cam.zip",                      // none
        "Local:cam.zip;100000000;10",         // address beyond 32 bits
        "Local:cam.zip;400;123456789",        // size beyond 32 bits
        "Local:" + longName + ".xml;1;1",     // no room for the schema suffix
        "",
    };
    // None of these texts stops the device from opening or its port from being handed out; the
    // location is judged only when the URL is asked for.
    for (const std::string& text : cases) {
        ASSERT_NO_FATAL_FAILURE(setFirstUrl(text));
        ASSERT_NO_FATAL_FAILURE(update());
        DEV_HANDLE device = nullptr;
        ASSERT_EQ(open(qztest::deviceIdAt(tree.iface, 0), device), GC_ERR_SUCCESS) << text;
        PORT_HANDLE port = nullptr;
        ASSERT_EQ(GENTL(DevGetPort)(device, &port), GC_ERR_SUCCESS);
        // The port still counts one URL although that URL cannot be delivered, so a caller must
        // not take the count as proof that GCGetPortURL will succeed.
        uint32_t count = 0;
        EXPECT_EQ(GENTL(GCGetNumPortURLs)(port, &count), GC_ERR_SUCCESS);
        EXPECT_EQ(count, 1u);
        // Every attempt reads the register again and fails again.
        for (int attempt = 0; attempt < 2; ++attempt) {
            char url[600] = {};
            size_t size = sizeof url;
            EXPECT_EQ(GENTL(GCGetPortURL)(port, url, &size), GC_ERR_NOT_AVAILABLE) << text;
            // On this failure the size stays as given, unlike the too-small case, where it is
            // replaced by the length needed.
            EXPECT_EQ(size, sizeof url);
            // Even the scheme, which needs no number from the text, is refused while the location
            // is unusable.
            int32_t scheme = -1;
            size = sizeof scheme;
            EXPECT_EQ(GENTL(GCGetPortURLInfo)(port, 0, URL_INFO_SCHEME, nullptr, &scheme, &size),
                      GC_ERR_NOT_AVAILABLE);
        }
        ASSERT_EQ(GENTL(DevClose)(device), GC_ERR_SUCCESS);
    }
}

TEST_F(RemotePort, LongestTextThatLeavesRoomForTheSuffix)
{
    // 491 characters and the 20 of the suffix fill the 512 bytes with the NUL.
    const std::string text = "Local:" + std::string(477, 'n') + ".xml;1;1";
    // Guards the arithmetic the test stands on: 6 for "Local:", 477 for the name and 8 for
    // ".xml;1;1". One more character would leave no room for the NUL.
    ASSERT_EQ(text.size(), 491u);
    ASSERT_NO_FATAL_FAILURE(setFirstUrl(text));
    ASSERT_NO_FATAL_FAILURE(openCamera());
    const UrlState s = urlOf(tree.remotePort);
    EXPECT_EQ(s.result, GC_ERR_SUCCESS);
    EXPECT_EQ(s.url, text + "?SchemaVersion=1.0.0");
}

TEST_F(RemotePort, RegisterWithoutTerminatorIsFiveHundredTwelveCharacters)
{
    // Valid up to its size, then filled to the end: the text has no room for
    // the suffix, and with a schema part of its own none for the NUL.
    for (const char* prefix : {"Local:cam.zip;400;1F3z", "Local:cam.zip;400;1F3?SchemaVersion=1.0.0z"}) {
        // The whole register is filled with 'z' and the prefix is copied over its start without
        // its NUL, so there is no terminator anywhere. The 'z' ending each prefix is no hex digit
        // and so marks where the size stops.
        std::string reg(QZV_URL_LENGTH, 'z');
        std::memcpy(reg.data(), prefix, std::strlen(prefix));
        ASSERT_NO_FATAL_FAILURE(setFirstUrl(reg.data(), reg.size()));
        ASSERT_NO_FATAL_FAILURE(update());
        DEV_HANDLE device = nullptr;
        ASSERT_EQ(open(qztest::deviceIdAt(tree.iface, 0), device), GC_ERR_SUCCESS);
        PORT_HANDLE port = nullptr;
        ASSERT_EQ(GENTL(DevGetPort)(device, &port), GC_ERR_SUCCESS);
        // Twice the register's 512 characters, so a refusal cannot come from the caller's buffer
        // being too short.
        char url[1024];
        size_t size = sizeof url;
        EXPECT_EQ(GENTL(GCGetPortURL)(port, url, &size), GC_ERR_NOT_AVAILABLE) << prefix;
        ASSERT_EQ(GENTL(DevClose)(device), GC_ERR_SUCCESS);
    }
}

// Covers the three ways to ask: a null buffer returns the length needed, a short buffer fails with
// that length and is left untouched, and a null size pointer is an invalid parameter.
TEST_F(RemotePort, UrlQueriesFollowTheReplyRules)
{
    ASSERT_NO_FATAL_FAILURE(setFirstUrl("Local:cam.zip;400;1F3"));
    ASSERT_NO_FATAL_FAILURE(openCamera());
    // 21 characters of register text, 20 of suffix and the NUL give 42.
    const size_t n = std::strlen("Local:cam.zip;400;1F3?SchemaVersion=1.0.0") + 1;
    char url[128];
    // The fill makes a partial write visible: after the too-small reply the first byte must still
    // be 'x'.
    std::memset(url, 'x', sizeof url);
    size_t size = 0;
    EXPECT_EQ(GENTL(GCGetPortURL)(tree.remotePort, nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, n);
    // 41 bytes would hold every character but not the NUL, which is the closest miss possible.
    size = n - 1;
    EXPECT_EQ(GENTL(GCGetPortURL)(tree.remotePort, url, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, n);
    EXPECT_EQ(url[0], 'x');
    // A real buffer with size zero counts as too small here, whereas GCGetPortURLInfo below
    // answers the same combination with an invalid parameter.
    size = 0;
    EXPECT_EQ(GENTL(GCGetPortURL)(tree.remotePort, url, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(GENTL(GCGetPortURL)(tree.remotePort, url, nullptr), GC_ERR_INVALID_PARAMETER);

    struct Case {
        URL_INFO_CMD cmd;
        int32_t value;
    };
    // The schema numbers match the appended "SchemaVersion=1.0.0". The register text carries no
    // file version, yet 1.0.0 is expected for it as well.
    for (const Case c : {Case{URL_INFO_SCHEMA_VER_MAJOR, 1}, Case{URL_INFO_SCHEMA_VER_MINOR, 0},
                         Case{URL_INFO_FILE_VER_MAJOR, 1}, Case{URL_INFO_FILE_VER_MINOR, 0},
                         Case{URL_INFO_FILE_VER_SUBMINOR, 0}, Case{URL_INFO_SCHEME, URL_SCHEME_LOCAL}}) {
        // No version row expects -7, so a call that reports success without writing the value is
        // caught.
        int32_t value = -7;
        INFO_DATATYPE type = 0;
        size = sizeof value;
        EXPECT_EQ(GENTL(GCGetPortURLInfo)(tree.remotePort, 3, c.cmd, &type, &value, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(value, c.value) << c.cmd;
        EXPECT_EQ(type, INFO_DATATYPE_INT32);
        EXPECT_EQ(size, 4u);
    }
    // Every index answers for the one URL.
    size = sizeof url;
    EXPECT_EQ(GENTL(GCGetPortURLInfo)(tree.remotePort, 3, URL_INFO_URL, nullptr, url, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, n);
    size = sizeof url;
    EXPECT_EQ(GENTL(GCGetPortURLInfo)(tree.remotePort, 0, URL_INFO_FILE_SHA1_HASH, nullptr, url, &size),
              GC_ERR_NOT_IMPLEMENTED);
    size = 0;
    EXPECT_EQ(GENTL(GCGetPortURLInfo)(tree.remotePort, 0, URL_INFO_URL, nullptr, url, &size),
              GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GENTL(GCGetPortURLInfo)(tree.remotePort, 0, URL_INFO_URL, nullptr, nullptr, nullptr),
              GC_ERR_INVALID_PARAMETER);
}

// A USB3 record bound to camera 0, whose manifest is mapped at 0x20000.
class Usb3Manifest : public RemotePort {
protected:
    // The base set-up must succeed before records are scripted. The table's address is then placed
    // as eight bytes at 0x1D0 in the camera's memory, and that pointer leads to what mapManifest
    // writes.
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(RemotePort::SetUp());
        ASSERT_NO_FATAL_FAILURE(devtest::scriptRecords({devtest::usb3Record("U", "Cam", "QZV-0001")}));
        // A local copy gives the call an object whose address and size it can take.
        const uint64_t table = kTable;
        ASSERT_EQ(QZV(QZV_MapMemory)(0, 0x1D0, &table, sizeof table), 0);
    }
    // Writes an eight-byte count followed by one 64-byte entry: format information at offset 4 of
    // the entry, file address at 8 and file size at 16. The count is stored as given and may name
    // more entries than the single one laid out here.
    void mapManifest(uint64_t count, uint32_t formatInfo, uint64_t address, uint64_t size)
    {
        // Zeroed first, so the parts of the entry that are not set below hold a known value.
        unsigned char bytes[8 + 64] = {};
        std::memcpy(bytes, &count, 8);
        std::memcpy(bytes + 8 + 4, &formatInfo, 4);
        std::memcpy(bytes + 8 + 8, &address, 8);
        std::memcpy(bytes + 8 + 16, &size, 8);
        ASSERT_EQ(QZV(QZV_MapMemory)(0, kTable, bytes, sizeof bytes), 0);
    }
    static constexpr uint64_t kTable = 0x20000;
};

// The format sits above the low ten bits: 1 selects ".zip" and 0 selects ".xml". With those ten
// bits all set the words are 0x7FF and 0x3FF, and the file type must still follow the upper part.
// A count of 2 shows that the first entry is the one used.
TEST_F(Usb3Manifest, FirstEntryNamesTheFileByItsFormat)
{
    struct Case {
        uint32_t formatBits;
        const char* url;
        const char* fileName;
    };
    for (const Case c : {Case{1, "local:U3VDevice.zip;800;1f3?SchemaVersion=1.0.0", "U3VDevice.zip"},
                         Case{0, "local:U3VDevice.xml;800;1f3?SchemaVersion=1.0.0", "U3VDevice.xml"}}) {
        // Other bits of the format information do not matter.
        ASSERT_NO_FATAL_FAILURE(mapManifest(2, c.formatBits << 10 | 0x3FF, 0x800, 0x1F3));
        ASSERT_NO_FATAL_FAILURE(openCamera());
        const UrlState s = urlOf(tree.remotePort);
        EXPECT_EQ(s.result, GC_ERR_SUCCESS);
        // The URL is composed from the entry's numbers, in lower-case hex and without a prefix.
        EXPECT_EQ(s.url, c.url);
        EXPECT_EQ(s.fileName, c.fileName);
        EXPECT_EQ(s.address, 0x800u);
        EXPECT_EQ(s.size, 0x1F3u); // as listed, not rounded
        // The handle must be closed in every round, since openCamera opens camera 0 again and
        // overwrites the one kept in the tree.
        ASSERT_EQ(GENTL(DevClose)(tree.device), GC_ERR_SUCCESS);
    }
}

TEST_F(Usb3Manifest, EmptyManifestOrUnknownFormatIsNotAvailable)
{
    struct Case {
        uint64_t count;
        uint32_t formatBits;
    };
    // The first case has a usable zip entry and fails on its zero count alone. Formats 2 and 0x3F
    // show that the lowest bit is not enough to decide: 2 has it clear like ".xml", and 0x3F has
    // it set like ".zip".
    for (const Case c : {Case{0, 1}, Case{1, 2}, Case{1, 0x3F}}) {
        ASSERT_NO_FATAL_FAILURE(mapManifest(c.count, c.formatBits << 10, 0x800, 0x1F3));
        ASSERT_NO_FATAL_FAILURE(openCamera());
        char url[256];
        size_t size = sizeof url;
        EXPECT_EQ(GENTL(GCGetPortURL)(tree.remotePort, url, &size), GC_ERR_NOT_AVAILABLE) << c.count;
        ASSERT_EQ(GENTL(DevClose)(tree.device), GC_ERR_SUCCESS);
    }
}

TEST_F(RemotePort, RegistersThroughThePortDeviceAndStreamHandles)
{
    ASSERT_NO_FATAL_FAILURE(openCamera());
    ASSERT_EQ(GENTL(DevOpenDataStream)(tree.device, "Stream0", &tree.stream), GC_ERR_SUCCESS);
    // The array has the register's full length, so the write covers all of it and the bytes after
    // the text are zero.
    const char name[QZV_USER_NAME_LENGTH] = "renamed";
    size_t size = sizeof name;
    ASSERT_EQ(GENTL(GCWritePort)(tree.remotePort, QZV_REG_USER_DEFINED_NAME, name, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, sizeof name);
    // The name was written once through the remote port; reading it back through all three handles
    // shows that they reach the same camera register.
    for (void* handle : {tree.remotePort, tree.device, tree.stream}) {
        char back[QZV_USER_NAME_LENGTH] = {};
        size = sizeof back;
        EXPECT_EQ(GENTL(GCReadPort)(handle, QZV_REG_USER_DEFINED_NAME, back, &size), GC_ERR_SUCCESS);
        EXPECT_STREQ(back, "renamed");
        EXPECT_EQ(size, sizeof back);
    }
    // The library's refusal, with the size left as given.
    char block[8];
    size = sizeof block;
    EXPECT_EQ(GENTL(GCReadPort)(tree.remotePort, 0x7FFFFF00, block, &size), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(size, sizeof block);
    // Scripts a failure of the library's own write, so the refusal comes from below the port. The
    // caller sees the same access error as for the refused read above.
    ASSERT_EQ(QZV(QZV_FailOperation)("QZ_CC_WriteMemory", QZV_ERR_INTERNAL, 1), 0);
    size = sizeof name;
    EXPECT_EQ(GENTL(GCWritePort)(tree.device, QZV_REG_USER_DEFINED_NAME, name, &size), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(size, sizeof name);
    // Unlike the URL queries, a null buffer is no request for the length here; register access
    // needs both the buffer and the size.
    EXPECT_EQ(GENTL(GCReadPort)(tree.remotePort, 0, nullptr, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GENTL(GCReadPort)(tree.remotePort, 0, block, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GENTL(GCWritePort)(tree.remotePort, 0, nullptr, &size), GC_ERR_INVALID_PARAMETER);
    // The 64-bit address reaches the library unchanged.
    ASSERT_EQ(QZV(QZV_ClearCallLog)(), 0);
    // Only the logged call matters, so the result is dropped. The address needs 33 bits; cut to 32
    // it would show up as 0x23456789.
    size = 4;
    (void)GENTL(GCReadPort)(tree.remotePort, 0x123456789ull, block, &size);
    EXPECT_EQ(devtest::callsOf({"QZ_CC_ReadMemory"}),
              std::vector<std::string>{"QZ_CC_ReadMemory addr=0x123456789 len=4"});
    // Asking again returns the same port handle, not a second one.
    PORT_HANDLE again = nullptr;
    EXPECT_EQ(GENTL(DevGetPort)(tree.device, &again), GC_ERR_SUCCESS);
    EXPECT_EQ(again, tree.remotePort);
    EXPECT_EQ(GENTL(DevGetPort)(tree.device, nullptr), GC_ERR_INVALID_PARAMETER);
}

TEST_F(RemotePort, PortInformationByHandleKind)
{
    ASSERT_NO_FATAL_FAILURE(openCamera());
    ASSERT_EQ(GENTL(DevOpenDataStream)(tree.device, "Stream0", &tree.stream), GC_ERR_SUCCESS);
    // The remote port names the camera description's Port; the device and
    // stream handles name their own modules' descriptions. Every port reads
    // and writes.
    struct Kind {
        void* handle;
        const char* module;
        const char* portName;
    };
    // Only module and port name differ between the handles; every other answer checked below is
    // the same for all three.
    const Kind kinds[] = {{tree.remotePort, "Device", "Device"}, {tree.device, "TLDevice", "DevPort"},
                          {tree.stream, "TLDataStream", "DSPort"}};
    for (const Kind& k : kinds) {
        // Reads one text item and checks its type and length, with the NUL counted, so the
        // comparisons below need only the value.
        auto text = [&](PORT_INFO_CMD cmd) {
            char buffer[128] = {};
            size_t size = sizeof buffer;
            INFO_DATATYPE type = 0;
            EXPECT_EQ(GENTL(GCGetPortInfo)(k.handle, cmd, &type, buffer, &size), GC_ERR_SUCCESS) << cmd;
            EXPECT_EQ(type, INFO_DATATYPE_STRING);
            EXPECT_EQ(size, std::strlen(buffer) + 1);
            return std::string(buffer);
        };
        auto flag = [&](PORT_INFO_CMD cmd) {
            // 0xAA is neither 0 nor 1, so a reply that was never written fails either comparison.
            uint8_t value = 0xAA;
            size_t size = 4;
            INFO_DATATYPE type = 0;
            EXPECT_EQ(GENTL(GCGetPortInfo)(k.handle, cmd, &type, &value, &size), GC_ERR_SUCCESS) << cmd;
            EXPECT_EQ(type, INFO_DATATYPE_BOOL8);
            EXPECT_EQ(size, 1u);
            return value;
        };
        EXPECT_EQ(text(PORT_INFO_ID), "Device Port");
        EXPECT_EQ(text(PORT_INFO_VENDOR), "QZ Vision 01");
        EXPECT_EQ(text(PORT_INFO_MODEL), "QZ Virtual Camera 01");
        EXPECT_EQ(text(PORT_INFO_TLTYPE), "GEV");
        EXPECT_EQ(text(PORT_INFO_MODULE), k.module);
        EXPECT_EQ(text(PORT_INFO_VERSION), "1.0.0.2");
        EXPECT_EQ(text(PORT_INFO_PORTNAME), k.portName);
        EXPECT_EQ(flag(PORT_INFO_LITTLE_ENDIAN), 0);
        EXPECT_EQ(flag(PORT_INFO_BIG_ENDIAN), 1);
        EXPECT_EQ(flag(PORT_INFO_ACCESS_READ), 1) << k.module;
        EXPECT_EQ(flag(PORT_INFO_ACCESS_WRITE), 1) << k.module;
        EXPECT_EQ(flag(PORT_INFO_ACCESS_NA), 0) << k.module;
        EXPECT_EQ(flag(PORT_INFO_ACCESS_NI), 0) << k.module;
        char buffer[8];
        size_t size = sizeof buffer;
        EXPECT_EQ(GENTL(GCGetPortInfo)(k.handle, PORT_INFO_CUSTOM_ID, nullptr, buffer, &size),
                  GC_ERR_NOT_IMPLEMENTED);
        // A real buffer with size zero is an invalid parameter, the same rule as for
        // GCGetPortURLInfo.
        size = 0;
        EXPECT_EQ(GENTL(GCGetPortInfo)(k.handle, PORT_INFO_ID, nullptr, buffer, &size), GC_ERR_INVALID_PARAMETER);
    }
}

// The camera's URL, rebuilt through the remote port while its location is
// unusable and then valid, and the device's and stream's own URLs asked at
// the same time: every answer is a whole URL of its own port. Meant for the
// thread sanitizer.
TEST_F(RemotePort, CameraAndModuleUrlsAskedAtOnceStayApart)
{
    // This text has no "local:" part, so the camera's URL starts out as not available and each
    // lookup has to try the register again.
    ASSERT_NO_FATAL_FAILURE(setFirstUrl("nothing here"));
    ASSERT_NO_FATAL_FAILURE(openCamera());
    ASSERT_EQ(GENTL(DevOpenDataStream)(tree.device, "Stream0", &tree.stream), GC_ERR_SUCCESS);
    const std::string good = "Local:cam.zip;400;1F3";
    const std::string expected = good + "?SchemaVersion=1.0.0";
    struct Asker {
        void* handle;
        std::string prefix; // of the module's own URL; empty for the camera's
    };
    // The threads hold references into this array, so it has to outlive them; they are joined
    // before the test ends.
    const Asker askers[] = {{tree.remotePort, ""},
                            {tree.device, "local:QzDevice.xml;1000186a0;"},
                            {tree.stream, "local:QzStream.xml;1000186a0;"}};
    // The threads only count mismatches here, and the one expectation on the total is made after
    // they have finished.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (const Asker& asker : askers) {
        threads.emplace_back([&wrong, &expected, &asker] {
            for (int i = 0; i < 400; ++i) {
                char url[600] = {};
                size_t size = sizeof url;
                const GC_ERROR result = GENTL(GCGetPortURL)(asker.handle, url, &size);
                // A module's own URL must always succeed and begin with its prefix. The camera's
                // may fail, but only as not available, and once it succeeds it must be the
                // complete expected text; a mixed or half-built URL counts as wrong.
                if (!asker.prefix.empty() ? result != GC_ERR_SUCCESS || std::string(url).rfind(asker.prefix, 0) != 0
                    : result == GC_ERR_SUCCESS ? url != expected
                                               : result != GC_ERR_NOT_AVAILABLE)
                    ++wrong;
            }
        });
    }
    // The register turns valid while the threads are asking, so the camera's thread may see either
    // outcome, depending on timing.
    ASSERT_EQ(QZV(QZV_SetFirstUrl)(0, good.data(), good.size()), 0);
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    // With the good text in place and no other thread running, the lookup now has to succeed: the
    // earlier failures must not have stuck.
    EXPECT_EQ(urlOf(tree.remotePort).url, expected);
}

// --- the camera's own description -------------------------------------------

bool parseLocalUrl(const std::string& url, uint64_t& address, uint64_t& length)
{
    // If there is no semicolon, first is npos and first + 1 wraps to 0, so the second search finds
    // nothing either. Both results are checked before they are used.
    const size_t first = url.find(';');
    const size_t second = url.find(';', first + 1);
    if (first == std::string::npos || second == std::string::npos)
        return false;
    // Parsing stops at the first character that is no hex digit, so for
    // "Local:cam.zip;400;1F3?SchemaVersion=1.0.0" the address is 0x400 and the length 0x1F3. A
    // leading "0x" is accepted too.
    address = std::strtoull(url.c_str() + first + 1, nullptr, 16);
    length = std::strtoull(url.c_str() + second + 1, nullptr, 16);
    // strtoull returns 0 when it finds no digits, so this also rejects a missing length.
    return length != 0;
}

TEST_F(RemotePort, CameraDescriptionReadsInOneCallAndValidates)
{
    ASSERT_NO_FATAL_FAILURE(openCamera());
    char url[600];
    size_t size = sizeof url;
    // No register text is scripted in this test, so the URL is the one the virtual camera brings
    // along.
    ASSERT_EQ(GENTL(GCGetPortURLInfo)(tree.remotePort, 0, URL_INFO_URL, nullptr, url, &size), GC_ERR_SUCCESS);
    uint64_t address = 0, length = 0;
    ASSERT_TRUE(parseLocalUrl(url, address, length)) << url;
    // The buffer takes the length from the URL text. The file size query rounds up to whole
    // registers and could add up to three bytes that are not part of the document.
    std::string xml(static_cast<size_t>(length), '\0');
    size = xml.size();
    ASSERT_EQ(GENTL(GCReadPort)(tree.remotePort, address, xml.data(), &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, xml.size());
    ASSERT_EQ(xml.rfind("<?xml", 0), 0u);
    // The string was filled with NULs, so one left over would mean that the read fell short or
    // that the URL's length runs past the end of the document.
    EXPECT_EQ(xml.find('\0'), std::string::npos);

    // The port name the node map connects through.
    char portName[64];
    size = sizeof portName;
    ASSERT_EQ(GENTL(GCGetPortInfo)(tree.remotePort, PORT_INFO_PORTNAME, nullptr, portName, &size), GC_ERR_SUCCESS);
    // A node map finds its port by this name, so the name the port reports must occur as a Port
    // node in the XML.
    EXPECT_NE(xml.find("<Port Name=\"" + std::string(portName) + "\""), std::string::npos) << portName;

    // Placed after the read and name checks, so those still run where schema validation is not
    // available.
    QZ_SKIP_UNLESS_SCHEMA_VALIDATION();
    std::string output;
    EXPECT_TRUE(qztest::validatesAgainstGenApiSchema(xml, output)) << output;
}

} // namespace
