/*
 * Keeps error reports in a fixed ring and hands each one to a single reader as a code followed by
 * text. post() writes behind the newest report and takeReport() copies out the oldest, both under
 * the queue's mutex, which also guards the counters. A reader calls enter() and then wait(), which
 * gives back the count that enter() took on every path.
 */
#include "stream/ErrorEvent.h"

#include <cstring>

#include "entry/InfoReply.h"
#include "entry/RecursiveLock.h"

namespace qz {

using namespace GenTL;

struct ErrorEvent::WaitingCall {
    ErrorEvent* event;
    void* buffer;
    std::size_t* size;
};

ErrorEvent::ErrorEvent() noexcept = default;

ErrorEvent::~ErrorEvent() = default;

GC_ERROR ErrorEvent::registerEvent() noexcept
{
    // The queue locks the same non-recursive mutex itself, so the guard can only be taken after
    // this call returns.
    const GC_ERROR result = queue_.registerEvent();
    if (result == GC_ERR_SUCCESS) {
        LockGuard guard(queue_.mutex());
        numFired_ = 0;
    }
    return result;
}

void ErrorEvent::unregisterEvent() noexcept
{
    // Registration ends before the ring is emptied, so a post() that gets the mutex in between
    // finds the event unregistered and stores nothing.
    queue_.unregisterEvent();
    LockGuard guard(queue_.mutex());
    first_ = 0;
    count_ = 0;
    numFired_ = 0;
}

void ErrorEvent::close() noexcept
{
    unregisterEvent();
    queue_.close();
}

bool ErrorEvent::isRegistered() noexcept { return queue_.isRegistered(); }

void ErrorEvent::post(GC_ERROR code, const char* text) noexcept
{
    LockGuard guard(queue_.mutex());
    if (!queue_.isRegisteredLocked())
        return;
    // With first_ at 15 and 16 reports held, first_ wraps to 0 and count_ drops to 15, so the new
    // report lands in slot 15, the one just freed.
    if (count_ == kQueueCapacity) {
        first_ = (first_ + 1) % kQueueCapacity;
        --count_;
    }
    Report& report = reports_[(first_ + count_) % kQueueCapacity];
    report.code = code;
    std::strncpy(report.text, text != nullptr ? text : "", kTextCapacity - 1);
    // strncpy adds no terminator when the text has 255 characters or more.
    report.text[kTextCapacity - 1] = '\0';
    ++count_;
    // Counts reports that are later overwritten or flushed as well.
    ++numFired_;
    queue_.notifyLocked();
}

bool ErrorEvent::enter() noexcept { return queue_.enter(); }

bool ErrorEvent::takeReport(void* call, GC_ERROR& result) noexcept
{
    const auto& waiting = *static_cast<WaitingCall*>(call);
    ErrorEvent& self = *waiting.event;
    // Has no effect at run time: it tells the static lock analysis that the mutex is held, which
    // it cannot see through the callback pointer.
    self.queue_.assertHeld();
    if (self.count_ == 0)
        return false;
    const Report& report = self.reports_[self.first_];
    const std::size_t textSize = std::strlen(report.text) + 1;
    const std::size_t needed = sizeof report.code + textSize;
    // The report stays queued, so the caller can retry with the size returned here: the text "abc"
    // needs 4 + 4 = 8 bytes.
    if (*waiting.size < needed) {
        *waiting.size = needed;
        result = GC_ERR_BUFFER_TOO_SMALL;
        return true;
    }
    auto* out = static_cast<unsigned char*>(waiting.buffer);
    std::memcpy(out, &report.code, sizeof report.code);
    std::memcpy(out + sizeof report.code, report.text, textSize);
    *waiting.size = needed;
    self.first_ = (self.first_ + 1) % kQueueCapacity;
    --self.count_;
    result = GC_ERR_SUCCESS;
    return true;
}

GC_ERROR ErrorEvent::wait(void* pBuffer, std::size_t* piSize, uint64_t iTimeout) noexcept
{
    if (pBuffer == nullptr || piSize == nullptr) {
        // Without this the call would stay counted and close() would wait for it forever.
        queue_.leave();
        return GC_ERR_INVALID_PARAMETER;
    }
    // May live on the stack because the callback runs only inside the queue's wait().
    WaitingCall call{this, pBuffer, piSize};
    return queue_.wait(iTimeout, &ErrorEvent::takeReport, &call);
}

GC_ERROR ErrorEvent::kill() noexcept { return queue_.kill(); }

GC_ERROR ErrorEvent::flush() noexcept
{
    // Leaves numFired_ and pending kills as they are.
    LockGuard guard(queue_.mutex());
    first_ = 0;
    count_ = 0;
    return GC_ERR_SUCCESS;
}

GC_ERROR ErrorEvent::getInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                             std::size_t* piSize) noexcept
{
    const GC_ERROR checked = checkInfoArguments(pBuffer, piSize);
    if (checked != GC_ERR_SUCCESS)
        return checked;
    InfoValue value;
    switch (iInfoCmd) {
    case EVENT_EVENT_TYPE: value = InfoValue::int32(EVENT_ERROR); break;
    case EVENT_NUM_IN_QUEUE: {
        LockGuard guard(queue_.mutex());
        value = InfoValue::sizeT(count_);
        break;
    }
    case EVENT_NUM_FIRED: {
        LockGuard guard(queue_.mutex());
        value = InfoValue::uint64(numFired_);
        break;
    }
    case EVENT_SIZE_MAX:
    case EVENT_INFO_DATA_SIZE_MAX: value = InfoValue::sizeT(kDataSizeMax); break;
    default: return GC_ERR_NOT_IMPLEMENTED;
    }
    return replyInfo(value, piType, pBuffer, piSize);
}

GC_ERROR ErrorEvent::getDataInfo(const void* pInBuffer, std::size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                                 INFO_DATATYPE* piType, void* pOutBuffer, std::size_t* piOutSize) noexcept
{
    const GC_ERROR checked = checkInfoArguments(pOutBuffer, piOutSize);
    if (checked != GC_ERR_SUCCESS)
        return checked;
    // The smallest valid data is 5 bytes: the code and an empty text's terminator.
    if (pInBuffer == nullptr || iInSize <= sizeof(int32_t))
        return GC_ERR_INVALID_PARAMETER;
    const auto* in = static_cast<const char*>(pInBuffer);
    const char* text = in + sizeof(int32_t);
    const std::size_t textRoom = iInSize - sizeof(int32_t);
    // The text is passed on below without a length, so its terminator must lie within iInSize.
    if (std::memchr(text, '\0', textRoom) == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    switch (iInfoCmd) {
    case EVENT_DATA_ID: {
        int32_t code = 0;
        // Copied bytewise because the caller's buffer need not be aligned for an int32_t.
        std::memcpy(&code, in, sizeof code);
        return replyInfo(InfoValue::int32(code), piType, pOutBuffer, piOutSize);
    }
    case EVENT_DATA_VALUE: return replyInfo(InfoValue::text(text), piType, pOutBuffer, piOutSize);
    default: return GC_ERR_NOT_IMPLEMENTED;
    }
}

} // namespace qz
