/*
 * Serves byte-range reads and whole-word writes on a register block whose layout and values come
 * from a FeatureRegisters object. A read zeroes the caller's buffer, then renders the fields it
 * overlaps into a scratch array and copies out the overlapping bytes. A write walks its words
 * twice, first through check and then through write. Nothing is kept between calls, and the put
 * helpers fill the bytes that render hands back.
 */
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
    // Testing offset first keeps blockSize - offset from wrapping. An empty read exactly at the
    // block's end succeeds.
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
        // Ranges are half-open: a field at 8 of length 4 is not touched by a read starting at 12.
        if (fieldEnd <= offset || field.offset >= end || field.length > sizeof value)
            continue;
        // The scratch array is shared by the fields, so stale bytes of the previous one must go.
        std::memset(value, 0, field.length);
        registers.render(i, value);
        // Field at 8, length 4, read of 6 bytes at 10: from is 10, to is 12, so value[2..3] land
        // in out[0..1].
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
    // The index of the 32-bit register at block offset `at`, or count.
    const auto registerAt = [&](uint64_t at) noexcept {
        std::size_t i = 0;
        // An exact start is required, so a word inside a longer text register finds nothing.
        while (i < count && (fields[i].offset != at || fields[i].length != 4))
            ++i;
        return i;
    };
    const auto wordAt = [&](std::size_t at) noexcept {
        return static_cast<uint32_t>(in[at]) << 24 | static_cast<uint32_t>(in[at + 1]) << 16 |
               static_cast<uint32_t>(in[at + 2]) << 8 | in[at + 3];
    };
    for (std::size_t at = 0; at < size; at += 4) {
        const std::size_t index = registerAt(offset + at);
        if (index == count)
            return GC_ERR_INVALID_PARAMETER;
        const GC_ERROR checked = registers.check(index, wordAt(at));
        if (checked != GC_ERR_SUCCESS)
            return checked;
    }
    // The first pass proved that each lookup succeeds. A refusal here leaves the earlier words
    // written.
    for (std::size_t at = 0; at < size; at += 4) {
        const GC_ERROR result = registers.write(registerAt(offset + at), wordAt(at));
        if (result != GC_ERR_SUCCESS)
            return result;
    }
    return GC_ERR_SUCCESS;
}

void putBigEndian(unsigned char* out, std::size_t length, uint64_t value) noexcept
{
    // Fills from the last byte: 0x1234 in 4 bytes gives 00 00 12 34. High bytes that do not fit
    // are dropped.
    for (std::size_t i = length; i-- > 0;) {
        out[i] = static_cast<unsigned char>(value);
        value >>= 8;
    }
}

void putText(unsigned char* out, std::size_t length, const char* text) noexcept
{
    if (length == 0 || text == nullptr)
        return;
    // Writes no NUL itself; the terminator is the zero already in out.
    const std::size_t n = strnlen(text, length - 1);
    std::memcpy(out, text, n);
}

} // namespace qz
