// Bounded reading of the text fields of a CameraDeviceInfo. A field is read
// up to its NUL or the end of the 572-byte record, whichever comes first, so
// that a record without terminators never makes the producer read past it.
#pragma once

#include <cstddef>
#include <cstring>

#include "qzcamera/CameraRecords.h"

namespace qz {

// Length of the text that starts at `field`, a member of `record`.
inline std::size_t recordTextLength(const CameraDeviceInfo& record, const char* field) noexcept
{
    const char* end = reinterpret_cast<const char*>(&record) + sizeof record;
    return strnlen(field, static_cast<std::size_t>(end - field));
}

// A NUL-terminated copy of one text field; room for the longest possible one.
struct RecordText {
    char text[sizeof(CameraDeviceInfo) + 1];
    std::size_t length;
};

inline void copyRecordText(const CameraDeviceInfo& record, const char* field, RecordText& out) noexcept
{
    out.length = recordTextLength(record, field);
    std::memcpy(out.text, field, out.length);
    out.text[out.length] = '\0';
}

} // namespace qz
