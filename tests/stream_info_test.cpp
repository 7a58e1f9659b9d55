// Stream, buffer and event information, and the chunk and part queries.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>

#include "stream_test_fixture.h"

namespace {

using namespace GenTL;
using namespace streamtest;

// Checks what the stream, buffer and event queries answer, as value, type tag and size, and which
// error a wrong call gets. The tests work on `ds`, the stream the fixture has opened, and announce
// their own buffers, so the expected counts start from an empty stream. Most expectations sit in
// tables: a loop runs one query per row and compares the three outputs. Acquisition is started in
// one test alone, the one on `EventGetData`; the others look at a stream at rest.
class StreamInfoTest : public StreamTest {};

// One row of a query table. The command is a plain `int32_t`, so stream and event commands fit the
// same struct, and the expected value is widened to 64 bits whatever the width of the answer.
struct NumberCase {
    int32_t cmd;
    INFO_DATATYPE type;
    size_t size;
    uint64_t value;
};

TEST_F(StreamInfoTest, NumbersHaveTheirTypeWidthAndValue)
{
    // The buffers are announced but not queued, hence 2 for `STREAM_INFO_NUM_ANNOUNCED` and 0 for
    // `STREAM_INFO_NUM_QUEUED` in the table. Eight bytes are far below the payload of 640 * 480 =
    // 307200, so announcing must not depend on the payload size.
    allocBuffers(2, 8);
    const NumberCase cases[] = {
        {STREAM_INFO_NUM_DELIVERED, INFO_DATATYPE_UINT64, 8, 0},
        {STREAM_INFO_NUM_UNDERRUN, INFO_DATATYPE_UINT64, 8, 0},
        {STREAM_INFO_NUM_ANNOUNCED, INFO_DATATYPE_SIZET, sizeof(size_t), 2},
        {STREAM_INFO_NUM_QUEUED, INFO_DATATYPE_SIZET, sizeof(size_t), 0},
        {STREAM_INFO_NUM_AWAIT_DELIVERY, INFO_DATATYPE_SIZET, sizeof(size_t), 0},
        {STREAM_INFO_NUM_STARTED, INFO_DATATYPE_UINT64, 8, 0},
        {STREAM_INFO_PAYLOAD_SIZE, INFO_DATATYPE_SIZET, sizeof(size_t), 640 * 480},
        {STREAM_INFO_IS_GRABBING, INFO_DATATYPE_BOOL8, 1, 0},
        {STREAM_INFO_DEFINES_PAYLOADSIZE, INFO_DATATYPE_BOOL8, 1, 1},
        {STREAM_INFO_NUM_CHUNKS_MAX, INFO_DATATYPE_SIZET, sizeof(size_t), 0},
        {STREAM_INFO_BUF_ANNOUNCE_MIN, INFO_DATATYPE_SIZET, sizeof(size_t), 1},
        {STREAM_INFO_BUF_ALIGNMENT, INFO_DATATYPE_SIZET, sizeof(size_t), 1},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.cmd);
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        // Must be zeroed for each row: a `BOOL8` answer fills one byte, and the 64-bit comparison
        // below also reads the other seven.
        uint64_t value = 0;
        // No row expects 16, so the size check passes only if the call writes the real width back.
        size_t size = 16;
        ASSERT_EQ(GENTL(DSGetInfo)(ds, c.cmd, &type, &value, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(value, c.value);
        // With a null buffer the call is a size query: the incoming 0 is no capacity and must not
        // be refused, and the width comes back as before.
        size = 0;
        ASSERT_EQ(GENTL(DSGetInfo)(ds, c.cmd, nullptr, nullptr, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(size, c.size);
    }
}

TEST_F(StreamInfoTest, TextsAndRefusals)
{
    char text[64];
    // The filler leaves no zero byte in the array, so the string comparison holds only if the call
    // writes the terminator itself.
    std::memset(text, 'x', sizeof text);
    // "Stream0" needs 7 characters and a terminator. With room for 4 the call fails but still
    // reports the 8 bytes a second try needs.
    size_t size = 4;
    EXPECT_EQ(GENTL(DSGetInfo)(ds, STREAM_INFO_ID, nullptr, text, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 8u);
    // The failed call has overwritten `size` with 8, so the full capacity is set again. The same
    // is done ahead of the next text query.
    size = sizeof text;
    ASSERT_EQ(GENTL(DSGetInfo)(ds, STREAM_INFO_ID, nullptr, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "Stream0");
    EXPECT_EQ(size, 8u);
    size = sizeof text;
    ASSERT_EQ(GENTL(DSGetInfo)(ds, STREAM_INFO_TLTYPE, nullptr, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "GEV");

    // The null buffer makes this a size query, and even that is refused for a command the stream
    // does not support.
    EXPECT_EQ(GENTL(DSGetInfo)(ds, 14, nullptr, nullptr, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(GENTL(DSGetInfo)(ds, STREAM_INFO_ID, nullptr, text, nullptr), GC_ERR_INVALID_PARAMETER);
    // A real buffer with no room at all counts as a bad argument, unlike the 4 bytes above, which
    // gave `GC_ERR_BUFFER_TOO_SMALL`.
    size = 0;
    EXPECT_EQ(GENTL(DSGetInfo)(ds, STREAM_INFO_ID, nullptr, text, &size), GC_ERR_INVALID_PARAMETER);
}

// The payload size has to be read from the camera at query time. A value stored when the stream
// was opened would miss the new format and would hide the camera's failure.
TEST_F(StreamInfoTest, PayloadSizeFollowsTheCameraAndItsFailures)
{
    // The format changes after the fixture has opened the stream. RGB8 takes 3 bytes a pixel, so
    // 100 * 50 pixels give 15000 bytes.
    ASSERT_EQ(QZV(QZV_SetImageFormat)(0, 100, 50, QZV_PIXEL_RGB8), 0);
    EXPECT_EQ(payloadSize(), 100u * 50u * 3u);
    ASSERT_EQ(QZV(QZV_FailOperation)("QZ_CC_GetIntValueEx", QZV_ERR_INTERNAL, -1), 0);
    size_t value = 0;
    size_t size = sizeof value;
    EXPECT_EQ(GENTL(DSGetInfo)(ds, STREAM_INFO_PAYLOAD_SIZE, nullptr, &value, &size), GC_ERR_NOT_AVAILABLE);
    // The width of the answer is fixed, yet a size query fails too while the camera cannot deliver
    // the value.
    EXPECT_EQ(GENTL(DSGetInfo)(ds, STREAM_INFO_PAYLOAD_SIZE, nullptr, nullptr, &size), GC_ERR_NOT_AVAILABLE);
}

// Covers a buffer that is announced but not queued, so what describes a frame still has its
// starting value.
TEST_F(StreamInfoTest, FreshBufferDescribesItself)
{
    int tag = 0;
    char memory[100];
    BUFFER_HANDLE h = nullptr;
    // Caller memory is announced here, not memory from the producer, so that the base and user
    // pointers have addresses the test knows.
    ASSERT_EQ(GENTL(DSAnnounceBuffer)(ds, memory, sizeof memory, &tag, &h), GC_ERR_SUCCESS);
    struct Case {
        int32_t cmd;
        INFO_DATATYPE type;
        size_t size;
        uint64_t value;
    };
    // Frame fields such as width, frame ID and filled size are 0 before a delivery. Image present,
    // payload type and pixel format namespace are not: they already describe an image.
    const Case cases[] = {
        {BUFFER_INFO_BASE, INFO_DATATYPE_PTR, sizeof(void*), reinterpret_cast<uintptr_t>(memory)},
        {BUFFER_INFO_SIZE, INFO_DATATYPE_SIZET, sizeof(size_t), sizeof memory},
        {BUFFER_INFO_USER_PTR, INFO_DATATYPE_PTR, sizeof(void*), reinterpret_cast<uintptr_t>(&tag)},
        {BUFFER_INFO_TIMESTAMP, INFO_DATATYPE_UINT64, 8, 0},
        {BUFFER_INFO_NEW_DATA, INFO_DATATYPE_BOOL8, 1, 0},
        {BUFFER_INFO_IS_QUEUED, INFO_DATATYPE_BOOL8, 1, 0},
        {BUFFER_INFO_IS_ACQUIRING, INFO_DATATYPE_BOOL8, 1, 0},
        {BUFFER_INFO_IS_INCOMPLETE, INFO_DATATYPE_BOOL8, 1, 0},
        {BUFFER_INFO_SIZE_FILLED, INFO_DATATYPE_SIZET, sizeof(size_t), 0},
        {BUFFER_INFO_WIDTH, INFO_DATATYPE_SIZET, sizeof(size_t), 0},
        {BUFFER_INFO_XPADDING, INFO_DATATYPE_SIZET, sizeof(size_t), 0},
        {BUFFER_INFO_FRAMEID, INFO_DATATYPE_UINT64, 8, 0},
        {BUFFER_INFO_IMAGEPRESENT, INFO_DATATYPE_BOOL8, 1, 1},
        {BUFFER_INFO_PAYLOADTYPE, INFO_DATATYPE_SIZET, sizeof(size_t), PAYLOAD_TYPE_IMAGE},
        {BUFFER_INFO_PIXELFORMAT_NAMESPACE, INFO_DATATYPE_UINT64, 8, PIXELFORMAT_NAMESPACE_GEV},
        {BUFFER_INFO_TIMESTAMP_NS, INFO_DATATYPE_UINT64, 8, 0},
        {BUFFER_INFO_CONTAINS_CHUNKDATA, INFO_DATATYPE_BOOL8, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd);
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        uint64_t value = 0;
        size_t size = sizeof value;
        ASSERT_EQ(GENTL(DSGetBufferInfo)(ds, h, c.cmd, &type, &value, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(value, c.value);
    }
    char text[8] = {};
    // "GEV" takes 4 bytes with its terminator, so 3 is short by the terminator alone and must
    // still be refused.
    size_t size = 3;
    EXPECT_EQ(GENTL(DSGetBufferInfo)(ds, h, BUFFER_INFO_TLTYPE, nullptr, text, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 4u);
    size = sizeof text;
    ASSERT_EQ(GENTL(DSGetBufferInfo)(ds, h, BUFFER_INFO_TLTYPE, nullptr, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "GEV");
    // A short buffer gets the low bytes.
    uint16_t low = 0;
    // Numbers differ from texts here: a short buffer succeeds with a cut value. The size 100 fits
    // in 16 bits, so the low two bytes still hold all of it on a little-endian machine.
    size = sizeof low;
    ASSERT_EQ(GENTL(DSGetBufferInfo)(ds, h, BUFFER_INFO_SIZE, nullptr, &low, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(low, sizeof memory);
}

// Where a call has two faults, the error tells which check ran first. Callers see that order, so
// moving a check changes behaviour.
TEST_F(StreamInfoTest, BufferInfoChecksArgumentsThenHandleThenCommand)
{
    BUFFER_HANDLE h = allocBuffers(1, 8)[0];
    uint64_t value = 0;
    size_t size = sizeof value;
    // The handle is valid for these commands, so the refusal can come from the command alone.
    for (int32_t cmd : {22, 27, 29, 31, 1000})
        EXPECT_EQ(GENTL(DSGetBufferInfo)(ds, h, cmd, nullptr, &value, &size), GC_ERR_NOT_IMPLEMENTED) << cmd;
    // Handle and command are both wrong, and the handle's error wins. The value 22 has the form 6
    // + 16 * n that the stress test expects of buffer handles, but just one buffer is announced
    // here.
    EXPECT_EQ(GENTL(DSGetBufferInfo)(ds, handleOf(22), 1000, nullptr, &value, &size), GC_ERR_INVALID_HANDLE);
    // A null handle is a bad argument, while the unknown handle above was an invalid handle.
    EXPECT_EQ(GENTL(DSGetBufferInfo)(ds, nullptr, BUFFER_INFO_SIZE, nullptr, &value, &size),
              GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GENTL(DSGetBufferInfo)(ds, h, BUFFER_INFO_SIZE, nullptr, &value, nullptr), GC_ERR_INVALID_PARAMETER);
    size = 0;
    EXPECT_EQ(GENTL(DSGetBufferInfo)(ds, h, BUFFER_INFO_SIZE, nullptr, &value, &size), GC_ERR_INVALID_PARAMETER);
}

TEST_F(StreamInfoTest, BuffersHaveNoChunksAndNoParts)
{
    BUFFER_HANDLE h = allocBuffers(1, 8)[0];
    // Starts at 5 so that the expected 0 must have been written by the call. `parts` below does
    // the same.
    size_t chunks = 5;
    ASSERT_EQ(GENTL(DSGetBufferChunkData)(ds, h, nullptr, &chunks), GC_ERR_SUCCESS);
    EXPECT_EQ(chunks, 0u);
    EXPECT_EQ(GENTL(DSGetBufferChunkData)(ds, h, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
    uint32_t parts = 5;
    ASSERT_EQ(GENTL(DSGetNumBufferParts)(ds, h, &parts), GC_ERR_SUCCESS);
    EXPECT_EQ(parts, 0u);
    EXPECT_EQ(GENTL(DSGetNumBufferParts)(ds, h, nullptr), GC_ERR_INVALID_PARAMETER);
    // With no parts there is no valid index, so the first one is refused just like the largest
    // 32-bit value.
    size_t size = 8;
    uint64_t value = 0;
    for (uint32_t part : {0u, 1u, 0xFFFFFFFFu})
        EXPECT_EQ(GENTL(DSGetBufferPartInfo)(ds, h, part, BUFFER_PART_INFO_BASE, nullptr, &value, &size),
                  GC_ERR_INVALID_INDEX);
    // A null buffer is an invalid handle for this call, whereas `DSGetBufferInfo` reports an
    // invalid parameter for it.
    EXPECT_EQ(GENTL(DSGetBufferPartInfo)(ds, nullptr, 0, BUFFER_PART_INFO_BASE, nullptr, &value, &size),
              GC_ERR_INVALID_HANDLE);
    // The address of a local variable stands in for a handle that belongs to no stream.
    int device = 0;
    EXPECT_EQ(GENTL(DSGetNumBufferParts)(&device, h, &parts), GC_ERR_INVALID_HANDLE);
}

TEST_F(StreamInfoTest, EventRegistrationAndInformation)
{
    EVENT_HANDLE event = nullptr;
    // The error event has a handle of its own.
    ASSERT_EQ(GENTL(GCRegisterEvent)(ds, EVENT_ERROR, &event), GC_ERR_SUCCESS);
    // The new-buffer event is different: further down its handle is expected to equal `ds`.
    EXPECT_NE(event, nullptr);
    EXPECT_NE(event, ds);
    EXPECT_EQ(GENTL(GCRegisterEvent)(ds, EVENT_ERROR, &event), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(GENTL(GCUnregisterEvent)(ds, EVENT_ERROR), GC_ERR_SUCCESS);
    // Other modules have no error event, as consumers that try expect.
    for (void* module : {static_cast<void*>(tree.system), static_cast<void*>(tree.iface),
                         static_cast<void*>(tree.device)}) {
        EXPECT_EQ(GENTL(GCRegisterEvent)(module, EVENT_ERROR, &event), GC_ERR_NOT_IMPLEMENTED);
        EXPECT_EQ(GENTL(GCUnregisterEvent)(module, EVENT_ERROR), GC_ERR_NOT_IMPLEMENTED);
    }
    int bogus = 0;
    // An unknown module gives an invalid handle. So does a device asked for the new-buffer event,
    // although the same device answers "not implemented" for the error event.
    EXPECT_EQ(GENTL(GCRegisterEvent)(&bogus, EVENT_ERROR, &event), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(GENTL(GCRegisterEvent)(tree.device, EVENT_NEW_BUFFER, &event), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(GENTL(GCRegisterEvent)(ds, EVENT_NEW_BUFFER, nullptr), GC_ERR_INVALID_PARAMETER);
    // Neither event is registered at this point, and unregistering still succeeds, so a caller may
    // clean up without tracking what it registered.
    EXPECT_EQ(GENTL(GCUnregisterEvent)(ds, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
    EXPECT_EQ(GENTL(GCUnregisterEvent)(ds, EVENT_ERROR), GC_ERR_SUCCESS);
    ASSERT_EQ(GENTL(GCRegisterEvent)(ds, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
    EXPECT_EQ(event, ds);
    EXPECT_EQ(GENTL(GCRegisterEvent)(ds, EVENT_NEW_BUFFER, &event), GC_ERR_RESOURCE_IN_USE);

    // Nothing is queued or delivered yet, so the queue and fired counts are 0. `EVENT_SIZE_MAX`
    // has to match the struct that `EventGetData` fills.
    const NumberCase cases[] = {
        {EVENT_EVENT_TYPE, INFO_DATATYPE_INT32, 4, EVENT_NEW_BUFFER},
        {EVENT_NUM_IN_QUEUE, INFO_DATATYPE_SIZET, sizeof(size_t), 0},
        {EVENT_NUM_FIRED, INFO_DATATYPE_UINT64, 8, 0},
        {EVENT_SIZE_MAX, INFO_DATATYPE_SIZET, sizeof(size_t), kEventDataSize},
        {EVENT_INFO_DATA_SIZE_MAX, INFO_DATATYPE_SIZET, sizeof(size_t), 176},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.cmd);
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        uint64_t value = 0;
        size_t size = sizeof value;
        ASSERT_EQ(GENTL(EventGetInfo)(event, c.cmd, &type, &value, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(value, c.value);
    }
    size_t size = 8;
    EXPECT_EQ(GENTL(EventGetInfo)(event, 5, nullptr, nullptr, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(GENTL(EventGetInfo)(event, EVENT_SIZE_MAX, nullptr, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
}

// Nothing is acquired here: the call works purely on the bytes passed in, so a hand-made record is
// enough.
TEST_F(StreamInfoTest, EventDataInfoDecodesTheDeliveredData)
{
    int marker = 0;
    BUFFER_HANDLE h = nullptr;
    // Static because the buffer stays announced until `TearDown` closes the system, after the
    // locals of this test are gone.
    static uint8_t memory[64];
    ASSERT_EQ(GENTL(DSAnnounceBuffer)(ds, memory, sizeof memory, &marker, &h), GC_ERR_SUCCESS);
    // Event data as EventGetData writes it, at an odd address.
    unsigned char raw[sizeof(EVENT_NEW_BUFFER_DATA) + 1] = {};
    const EVENT_NEW_BUFFER_DATA data{h, &marker};
    // Offset 1 makes the pointers inside the record misaligned, so the decoder has to copy bytes
    // rather than read through a struct pointer.
    std::memcpy(raw + 1, &data, sizeof data);
    EVENT_HANDLE event = registerEvent();

    const struct {
        EVENT_DATA_INFO_CMD cmd;
        void* expected;
    } cases[] = {{EVENT_DATA_ID, h}, {EVENT_DATA_VALUE, &marker}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmd);
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        void* value = nullptr;
        size_t size = sizeof value;
        ASSERT_EQ(GENTL(EventGetDataInfo)(event, raw + 1, sizeof data, c.cmd, &type, &value, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, INFO_DATATYPE_PTR);
        EXPECT_EQ(size, sizeof(void*));
        EXPECT_EQ(value, c.expected);
    }
    void* value = nullptr;
    size_t size = sizeof value;
    // One byte less than the record is refused outright, even though the ID asked for lies in the
    // first half.
    EXPECT_EQ(GENTL(EventGetDataInfo)(event, raw + 1, sizeof data - 1, EVENT_DATA_ID, nullptr, &value, &size),
              GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GENTL(EventGetDataInfo)(event, nullptr, sizeof data, EVENT_DATA_ID, nullptr, &value, &size),
              GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GENTL(EventGetDataInfo)(event, raw + 1, sizeof data, EVENT_DATA_ID, nullptr, &value, nullptr),
              GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GENTL(EventGetDataInfo)(event, raw + 1, sizeof data, EVENT_DATA_NUMID, nullptr, &value, &size),
              GC_ERR_NOT_IMPLEMENTED);
    // Still null after four refused calls: a failing query leaves the output alone.
    EXPECT_EQ(value, nullptr);
}

TEST_F(StreamInfoTest, EventGetDataChecksItsArgumentsAndTimeout)
{
    // One buffer and one requested frame allow a single delivery, which makes the counts below
    // exact.
    BUFFER_HANDLE h = allocBuffers(1, payloadSize())[0];
    EVENT_HANDLE event = registerEvent();
    ASSERT_EQ(GENTL(DSQueueBuffer)(ds, h), GC_ERR_SUCCESS);
    ASSERT_EQ(GENTL(DSStartAcquisition)(ds, ACQ_START_FLAGS_DEFAULT, 1), GC_ERR_SUCCESS);
    // Wait for the delivery, then stop: the buffer stays waiting.
    ASSERT_TRUE(qztest::waitUntil([&] { return streamSizeT(STREAM_INFO_NUM_AWAIT_DELIVERY) == 1; }));
    ASSERT_EQ(GENTL(DSStopAcquisition)(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);

    unsigned char bytes[sizeof(EVENT_NEW_BUFFER_DATA) + 1];
    // One byte short: the call reports the needed size and must not use up the waiting buffer. The
    // check of the waiting count after the refusals proves that for all of them.
    size_t size = kEventDataSize - 1;
    EXPECT_EQ(GENTL(EventGetData)(event, bytes, &size, 0), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, kEventDataSize);
    EXPECT_EQ(GENTL(EventGetData)(event, nullptr, &size, 0), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GENTL(EventGetData)(event, bytes, nullptr, 0), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(GENTL(EventGetData)(nullptr, bytes, &size, 0), GC_ERR_INVALID_HANDLE);
    // An unknown event handle gets a code of its own, 0x80000000, not the invalid handle that null
    // gets.
    int other = 0;
    EXPECT_EQ(GENTL(EventGetData)(&other, bytes, &size, 0), static_cast<GC_ERROR>(0x80000000u));
    EXPECT_EQ(streamSizeT(STREAM_INFO_NUM_AWAIT_DELIVERY), 1u);

    // A waiting buffer is handed out whatever the timeout, into an unaligned
    // buffer; *piSize keeps the caller's value.
    size = kEventDataSize;
    ASSERT_EQ(GENTL(EventGetData)(event, bytes + 1, &size, 0xFFFFFFFF80000000ull), GC_ERR_SUCCESS);
    EXPECT_EQ(size, kEventDataSize);
    EVENT_NEW_BUFFER_DATA data{};
    std::memcpy(&data, bytes + 1, sizeof data);
    EXPECT_EQ(data.BufferHandle, h);
    // `allocBuffers` announces with a null user pointer, and that is what the event hands back.
    EXPECT_EQ(data.pUserPointer, nullptr);
    // Only the low word counts, as signed milliseconds: negative ones fail
    // at once.
    for (uint64_t timeout : {0xFFFFFFFF80000000ull, 0x00000000FFFFFFFEull, 0x0000000180000000ull}) {
        // The low words are -2147483648, -2 and -2147483648. Read as unsigned, 0xFFFFFFFE would be
        // a wait of about 49 days, and the third value is positive as a 64-bit number.
        size = kEventDataSize;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(GENTL(EventGetData)(event, bytes, &size, timeout), GC_ERR_TIMEOUT) << std::hex << timeout;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    }
    uint64_t fired = 0;
    size = sizeof fired;
    ASSERT_EQ(GENTL(EventGetInfo)(event, EVENT_NUM_FIRED, nullptr, &fired, &size), GC_ERR_SUCCESS);
    // Just the one delivery counts; the refused calls and the timeouts add nothing.
    EXPECT_EQ(fired, 1u);
    ASSERT_EQ(GENTL(GCUnregisterEvent)(ds, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
    // The handle still answers after unregistering, as it is the stream's own handle, but the
    // fired count starts again at 0.
    ASSERT_EQ(GENTL(EventGetInfo)(event, EVENT_NUM_FIRED, nullptr, &fired, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(fired, 0u);
    // Unregistered: no wait at all, even without limit.
    size = kEventDataSize;
    // Acquisition is stopped, so a call that did wait here would hang the test.
    EXPECT_EQ(GENTL(EventGetData)(event, bytes, &size, GENTL_INFINITE), GC_ERR_TIMEOUT);
}

} // namespace
