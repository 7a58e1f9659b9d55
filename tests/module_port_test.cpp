// The ports of the system and interface handles: each module's built-in
// description served at address 100000 through a "local:" URL, its URL
// information, the port information, the feature registers' bounds, and the
// document itself as GenApi tooling sees it; the device's and stream's own
// descriptions and registers from 2^32, above the camera's registers that
// those handles reach below it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "QzVirtualCameraControl.h"
#include "support/GenApiSchema.h"
#include "support/Producer.h"
#include "support/Tree.h"

using namespace GenTL;

namespace {

// Drives the port functions of the four module handles and compares the answers with the
// description files in the source tree, so expected URLs and sizes follow from each file's length.
// A system or interface port serves its document only after its URL or URL information was asked
// for, while the feature registers can be read at once. ModulePort covers those two handles one at
// a time, and MultiRegisterWrite builds on it with three cameras and a fresh system for each
// write. ServedDocument opens the tree down to a stream to compare four documents, and UpperSpace
// adds the device and stream layout, where the same offsets start at 2^32.
constexpr uint64_t kBase = 100000;
// Put into buffers before a call, so that bytes the call did not write can be recognized.
// Comparisons go through unsigned char, because a plain char may be signed and would then never
// equal 0xAA.
constexpr unsigned char kFill = 0xAA;
// Stands in the type variable before a call. If it is still there afterwards, the call did not
// write a type.
constexpr INFO_DATATYPE kTypeUnset = 0x5A5A;

// Where the feature registers of both ports start.
constexpr uint64_t kFeatures = 0x01000000;

// A document as it is kept in the source tree, byte for byte.
std::string sourceDocument(const std::string& file)
{
    // Binary mode keeps the CR LF line ends that the comparisons depend on. A file that cannot be
    // opened gives an empty text, which the callers reject before they use it.
    std::ifstream in(QZ_SOURCE_DIR "/src/system/" + file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The URL that a document `file` of `length` bytes is served under.
std::string urlFor(const std::string& file, std::size_t length)
{
    char url[64];
    // Address and length are written in hexadecimal: 186a0 is 100000, and a document of 4096 bytes
    // would end the URL with ";1000".
    std::snprintf(url, sizeof url, "local:%s;186a0;%zx", file.c_str(), length);
    return url;
}

// Gives the value in the host's own byte order, as the information queries return numbers.
// Register words are big-endian and are put together separately.
template <typename T>
std::string bytesOf(T value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// Plain strings are reported with one NUL, URLs with two, hence the count.
std::string withNul(const std::string& text, std::size_t count = 1)
{
    return text + std::string(count, '\0');
}

// Selects one of the two modules and holds what differs between them: the file served and the port
// name its description must carry.
struct PortParam {
    const char* name;
    bool isSystem;
    const char* file;     // the served description
    const char* portName; // its Port element's Name
};

void PrintTo(const PortParam& param, std::ostream* os) { *os << param.name; }

// Opens a system and its interface for each test, whichever of them the parameter puts under test,
// so that a test can also use the other port.
class ModulePort : public ::testing::TestWithParam<PortParam> {
protected:
    // The document is read first because the expected URL and the read buffer depend on its
    // length. The interface can be opened only from an open system, which fixes the order of the
    // rest.
    void SetUp() override
    {
        document_ = sourceDocument(GetParam().file);
        ASSERT_FALSE(document_.empty());
        ASSERT_EQ(GENTL(GCInitLib)(), GC_ERR_SUCCESS);
        ASSERT_EQ(GENTL(TLOpen)(&system_), GC_ERR_SUCCESS);
        ASSERT_EQ(GENTL(TLOpenInterface)(system_, "GigE Vision", &iface_), GC_ERR_SUCCESS);
    }
    // The interface is not closed separately; closing the system ends it too. A test that reopens
    // the system must store the new handle in system_, or this close fails.
    void TearDown() override { EXPECT_EQ(GENTL(TLClose)(system_), GC_ERR_SUCCESS); }

    PORT_HANDLE port() const { return GetParam().isSystem ? system_ : iface_; }
    PORT_HANDLE otherPort() const { return GetParam().isSystem ? iface_ : system_; }
    std::string url() const { return urlFor(GetParam().file, document_.size()); }
    // The characters of the URL, the terminator and one more NUL.
    std::size_t urlSize() const { return url().size() + 2; }

    // The size query alone is enough to unlock document reads. The handle is a parameter so that a
    // test can prepare the module that is not under test.
    void prepare(PORT_HANDLE handle)
    {
        size_t size = 0;
        ASSERT_EQ(GENTL(GCGetPortURL)(handle, nullptr, &size), GC_ERR_SUCCESS);
    }

    // GCReadPort into a buffer that holds the whole document and more; a
    // larger size than that must be refused before anything is copied.
    GC_ERROR read(uint64_t address, size_t size, std::string* out = nullptr)
    {
        // The 16 spare bytes leave room for a read one byte past the document, so even a wrongly
        // accepted one stays inside the buffer and shows as a failed check.
        std::vector<char> buffer(document_.size() + 16, static_cast<char>(kFill));
        size_t inOut = size;
        const GC_ERROR result = GENTL(GCReadPort)(port(), address, buffer.data(), &inOut);
        EXPECT_EQ(inOut, size) << "the size is left as given";
        // Copies only after success. This also protects the case with the size SIZE_MAX, which the
        // buffer could not supply.
        if (out != nullptr && result == GC_ERR_SUCCESS)
            out->assign(buffer.data(), size);
        return result;
    }

    std::string document_;
    TL_HANDLE system_ = nullptr;
    IF_HANDLE iface_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Ports, ModulePort,
                         ::testing::Values(PortParam{"System", true, "QzSystem.xml", "TLPort"},
                                           PortParam{"Interface", false, "QzInterface.xml", "IFPort"}),
                         [](const ::testing::TestParamInfo<PortParam>& info) { return info.param.name; });

// --- port information -------------------------------------------------------

TEST_P(ModulePort, PortInformationTable)
{
    const std::string module = GetParam().isSystem ? "TLSystem" : "TLInterface";
    struct Row {
        PORT_INFO_CMD cmd;
        INFO_DATATYPE type;
        std::string bytes;
    };
    // Expected values are kept as raw bytes, so texts and one-byte flags go through the same
    // comparison. Only the module and the port name differ between the two ports.
    const Row rows[] = {
        {PORT_INFO_ID, INFO_DATATYPE_STRING, withNul("QzProducerGEV.cti")},
        {PORT_INFO_VENDOR, INFO_DATATYPE_STRING, withNul("GEV")},
        {PORT_INFO_MODEL, INFO_DATATYPE_STRING, withNul("GEV GenTL Producer")},
        {PORT_INFO_TLTYPE, INFO_DATATYPE_STRING, withNul("GEV")},
        {PORT_INFO_MODULE, INFO_DATATYPE_STRING, withNul(module)},
        {PORT_INFO_LITTLE_ENDIAN, INFO_DATATYPE_BOOL8, std::string(1, '\0')},
        {PORT_INFO_BIG_ENDIAN, INFO_DATATYPE_BOOL8, std::string(1, '\1')},
        {PORT_INFO_ACCESS_READ, INFO_DATATYPE_BOOL8, std::string(1, '\1')},
        {PORT_INFO_ACCESS_WRITE, INFO_DATATYPE_BOOL8, std::string(1, '\1')},
        {PORT_INFO_ACCESS_NA, INFO_DATATYPE_BOOL8, std::string(1, '\0')},
        {PORT_INFO_ACCESS_NI, INFO_DATATYPE_BOOL8, std::string(1, '\0')},
        {PORT_INFO_VERSION, INFO_DATATYPE_STRING, withNul("1.0.0.2")},
        // The Name of the document's Port element, by which a node map
        // connects to the port.
        {PORT_INFO_PORTNAME, INFO_DATATYPE_STRING, withNul(GetParam().portName)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cmd);
        INFO_DATATYPE type = kTypeUnset;
        // First a size query without a buffer, then the real read: both must report the same type
        // and size.
        size_t size = 0;
        ASSERT_EQ(GENTL(GCGetPortInfo)(port(), row.cmd, &type, nullptr, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, row.type);
        EXPECT_EQ(size, row.bytes.size());

        // The longest text here, "GEV GenTL Producer", takes 19 bytes with its NUL, so every
        // answer leaves some of the fill behind it.
        char buffer[48];
        std::memset(buffer, kFill, sizeof buffer);
        type = kTypeUnset;
        size = sizeof buffer;
        ASSERT_EQ(GENTL(GCGetPortInfo)(port(), row.cmd, &type, buffer, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, row.type);
        ASSERT_EQ(size, row.bytes.size());
        EXPECT_EQ(std::string(buffer, size), row.bytes);
        // Nothing after the reported size may be touched. The URL query behaves differently and
        // fills the rest of the buffer with NUL.
        for (std::size_t i = size; i < sizeof buffer; ++i)
            ASSERT_EQ(static_cast<unsigned char>(buffer[i]), kFill) << "byte " << i;
    }
}

TEST_P(ModulePort, PortInformationRefusals)
{
    char buffer[32];
    INFO_DATATYPE type = kTypeUnset;
    size_t size = sizeof buffer;
    // The typed list gives the loop values of the command type, including the negative one. All
    // three are refused with and without a buffer, so a size query cannot make an unsupported
    // command look available.
    for (PORT_INFO_CMD cmd : std::initializer_list<PORT_INFO_CMD>{13, 1000, -1}) {
        std::memset(buffer, kFill, sizeof buffer);
        size = sizeof buffer;
        EXPECT_EQ(GENTL(GCGetPortInfo)(port(), cmd, &type, buffer, &size), GC_ERR_NOT_IMPLEMENTED) << cmd;
        EXPECT_EQ(GENTL(GCGetPortInfo)(port(), cmd, &type, nullptr, &size), GC_ERR_NOT_IMPLEMENTED) << cmd;
        // A refusal leaves type, size and buffer as they were.
        EXPECT_EQ(type, kTypeUnset);
        EXPECT_EQ(size, sizeof buffer);
        EXPECT_EQ(static_cast<unsigned char>(buffer[0]), kFill);
    }
    // With a buffer present, a size of 0 is an invalid parameter, while 8 is merely too small.
    // Only the second case reports the size needed: 17 characters of "QzProducerGEV.cti" and the
    // NUL make 18.
    size = 0;
    EXPECT_EQ(GENTL(GCGetPortInfo)(port(), PORT_INFO_ID, &type, buffer, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GENTL(GCGetPortInfo)(port(), PORT_INFO_ID, &type, buffer, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(type, kTypeUnset);
    size = 8;
    EXPECT_EQ(GENTL(GCGetPortInfo)(port(), PORT_INFO_ID, &type, buffer, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 18u);
}

TEST_P(ModulePort, UrlCount)
{
    // Starts at a value other than the expected 1, so a call that succeeds without writing is
    // noticed.
    uint32_t count = 7;
    ASSERT_EQ(GENTL(GCGetNumPortURLs)(port(), &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(GENTL(GCGetNumPortURLs)(port(), nullptr), GC_ERR_INVALID_PARAMETER);
}

// --- URL and URL information ----------------------------------------------

TEST_P(ModulePort, UrlFollowsTheDocumentLength)
{
    // The size counts the text, its terminator and one more NUL.
    size_t size = 0;
    ASSERT_EQ(GENTL(GCGetPortURL)(port(), nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, urlSize());

    char buffer[96];
    struct Case {
        size_t given;
        GC_ERROR result;
        size_t sizeAfter;
    };
    // One byte short, exactly enough, and generous. A short buffer raises the size to what is
    // needed; on success the size stays as given, so 64 comes back as 64 although the URL needs
    // less.
    const Case cases[] = {
        {urlSize() - 1, GC_ERR_BUFFER_TOO_SMALL, urlSize()},
        {urlSize(), GC_ERR_SUCCESS, urlSize()},
        {64, GC_ERR_SUCCESS, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        std::memset(buffer, kFill, sizeof buffer);
        size = c.given;
        ASSERT_EQ(GENTL(GCGetPortURL)(port(), buffer, &size), c.result);
        EXPECT_EQ(size, c.sizeAfter);
        // Success: the URL, then NUL up to the size given; never past it.
        const std::size_t written = c.result == GC_ERR_SUCCESS ? c.given : 0;
        // A refused call counts as having written nothing, and the loop below then checks the
        // whole buffer for the fill.
        if (written != 0) {
            EXPECT_EQ(std::string(buffer), url());
            // Compares with an explicit length, because a comparison that ends at the first NUL
            // would miss garbage in the padding.
            EXPECT_EQ(std::string(buffer, written), url() + std::string(written - url().size(), '\0'));
        }
        for (std::size_t i = written; i < sizeof buffer; ++i)
            ASSERT_EQ(static_cast<unsigned char>(buffer[i]), kFill) << "byte " << i;
    }
    EXPECT_EQ(GENTL(GCGetPortURL)(port(), buffer, nullptr), GC_ERR_INVALID_PARAMETER);
}

TEST_P(ModulePort, UrlInformationTable)
{
    struct Row {
        URL_INFO_CMD cmd;
        INFO_DATATYPE type;
        std::string bytes;
    };
    // The base address and length appear here as numbers and in the URL as hexadecimal text; both
    // must agree with the document.
    const Row rows[] = {
        {URL_INFO_URL, INFO_DATATYPE_STRING, withNul(url(), 2)},
        {URL_INFO_FILE_REGISTER_ADDRESS, INFO_DATATYPE_UINT64, bytesOf<uint64_t>(kBase)},
        {URL_INFO_FILE_SIZE, INFO_DATATYPE_UINT64, bytesOf<uint64_t>(document_.size())},
        {URL_INFO_SCHEME, INFO_DATATYPE_INT32, bytesOf<int32_t>(URL_SCHEME_LOCAL)},
        // The whole URL, not the bare file name.
        {URL_INFO_FILENAME, INFO_DATATYPE_STRING, withNul(url(), 2)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cmd);
        INFO_DATATYPE type = kTypeUnset;
        size_t size = 0;
        ASSERT_EQ(GENTL(GCGetPortURLInfo)(port(), 0, row.cmd, &type, nullptr, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, row.type);
        EXPECT_EQ(size, row.bytes.size());

        char buffer[80];
        std::memset(buffer, kFill, sizeof buffer);
        size = sizeof buffer;
        ASSERT_EQ(GENTL(GCGetPortURLInfo)(port(), 0, row.cmd, &type, buffer, &size), GC_ERR_SUCCESS);
        ASSERT_EQ(size, row.bytes.size());
        EXPECT_EQ(std::string(buffer, size), row.bytes);
        // The information query writes just its value and does not pad the buffer.
        EXPECT_EQ(static_cast<unsigned char>(buffer[size]), kFill);

        // One byte short: strings are refused, numbers keep their low bytes.
        std::memset(buffer, kFill, sizeof buffer);
        // An 8-byte number is read with size 7. For the address 100000 the bytes in memory on a
        // little-endian host are A0 86 01 and then zeros, and the first seven of them are expected
        // back with success.
        size = row.bytes.size() - 1;
        if (row.type == INFO_DATATYPE_STRING) {
            EXPECT_EQ(GENTL(GCGetPortURLInfo)(port(), 0, row.cmd, &type, buffer, &size), GC_ERR_BUFFER_TOO_SMALL);
            // The size is raised to the full length, both NULs included, so the caller can retry
            // with it.
            EXPECT_EQ(size, row.bytes.size());
            EXPECT_EQ(static_cast<unsigned char>(buffer[0]), kFill);
        } else {
            EXPECT_EQ(GENTL(GCGetPortURLInfo)(port(), 0, row.cmd, &type, buffer, &size), GC_ERR_SUCCESS);
            EXPECT_EQ(std::string(buffer, size), row.bytes.substr(0, row.bytes.size() - 1));
        }
    }
}

TEST_P(ModulePort, UrlInformationRefusals)
{
    char buffer[64];
    INFO_DATATYPE type = kTypeUnset;
    size_t size = sizeof buffer;
    // There is a single URL, so index 1 is the first one out of range. It has its own code,
    // different from that of an unsupported command.
    EXPECT_EQ(GENTL(GCGetPortURLInfo)(port(), 1, URL_INFO_URL, &type, buffer, &size), GC_ERR_NOT_AVAILABLE);
    const URL_INFO_CMD unsupported[] = {URL_INFO_SCHEMA_VER_MAJOR, URL_INFO_SCHEMA_VER_MINOR, URL_INFO_FILE_VER_MAJOR,
                                        URL_INFO_FILE_VER_MINOR,   URL_INFO_FILE_VER_SUBMINOR, URL_INFO_FILE_SHA1_HASH,
                                        11,                        1000};
    for (URL_INFO_CMD cmd : unsupported) {
        size = sizeof buffer;
        EXPECT_EQ(GENTL(GCGetPortURLInfo)(port(), 0, cmd, &type, buffer, &size), GC_ERR_NOT_IMPLEMENTED) << cmd;
        EXPECT_EQ(size, sizeof buffer);
    }
    // Checked after the whole series: none of the refused queries wrote a type.
    EXPECT_EQ(type, kTypeUnset);
    // A null type is refused here, unlike the other information queries.
    size = sizeof buffer;
    EXPECT_EQ(GENTL(GCGetPortURLInfo)(port(), 0, URL_INFO_URL, nullptr, buffer, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GENTL(GCGetPortURLInfo)(port(), 0, URL_INFO_URL, &type, buffer, nullptr), GC_ERR_INVALID_PARAMETER);
    // A size of 0 with a buffer is an invalid parameter here too, not a buffer that is too small.
    size = 0;
    EXPECT_EQ(GENTL(GCGetPortURLInfo)(port(), 0, URL_INFO_URL, &type, buffer, &size), GC_ERR_INVALID_PARAMETER);
}

// --- reads and writes -------------------------------------------------------

TEST_P(ModulePort, ReadsNeedTheUrlFirstPerModule)
{
    // Address and size are valid, so the refusal can come only from the missing URL query.
    EXPECT_EQ(read(kBase, 5), GC_ERR_INVALID_PARAMETER);
    // Preparing the other module's port leaves this one unprepared.
    ASSERT_NO_FATAL_FAILURE(prepare(otherPort()));
    EXPECT_EQ(read(kBase, 5), GC_ERR_INVALID_PARAMETER);
    // A URL-information query prepares as well.
    INFO_DATATYPE type = kTypeUnset;
    // A size query is enough. The read below then returns the first five bytes of the document.
    size_t size = 0;
    ASSERT_EQ(GENTL(GCGetPortURLInfo)(port(), 0, URL_INFO_URL, &type, nullptr, &size), GC_ERR_SUCCESS);
    std::string bytes;
    EXPECT_EQ(read(kBase, 5, &bytes), GC_ERR_SUCCESS);
    EXPECT_EQ(bytes, "<?xml");
}

TEST_P(ModulePort, ReadBounds)
{
    ASSERT_NO_FATAL_FAILURE(prepare(port()));
    // Kept in 64 bits, so that the sums for the addresses beyond 4 GiB below do not wrap.
    const uint64_t length = document_.size();
    const uint64_t end = kBase + length;
    struct Case {
        const char* what;
        uint64_t address;
        size_t size;
        GC_ERROR result;
    };
    // The document occupies kBase up to, but not including, end; an empty read is still accepted
    // at end itself. The cases with 4 GiB added would look valid if the address were cut to 32
    // bits. The last case wraps: with a 64-bit size, kBase + 1 + SIZE_MAX comes out as kBase, so a
    // check of the sum alone would let it pass.
    const Case cases[] = {
        {"whole document", kBase, static_cast<size_t>(length), GC_ERR_SUCCESS},
        {"one byte longer", kBase, static_cast<size_t>(length + 1), GC_ERR_INVALID_PARAMETER},
        {"one byte below the start", kBase - 1, 1, GC_ERR_INVALID_PARAMETER},
        {"register 0", 0, 4, GC_ERR_INVALID_PARAMETER},
        {"last byte", end - 1, 1, GC_ERR_SUCCESS},
        {"0 bytes at the end", end, 0, GC_ERR_SUCCESS},
        {"1 byte at the end", end, 1, GC_ERR_INVALID_PARAMETER},
        {"0 bytes past the end", end + 1, 0, GC_ERR_INVALID_PARAMETER},
        {"the start + 4 GiB", kBase + (uint64_t{1} << 32), 1, GC_ERR_INVALID_PARAMETER},
        {"the end + 4 GiB, 0 bytes", end + (uint64_t{1} << 32), 0, GC_ERR_INVALID_PARAMETER},
        {"top of the address space", UINT64_MAX, 2, GC_ERR_INVALID_PARAMETER},
        {"wrapping size", kBase + 1, SIZE_MAX, GC_ERR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes;
        ASSERT_EQ(read(c.address, c.size, &bytes), c.result);
        if (c.result == GC_ERR_SUCCESS) {
            // The start of the expected part is the distance from kBase, so the last-byte case
            // compares the document's final character.
            EXPECT_EQ(bytes, document_.substr(static_cast<std::size_t>(c.address - kBase), c.size));
        }
    }
    char buffer[4];
    size_t size = sizeof buffer;
    EXPECT_EQ(GENTL(GCReadPort)(port(), kBase, nullptr, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GENTL(GCReadPort)(port(), kBase, buffer, nullptr), GC_ERR_INVALID_PARAMETER);
}

TEST_P(ModulePort, DocumentWritesAreRefused)
{
    // Prepared first, so the refused writes cannot be put down to a missing URL query.
    ASSERT_NO_FATAL_FAILURE(prepare(port()));
    const char junk[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    size_t size = sizeof junk;
    EXPECT_EQ(GENTL(GCWritePort)(port(), kBase, junk, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(size, sizeof junk);
    EXPECT_EQ(GENTL(GCWritePort)(port(), 0, junk, &size), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GENTL(GCWritePort)(port(), kBase, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
    // The port takes writes only at its selector and command registers.
    bool8_t writable = 0;
    // The port reports itself writable although the document is not: the flag describes the port
    // as a whole, not each address.
    size = sizeof writable;
    ASSERT_EQ(GENTL(GCGetPortInfo)(port(), PORT_INFO_ACCESS_WRITE, nullptr, &writable, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(writable, 1);
    std::string bytes;
    // Reads the start back to show that the refused write changed nothing.
    ASSERT_EQ(read(kBase, 8, &bytes), GC_ERR_SUCCESS);
    EXPECT_EQ(bytes, document_.substr(0, 8));
}

// Raw access to the feature registers: the first register of both blocks
// is a 64-byte text (TLVendorName, InterfaceID); the selector register lies
// at 0x110 (system) or 0x088 (interface), and each block ends with a text.
TEST_P(ModulePort, FeatureRegisterBounds)
{
    const uint64_t selector = kFeatures + (GetParam().isSystem ? 0x110 : 0x088);
    // The first address after the block, 0x6C0 bytes long for the system and 0x300 for the
    // interface.
    const uint64_t end = kFeatures + (GetParam().isSystem ? 0x6C0 : 0x300);
    char buffer[64];
    struct Case {
        const char* what;
        uint64_t address;
        size_t size;
        GC_ERROR result;
    };
    // Texts may be read from any offset and in part, and no URL query comes first. What is refused
    // is a range that crosses or lies past the end, even when it starts inside the block.
    const Case reads[] = {
        {"first text, before any URL query", kFeatures, 64, GC_ERR_SUCCESS},
        {"the middle of a text", kFeatures + 2, 3, GC_ERR_SUCCESS},
        {"last byte", end - 1, 1, GC_ERR_SUCCESS},
        {"past the end", end - 1, 2, GC_ERR_INVALID_PARAMETER},
        {"beyond the end", end + 4, 4, GC_ERR_INVALID_PARAMETER},
    };
    for (const Case& c : reads) {
        SCOPED_TRACE(c.what);
        size_t size = c.size;
        EXPECT_EQ(GENTL(GCReadPort)(port(), c.address, buffer, &size), c.result);
    }
    size_t size = 64;
    ASSERT_EQ(GENTL(GCReadPort)(port(), kFeatures, buffer, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(buffer, GetParam().isSystem ? "GEV" : "GigE Vision");

    // Eight bytes, so the same data serves writes of 2, 4 and 8 bytes. Zero is a value the
    // selector accepts, so the refusals in the table must come from address or size.
    const unsigned char zero[8] = {};
    const unsigned char one[4] = {0, 0, 0, 1};
    // A write must cover whole writable registers: starting inside the selector, covering half of
    // it, or reaching into the read-only register behind it is refused.
    const Case writes[] = {
        {"selector 0", selector, 4, GC_ERR_SUCCESS},
        {"selector, unaligned", selector + 1, 4, GC_ERR_INVALID_PARAMETER},
        {"selector, 2 bytes", selector, 2, GC_ERR_INVALID_PARAMETER},
        {"a read-only text", kFeatures, 4, GC_ERR_INVALID_PARAMETER},
        {"selector and its read-only maximum", selector, 8, GC_ERR_INVALID_PARAMETER},
        {"beyond the end", end, 4, GC_ERR_INVALID_PARAMETER},
    };
    for (const Case& c : writes) {
        SCOPED_TRACE(c.what);
        size = c.size;
        EXPECT_EQ(GENTL(GCWritePort)(port(), c.address, zero, &size), c.result);
    }
    // A selector past the last entry is refused and keeps its value.
    size = 4;
    // Neither module has an entry 1 here: the system has a single interface, and no device update
    // has run on the interface.
    EXPECT_EQ(GENTL(GCWritePort)(port(), selector, one, &size), GC_ERR_INVALID_PARAMETER);
    // Filled with another pattern, so the zeros expected below must come from the read and not
    // from the variable itself.
    unsigned char value[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    size = 4;
    ASSERT_EQ(GENTL(GCReadPort)(port(), selector, value, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(value), 4), std::string(4, '\0'));
}

// Multi-register writes over the selector and command registers of each
// block (system: InterfaceUpdateList 0x10C, InterfaceSelector 0x110,
// read-only InterfaceSelectorMax 0x114; interface: read-only InterfaceType
// 0x080, DeviceUpdateList 0x084, DeviceSelector 0x088, read-only
// DeviceSelectorMax 0x08C): every register is checked before any is
// written, so a refused write leaves the selector as it was and runs no
// update; a write of writable registers only takes effect.
struct MultiWrite {
    const char* what;
    uint32_t offset;
    std::vector<uint32_t> words; // big-endian on the wire
    // Cuts the words short: {1, 0} with size 6 sends the first word and only half of the second, a
    // range that ends inside a register.
    size_t size;                 // 0: the words' size
    GC_ERROR result;
    uint32_t selector; // afterwards
    bool updated;      // the list update ran
};

// Adds three cameras and a reopen before each table row to the plain port fixture. Writes are
// judged by two effects, the selector's value and whether a list update ran.
class MultiRegisterWrite : public ModulePort {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ModulePort::SetUp());
        // Three cameras, so that the device selector has values to take.
        ASSERT_EQ(setenv("QZ_VIRTUAL_CAMERAS", "3", 1), 0);
        // Has to follow the change of the variable, so that the library starts over with three
        // cameras, and to come before the reopen that enumerates them.
        ASSERT_EQ(QZV(QZV_Reset)(), 0);
        ASSERT_NO_FATAL_FAILURE(reopen());
    }

    uint64_t selectorAddress() const { return kFeatures + (GetParam().isSystem ? 0x110 : 0x088); }

    // A fresh system and interface with the camera list read; the interface
    // selector then at 1 and the camera library's call log empty.
    void reopen()
    {
        ASSERT_EQ(GENTL(TLClose)(system_), GC_ERR_SUCCESS);
        ASSERT_EQ(GENTL(TLOpen)(&system_), GC_ERR_SUCCESS);
        ASSERT_EQ(GENTL(TLOpenInterface)(system_, "GigE Vision", &iface_), GC_ERR_SUCCESS);
        bool8_t changed = 0;
        // Needed before the selector can be set: without a list the interface has no entry 1.
        ASSERT_EQ(GENTL(IFUpdateDeviceList)(iface_, &changed, 1000), GC_ERR_SUCCESS);
        // Starting at 1 lets a test tell an untouched selector from one set to 0. The system has
        // just one interface, so its selector stays at 0.
        if (!GetParam().isSystem) {
            ASSERT_EQ(write(selectorAddress(), {1}), GC_ERR_SUCCESS);
            ASSERT_EQ(selector(), 1u);
        }
        // Comes last, because the update above enumerates too, and updated() would otherwise find
        // that call and report an update that the tested write never ran.
        ASSERT_EQ(QZV(QZV_ClearCallLog)(), 0);
    }

    // Turns the words into bytes, highest byte first: the word 2 is sent as 00 00 00 02. A size of
    // 0 stands for all the bytes.
    GC_ERROR write(uint64_t address, const std::vector<uint32_t>& words, size_t size = 0)
    {
        std::vector<unsigned char> bytes;
        for (uint32_t w : words)
            for (int shift = 24; shift >= 0; shift -= 8)
                bytes.push_back(static_cast<unsigned char>(w >> shift));
        size_t inOut = size != 0 ? size : bytes.size();
        return GENTL(GCWritePort)(port(), address, bytes.data(), &inOut);
    }

    // Puts the four bytes back together, highest first. The casts keep the shift by 24 in unsigned
    // arithmetic.
    uint32_t selector()
    {
        unsigned char b[4] = {};
        size_t size = sizeof b;
        EXPECT_EQ(GENTL(GCReadPort)(port(), selectorAddress(), b, &size), GC_ERR_SUCCESS);
        return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
               static_cast<uint32_t>(b[2]) << 8 | b[3];
    }

    // Whether a list update ran since reopen(): the system's interface list
    // reports its change only to the first update after TLOpen; the
    // interface's update enumerates the cameras.
    bool updated()
    {
        // Works by elimination: if the tested write already ran an update, it used up the one
        // change, and this call finds none. The call itself uses up the change as well, so the
        // answer holds once per reopen.
        if (GetParam().isSystem) {
            bool8_t changed = 0;
            EXPECT_EQ(GENTL(TLUpdateInterfaceList)(system_, &changed, 0), GC_ERR_SUCCESS);
            return changed == 0;
        }
        // The first call, without a buffer, gives the length of the log; one more byte is reserved
        // for the terminator.
        std::vector<char> log(QZV(QZV_GetCallLog)(nullptr, 0) + 1);
        QZV(QZV_GetCallLog)(log.data(), log.size());
        return std::string(log.data()).find("QZ_CC_EnumDevices") != std::string::npos;
    }
};

// Tests belong to the fixture they name, so the plain port tests are not repeated here with three
// cameras.
INSTANTIATE_TEST_SUITE_P(Ports, MultiRegisterWrite,
                         ::testing::Values(PortParam{"System", true, "QzSystem.xml", "TLPort"},
                                           PortParam{"Interface", false, "QzInterface.xml", "IFPort"}),
                         [](const ::testing::TestParamInfo<PortParam>& info) { return info.param.name; });

TEST_P(MultiRegisterWrite, WritesAreAllOrNothing)
{
    constexpr GC_ERROR kRefused = GC_ERR_INVALID_PARAMETER;
    // The first row covers 0x10C to 0x117 and fails at the third register. Had registers been
    // written one after another, the update would have run by then. The 13 words from 0x110 make
    // 52 bytes and reach into the registers behind the selector's maximum.
    const std::vector<MultiWrite> system = {
        {"update, selector and its read-only maximum", 0x10C, {1, 0, 0}, 0, kRefused, 0, false},
        {"update and a selector value past the last interface", 0x10C, {1, 1}, 0, kRefused, 0, false},
        {"update and the first half of the selector", 0x10C, {1, 0}, 6, kRefused, 0, false},
        {"read-only version minor and update", 0x108, {0, 1}, 0, kRefused, 0, false},
        {"selector, its maximum, a gap and part of a text", 0x110, std::vector<uint32_t>(13, 0), 0, kRefused, 0,
         false},
        {"update and selector", 0x10C, {1, 0}, 0, GC_ERR_SUCCESS, 0, true},
    };
    // The selector starts at 1, and the refused rows that carry a valid new value use 2 or 0, so a
    // partial write would show. With three cameras 2 is the last valid value and 7 is not. The row
    // at 0x07C passes the end of a text and the type before it reaches the update at 0x084.
    const std::vector<MultiWrite> iface = {
        {"selector and its read-only maximum", 0x088, {2, 0}, 0, kRefused, 1, false},
        {"update, selector and the selector's maximum", 0x084, {1, 2, 0}, 0, kRefused, 1, false},
        {"update and a selector value past the last camera", 0x084, {1, 7}, 0, kRefused, 1, false},
        {"update and the first half of the selector", 0x084, {1, 2}, 6, kRefused, 1, false},
        {"read-only interface type and update", 0x080, {0, 1}, 0, kRefused, 1, false},
        {"the end of a text, the type and update", 0x07C, {0, 0, 1}, 0, kRefused, 1, false},
        {"update and selector", 0x084, {1, 2}, 0, GC_ERR_SUCCESS, 2, true},
        {"selector alone", 0x088, {0}, 0, GC_ERR_SUCCESS, 0, false},
    };
    for (const MultiWrite& c : GetParam().isSystem ? system : iface) {
        SCOPED_TRACE(c.what);
        // An accepted write changes the selector and may use up the update, so each row starts
        // from a fresh state.
        ASSERT_NO_FATAL_FAILURE(reopen());
        EXPECT_EQ(write(kFeatures + c.offset, c.words, c.size), c.result);
        // Read before updated(), which for the system runs a list update of its own; that must not
        // come between the write and this check.
        EXPECT_EQ(selector(), c.selector);
        EXPECT_EQ(updated(), c.updated);
    }
}

TEST_P(ModulePort, ReopenedModuleStartsUnprepared)
{
    // The port is prepared and shown to work first, so the refusal after the reopen can only mean
    // that the new module does not inherit this state.
    ASSERT_NO_FATAL_FAILURE(prepare(port()));
    ASSERT_EQ(read(kBase, 1), GC_ERR_SUCCESS);
    // Closing the system also ends the interface, and only the system is reopened in this branch.
    // The remaining steps use the port under test alone, so the old interface handle is not
    // touched.
    if (GetParam().isSystem) {
        ASSERT_EQ(GENTL(TLClose)(system_), GC_ERR_SUCCESS);
        ASSERT_EQ(GENTL(TLOpen)(&system_), GC_ERR_SUCCESS);
    } else {
        ASSERT_EQ(GENTL(IFClose)(iface_), GC_ERR_SUCCESS);
        ASSERT_EQ(GENTL(TLOpenInterface)(system_, "GigE Vision", &iface_), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(read(kBase, 1), GC_ERR_INVALID_PARAMETER);
    ASSERT_NO_FATAL_FAILURE(prepare(port()));
    EXPECT_EQ(read(kBase, 1), GC_ERR_SUCCESS);
}

// --- the document -----------------------------------------------------------

TEST_P(ModulePort, ServesTheSourceDocumentByteForByte)
{
    const std::string served = qztest::readPortDocument(port());
    // The comparisons after this one pin down the form of the file itself, which matching contents
    // alone would not do.
    EXPECT_EQ(served, document_);
    // CR LF line ends and none after the last element.
    EXPECT_EQ(served.rfind("\r\n</RegisterDescription>"), served.size() - 24);
    // Looks at the byte before each line feed; a single line end converted on the way would stop
    // the loop with its position.
    for (std::size_t i = served.find('\n'); i != std::string::npos; i = served.find('\n', i + 1))
        ASSERT_EQ(served[i - 1], '\r') << "line end at byte " << i;
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // beginning of the text.
    EXPECT_EQ(served.rfind("<?xml version='1.0' encoding='UTF-8'?>\r\n<!--", 0), 0u);
}

// --- every module's document --------------------------------------------------

enum class Module { System, Interface, Device, Stream };

// Unlike PortParam, the path includes the directory, because the four descriptions are kept in
// different places under src/.
struct DocumentParam {
    const char* name;
    Module module;
    const char* source; // under src/
    const char* portName;
};

void PrintTo(const DocumentParam& param, std::ostream* os) { *os << param.name; }

// Opens the tree down to the stream for every parameter, since a stream handle needs the modules
// above it. Closing the system is the whole cleanup.
class ServedDocument : public ::testing::TestWithParam<DocumentParam> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(qztest::openStream(tree_)); }
    void TearDown() override { EXPECT_EQ(GENTL(TLClose)(tree_.system), GC_ERR_SUCCESS); }

    // The switch has no default, so a compiler that checks enum switches can point out a module
    // added without a case. The null handle behind it is not reached for the four modules listed.
    PORT_HANDLE port() const
    {
        switch (GetParam().module) {
        case Module::System: return tree_.system;
        case Module::Interface: return tree_.iface;
        case Module::Device: return tree_.device;
        case Module::Stream: return tree_.stream;
        }
        return nullptr;
    }

    qztest::Tree tree_;
};

INSTANTIATE_TEST_SUITE_P(
    Modules, ServedDocument,
    ::testing::Values(DocumentParam{"System", Module::System, "system/QzSystem.xml", "TLPort"},
                      DocumentParam{"Interface", Module::Interface, "system/QzInterface.xml", "IFPort"},
                      DocumentParam{"Device", Module::Device, "device/QzDevice.xml", "DevPort"},
                      DocumentParam{"Stream", Module::Stream, "stream/QzStream.xml", "DSPort"}),
    [](const ::testing::TestParamInfo<DocumentParam>& info) { return info.param.name; });

// What the URL names is the source file, byte for byte, and its Port element
// carries the port name the port reports.
TEST_P(ServedDocument, IsTheSourceFileWithThePortItNames)
{
    std::ifstream in(QZ_SOURCE_DIR "/src/" + std::string(GetParam().source), std::ios::binary);
    const std::string source{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Without this check an unreadable source file and an empty answer from the port would compare
    // as equal.
    ASSERT_FALSE(source.empty());
    const std::string served = qztest::readPortDocument(port());
    EXPECT_EQ(served, source);
    char name[64] = {};
    size_t size = sizeof name;
    ASSERT_EQ(GENTL(GCGetPortInfo)(port(), PORT_INFO_PORTNAME, nullptr, name, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(name, GetParam().portName);
    // Closes the circle between the two sources of the name: the one the port reports must stand
    // in the document that the same port serves.
    EXPECT_NE(served.find("<Port Name=\"" + std::string(name) + "\""), std::string::npos);
}

TEST_P(ServedDocument, ValidatesAgainstTheGenApiSchema)
{
    // Comes first, because it ends the test where validation is not possible, before any document
    // is read.
    QZ_SKIP_UNLESS_SCHEMA_VALIDATION();
    const std::string served = qztest::readPortDocument(port());
    ASSERT_FALSE(served.empty());
    std::string output;
    EXPECT_TRUE(qztest::validatesAgainstGenApiSchema(served, output)) << output;
    // A success result is not enough; the validator's output must also state that the document
    // validates.
    EXPECT_NE(output.find("validates"), std::string::npos) << output;
}

// --- the device and stream handles: their own space above the camera's ---------

constexpr uint64_t kUpper = uint64_t{1} << 32;

// Uses the same tree as ServedDocument but is instantiated for device and stream only. fileName()
// depends on that, as it takes any module other than the device for the stream.
class UpperSpace : public ServedDocument {
protected:
    const char* fileName() const { return GetParam().module == Module::Device ? "QzDevice.xml" : "QzStream.xml"; }

    // Reads one big-endian register through the handle given, so the same address can be compared
    // through two ports. A failed read is recorded as a test failure, but the test goes on.
    uint32_t cameraWord(PORT_HANDLE handle, uint64_t address)
    {
        unsigned char b[4] = {};
        size_t size = sizeof b;
        EXPECT_EQ(GENTL(GCReadPort)(handle, address, b, &size), GC_ERR_SUCCESS) << address;
        return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
               static_cast<uint32_t>(b[2]) << 8 | b[3];
    }
};

INSTANTIATE_TEST_SUITE_P(Modules, UpperSpace,
                         ::testing::Values(DocumentParam{"Device", Module::Device, "device/QzDevice.xml", "DevPort"},
                                           DocumentParam{"Stream", Module::Stream, "stream/QzStream.xml", "DSPort"}),
                         [](const ::testing::TestParamInfo<DocumentParam>& info) { return info.param.name; });

TEST_P(UpperSpace, UrlNamesTheDocumentAboveTheCameraRegisters)
{
    uint32_t count = 0;
    ASSERT_EQ(GENTL(GCGetNumPortURLs)(port(), &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
    const std::string document = qztest::readPortDocument(port());
    char expected[96];
    // The address in the URL is 2^32 + 100000, written as 1000186a0 in hexadecimal: the same
    // offset as in the system and interface ports, moved up by 2^32.
    std::snprintf(expected, sizeof expected, "local:%s;1000186a0;%zx", fileName(), document.size());
    char url[128] = {};
    size_t size = sizeof url;
    ASSERT_EQ(GENTL(GCGetPortURL)(port(), url, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(url, expected);
    uint64_t address = 0;
    size = sizeof address;
    INFO_DATATYPE type = kTypeUnset;
    ASSERT_EQ(GENTL(GCGetPortURLInfo)(port(), 0, URL_INFO_FILE_REGISTER_ADDRESS, &type, &address, &size),
              GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_UINT64);
    EXPECT_EQ(address, kUpper + kBase);
    // The remote port still names the camera's own description.
    ASSERT_EQ(GENTL(DevGetPort)(tree_.device, &tree_.remotePort), GC_ERR_SUCCESS);
    // The size variable still holds the 8 bytes of the number read above and must be set back to
    // the room the URL buffer offers.
    size = sizeof url;
    ASSERT_EQ(GENTL(GCGetPortURL)(tree_.remotePort, url, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(std::string(url).rfind("Local:QzVirtualCamera.xml;", 0), 0u) << url;
}

// Below 2^32 the handle reaches the camera, as the remote port does; from
// 2^32 on, its own module's space, which holds only the document and the
// feature registers.
TEST_P(UpperSpace, AddressesSplitAtTwoToThe32)
{
    ASSERT_EQ(GENTL(DevGetPort)(tree_.device, &tree_.remotePort), GC_ERR_SUCCESS);
    // Equal values alone could come from two reads that both give 0; the comparison with a fixed
    // value after it rules that out.
    EXPECT_EQ(cameraWord(port(), QZV_REG_CURRENT_IP), cameraWord(tree_.remotePort, QZV_REG_CURRENT_IP));
    EXPECT_EQ(cameraWord(port(), QZV_REG_CURRENT_IP), 0xC0A86401u);
    // Its length is needed for the case just past the document.
    const std::string document = qztest::readPortDocument(port());
    struct Case {
        const char* what;
        uint64_t address;
        size_t size;
        GC_ERROR result;
    };
    // The error code tells which side answered: addresses below 2^32 are refused by the camera
    // with access denied, addresses above by the module with an invalid parameter. So kFeatures
    // without the offset, valid on the system's port, is an unknown camera address here.
    const Case cases[] = {
        {"the camera's last word", kUpper - 4, 4, GC_ERR_ACCESS_DENIED},
        {"the space's first byte", kUpper, 1, GC_ERR_INVALID_PARAMETER},
        {"below the document", kUpper + kBase - 1, 1, GC_ERR_INVALID_PARAMETER},
        {"the document's first bytes", kUpper + kBase, 5, GC_ERR_SUCCESS},
        {"past the document", kUpper + kBase + document.size(), 1, GC_ERR_INVALID_PARAMETER},
        {"the first feature register", kUpper + kFeatures, 64, GC_ERR_SUCCESS},
        {"far past the registers", kUpper + kFeatures + 0x10000, 4, GC_ERR_INVALID_PARAMETER},
        {"the system's feature registers", kFeatures, 4, GC_ERR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char buffer[64];
        size_t size = c.size;
        EXPECT_EQ(GENTL(GCReadPort)(port(), c.address, buffer, &size), c.result);
    }
    // The first register is the module's identifier.
    char id[64] = {};
    size_t size = sizeof id;
    ASSERT_EQ(GENTL(GCReadPort)(port(), kUpper + kFeatures, id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, GetParam().module == Module::Device ? tree_.deviceId.c_str() : "Stream0");

    // A write below 2^32 changes the camera; the document takes none.
    const char name[16] = "Renamed";
    size = sizeof name;
    ASSERT_EQ(GENTL(GCWritePort)(port(), QZV_REG_USER_DEFINED_NAME, name, &size), GC_ERR_SUCCESS);
    char back[16] = {};
    size = sizeof back;
    // Read back through the remote port, which shows that the write reached the camera and not a
    // copy kept by the module.
    ASSERT_EQ(GENTL(GCReadPort)(tree_.remotePort, QZV_REG_USER_DEFINED_NAME, back, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(back, name);
    size = 4;
    EXPECT_EQ(GENTL(GCWritePort)(port(), kUpper + kBase, name, &size), GC_ERR_INVALID_PARAMETER);
    size = 4;
    // The first feature register is a read-only text, so it refuses the write with the same code
    // as the document.
    EXPECT_EQ(GENTL(GCWritePort)(port(), kUpper + kFeatures, name, &size), GC_ERR_INVALID_PARAMETER);
}

} // namespace
