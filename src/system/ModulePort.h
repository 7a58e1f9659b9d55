// The register port of the system and interface modules: the module's
// built-in description ("QzSystem.xml" or "QzInterface.xml") served from a
// per-module copy at address 100000 through a "local:" URL, and the module's
// feature registers at kFeatureRegisterAddress (a ModuleSpace of base 0).
#pragma once

#include <cstddef>
#include <cstdint>

#include "GenTL.h"
#include "entry/ModuleKind.h"
#include "system/FeatureRegisters.h"
#include "system/ModuleSpace.h"

namespace qz {

inline constexpr const char* kSystemDescriptionFileName = "QzSystem.xml";
inline constexpr const char* kInterfaceDescriptionFileName = "QzInterface.xml";
// The Name of each description's Port element, which PORT_INFO_PORTNAME
// reports so that a GenApi node map connects to the port.
inline constexpr const char* kSystemPortName = "TLPort";
inline constexpr const char* kInterfacePortName = "IFPort";

// The module's own copy of the document; length 0 while not prepared.
struct DescriptionCopy {
    unsigned char* buffer = nullptr;
    uint32_t capacity = 0;
    uint32_t length = 0;
};

// Every operation runs under the lock of the owning module (the system lock
// or the interface lock), which guards the record and the copy.
class ModulePort {
public:
    // kind: ModuleKind::System or ModuleKind::Interface; `registers`
    // outlives the port.
    ModulePort(ModuleKind kind, FeatureRegisters& registers) noexcept;
    ~ModulePort();
    ModulePort(const ModulePort&) = delete;
    ModulePort& operator=(const ModulePort&) = delete;

    // One URL on either port.
    GenTL::GC_ERROR getNumURLs(uint32_t* piNumURLs) noexcept;
    // The URL, zero-padded to *piSize bytes; *piSize keeps its value.
    GenTL::GC_ERROR getURL(char* sURL, std::size_t* piSize) noexcept;
    GenTL::GC_ERROR getURLInfo(uint32_t iURLIndex, GenTL::URL_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType,
                               void* pBuffer, std::size_t* piSize) noexcept;
    // Bytes of the copy (GC_ERR_INVALID_PARAMETER before the first URL or
    // URL-information query and outside the document) or of the feature
    // registers.
    GenTL::GC_ERROR read(uint64_t iAddress, void* pBuffer, std::size_t* piSize) noexcept;
    // Writes whole 32-bit feature registers that take writes; everything
    // else is GC_ERR_INVALID_PARAMETER.
    GenTL::GC_ERROR write(uint64_t iAddress, const void* pBuffer, std::size_t* piSize) noexcept;
    GenTL::GC_ERROR getInfo(GenTL::PORT_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer,
                            std::size_t* piSize) noexcept;

    // Releases the copy and forgets the URL (module teardown).
    void release() noexcept;

private:
    // Copies the document, once per module.
    GenTL::GC_ERROR prepare() noexcept;
    bool isSystem() const noexcept { return kind_ == ModuleKind::System; }
    // The space with the copy, or without a document before the first
    // preparation.
    ModuleSpace space() const noexcept;

    ModuleKind kind_;
    FeatureRegisters& registers_;
    DescriptionCopy copy_{};
};

} // namespace qz
