// Stream and buffer information, and the chunk and part queries of the
// single-part, chunkless buffers this stream delivers.
#include "camera/CameraLibrary.h"
#include "entry/InfoReply.h"
#include "entry/ProducerState.h"
#include "qzcamera/CameraRecords.h"
#include "stream/DataStreamModule.h"

namespace qz {

using namespace GenTL;

// Each case only picks a typed value, and the single replyInfo at the end answers with it. An
// unknown command returns before that. The payload size is the one case that talks to the camera
// and changes the stream's state.
GC_ERROR DataStreamModule::getInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                   std::size_t* piSize) noexcept
{
    // Checked before the switch, so that a call with bad arguments never reaches the camera.
    const GC_ERROR checked = checkInfoArguments(pBuffer, piSize);
    if (checked != GC_ERR_SUCCESS)
        return checked;
    InfoValue value;
    switch (iInfoCmd) {
    case STREAM_INFO_ID: value = InfoValue::text("Stream0"); break;
    case STREAM_INFO_NUM_DELIVERED: value = InfoValue::uint64(numDelivered_.load()); break;
    case STREAM_INFO_NUM_UNDERRUN: value = InfoValue::uint64(numUnderrun_.load()); break;
    case STREAM_INFO_NUM_ANNOUNCED: value = InfoValue::sizeT(announced_.size()); break;
    case STREAM_INFO_NUM_QUEUED: value = InfoValue::sizeT(numQueued_.load()); break;
    // The same counter answers EVENT_NUM_IN_QUEUE in getEventInfo, so the stream query and the
    // event query draw on one source.
    case STREAM_INFO_NUM_AWAIT_DELIVERY: value = InfoValue::sizeT(numAwaitDelivery_.load()); break;
    case STREAM_INFO_NUM_STARTED: value = InfoValue::uint64(numStarted_.load()); break;
    // The type is stored before the camera is asked, so a caller that gets GC_ERR_NOT_AVAILABLE
    // still learns it.
    case STREAM_INFO_PAYLOAD_SIZE: {
        // Asked of the camera every time, also for a size query.
        if (piType != nullptr)
            *piType = INFO_DATATYPE_SIZET;
        cameraLibrary().QZ_CC_InvalidateNodes(cameraHandle_);
        CameraIntValue payload{};
        if (cameraLibrary().QZ_CC_GetIntValueEx(cameraHandle_, "PayloadSize", &payload) != 0)
            return GC_ERR_NOT_AVAILABLE;
        // Reached only after a successful read: a failed one leaves the size remembered earlier in
        // place.
        payloadSize_ = payload.currentValue;
        value = InfoValue::sizeT(payloadSize_);
        break;
    }
    case STREAM_INFO_IS_GRABBING: value = InfoValue::bool8(isGrabbing_.load()); break;
    // True tells the consumer to size its buffers by STREAM_INFO_PAYLOAD_SIZE of this stream.
    case STREAM_INFO_DEFINES_PAYLOADSIZE: value = InfoValue::bool8(true); break;
    case STREAM_INFO_TLTYPE: value = InfoValue::text("GEV"); break;
    case STREAM_INFO_NUM_CHUNKS_MAX: value = InfoValue::sizeT(0); break;
    case STREAM_INFO_BUF_ANNOUNCE_MIN: value = InfoValue::sizeT(1); break;
    // An alignment of 1 accepts a buffer at any address.
    case STREAM_INFO_BUF_ALIGNMENT: value = InfoValue::sizeT(1); break;
    default: return GC_ERR_NOT_IMPLEMENTED;
    }
    return replyInfo(value, piType, pBuffer, piSize);
}

// The mode is fixed while the stream grabs. handOutFirst reads it at every hand-out to choose
// between the front and the back of the output queue, so a change takes effect without touching
// the queue itself.
GC_ERROR DataStreamModule::setBufferHandlingMode(BufferHandlingMode mode) noexcept
{
    // The value may be a raw number cast by StreamRegisters::write, so the enum type proves
    // nothing about its range. Tested before the grabbing state: a bad mode is
    // GC_ERR_INVALID_PARAMETER even during acquisition.
    if (static_cast<uint32_t>(mode) >= kBufferHandlingModeCount)
        return GC_ERR_INVALID_PARAMETER;
    if (isGrabbing_.load())
        return GC_ERR_ACCESS_DENIED;
    handlingMode_.store(mode);
    return GC_ERR_SUCCESS;
}

BufferHandlingMode DataStreamModule::bufferHandlingMode() const noexcept { return handlingMode_.load(); }

// Answers from the buffer's record alone; neither the camera nor the queue lock is involved. A
// null handle is a bad parameter, while one that findBuffer does not know is a bad handle.
GC_ERROR DataStreamModule::getBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                         void* pBuffer, std::size_t* piSize) noexcept
{
    const GC_ERROR checked = checkInfoArguments(pBuffer, piSize);
    if (checked != GC_ERR_SUCCESS)
        return checked;
    if (hBuffer == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    const StreamBuffer* b = findBuffer(hBuffer);
    if (b == nullptr)
        return GC_ERR_INVALID_HANDLE;
    // Relaxed loads are enough because a call returns a single field and promises no order between
    // fields.
    constexpr auto relaxed = std::memory_order_relaxed;
    InfoValue value;
    switch (iInfoCmd) {
    // Base, size and user pointer do not change between announce and revoke, so they are plain
    // members read without atomics.
    case BUFFER_INFO_BASE: value = InfoValue::pointer(b->base); break;
    case BUFFER_INFO_SIZE: value = InfoValue::sizeT(b->size); break;
    case BUFFER_INFO_USER_PTR: value = InfoValue::pointer(b->userPointer); break;
    case BUFFER_INFO_TIMESTAMP: value = InfoValue::uint64(b->timestamp.load(relaxed)); break;
    case BUFFER_INFO_NEW_DATA: value = InfoValue::bool8(b->newData.load(relaxed)); break;
    // Set by prepareForFill and cleared by handOutFirst when the buffer goes back to the consumer.
    case BUFFER_INFO_IS_QUEUED: value = InfoValue::bool8(b->isQueued.load(relaxed)); break;
    case BUFFER_INFO_IS_ACQUIRING: value = InfoValue::bool8(b->isAcquiring.load(relaxed)); break;
    case BUFFER_INFO_IS_INCOMPLETE: value = InfoValue::bool8(b->isIncomplete.load(relaxed)); break;
    case BUFFER_INFO_TLTYPE: value = InfoValue::text("GEV"); break;
    // prepareForFill zeroes the filled size, width and height, so a query between that and the
    // delivery yields 0 and not the previous frame's values.
    case BUFFER_INFO_SIZE_FILLED: value = InfoValue::sizeT(b->sizeFilled.load(relaxed)); break;
    case BUFFER_INFO_WIDTH: value = InfoValue::sizeT(b->width.load(relaxed)); break;
    case BUFFER_INFO_HEIGHT: value = InfoValue::sizeT(b->height.load(relaxed)); break;
    // The image is reported as starting at the buffer's base, with no offset and no padding.
    case BUFFER_INFO_XOFFSET:
    case BUFFER_INFO_YOFFSET:
    case BUFFER_INFO_XPADDING:
    case BUFFER_INFO_YPADDING:
    case BUFFER_INFO_IMAGEOFFSET: value = InfoValue::sizeT(0); break;
    case BUFFER_INFO_FRAMEID: value = InfoValue::uint64(b->frameId.load(relaxed)); break;
    case BUFFER_INFO_IMAGEPRESENT: value = InfoValue::bool8(true); break;
    case BUFFER_INFO_PAYLOADTYPE: value = InfoValue::sizeT(PAYLOAD_TYPE_IMAGE); break;
    case BUFFER_INFO_PIXELFORMAT: value = InfoValue::uint64(b->pixelFormat.load(relaxed)); break;
    // Tells the consumer by which naming scheme to read the number from BUFFER_INFO_PIXELFORMAT.
    case BUFFER_INFO_PIXELFORMAT_NAMESPACE: value = InfoValue::uint64(PIXELFORMAT_NAMESPACE_GEV); break;
    case BUFFER_INFO_TIMESTAMP_NS: value = InfoValue::uint64(b->timestampNs.load(relaxed)); break;
    case BUFFER_INFO_CONTAINS_CHUNKDATA: value = InfoValue::bool8(false); break;
    default: return GC_ERR_NOT_IMPLEMENTED;
    }
    return replyInfo(value, piType, pBuffer, piSize);
}

// The chunk array is left unnamed because nothing is ever written to it: a known buffer succeeds
// with a count of 0. The handle is tested before the count pointer, so an unknown buffer with a
// null pointer gives GC_ERR_INVALID_HANDLE.
GC_ERROR DataStreamModule::getBufferChunkData(BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA*,
                                              std::size_t* piNumChunks) noexcept
{
    if (findBuffer(hBuffer) == nullptr)
        return GC_ERR_INVALID_HANDLE;
    if (piNumChunks == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    *piNumChunks = 0;
    return GC_ERR_SUCCESS;
}

// A count of 0 with success marks the buffer as not multi-part, so the consumer turns to
// getBufferInfo for the image.
GC_ERROR DataStreamModule::getNumBufferParts(BUFFER_HANDLE hBuffer, uint32_t* piNumParts) noexcept
{
    if (findBuffer(hBuffer) == nullptr)
        return GC_ERR_INVALID_HANDLE;
    if (piNumParts == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    *piNumParts = 0;
    return GC_ERR_SUCCESS;
}

// Since getNumBufferParts reports 0 parts, no index can be in range: a known buffer gives
// GC_ERR_INVALID_INDEX whatever is asked, and the output arguments stay untouched.
GC_ERROR DataStreamModule::getBufferPartInfo(BUFFER_HANDLE hBuffer, uint32_t, BUFFER_PART_INFO_CMD,
                                             INFO_DATATYPE*, void*, std::size_t*) noexcept
{
    if (findBuffer(hBuffer) == nullptr)
        return GC_ERR_INVALID_HANDLE;
    return GC_ERR_INVALID_INDEX;
}

} // namespace qz
