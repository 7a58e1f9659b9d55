// The feature registers of a module port: a small register block, placed
// well above the description document, whose values the owning module
// renders on every read. Numbers are big-endian, as the port reports; texts
// are NUL-padded to their register's length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "GenTL.h"

namespace qz {

// Port address of the block's first byte; far above any document.
inline constexpr uint64_t kFeatureRegisterAddress = 0x01000000;

// One register of a block: where it lies and how long it is.
struct RegisterField {
    uint32_t offset;
    uint32_t length;
};

// The registers behind a module port. Every call runs under the lock of
// the owning module.
class FeatureRegisters {
public:
    // The registers in address order; gaps between them read as zero.
    virtual const RegisterField* fields(std::size_t& count) const noexcept = 0;
    // Bytes from the block's start to the end of its last register.
    uint32_t blockSize() const noexcept
    {
        std::size_t count = 0;
        const RegisterField* all = fields(count);
        return count == 0 ? 0 : all[count - 1].offset + all[count - 1].length;
    }
    // Renders register `index` into `out` (its length, zeroed beforehand).
    virtual void render(std::size_t index, unsigned char* out) noexcept = 0;
    // Whether a 32-bit register takes `value` now, changing nothing:
    // GC_ERR_INVALID_PARAMETER where the register is read-only or refuses
    // the value.
    virtual GenTL::GC_ERROR check(std::size_t index, uint32_t value) noexcept = 0;
    // Writes a 32-bit register, refusing what check refuses.
    virtual GenTL::GC_ERROR write(std::size_t index, uint32_t value) noexcept = 0;

protected:
    ~FeatureRegisters() = default;
};

// Reads `size` bytes at `offset` of the block, rendering only the registers
// the range touches. GC_ERR_INVALID_PARAMETER beyond the block.
GenTL::GC_ERROR readFeatureRegisters(FeatureRegisters& registers, uint64_t offset, void* buffer,
                                     std::size_t size) noexcept;
// Writes whole 32-bit registers, each 4-byte aligned; the range must cover
// one or more registers of length 4 exactly. Every register is checked with
// its value before any is written, so that a refused write changes nothing;
// then they are written in address order. (A value checked before the write
// can still be refused when a command earlier in the same write changed
// what it is checked against.)
GenTL::GC_ERROR writeFeatureRegisters(FeatureRegisters& registers, uint64_t offset, const void* buffer,
                                      std::size_t size) noexcept;

// Helpers for render().
void putBigEndian(unsigned char* out, std::size_t length, uint64_t value) noexcept;
// Copies at most length - 1 bytes of `text`, so that a NUL ends it.
void putText(unsigned char* out, std::size_t length, const char* text) noexcept;

} // namespace qz
