// The one reply rule of every information query: how piType, pBuffer and
// piSize are filled from an InfoValue.
#pragma once

#include <cstddef>
#include <cstdint>

#include "GenTL.h"

namespace qz {

using GenTL::GC_ERROR;
using GenTL::INFO_DATATYPE;

// An information answer: its INFO_DATATYPE and its bytes. Numbers are held
// by value in platform byte order; texts by reference, their size counting
// the terminating NUL (or more, where a query reports a longer size).
class InfoValue {
public:
    static InfoValue text(const char* s) noexcept;
    // A text whose reported size is `size` bytes, all readable at `s`.
    static InfoValue textOfSize(const char* s, std::size_t size) noexcept;
    static InfoValue int32(int32_t v) noexcept { return number(GenTL::INFO_DATATYPE_INT32, &v, 4); }
    static InfoValue uint32(uint32_t v) noexcept { return number(GenTL::INFO_DATATYPE_UINT32, &v, 4); }
    static InfoValue uint64(uint64_t v) noexcept { return number(GenTL::INFO_DATATYPE_UINT64, &v, 8); }
    static InfoValue sizeT(std::size_t v) noexcept { return number(GenTL::INFO_DATATYPE_SIZET, &v, sizeof v); }
    static InfoValue pointer(const void* v) noexcept { return number(GenTL::INFO_DATATYPE_PTR, &v, sizeof v); }
    static InfoValue bool8(bool v) noexcept
    {
        const uint8_t b = v ? 1 : 0;
        return number(GenTL::INFO_DATATYPE_BOOL8, &b, 1);
    }

    INFO_DATATYPE type() const noexcept { return type_; }
    std::size_t size() const noexcept { return size_; }
    const void* bytes() const noexcept { return text_ ? static_cast<const void*>(text_) : number_; }
    bool isText() const noexcept { return type_ == GenTL::INFO_DATATYPE_STRING; }

private:
    static InfoValue number(INFO_DATATYPE type, const void* value, std::size_t size) noexcept;

    INFO_DATATYPE type_ = GenTL::INFO_DATATYPE_UNKNOWN;
    std::size_t size_ = 0;
    const char* text_ = nullptr;
    alignas(8) unsigned char number_[8] = {};
};

// Steps taken before a query looks at its own arguments: a null piSize, or a
// buffer given with *piSize 0, is GC_ERR_INVALID_PARAMETER.
GC_ERROR checkInfoArguments(const void* pBuffer, const std::size_t* piSize) noexcept;

// Writes an answer: the type (when piType is given), then a size query, a
// text (GC_ERR_BUFFER_TOO_SMALL when short; bytes past the answer untouched)
// or a number (its lowest min(*piSize, n) bytes). Call after
// checkInfoArguments and the query's own checks.
GC_ERROR replyInfo(const InfoValue& value, INFO_DATATYPE* piType, void* pBuffer,
                   std::size_t* piSize) noexcept;

// How a text-only query (an identifier or a URL) answers.
enum class TextReply {
    // The needed size on a size query or a short buffer; else the text with
    // *piSize set to its size. A buffer with *piSize 0 is simply too small.
    Exact,
    // As Exact, but a large enough buffer is zero-filled past the text up to
    // *piSize bytes and *piSize keeps the caller's value.
    PaddedToBuffer,
};

// Writes a text-only answer; piSize must not be null.
GC_ERROR replyText(const InfoValue& text, char* pBuffer, std::size_t* piSize,
                   TextReply mode = TextReply::Exact) noexcept;

} // namespace qz
