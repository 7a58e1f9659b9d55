/*
 * Fetches values through GenTL calls and turns them into text or numbers. queryInfo asks for the
 * size first, then fills a buffer of that size, and keeps the type and raw bytes in an InfoValue;
 * nothing is decoded until text or number is called. Both decode by the stored type, through read
 * for the fixed-size numeric types, which refuses data that is too short. A failed query keeps its
 * code in the InfoResult.
 */
#include "InfoValue.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace grab {

namespace {

// Copies the bytes out with memcpy, since a byte buffer cannot simply be read as a T. Surplus
// bytes are ignored; too few give nullopt.
template <typename T>
std::optional<T> read(const std::vector<unsigned char>& data)
{
    if (data.size() < sizeof(T))
        return std::nullopt;
    T value;
    std::memcpy(&value, data.data(), sizeof(T));
    return value;
}

std::string accessStatusName(int64_t status)
{
    switch (status) {
    case DEVICE_ACCESS_STATUS_UNKNOWN: return "unknown";
    case DEVICE_ACCESS_STATUS_READWRITE: return "readwrite";
    case DEVICE_ACCESS_STATUS_READONLY: return "readonly";
    case DEVICE_ACCESS_STATUS_NOACCESS: return "noaccess";
    case DEVICE_ACCESS_STATUS_BUSY: return "busy";
    case DEVICE_ACCESS_STATUS_OPEN_READWRITE: return "open-readwrite";
    case DEVICE_ACCESS_STATUS_OPEN_READONLY: return "open-readonly";
    default: return "custom " + std::to_string(status);
    }
}

// The value arrives widened to 64 bits, so a negative one shows sign-extended in hex: an INT16 of
// -1 gives 0xffffffffffffffff.
std::string signedText(int64_t value, Show show)
{
    switch (show) {
    case Show::AccessStatus: return accessStatusName(value);
    case Show::CharEncoding:
        return value == TL_CHAR_ENCODING_ASCII ? "ASCII"
               : value == TL_CHAR_ENCODING_UTF8 ? "UTF-8"
                                                : std::to_string(value);
    case Show::UrlScheme:
        return value == URL_SCHEME_LOCAL  ? "local"
               : value == URL_SCHEME_HTTP ? "http"
               : value == URL_SCHEME_FILE ? "file"
                                          : "custom " + std::to_string(value);
    case Show::Hex: return hex(static_cast<uint64_t>(value));
    case Show::Plain: break;
    }
    return std::to_string(value);
}

std::string unsignedText(uint64_t value, Show show)
{
    // Plain and Hex are settled before the cast below, so values above INT64_MAX do not turn
    // negative.
    if (show == Show::Plain)
        return std::to_string(value);
    if (show == Show::Hex)
        return hex(value);
    return signedText(static_cast<int64_t>(value), show);
}

// Text up to the first NUL; the producer may or may not count it.
std::string cString(const std::vector<unsigned char>& data)
{
    const auto end = std::find(data.begin(), data.end(), '\0');
    return std::string(data.begin(), end);
}

} // namespace

std::string hex(uint64_t value, int digits)
{
    char text[32];
    // digits is a minimum width filled with zeros: hex(255, 4) gives 0x00ff, hex(255, 0) gives
    // 0xff.
    std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

std::string InfoValue::text(Show show) const
{
    switch (type) {
    case INFO_DATATYPE_STRING: return cString(data);
    case INFO_DATATYPE_STRINGLIST: {
        std::string joined;
        size_t start = 0;
        // A NUL ends an entry and an empty entry ends the list: the bytes a, NUL, b, NUL, NUL give
        // "a, b". If the last NUL is missing, the size check ends the entry and start moves past
        // the data, which stops the loop.
        while (start < data.size() && data[start] != '\0') {
            size_t end = start;
            while (end < data.size() && data[end] != '\0')
                ++end;
            if (!joined.empty())
                joined += ", ";
            joined.append(data.begin() + static_cast<ptrdiff_t>(start),
                          data.begin() + static_cast<ptrdiff_t>(end));
            start = end + 1;
        }
        return joined;
    }
    case INFO_DATATYPE_INT16:
        if (auto v = read<int16_t>(data)) return signedText(*v, show);
        break;
    case INFO_DATATYPE_UINT16:
        if (auto v = read<uint16_t>(data)) return unsignedText(*v, show);
        break;
    case INFO_DATATYPE_INT32:
        if (auto v = read<int32_t>(data)) return signedText(*v, show);
        break;
    case INFO_DATATYPE_UINT32:
        if (auto v = read<uint32_t>(data)) return unsignedText(*v, show);
        break;
    case INFO_DATATYPE_INT64:
        if (auto v = read<int64_t>(data)) return signedText(*v, show);
        break;
    case INFO_DATATYPE_UINT64:
        if (auto v = read<uint64_t>(data)) return unsignedText(*v, show);
        break;
    case INFO_DATATYPE_SIZET:
        if (auto v = read<size_t>(data)) return unsignedText(*v, show);
        break;
    case INFO_DATATYPE_PTRDIFF:
        if (auto v = read<ptrdiff_t>(data)) return signedText(*v, show);
        break;
    case INFO_DATATYPE_FLOAT64:
        if (auto v = read<double>(data)) {
            char text[64];
            std::snprintf(text, sizeof text, "%g", *v);
            return text;
        }
        break;
    case INFO_DATATYPE_PTR:
        if (auto v = read<uintptr_t>(data)) return hex(*v);
        break;
    case INFO_DATATYPE_BOOL8:
        if (!data.empty()) return data[0] != 0 ? "true" : "false";
        break;
    case INFO_DATATYPE_BUFFER: {
        std::string bytes;
        char pair[4];
        for (unsigned char byte : data) {
            std::snprintf(pair, sizeof pair, "%02x", byte);
            bytes += pair;
        }
        return bytes;
    }
    default:
        return "(type " + std::to_string(type) + ", " + std::to_string(data.size()) + " bytes)";
    }
    // Reached by a break above: the type is known but data holds too few bytes for it, such as an
    // INT32 with 2.
    return "(type " + std::to_string(type) + " with only " + std::to_string(data.size()) +
           " bytes)";
}

// Signed types are widened before the cast, so an INT16 of -1 becomes 2^64-1. Strings, floats,
// buffers and data too short for the type give nullopt.
std::optional<uint64_t> InfoValue::number() const
{
    switch (type) {
    case INFO_DATATYPE_INT16: if (auto v = read<int16_t>(data)) return static_cast<uint64_t>(*v); break;
    case INFO_DATATYPE_UINT16: if (auto v = read<uint16_t>(data)) return *v; break;
    case INFO_DATATYPE_INT32: if (auto v = read<int32_t>(data)) return static_cast<uint64_t>(*v); break;
    case INFO_DATATYPE_UINT32: if (auto v = read<uint32_t>(data)) return *v; break;
    case INFO_DATATYPE_INT64: if (auto v = read<int64_t>(data)) return static_cast<uint64_t>(*v); break;
    case INFO_DATATYPE_UINT64: if (auto v = read<uint64_t>(data)) return *v; break;
    case INFO_DATATYPE_SIZET: if (auto v = read<size_t>(data)) return *v; break;
    case INFO_DATATYPE_PTRDIFF: if (auto v = read<ptrdiff_t>(data)) return static_cast<uint64_t>(*v); break;
    case INFO_DATATYPE_PTR: if (auto v = read<uintptr_t>(data)) return *v; break;
    case INFO_DATATYPE_BOOL8: if (!data.empty()) return data[0] != 0 ? 1u : 0u; break;
    default: break;
    }
    return std::nullopt;
}

std::string InfoResult::text(Show show) const
{
    return ok() ? value.text(show) : "-";
}

InfoResult queryInfo(const InfoCall& call)
{
    InfoResult result;
    size_t size = 0;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    result.code = call(&type, nullptr, &size);
    if (!result.ok())
        return result;
    // At least one byte, so the second call gets a real pointer; a null one would ask for the size
    // again.
    result.value.data.assign(size == 0 ? 1 : size, 0);
    size = result.value.data.size();
    result.code = call(&type, result.value.data.data(), &size);
    if (!result.ok())
        return result;
    result.value.type = type;
    // Keeps what the second call reports, but no more than the buffer holds: of 64 bytes, a
    // reported 10 leaves 10 and a reported 100 leaves 64.
    result.value.data.resize(std::min(size, result.value.data.size()));
    return result;
}

GC_ERROR queryString(const StringCall& call, std::string& out)
{
    size_t size = 0;
    GC_ERROR code = call(nullptr, &size);
    if (code != GC_ERR_SUCCESS)
        return code;
    // One byte beyond the reported size, set to NUL again after the call, so the assignment to out
    // stops inside the buffer even if no terminator was written. On failure out is left untouched.
    std::vector<char> buffer(size + 1, '\0');
    size = buffer.size();
    code = call(buffer.data(), &size);
    if (code != GC_ERR_SUCCESS)
        return code;
    buffer.back() = '\0';
    out = buffer.data();
    return GC_ERR_SUCCESS;
}

} // namespace grab
