// The remote port against the double: its description is served and valid,
// stacked accesses check their handle even with no entries, and a library
// that reports reads it never made does not make the producer report
// memory it never wrote.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <ostream>

#include "CheckingFixture.h"
#include "support/GenApiSchema.h"

namespace soundness {
namespace {

class CameraPort : public CheckingTest {};

std::string urlOf(PORT_HANDLE port, GC_ERROR* result)
{
    char url[1024] = {};
    size_t size = sizeof url;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    *result = GENTL(GCGetPortURLInfo)(port, 0, URL_INFO_URL, &type, url, &size);
    return *result == GC_ERR_SUCCESS ? std::string(url) : std::string();
}

// The double's description, read through the producer's remote port, is a
// GenApi document that validates against the schema.
TEST_F(CameraPort, DescriptionValidatesAgainstTheSchema)
{
    QZ_SKIP_UNLESS_SCHEMA_VALIDATION();
    DEV_HANDLE device = openDevice(0);
    ASSERT_NE(device, nullptr);
    PORT_HANDLE port = remotePort(device);
    GC_ERROR result = GC_ERR_ERROR;
    const std::string url = urlOf(port, &result);
    ASSERT_EQ(result, GC_ERR_SUCCESS);
    EXPECT_EQ(url.rfind("local:QzCheckingCamera.xml;", 0), 0u) << url;
    uint64_t length = 0;
    size_t size = sizeof length;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    ASSERT_EQ(GENTL(GCGetPortURLInfo)(port, 0, URL_INFO_FILE_SIZE, &type, &length, &size), GC_ERR_SUCCESS);
    ASSERT_GT(length, 0u);
    std::string document(static_cast<size_t>(length), '\0');
    size = document.size();
    ASSERT_EQ(GENTL(GCReadPort)(port, QZD_DESCRIPTION_ADDRESS, document.data(), &size), GC_ERR_SUCCESS);
    document.resize(std::strlen(document.c_str()));
    std::string output;
    EXPECT_TRUE(qztest::validatesAgainstGenApiSchema(document, output)) << output;
}

struct StackedCase {
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const StackedCase& c) { return os << c.name; }
    bool write;
    bool nullHandle;
};

class StackedWithoutEntries : public CameraPort, public ::testing::WithParamInterface<StackedCase> {};

// GCReadPortStacked / GCWritePortStacked with no entries still check the
// port handle, and answer as a single read or write of it does.
TEST_P(StackedWithoutEntries, RejectsABogusPortHandle)
{
    int bogus = 0;
    PORT_HANDLE port = GetParam().nullHandle ? nullptr : static_cast<PORT_HANDLE>(&bogus);
    PORT_REGISTER_STACK_ENTRY entries[1] = {};
    size_t count = 0;
    const GC_ERROR result = GetParam().write ? GENTL(GCWritePortStacked)(port, entries, &count)
                                             : GENTL(GCReadPortStacked)(port, entries, &count);
    uint32_t value = 0;
    size_t size = sizeof value;
    const GC_ERROR single = GetParam().write ? GENTL(GCWritePort)(port, 0, &value, &size)
                                             : GENTL(GCReadPort)(port, 0, &value, &size);
    EXPECT_NE(result, GC_ERR_SUCCESS);
    EXPECT_EQ(result, single);
}

INSTANTIATE_TEST_SUITE_P(Calls, StackedWithoutEntries,
                         ::testing::Values(StackedCase{"ReadBogus", false, false}, StackedCase{"WriteBogus", true, false},
                                           StackedCase{"ReadNull", false, true}, StackedCase{"WriteNull", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The library reports success for reads it never made on camera 0. Camera 1
// is opened just before with real reads, so that the producer's read buffer
// held a valid URL a moment ago; camera 0 must not report that stale text as
// its URL.
TEST_F(CameraPort, ReadsThatWriteNothingDoNotYieldAUrl)
{
    const std::string lying = qztest::deviceIdAt(tree.iface, 0);
    const std::string honest = qztest::deviceIdAt(tree.iface, 1);
    ASSERT_EQ(QZD(QZD_SetLieAboutReads)(0, 1), 0);
    DEV_HANDLE first = nullptr;
    DEV_HANDLE device = nullptr;
    ASSERT_EQ(GENTL(IFOpenDevice)(tree.iface, honest.c_str(), DEVICE_ACCESS_CONTROL, &first), GC_ERR_SUCCESS);
    ASSERT_EQ(GENTL(IFOpenDevice)(tree.iface, lying.c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS);
    GC_ERROR result = GC_ERR_ERROR;
    const std::string url = urlOf(remotePort(device), &result);
    EXPECT_TRUE(result != GC_ERR_SUCCESS || url.empty())
        << "the producer reported \"" << url << "\" from a read that wrote nothing";
}

} // namespace
} // namespace soundness
