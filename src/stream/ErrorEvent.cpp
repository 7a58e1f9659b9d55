#include "stream/ErrorEvent.h"

#include <ctime>
#include <cstring>

#include "entry/InfoReply.h"
#include "entry/RecursiveLock.h"

namespace qz {

using namespace GenTL;

namespace {

constexpr uint32_t kInfiniteLowWord = 0xFFFFFFFFu;

timespec monotonicAfter(uint32_t ms) noexcept
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    const int64_t ns = static_cast<int64_t>(t.tv_nsec) + static_cast<int64_t>(ms % 1000) * 1000000;
    t.tv_sec += static_cast<time_t>(ms / 1000) + static_cast<time_t>(ns / 1000000000);
    t.tv_nsec = static_cast<long>(ns % 1000000000);
    return t;
}

} // namespace

ErrorEvent::ErrorEvent() noexcept
{
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&changed_, &attributes);
    pthread_condattr_destroy(&attributes);
}

ErrorEvent::~ErrorEvent() { pthread_cond_destroy(&changed_); }

GC_ERROR ErrorEvent::registerEvent() noexcept
{
    LockGuard guard(mutex_);
    if (registered_)
        return GC_ERR_RESOURCE_IN_USE;
    registered_ = true;
    numFired_ = 0;
    return GC_ERR_SUCCESS;
}

void ErrorEvent::unregisterEvent() noexcept
{
    LockGuard guard(mutex_);
    registered_ = false;
    killRequested_ = false;
    first_ = 0;
    count_ = 0;
    numFired_ = 0;
    ++registration_;
    pthread_cond_broadcast(&changed_);
}

void ErrorEvent::close() noexcept
{
    unregisterEvent();
    LockGuard guard(mutex_);
    while (waiters_ != 0)
        pthread_cond_wait(&changed_, mutex_.native());
}

bool ErrorEvent::isRegistered() noexcept
{
    LockGuard guard(mutex_);
    return registered_;
}

void ErrorEvent::post(GC_ERROR code, const char* text) noexcept
{
    LockGuard guard(mutex_);
    if (!registered_)
        return;
    if (count_ == kQueueCapacity) {
        first_ = (first_ + 1) % kQueueCapacity;
        --count_;
    }
    Report& report = reports_[(first_ + count_) % kQueueCapacity];
    report.code = code;
    std::strncpy(report.text, text != nullptr ? text : "", kTextCapacity - 1);
    report.text[kTextCapacity - 1] = '\0';
    ++count_;
    ++numFired_;
    pthread_cond_broadcast(&changed_);
}

bool ErrorEvent::enter() noexcept
{
    LockGuard guard(mutex_);
    if (!registered_)
        return false;
    ++waiters_;
    return true;
}

GC_ERROR ErrorEvent::wait(void* pBuffer, std::size_t* piSize, uint64_t iTimeout) noexcept
{
    LockGuard guard(mutex_);
    const uint64_t registration = registration_;
    const uint32_t lowWord = static_cast<uint32_t>(iTimeout);
    const bool infinite = lowWord == kInfiniteLowWord;
    const timespec deadline = monotonicAfter(infinite ? 0 : lowWord);
    GC_ERROR result = GC_ERR_SUCCESS;
    for (;;) {
        if (pBuffer == nullptr || piSize == nullptr) {
            result = GC_ERR_INVALID_PARAMETER;
            break;
        }
        if (registration_ != registration || !registered_) {
            result = GC_ERR_ABORT;
            break;
        }
        if (killRequested_) {
            killRequested_ = false;
            result = GC_ERR_ABORT;
            break;
        }
        if (count_ != 0) {
            const Report& report = reports_[first_];
            const std::size_t textSize = std::strlen(report.text) + 1;
            const std::size_t needed = sizeof report.code + textSize;
            if (*piSize < needed) {
                *piSize = needed;
                result = GC_ERR_BUFFER_TOO_SMALL;
                break;
            }
            auto* out = static_cast<unsigned char*>(pBuffer);
            std::memcpy(out, &report.code, sizeof report.code);
            std::memcpy(out + sizeof report.code, report.text, textSize);
            *piSize = needed;
            first_ = (first_ + 1) % kQueueCapacity;
            --count_;
            break;
        }
        if (static_cast<int32_t>(lowWord) < -1 && !infinite) {
            result = GC_ERR_TIMEOUT;
            break;
        }
        // Spurious and signal wake-ups go round again with the same deadline.
        const int waited = infinite ? pthread_cond_wait(&changed_, mutex_.native())
                                    : pthread_cond_timedwait(&changed_, mutex_.native(), &deadline);
        if (waited != 0 && count_ == 0 && !killRequested_ && registration_ == registration) {
            result = GC_ERR_TIMEOUT;
            break;
        }
    }
    --waiters_;
    if (waiters_ == 0)
        pthread_cond_broadcast(&changed_);
    return result;
}

GC_ERROR ErrorEvent::kill() noexcept
{
    LockGuard guard(mutex_);
    killRequested_ = true;
    pthread_cond_broadcast(&changed_);
    return GC_ERR_SUCCESS;
}

GC_ERROR ErrorEvent::flush() noexcept
{
    LockGuard guard(mutex_);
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
        LockGuard guard(mutex_);
        value = InfoValue::sizeT(count_);
        break;
    }
    case EVENT_NUM_FIRED: {
        LockGuard guard(mutex_);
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
    if (pInBuffer == nullptr || iInSize <= sizeof(int32_t))
        return GC_ERR_INVALID_PARAMETER;
    const auto* in = static_cast<const char*>(pInBuffer);
    const char* text = in + sizeof(int32_t);
    const std::size_t textRoom = iInSize - sizeof(int32_t);
    if (std::memchr(text, '\0', textRoom) == nullptr)
        return GC_ERR_INVALID_PARAMETER;
    switch (iInfoCmd) {
    case EVENT_DATA_ID: {
        int32_t code = 0;
        std::memcpy(&code, in, sizeof code);
        return replyInfo(InfoValue::int32(code), piType, pOutBuffer, piOutSize);
    }
    case EVENT_DATA_VALUE: return replyInfo(InfoValue::text(text), piType, pOutBuffer, piOutSize);
    default: return GC_ERR_NOT_IMPLEMENTED;
    }
}

} // namespace qz
