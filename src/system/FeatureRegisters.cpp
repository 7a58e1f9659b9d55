#include "system/FeatureRegisters.h"

#include <cstring>

namespace qz {

using namespace GenTL;

namespace {

// The longest register any block has (the TLPath text).
constexpr uint32_t kLongestRegister = 1024;

} // namespace

GC_ERROR readFeatureRegisters(FeatureRegisters& registers, uint64_t offset, void* buffer,
                              std::size_t size) noexcept
{
    const uint32_t blockSize = registers.blockSize();
    if (offset > blockSize || static_cast<uint64_t>(size) > blockSize - offset)
        return GC_ERR_INVALID_PARAMETER;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    if (size != 0)
        std::memset(out, 0, size);
    const uint64_t end = offset + size;
    std::size_t count = 0;
    const RegisterField* fields = registers.fields(count);
    unsigned char value[kLongestRegister];
    for (std::size_t i = 0; i < count; ++i) {
        const RegisterField& field = fields[i];
        const uint64_t fieldEnd = static_cast<uint64_t>(field.offset) + field.length;
        if (fieldEnd <= offset || field.offset >= end || field.length > sizeof value)
            continue;
        std::memset(value, 0, field.length);
        registers.render(i, value);
        const uint64_t from = field.offset > offset ? field.offset : offset;
        const uint64_t to = fieldEnd < end ? fieldEnd : end;
        std::memcpy(out + (from - offset), value + (from - field.offset), static_cast<std::size_t>(to - from));
    }
    return GC_ERR_SUCCESS;
}

GC_ERROR writeFeatureRegisters(FeatureRegisters& registers, uint64_t offset, const void* buffer,
                               std::size_t size) noexcept
{
    const uint32_t blockSize = registers.blockSize();
    if (offset > blockSize || static_cast<uint64_t>(size) > blockSize - offset || size == 0 || size % 4 != 0 ||
        offset % 4 != 0)
        return GC_ERR_INVALID_PARAMETER;
    std::size_t count = 0;
    const RegisterField* fields = registers.fields(count);
    const unsigned char* in = static_cast<const unsigned char*>(buffer);
    // Every word must fall on a 32-bit register before any is written.
    for (std::size_t at = 0; at < size; at += 4) {
        bool found = false;
        for (std::size_t i = 0; i < count && !found; ++i)
            found = fields[i].offset == offset + at && fields[i].length == 4;
        if (!found)
            return GC_ERR_INVALID_PARAMETER;
    }
    for (std::size_t at = 0; at < size; at += 4) {
        for (std::size_t i = 0; i < count; ++i) {
            if (fields[i].offset != offset + at || fields[i].length != 4)
                continue;
            const uint32_t value = static_cast<uint32_t>(in[at]) << 24 | static_cast<uint32_t>(in[at + 1]) << 16 |
                                   static_cast<uint32_t>(in[at + 2]) << 8 | in[at + 3];
            const GC_ERROR result = registers.write(i, value);
            if (result != GC_ERR_SUCCESS)
                return result;
            break;
        }
    }
    return GC_ERR_SUCCESS;
}

void putBigEndian(unsigned char* out, std::size_t length, uint64_t value) noexcept
{
    for (std::size_t i = length; i-- > 0;) {
        out[i] = static_cast<unsigned char>(value);
        value >>= 8;
    }
}

void putText(unsigned char* out, std::size_t length, const char* text) noexcept
{
    if (length == 0 || text == nullptr)
        return;
    const std::size_t n = strnlen(text, length - 1);
    std::memcpy(out, text, n);
}

} // namespace qz
