// Answers of the GenTL *GetInfo functions, read without knowing their type in
// advance and printed as text.
#ifndef GENTL_GRAB_INFO_VALUE_H
#define GENTL_GRAB_INFO_VALUE_H

#include "Producer.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace grab {

// How a value is shown beyond its data type.
enum class Show { Plain, Hex, AccessStatus, CharEncoding, UrlScheme };

struct InfoValue {
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    std::vector<unsigned char> data;

    std::string text(Show show = Show::Plain) const;
    // Integer, bool, size and pointer types as an unsigned number.
    std::optional<uint64_t> number() const;
};

// One *GetInfo call with everything but type, buffer and size bound.
using InfoCall = std::function<GC_ERROR(INFO_DATATYPE*, void*, size_t*)>;

// Asks for the size, then for the value. The failing code, if any, is kept.
struct InfoResult {
    GC_ERROR code = GC_ERR_SUCCESS;
    InfoValue value;

    bool ok() const { return code == GC_ERR_SUCCESS; }
    // The value's text, or "-" when the query failed.
    std::string text(Show show = Show::Plain) const;
};
InfoResult queryInfo(const InfoCall& call);

// Reads a string the way TLGetInterfaceID and similar functions return it.
using StringCall = std::function<GC_ERROR(char*, size_t*)>;
GC_ERROR queryString(const StringCall& call, std::string& out);

// Hexadecimal with 0x prefix.
std::string hex(uint64_t value, int digits = 0);

} // namespace grab

#endif
