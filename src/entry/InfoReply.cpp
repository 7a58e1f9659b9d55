/*
 * Builds typed answers and copies them into caller buffers under the size rules of information
 * queries. The factories fill an InfoValue, then replyInfo or replyText either reports the needed
 * size for a null buffer or copies the bytes. Texts must fit whole, while numbers may be cut
 * short.
 */
#include "entry/InfoReply.h"

#include <algorithm>
#include <cstring>

namespace qz {

InfoValue InfoValue::text(const char* s) noexcept
{
    // The terminating NUL is counted, so "cam" has size 4. The pointer is kept without a copy, so
    // the text must outlive the InfoValue.
    return textOfSize(s, std::strlen(s) + 1);
}

InfoValue InfoValue::textOfSize(const char* s, std::size_t size) noexcept
{
    InfoValue v;
    v.type_ = GenTL::INFO_DATATYPE_STRING;
    v.text_ = s;
    v.size_ = size;
    return v;
}

InfoValue InfoValue::number(INFO_DATATYPE type, const void* value, std::size_t size) noexcept
{
    InfoValue v;
    v.type_ = type;
    v.size_ = size;
    // number_ holds 8 bytes, which bounds size.
    std::memcpy(v.number_, value, size);
    return v;
}

GC_ERROR checkInfoArguments(const void* pBuffer, const std::size_t* piSize) noexcept
{
    if (piSize == nullptr || (pBuffer != nullptr && *piSize == 0))
        return GenTL::GC_ERR_INVALID_PARAMETER;
    return GenTL::GC_ERR_SUCCESS;
}

GC_ERROR replyInfo(const InfoValue& value, INFO_DATATYPE* piType, void* pBuffer,
                   std::size_t* piSize) noexcept
{
    if (piSize == nullptr)
        return GenTL::GC_ERR_INVALID_PARAMETER;
    if (piType != nullptr)
        *piType = value.type();
    if (pBuffer == nullptr) {
        *piSize = value.size();
        return GenTL::GC_ERR_SUCCESS;
    }
    if (value.isText()) {
        if (*piSize < value.size()) {
            *piSize = value.size();
            return GenTL::GC_ERR_BUFFER_TOO_SMALL;
        }
        std::memcpy(pBuffer, value.bytes(), value.size());
        *piSize = value.size();
        return GenTL::GC_ERR_SUCCESS;
    }
    // Little-endian platforms: a prefix of the value holds its low bytes.
    const std::size_t n = std::min(*piSize, value.size());
    // A UINT64 of 0x0102 read with *piSize 2 gives bytes 02 01; with *piSize 16, 8 bytes are
    // written and *piSize becomes 8.
    std::memcpy(pBuffer, value.bytes(), n);
    *piSize = n;
    return GenTL::GC_ERR_SUCCESS;
}

GC_ERROR replyText(const InfoValue& text, char* pBuffer, std::size_t* piSize,
                   TextReply mode) noexcept
{
    if (piSize == nullptr)
        return GenTL::GC_ERR_INVALID_PARAMETER;
    const std::size_t n = text.size();
    if (pBuffer == nullptr) {
        *piSize = n;
        return GenTL::GC_ERR_SUCCESS;
    }
    if (*piSize < n) {
        *piSize = n;
        return GenTL::GC_ERR_BUFFER_TOO_SMALL;
    }
    std::memcpy(pBuffer, text.bytes(), n);
    if (mode == TextReply::PaddedToBuffer) {
        // For "cam" and *piSize 10, n is 4, so bytes 4 to 9 are cleared and *piSize stays 10.
        std::memset(pBuffer + n, 0, *piSize - n);
        return GenTL::GC_ERR_SUCCESS;
    }
    *piSize = n;
    return GenTL::GC_ERR_SUCCESS;
}

} // namespace qz
