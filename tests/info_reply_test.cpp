// The reply rule shared by every information query, through the exports
// that use it: size queries, strings and numbers into buffers of every
// relevant size, a null type, and what is written when a query is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "support/Producer.h"

using namespace GenTL;

namespace {

// Non-zero on purpose: a stray terminator or zero padding written past the expected bytes shows up
// against this pattern, which a zeroed buffer would hide.
constexpr unsigned char kFill = 0xAA;
// Serves twice: run() presets the type with it, and a row that expects it says the query must
// leave the type alone. It must therefore differ from every type code the table expects.
constexpr INFO_DATATYPE kTypeUnset = 0x5A5A;
// Must stay at least as large as the biggest sizeIn in a row that passes a buffer (40 now), since
// the query is told it may write that many bytes. The surplus lets run() notice writes beyond the
// stated size.
constexpr std::size_t kBufferBytes = 48;
// The INFO_DATATYPE that a query which has none (an identifier) leaves.
constexpr INFO_DATATYPE kNoType = kTypeUnset;

using Query = std::function<GC_ERROR(TL_HANDLE, IF_HANDLE, INFO_DATATYPE*, void*, size_t*)>;

// This and the next four helpers adapt exports with different parameters to the one Query
// signature, so a table row can hold any of them. The command is captured by value because the
// lambda outlives this call; the handles an export doesn't need are ignored.
Query producerInfo(TL_INFO_CMD cmd)
{
    return [cmd](TL_HANDLE, IF_HANDLE, INFO_DATATYPE* t, void* b, size_t* s) { return GENTL(GCGetInfo)(cmd, t, b, s); };
}
Query systemInfo(TL_INFO_CMD cmd)
{
    return [cmd](TL_HANDLE tl, IF_HANDLE, INFO_DATATYPE* t, void* b, size_t* s) {
        return GENTL(TLGetInfo)(tl, cmd, t, b, s);
    };
}
Query interfaceInfo(INTERFACE_INFO_CMD cmd)
{
    return [cmd](TL_HANDLE, IF_HANDLE iface, INFO_DATATYPE* t, void* b, size_t* s) {
        return GENTL(IFGetInfo)(iface, cmd, t, b, s);
    };
}
Query portInfo(PORT_INFO_CMD cmd)
{
    // The system handle is passed as the port, so these rows query the system module's own port.
    return [cmd](TL_HANDLE tl, IF_HANDLE, INFO_DATATYPE* t, void* b, size_t* s) {
        return GENTL(GCGetPortInfo)(tl, cmd, t, b, s);
    };
}
// A text-only query: no type argument.
Query interfaceId(uint32_t index)
{
    // The type pointer is dropped here, so the caller's preset value survives even on success;
    // rows using this helper expect kNoType for that reason.
    return [index](TL_HANDLE tl, IF_HANDLE, INFO_DATATYPE*, void* b, size_t* s) {
        return GENTL(TLGetInterfaceID)(tl, index, static_cast<char*>(b), s);
    };
}

// The explicit length keeps the terminator inside the string, so it is counted and compared: "GEV"
// gives 4 bytes, not 3.
std::string withNul(const char* text) { return std::string(text, std::strlen(text) + 1); }

// Rows fill this by position, so a new member belongs at the end with a default; inserting one
// earlier would shift the values of existing rows.
struct ReplyCase {
    const char* name;
    Query query;
    bool buffer;         // a buffer of kBufferBytes is passed, else null
    size_t sizeIn;       // *piSize on entry
    GC_ERROR result;
    size_t sizeOut;      // *piSize on return
    INFO_DATATYPE type;  // *piType on return (kTypeUnset: not written)
    // Empty means the whole buffer must still hold kFill, as in size queries and refusals.
    std::string written; // the bytes at the start of the buffer; the rest keep kFill
    bool nullType = false;
    INFO_DATATYPE typeIn = kTypeUnset;
};

class InfoReply : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order matters: the library is initialised before the system is opened, and the
        // interface is opened from the system handle. An ASSERT ends the setup at the first
        // failure, so no later step uses a null handle.
        ASSERT_EQ(GENTL(GCInitLib)(), GC_ERR_SUCCESS);
        ASSERT_EQ(GENTL(TLOpen)(&system_), GC_ERR_SUCCESS);
        ASSERT_EQ(GENTL(TLOpenInterface)(system_, "GigE Vision", &iface_), GC_ERR_SUCCESS);
    }
    void TearDown() override { EXPECT_EQ(GENTL(TLClose)(system_), GC_ERR_SUCCESS); }

    // Presets the buffer, type and size, makes one call, then checks all three outputs as well as
    // the result, so a refusal that still wrote something fails.
    void run(const ReplyCase& c)
    {
        SCOPED_TRACE(c.name);
        unsigned char buffer[kBufferBytes];
        std::memset(buffer, kFill, sizeof buffer);
        INFO_DATATYPE type = c.typeIn;
        size_t size = c.sizeIn;
        const GC_ERROR result =
            c.query(system_, iface_, c.nullType ? nullptr : &type, c.buffer ? buffer : nullptr, &size);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(size, c.sizeOut);
        if (!c.nullType) {
            // An expected kTypeUnset stands for "unchanged", so it is compared with typeIn,
            // whatever the row put there.
            EXPECT_EQ(type, c.type == kTypeUnset ? c.typeIn : c.type);
        }
        // Built with a length because expected bytes may contain zeros: {5, 0, 0, 0} would
        // otherwise be compared as a single byte.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), c.written.size()), c.written);
        // For "GEV" this covers bytes 4 to 47. The ASSERT stops at the first stray byte but leaves
        // only run(), so the remaining rows still execute.
        for (std::size_t i = c.written.size(); i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], kFill) << "byte " << i << " was written";
    }

    TL_HANDLE system_ = nullptr;
    IF_HANDLE iface_ = nullptr;
};

TEST_F(InfoReply, RuleTable)
{
    const std::string id = withNul("QzProducerGEV.cti"); // 18 bytes
    // The number 5 as it lies in memory on a little-endian host; its first two bytes are what a
    // 2-byte buffer should receive.
    const std::string minor{5, 0, 0, 0};
    const ReplyCase cases[] = {
        // Size queries report the size whatever *piSize held.
        {"size query, *piSize 0", producerInfo(TL_INFO_ID), false, 0, GC_ERR_SUCCESS, 18, INFO_DATATYPE_STRING, ""},
        {"size query, *piSize 1", producerInfo(TL_INFO_ID), false, 1, GC_ERR_SUCCESS, 18, INFO_DATATYPE_STRING, ""},
        {"size query of a number", producerInfo(TL_INFO_GENTL_VER_MINOR), false, 1, GC_ERR_SUCCESS, 4,
         INFO_DATATYPE_UINT32, ""},
        {"size query through TLGetInfo", systemInfo(TL_INFO_MODEL), false, 0, GC_ERR_SUCCESS, 19,
         INFO_DATATYPE_STRING, ""},
        // Strings: n-1 is too small and copies nothing; n and more copy n.
        {"string into n-1", producerInfo(TL_INFO_ID), true, 17, GC_ERR_BUFFER_TOO_SMALL, 18, INFO_DATATYPE_STRING, ""},
        {"string into n", producerInfo(TL_INFO_ID), true, 18, GC_ERR_SUCCESS, 18, INFO_DATATYPE_STRING, id},
        {"string into n+k", producerInfo(TL_INFO_ID), true, 40, GC_ERR_SUCCESS, 18, INFO_DATATYPE_STRING, id},
        {"string through TLGetInfo", systemInfo(TL_INFO_ID), true, 40, GC_ERR_SUCCESS, 18, INFO_DATATYPE_STRING, id},
        {"string through IFGetInfo", interfaceInfo(INTERFACE_INFO_TLTYPE), true, 3, GC_ERR_BUFFER_TOO_SMALL, 4,
         INFO_DATATYPE_STRING, ""},
        // Numbers: the low-order bytes that fit; never too small.
        {"4 bytes into 2", producerInfo(TL_INFO_GENTL_VER_MINOR), true, 2, GC_ERR_SUCCESS, 2, INFO_DATATYPE_UINT32,
         minor.substr(0, 2)},
        {"4 bytes into 16", producerInfo(TL_INFO_GENTL_VER_MINOR), true, 16, GC_ERR_SUCCESS, 4, INFO_DATATYPE_UINT32,
         minor},
        {"4 bytes into 16 through TLGetInfo", systemInfo(TL_INFO_CHAR_ENCODING), true, 16, GC_ERR_SUCCESS, 4,
         INFO_DATATYPE_INT32, std::string{1, 0, 0, 0}},
        // The command's own type decides, not what *piType held.
        {"number with a string type left in *piType", producerInfo(TL_INFO_GENTL_VER_MINOR), true, 2, GC_ERR_SUCCESS,
         2, INFO_DATATYPE_UINT32, minor.substr(0, 2), false, INFO_DATATYPE_STRING},
        {"BOOL8 into 16", portInfo(PORT_INFO_BIG_ENDIAN), true, 16, GC_ERR_SUCCESS, 1, INFO_DATATYPE_BOOL8,
         std::string(1, '\1')},
        {"BOOL8 into 1", portInfo(PORT_INFO_LITTLE_ENDIAN), true, 1, GC_ERR_SUCCESS, 1, INFO_DATATYPE_BOOL8,
         std::string(1, '\0')},
        {"null piType", producerInfo(TL_INFO_VENDOR), true, 16, GC_ERR_SUCCESS, 4, kTypeUnset, withNul("GEV"), true},
        {"null piType, size query", portInfo(PORT_INFO_MODULE), false, 0, GC_ERR_SUCCESS, 9, kTypeUnset, "", true},
        // Refusals write nothing, not even the type.
        {"unknown command, null buffer", producerInfo(11), false, 0, GC_ERR_NOT_IMPLEMENTED, 0, kTypeUnset, ""},
        {"unknown command, buffer", systemInfo(1000), true, 16, GC_ERR_NOT_IMPLEMENTED, 16, kTypeUnset, ""},
        {"unknown port command, null buffer", portInfo(13), false, 7, GC_ERR_NOT_IMPLEMENTED, 7, kTypeUnset, ""},
        {"buffer with *piSize 0", producerInfo(TL_INFO_ID), true, 0, GC_ERR_INVALID_PARAMETER, 0, kTypeUnset, ""},
        {"buffer with *piSize 0, unknown command", producerInfo(11), true, 0, GC_ERR_INVALID_PARAMETER, 0, kTypeUnset,
         ""},
        {"buffer with *piSize 0, IFGetInfo", interfaceInfo(INTERFACE_INFO_ID), true, 0, GC_ERR_INVALID_PARAMETER, 0,
         kTypeUnset, ""},
        // Identifiers: no type, and a buffer with *piSize 0 is merely too small.
        {"identifier, size query", interfaceId(0), false, 0, GC_ERR_SUCCESS, 12, kNoType, ""},
        {"identifier into *piSize 0", interfaceId(0), true, 0, GC_ERR_BUFFER_TOO_SMALL, 12, kNoType, ""},
        {"identifier into n-1", interfaceId(0), true, 11, GC_ERR_BUFFER_TOO_SMALL, 12, kNoType, ""},
        {"identifier into n+k", interfaceId(0), true, 30, GC_ERR_SUCCESS, 12, kNoType, withNul("GigE Vision")},
        {"identifier index out of range", interfaceId(1), false, 0, GC_ERR_INVALID_INDEX, 0, kNoType, ""},
        {"identifier index out of range, buffer", interfaceId(1), true, 30, GC_ERR_INVALID_INDEX, 30, kNoType, ""},
    };
    // All rows share one open system and interface.
    for (const ReplyCase& c : cases)
        run(c);
}

TEST_F(InfoReply, NullSizeIsRefusedByEveryQuery)
{
    // Command 11 is refused as not implemented in the table above; here it must give the invalid
    // parameter code, so the size pointer has to be checked before the command.
    const Query queries[] = {producerInfo(TL_INFO_ID), systemInfo(TL_INFO_ID), interfaceInfo(INTERFACE_INFO_ID),
                             portInfo(PORT_INFO_ID), interfaceId(0), producerInfo(11)};
    for (const Query& query : queries) {
        unsigned char buffer[kBufferBytes];
        std::memset(buffer, kFill, sizeof buffer);
        INFO_DATATYPE type = kTypeUnset;
        EXPECT_EQ(query(system_, iface_, &type, buffer, nullptr), GC_ERR_INVALID_PARAMETER);
        // A null buffer alone would be a size query, but without a size there is nowhere to put
        // the answer.
        EXPECT_EQ(query(system_, iface_, &type, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
        // Checked once after both calls, as neither may touch the type.
        EXPECT_EQ(type, kTypeUnset);
        EXPECT_EQ(buffer[0], kFill);
    }
}

} // namespace
