// The system module: the producer's identity (GCGetInfo without any open
// module, TLGetInfo on the system), the one-entry interface list and the
// interface information.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/Producer.h"

using namespace GenTL;

namespace {

// Buffers are filled with this byte before a call, so that a byte the producer did not touch can
// be recognised afterwards.
constexpr unsigned char kFill = 0xAA;
// Placed in the type before a call, to tell a type the producer wrote from one it left alone.
constexpr INFO_DATATYPE kTypeUnset = 0x5A5A;

// Keeps the terminator in the string, because the producer counts it in the reported size:
// withNul("GEV") is 4 bytes long.
std::string withNul(const char* text) { return std::string(text, std::strlen(text) + 1); }

// Gives the value's bytes in the host's own order, as the producer would copy them into a buffer.
// A uint32_t 5 becomes 05 00 00 00 on a little-endian machine.
template <typename T>
std::string bytesOf(T value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// The length of bytes doubles as the size the producer must report.
struct Answer {
    INFO_DATATYPE type;
    std::string bytes;
};

// Asks `query` for its size, then for its answer in a large buffer, and
// checks that the two agree and that nothing past the answer was written.
using InfoQuery = std::function<GC_ERROR(INFO_DATATYPE*, void*, size_t*)>;

void expectAnswer(const InfoQuery& query, const Answer& expected)
{
    INFO_DATATYPE type = kTypeUnset;
    size_t size = 0;
    // With a null buffer the call is a pure size query, so the 0 in size must be replaced by the
    // needed length.
    ASSERT_EQ(query(&type, nullptr, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(type, expected.type);
    EXPECT_EQ(size, expected.bytes.size());

    // The 16 spare bytes leave room for the guard byte read at buffer[size] even after an answer
    // of PATH_MAX bytes.
    char buffer[PATH_MAX + 16];
    std::memset(buffer, kFill, sizeof buffer);
    // Reset so that the second call has to write the type itself and cannot pass on the result of
    // the first.
    type = kTypeUnset;
    size = sizeof buffer;
    ASSERT_EQ(query(&type, buffer, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(type, expected.type);
    // Fatal on a mismatch, because the next two checks use size to read from the buffer.
    ASSERT_EQ(size, expected.bytes.size());
    EXPECT_EQ(std::string(buffer, size), expected.bytes);
    EXPECT_EQ(static_cast<unsigned char>(buffer[size]), kFill);
}

// A refused call must return the expected error and leave its outputs alone: the size, the type
// and the first buffer byte keep the values set here.
void expectRefused(const InfoQuery& query, GC_ERROR expected)
{
    char buffer[32];
    std::memset(buffer, kFill, sizeof buffer);
    INFO_DATATYPE type = kTypeUnset;
    size_t size = sizeof buffer;
    EXPECT_EQ(query(&type, buffer, &size), expected);
    EXPECT_EQ(size, sizeof buffer);
    EXPECT_EQ(type, kTypeUnset);
    EXPECT_EQ(static_cast<unsigned char>(buffer[0]), kFill);
}

// The path the test loaded the producer from, with links resolved.
std::string loadedPath()
{
    char resolved[PATH_MAX];
    const std::string path = qztest::binPath("QzProducerGEV.cti");
    // If the links cannot be resolved, the unresolved path is compared instead.
    return realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

struct IdentityRow {
    TL_INFO_CMD cmd;
    Answer answer;
};

// The answers that GCGetInfo and TLGetInfo must both give. TL_INFO_PATHNAME is left out because
// its value depends on where the build lies; the tests below check it on its own.
std::vector<IdentityRow> identityTable()
{
    return {
        {TL_INFO_ID, {INFO_DATATYPE_STRING, withNul("QzProducerGEV.cti")}},
        {TL_INFO_VENDOR, {INFO_DATATYPE_STRING, withNul("GEV")}},
        {TL_INFO_MODEL, {INFO_DATATYPE_STRING, withNul("GEV GenTL Producer")}},
        {TL_INFO_VERSION, {INFO_DATATYPE_STRING, withNul("1.0.0.2")}},
        {TL_INFO_TLTYPE, {INFO_DATATYPE_STRING, withNul("GEV")}},
        {TL_INFO_NAME, {INFO_DATATYPE_STRING, withNul("QzProducerGEV.cti")}},
        {TL_INFO_DISPLAYNAME, {INFO_DATATYPE_STRING, withNul("GEV GenTL Producer")}},
        {TL_INFO_CHAR_ENCODING, {INFO_DATATYPE_INT32, bytesOf<int32_t>(TL_CHAR_ENCODING_UTF8)}},
        {TL_INFO_GENTL_VER_MAJOR, {INFO_DATATYPE_UINT32, bytesOf<uint32_t>(1)}},
        {TL_INFO_GENTL_VER_MINOR, {INFO_DATATYPE_UINT32, bytesOf<uint32_t>(5)}},
    };
}

// Binds the command by value, leaving the three output arguments that expectAnswer and
// expectRefused supply.
InfoQuery producerInfo(TL_INFO_CMD cmd)
{
    return [cmd](INFO_DATATYPE* t, void* b, size_t* s) { return GENTL(GCGetInfo)(cmd, t, b, s); };
}

// The same for an open system. The handle is copied, so the query may be used just while that
// system stays open.
InfoQuery systemInfo(TL_HANDLE system, TL_INFO_CMD cmd)
{
    return [system, cmd](INFO_DATATYPE* t, void* b, size_t* s) { return GENTL(TLGetInfo)(system, cmd, t, b, s); };
}

// --- identity -------------------------------------------------------------

TEST(ProducerIdentity, AnsweredWithoutInitOrSystem)
{
    // This test makes no GCInitLib or TLOpen call of its own before asking.
    for (const IdentityRow& row : identityTable()) {
        SCOPED_TRACE(row.cmd);
        expectAnswer(producerInfo(row.cmd), row.answer);
    }
}

TEST(ProducerIdentity, SystemAnswersTheSameTable)
{
    TL_HANDLE system = nullptr;
    ASSERT_EQ(GENTL(TLOpen)(&system), GC_ERR_SUCCESS);
    for (const IdentityRow& row : identityTable()) {
        SCOPED_TRACE(row.cmd);
        expectAnswer(systemInfo(system, row.cmd), row.answer);
    }
    char path[PATH_MAX];
    size_t size = sizeof path;
    // The path reported without a system becomes the expected answer for the system, so the two
    // must match byte for byte.
    ASSERT_EQ(GENTL(GCGetInfo)(TL_INFO_PATHNAME, nullptr, path, &size), GC_ERR_SUCCESS);
    expectAnswer(systemInfo(system, TL_INFO_PATHNAME), {INFO_DATATYPE_STRING, withNul(path)});
    EXPECT_EQ(GENTL(TLClose)(system), GC_ERR_SUCCESS);
}

TEST(ProducerIdentity, PathNameIsTheLoadedFile)
{
    INFO_DATATYPE type = kTypeUnset;
    char path[PATH_MAX];
    size_t size = sizeof path;
    ASSERT_EQ(GENTL(GCGetInfo)(TL_INFO_PATHNAME, &type, path, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    EXPECT_EQ(size, std::strlen(path) + 1);
    // Fatal, because without a slash rfind would return npos and substr would throw.
    ASSERT_EQ(path[0], '/') << path;
    const std::string answer = path;
    EXPECT_EQ(answer.substr(answer.rfind('/')), "/QzProducerGEV.cti");
    char resolved[PATH_MAX];
    // Both sides are compared with links resolved, so a build folder reached through a symbolic
    // link still matches.
    ASSERT_NE(realpath(path, resolved), nullptr) << path;
    EXPECT_EQ(std::string(resolved), loadedPath());
    // The string rule applies: one byte short is too small.
    size = std::strlen(path);
    EXPECT_EQ(GENTL(GCGetInfo)(TL_INFO_PATHNAME, &type, path, &size), GC_ERR_BUFFER_TOO_SMALL);
    // The refused call reports the size it needs: a path of 30 characters is refused at 30 and
    // asks for 31. The copy in answer is used because path was handed to the producer again.
    EXPECT_EQ(size, answer.size() + 1);
}

TEST(ProducerIdentity, UnknownCommandsAndBadSizes)
{
    for (TL_INFO_CMD cmd : std::initializer_list<TL_INFO_CMD>{11, 999, TL_INFO_CUSTOM_ID, -1}) {
        SCOPED_TRACE(cmd);
        expectRefused(producerInfo(cmd), GC_ERR_NOT_IMPLEMENTED);
        size_t size = 0;
        // A size query for an unknown command is refused as well, and must leave the size at 0.
        EXPECT_EQ(GENTL(GCGetInfo)(cmd, nullptr, nullptr, &size), GC_ERR_NOT_IMPLEMENTED);
        EXPECT_EQ(size, 0u);
    }
    // A buffer with *piSize 0 is refused for every command, known or not.
    for (TL_INFO_CMD cmd = 0; cmd <= 12; ++cmd) {
        SCOPED_TRACE(cmd);
        char buffer[4] = {};
        INFO_DATATYPE type = kTypeUnset;
        size_t size = 0;
        // Command 11 gave GC_ERR_NOT_IMPLEMENTED above when the buffer had room, but here the bad
        // size must win, so the arguments are checked before the command.
        EXPECT_EQ(GENTL(GCGetInfo)(cmd, &type, buffer, &size), GC_ERR_INVALID_PARAMETER);
        EXPECT_EQ(type, kTypeUnset);
        EXPECT_EQ(GENTL(GCGetInfo)(cmd, &type, buffer, nullptr), GC_ERR_INVALID_PARAMETER);
    }
}

// --- interface list -------------------------------------------------------

class SystemModule : public ::testing::Test {
protected:
    // Gives each test a newly opened system, which the interface list tests depend on because the
    // change flag belongs to the open system.
    void SetUp() override
    {
        ASSERT_EQ(GENTL(GCInitLib)(), GC_ERR_SUCCESS);
        ASSERT_EQ(GENTL(TLOpen)(&system_), GC_ERR_SUCCESS);
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp failed, in which case there may be no system to close.
        if (system_ != nullptr) {
            EXPECT_EQ(GENTL(TLClose)(system_), GC_ERR_SUCCESS);
        }
    }

    // Returns the change flag of one list update. It starts as 0x55, neither 0 nor 1, so a
    // producer that leaves it unwritten fails whichever value the test expects.
    bool8_t update()
    {
        bool8_t changed = 0x55;
        EXPECT_EQ(GENTL(TLUpdateInterfaceList)(system_, &changed, 0), GC_ERR_SUCCESS);
        return changed;
    }

    // Tests that close and reopen the system store the new handle here, so TearDown closes the
    // current one.
    TL_HANDLE system_ = nullptr;
};

TEST_F(SystemModule, InterfaceListChangesOnceAfterEachOpen)
{
    // The first update after an open reports the list as changed, and later ones report no change.
    EXPECT_EQ(update(), 1);
    EXPECT_EQ(update(), 0);
    EXPECT_EQ(update(), 0);
    // A new system reports the change again.
    ASSERT_EQ(GENTL(TLClose)(system_), GC_ERR_SUCCESS);
    ASSERT_EQ(GENTL(TLOpen)(&system_), GC_ERR_SUCCESS);
    EXPECT_EQ(update(), 1);
    ASSERT_EQ(GENTL(TLClose)(system_), GC_ERR_SUCCESS);
    ASSERT_EQ(GENTL(TLOpen)(&system_), GC_ERR_SUCCESS);
    // A null pointer still clears the flag; the timeout is ignored.
    EXPECT_EQ(GENTL(TLUpdateInterfaceList)(system_, nullptr, GENTL_INFINITE), GC_ERR_SUCCESS);
    // The update with the null pointer was the first since the reopening, so it has used up the
    // change and this one must report 0.
    EXPECT_EQ(update(), 0);
}

TEST_F(SystemModule, OneInterface)
{
    uint32_t count = 0;
    // Asked without a TLUpdateInterfaceList call in this test, so the count must not depend on
    // one.
    ASSERT_EQ(GENTL(TLGetNumInterfaces)(system_, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(GENTL(TLGetNumInterfaces)(system_, nullptr), GC_ERR_INVALID_PARAMETER);
}

TEST_F(SystemModule, InterfaceIdentifier)
{
    char id[32];
    std::memset(id, kFill, sizeof id);
    size_t size = sizeof id;
    ASSERT_EQ(GENTL(TLGetInterfaceID)(system_, 0, id, &size), GC_ERR_SUCCESS);
    // "GigE Vision" has 11 characters, and the terminator makes 12.
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(std::string(id, size), withNul("GigE Vision"));
    // Index 12 is the first byte past the answer and must still hold the fill value.
    EXPECT_EQ(static_cast<unsigned char>(id[12]), kFill);
    // Room for the characters but not for the terminator is too small, and the size must then come
    // back as the 12 bytes needed.
    size = 11;
    EXPECT_EQ(GENTL(TLGetInterfaceID)(system_, 0, id, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 12u);
    // The index is checked before any size handling.
    for (uint32_t index : {1u, 2u, UINT32_MAX}) {
        size = sizeof id;
        // A wrong index must give the same error with a buffer and as a size query, and neither
        // call may change the size.
        EXPECT_EQ(GENTL(TLGetInterfaceID)(system_, index, id, &size), GC_ERR_INVALID_INDEX) << index;
        EXPECT_EQ(GENTL(TLGetInterfaceID)(system_, index, nullptr, &size), GC_ERR_INVALID_INDEX) << index;
        EXPECT_EQ(size, sizeof id);
    }
    EXPECT_EQ(GENTL(TLGetInterfaceID)(system_, 0, id, nullptr), GC_ERR_INVALID_PARAMETER);
}

TEST_F(SystemModule, InterfaceInformationTable)
{
    IF_HANDLE iface = nullptr;
    ASSERT_EQ(GENTL(TLOpenInterface)(system_, "GigE Vision", &iface), GC_ERR_SUCCESS);
    // One table of expected answers serves both ways of asking: by identifier through the system,
    // and by handle through the opened interface.
    const struct {
        INTERFACE_INFO_CMD cmd;
        Answer answer;
    } rows[] = {
        {INTERFACE_INFO_ID, {INFO_DATATYPE_STRING, withNul("GigE Vision")}},
        {INTERFACE_INFO_DISPLAYNAME, {INFO_DATATYPE_STRING, withNul("GigE Vision")}},
        {INTERFACE_INFO_TLTYPE, {INFO_DATATYPE_STRING, withNul("GEV")}},
    };
    // Every identifier names the one interface; IFGetInfo answers the same.
    for (const char* id : {"GigE Vision", "", "USB3 Vision", "GigE Vision 2"}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string("'") + id + "' command " + std::to_string(row.cmd));
            // Capturing by reference is enough, since expectAnswer finishes with the query before
            // it returns.
            expectAnswer([&](INFO_DATATYPE* t, void* b, size_t* s) {
                return GENTL(TLGetInterfaceInfo)(system_, id, row.cmd, t, b, s);
            }, row.answer);
        }
        // Unknown commands are refused under each identifier too, with the outputs left untouched.
        for (INTERFACE_INFO_CMD cmd : std::initializer_list<INTERFACE_INFO_CMD>{3, INTERFACE_INFO_CUSTOM_ID, -1}) {
            expectRefused([&](INFO_DATATYPE* t, void* b, size_t* s) {
                return GENTL(TLGetInterfaceInfo)(system_, id, cmd, t, b, s);
            }, GC_ERR_NOT_IMPLEMENTED);
        }
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.cmd);
        expectAnswer([&](INFO_DATATYPE* t, void* b, size_t* s) { return GENTL(IFGetInfo)(iface, row.cmd, t, b, s); },
                     row.answer);
    }
    expectRefused([&](INFO_DATATYPE* t, void* b, size_t* s) { return GENTL(IFGetInfo)(iface, 3, t, b, s); },
                  GC_ERR_NOT_IMPLEMENTED);
    char buffer[4];
    // As with GCGetInfo, a buffer given with size 0 or with no size pointer is an invalid
    // parameter, even for a valid identifier and command.
    size_t size = 0;
    EXPECT_EQ(GENTL(TLGetInterfaceInfo)(system_, "GigE Vision", INTERFACE_INFO_ID, nullptr, buffer, &size),
              GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GENTL(TLGetInterfaceInfo)(system_, "GigE Vision", INTERFACE_INFO_ID, nullptr, buffer, nullptr),
              GC_ERR_INVALID_PARAMETER);
}

} // namespace
