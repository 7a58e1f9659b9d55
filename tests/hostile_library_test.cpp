// A camera library that reports impossible frames and fails register reads
// part way through: every answer is a GenTL code, the reported description
// stays within what the producer handed out, and a failure leaves nothing
// behind that a later query would trip over.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "device_test_support.h"
#include "stream_test_fixture.h"

namespace {

using namespace GenTL;
using namespace streamtest;

class HostileFrames : public StreamTest {};

// One scripted frame into a buffer of `bufferSize` bytes, then its
// description as the buffer queries report it.
TEST_F(HostileFrames, DescriptionsAtTheEdgesAreReportedWithinTheirTypes)
{
    struct Case {
        const char* name;
        CameraFrameInfo info;
        size_t bufferSize;
        size_t width, height;
        uint64_t timestamp, timestampNs;
        size_t filled;
    };
    auto info = [](uint16_t w, uint16_t h, uint32_t extW, uint32_t extH, uint32_t tsHigh, uint32_t tsLow,
                   uint32_t length) {
        CameraFrameInfo i = frameInfo(w, h, 1, length);
        i.extendedWidth = extW;
        i.extendedHeight = extH;
        i.timestampHigh = tsHigh;
        i.timestampLow = tsLow;
        return i;
    };
    const size_t payload = payloadSize();
    const std::vector<Case> cases = {
        {"extended width of four billion", info(0xFFFF, 0xFFFF, 4000000000u, 0xFFFFFFFFu, 0, 1, 16), payload,
         4000000000u, 0xFFFFFFFFu, 1, 10, 16},
        // Ten times the largest tick count does not fit: saturated, not
        // wrapped to an earlier time.
        {"timestamp at the 64-bit edge", info(1, 1, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 1), payload, 1, 1,
         UINT64_MAX, UINT64_MAX, 1},
        {"largest timestamp whose nanoseconds fit", info(1, 1, 0, 0, 0x19999999u, 0x99999999u, 1), payload, 1, 1,
         0x1999999999999999ull, 0xFFFFFFFFFFFFFFFAull, 1},
        // A consumer reads the image by the filled size: never past the
        // buffer.
        {"length beyond the buffer", info(64, 32, 0, 0, 0, 5, 0xFFFFFFFFu), payload, 64, 32, 5, 50, payload},
    };
    EVENT_HANDLE event = registerEvent();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BUFFER_HANDLE h = nullptr;
        ASSERT_EQ(GENTL(DSAllocAndAnnounceBuffer)(ds, c.bufferSize, nullptr, &h), GC_ERR_SUCCESS);
        ASSERT_EQ(GENTL(DSQueueBuffer)(ds, h), GC_ERR_SUCCESS);
        ASSERT_EQ(QZV(QZV_QueueFrameResult)(0, 0, &c.info), 0);
        ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, 1), GC_ERR_SUCCESS);
        EVENT_NEW_BUFFER_DATA data{};
        ASSERT_EQ(fetch(event, 3000, data), GC_ERR_SUCCESS);
        ASSERT_EQ(GENTL(DSStopAcquisition)(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
        EXPECT_EQ(data.BufferHandle, h);
        EXPECT_EQ(bufferSizeT(h, BUFFER_INFO_WIDTH), c.width);
        EXPECT_EQ(bufferSizeT(h, BUFFER_INFO_HEIGHT), c.height);
        EXPECT_EQ(bufferU64(h, BUFFER_INFO_TIMESTAMP), c.timestamp);
        EXPECT_EQ(bufferU64(h, BUFFER_INFO_TIMESTAMP_NS), c.timestampNs);
        EXPECT_EQ(bufferSizeT(h, BUFFER_INFO_SIZE_FILLED), c.filled);
        ASSERT_EQ(GENTL(DSRevokeBuffer)(ds, h, nullptr, nullptr), GC_ERR_SUCCESS);
    }
}

// A USB3 camera whose manifest reads fail after the first succeeded.
class HalfReadManifest : public devtest::InterfaceFixture {
protected:
    static constexpr uint64_t kTable = 0x20000;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(devtest::InterfaceFixture::SetUp());
        ASSERT_NO_FATAL_FAILURE(devtest::scriptRecords({devtest::usb3Record("U", "Cam", "QZV-0001")}));
        ASSERT_NO_FATAL_FAILURE(update());
    }
    void mapTableAddress()
    {
        const uint64_t table = kTable;
        ASSERT_EQ(QZV(QZV_MapMemory)(0, 0x1D0, &table, sizeof table), 0);
    }
    // The entry count alone, or the count and the first entry.
    void mapManifest(bool withEntry)
    {
        unsigned char bytes[8 + 64] = {};
        const uint64_t count = 1;
        const uint32_t format = 1u << 10;
        const uint64_t address = 0x800, size = 0x1F3;
        std::memcpy(bytes, &count, 8);
        std::memcpy(bytes + 12, &format, 4);
        std::memcpy(bytes + 16, &address, 8);
        std::memcpy(bytes + 24, &size, 8);
        ASSERT_EQ(QZV(QZV_MapMemory)(0, kTable, bytes, withEntry ? sizeof bytes : 8), 0);
    }
    GC_ERROR urlInfo(URL_INFO_CMD cmd, uint64_t& value)
    {
        INFO_DATATYPE type = 0;
        size_t size = sizeof value;
        value = 0x5A5A;
        return GENTL(GCGetPortURLInfo)(port, 0, cmd, &type, &value, &size);
    }
    void open()
    {
        const std::string id = qztest::deviceIdAt(tree.iface, 0);
        ASSERT_EQ(GENTL(IFOpenDevice)(tree.iface, id.c_str(), DEVICE_ACCESS_CONTROL, &tree.device), GC_ERR_SUCCESS);
        ASSERT_EQ(GENTL(DevGetPort)(tree.device, &port), GC_ERR_SUCCESS);
    }
    PORT_HANDLE port = nullptr;
};

TEST_F(HalfReadManifest, EveryQueryFailsAloneUntilTheManifestReads)
{
    // Second read (the entry count) fails: the table address is unmapped.
    // Third read (the entry) fails: only the count is mapped.
    ASSERT_NO_FATAL_FAILURE(mapTableAddress());
    for (bool countMapped : {false, true}) {
        SCOPED_TRACE(countMapped ? "entry unreadable" : "count unreadable");
        if (countMapped) {
            ASSERT_NO_FATAL_FAILURE(mapManifest(false));
        }
        ASSERT_NO_FATAL_FAILURE(open());
        char url[256];
        std::memset(url, 'x', sizeof url);
        size_t size = sizeof url;
        EXPECT_EQ(GENTL(GCGetPortURL)(port, url, &size), GC_ERR_NOT_AVAILABLE);
        EXPECT_EQ(size, sizeof url);
        EXPECT_EQ(url[0], 'x');
        uint64_t value = 0;
        for (URL_INFO_CMD cmd : {URL_INFO_FILE_REGISTER_ADDRESS, URL_INFO_FILE_SIZE}) {
            EXPECT_EQ(urlInfo(cmd, value), GC_ERR_NOT_AVAILABLE) << cmd;
            EXPECT_EQ(value, 0x5A5Au);
        }
        ASSERT_EQ(GENTL(DevClose)(tree.device), GC_ERR_SUCCESS);
    }
    // Once the manifest reads, the same device builds its URL from scratch.
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(mapManifest(true));
    char url[256] = {};
    size_t size = sizeof url;
    ASSERT_EQ(GENTL(GCGetPortURL)(port, url, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(url, "local:U3VDevice.zip;800;1f3?SchemaVersion=1.0.0");
    uint64_t value = 0;
    ASSERT_EQ(urlInfo(URL_INFO_FILE_REGISTER_ADDRESS, value), GC_ERR_SUCCESS);
    EXPECT_EQ(value, 0x800u);
}

// The GigE first-URL read fails at the open and for the next query; the one
// after that builds the URL.
TEST_F(HalfReadManifest, FailedGigEReadsAreRetriedByLaterQueries)
{
    ASSERT_NO_FATAL_FAILURE(devtest::scriptRecords({devtest::gigeRecord("V", "M", "QZV-0001")}));
    ASSERT_NO_FATAL_FAILURE(update());
    ASSERT_EQ(QZV(QZV_FailOperation)("QZ_CC_ReadMemory", QZV_ERR_ADDRESS, 2), 0);
    ASSERT_NO_FATAL_FAILURE(open());
    char url[256];
    size_t size = sizeof url;
    EXPECT_EQ(GENTL(GCGetPortURL)(port, url, &size), GC_ERR_NOT_AVAILABLE);
    size = sizeof url;
    ASSERT_EQ(GENTL(GCGetPortURL)(port, url, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(std::strncmp(url, "Local:QzVirtualCamera.xml;100000;", 33), 0) << url;
}

} // namespace
