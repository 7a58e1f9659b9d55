// The register space behind a module's own port: the module's built-in
// description at base + kDescriptionAddress, named by one "local:" URL, and
// its feature registers at base + kFeatureRegisterAddress. The system and
// interface ports use base 0. The device and stream handles reach the
// camera's 32-bit register space below 2^32, so their modules' spaces start
// at kUpperModuleBase.
#pragma once

#include <cstddef>
#include <cstdint>

#include "GenTL.h"
#include "system/FeatureRegisters.h"

namespace qz {

inline constexpr uint64_t kDescriptionAddress = 100000;
inline constexpr uint64_t kUpperModuleBase = uint64_t{1} << 32;

// The longest description a space holds: every byte stays below the
// feature registers.
inline constexpr uint64_t kLongestModuleDocument = kFeatureRegisterAddress - kDescriptionAddress;

// One module's space. `document` is null (and `length` 0) while the
// module has not made its description available.
struct ModuleSpace {
    const char* fileName;
    const unsigned char* document;
    uint32_t length;
    uint64_t base;
    FeatureRegisters& registers;
};

// "local:<file>;<address>;<length>", hexadecimal without prefix. `size`
// counts the text, its terminator and one more NUL, as every module port
// reports it.
struct ModuleUrl {
    char text[96];
    uint32_t size;
};

// The URL of a space whose document is available.
void composeModuleUrl(const ModuleSpace& space, ModuleUrl& url) noexcept;

// The port functions on a space; every address is the port's own. The
// caller holds the lock that guards the module's registers.
// GCGetPortURL: the URL, zero-padded to *piSize bytes; *piSize keeps its
// value.
GenTL::GC_ERROR readModuleUrl(const ModuleSpace& space, char* sURL, std::size_t* piSize) noexcept;
GenTL::GC_ERROR readModuleUrlInfo(const ModuleSpace& space, uint32_t iURLIndex, GenTL::URL_INFO_CMD iInfoCmd,
                                  GenTL::INFO_DATATYPE* piType, void* pBuffer, std::size_t* piSize) noexcept;
// Bytes of the document or of the feature registers; GC_ERR_INVALID_PARAMETER
// anywhere else, also for a document not available.
GenTL::GC_ERROR readModuleSpace(const ModuleSpace& space, uint64_t iAddress, void* pBuffer,
                                std::size_t* piSize) noexcept;
// Whole 32-bit feature registers that take writes; the document is
// read-only.
GenTL::GC_ERROR writeModuleSpace(const ModuleSpace& space, uint64_t iAddress, const void* pBuffer,
                                 std::size_t* piSize) noexcept;

} // namespace qz
