/*
 * Presents the stream's state as a table of registers, each filled on request by its index. render
 * gets most numbers through streamNumber, which asks getInfo and widens the reply to 64 bits, and
 * stores them big-endian. A write passes check first and ends in setBufferHandlingMode, as the
 * handling mode is the one register that accepts a value. The index ties the enum, the table and
 * the switch together, so all three must change in step.
 */
#include "stream/StreamRegisters.h"

#include <cstring>
#include <iterator>

#include "stream/DataStreamModule.h"

namespace qz {

using namespace GenTL;

namespace {

constexpr uint32_t kTypeGigEVision = 1;

// Each enumerator is a row number in kFields: HandlingMode is 2 and so means the row {0x044, 4}. A
// new field needs its row at the same place.
enum Field : std::size_t {
    StreamId,
    StreamType,
    HandlingMode,
    IsGrabbing,
    AnnouncedBufferCount,
    AnnounceBufferMinimum,
    DeliveredFrameCount,
    LostFrameCount,
    IncompleteFrameCount,
    UnderrunCount,
    StartedFrameCount,
    PayloadSize,
};

// The layout QzStream.xml describes, offsets from kFeatureRegisterAddress.
constexpr RegisterField kFields[] = {
    {0x000, 64}, {0x040, 4}, {0x044, 4}, {0x048, 4}, {0x050, 8}, {0x058, 8},
    {0x060, 8},  {0x068, 8}, {0x070, 8}, {0x078, 8}, {0x080, 8}, {0x088, 8},
};
// Relies on PayloadSize being last: 11 + 1 = 12 rows. It catches a missing row, but not two rows
// in the wrong order.
static_assert(std::size(kFields) == PayloadSize + 1);

// A number of DSGetInfo, of whichever size its type has; 0 when the query
// fails.
uint64_t streamNumber(DataStreamModule& stream, STREAM_INFO_CMD command) noexcept
{
    stream.assertSlotLockHeld();
    // Eight bytes hold the widest number expected; a reply that does not fit makes getInfo fail
    // and yields 0.
    unsigned char bytes[sizeof(uint64_t)] = {};
    std::size_t size = sizeof bytes;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    if (stream.getInfo(command, &type, bytes, &size) != GC_ERR_SUCCESS)
        return 0;
    // The type getInfo reports decides how many of the bytes count. memcpy is used because the
    // byte array need not be aligned for the wider types.
    switch (type) {
    case INFO_DATATYPE_BOOL8: return bytes[0] != 0 ? 1 : 0;
    case INFO_DATATYPE_UINT64: {
        uint64_t value = 0;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
    case INFO_DATATYPE_SIZET: {
        std::size_t value = 0;
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
    // Texts, pointers and other types are not numbers for a register and read as 0.
    default: return 0;
    }
}

} // namespace

const RegisterField* StreamRegisters::fields(std::size_t& count) const noexcept
{
    count = std::size(kFields);
    return kFields;
}

void StreamRegisters::render(std::size_t index, unsigned char* out) noexcept
{
    stream_.assertSlotLockHeld();
    const std::size_t length = kFields[index].length;
    switch (static_cast<Field>(index)) {
    case StreamId: {
        // Offers getInfo 63 of the 64 bytes, which keeps the last one out of its reach.
        std::size_t size = length - 1;
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        if (stream_.getInfo(STREAM_INFO_ID, &type, out, &size) != GC_ERR_SUCCESS)
            std::memset(out, 0, length);
        return;
    }
    case StreamType: putBigEndian(out, length, kTypeGigEVision); return;
    case HandlingMode:
        // Taken from the stream directly, since getInfo has no command for the mode.
        putBigEndian(out, length, static_cast<uint32_t>(stream_.bufferHandlingMode()));
        return;
    case IsGrabbing: putBigEndian(out, length, streamNumber(stream_, STREAM_INFO_IS_GRABBING)); return;
    case AnnouncedBufferCount: putBigEndian(out, length, streamNumber(stream_, STREAM_INFO_NUM_ANNOUNCED)); return;
    case AnnounceBufferMinimum: putBigEndian(out, length, streamNumber(stream_, STREAM_INFO_BUF_ANNOUNCE_MIN)); return;
    case DeliveredFrameCount: putBigEndian(out, length, streamNumber(stream_, STREAM_INFO_NUM_DELIVERED)); return;
    // No information query counts these two.
    case LostFrameCount: putBigEndian(out, length, stream_.numLost()); return;
    case IncompleteFrameCount: putBigEndian(out, length, stream_.numIncomplete()); return;
    case UnderrunCount: putBigEndian(out, length, streamNumber(stream_, STREAM_INFO_NUM_UNDERRUN)); return;
    case StartedFrameCount: putBigEndian(out, length, streamNumber(stream_, STREAM_INFO_NUM_STARTED)); return;
    // Reading this register makes getInfo ask the camera; if that fails, the register reads 0.
    case PayloadSize: putBigEndian(out, length, streamNumber(stream_, STREAM_INFO_PAYLOAD_SIZE)); return;
    }
}

// Decides without changing anything whether a write would be accepted. A read-only register and an
// unknown mode both give GC_ERR_INVALID_PARAMETER, tested before the grabbing state.
GC_ERROR StreamRegisters::check(std::size_t index, uint32_t value) noexcept
{
    if (static_cast<Field>(index) != HandlingMode || value >= kBufferHandlingModeCount)
        return GC_ERR_INVALID_PARAMETER;
    return streamNumber(stream_, STREAM_INFO_IS_GRABBING) != 0 ? GC_ERR_ACCESS_DENIED : GC_ERR_SUCCESS;
}

GC_ERROR StreamRegisters::write(std::size_t index, uint32_t value) noexcept
{
    const GC_ERROR checked = check(index, value);
    if (checked != GC_ERR_SUCCESS)
        return checked;
    stream_.assertSlotLockHeld();
    // The index is no longer needed: only HandlingMode passes check. The stream repeats the range
    // and grabbing tests itself, and its result is what the caller gets.
    return stream_.setBufferHandlingMode(static_cast<BufferHandlingMode>(value));
}

} // namespace qz
