// The register port of the system and interface modules: the built-in
// description "QzInterface.xml" served from a per-module copy at address
// 100000 through a "local:" URL. Writes are refused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "GenTL.h"
#include "entry/ModuleKind.h"

namespace qz {

inline constexpr const char* kDescriptionFileName = "QzInterface.xml";
inline constexpr uint32_t kDescriptionAddress = 100000;

// The URL record of one module port; all zero until prepared.
struct PortUrlRecord {
    char urlText[128];
    uint32_t urlSize;        // length of urlText + 2
    char fileName[64];
    uint32_t registerAddress;
    uint32_t documentLength; // 0 while not prepared
};

// The module's own copy of the document.
struct DescriptionCopy {
    unsigned char* buffer = nullptr;
    uint32_t capacity = 0;
    uint32_t length = 0;
};

// Every operation runs under the lock of the owning module (the system lock
// or the interface lock), which guards the record and the copy.
class ModulePort {
public:
    // kind: ModuleKind::System or ModuleKind::Interface.
    explicit ModulePort(ModuleKind kind) noexcept;
    ~ModulePort();
    ModulePort(const ModulePort&) = delete;
    ModulePort& operator=(const ModulePort&) = delete;

    // 0 for the system port, 1 for the interface port.
    GenTL::GC_ERROR getNumURLs(uint32_t* piNumURLs) noexcept;
    // The URL, zero-padded to *piSize bytes; *piSize keeps its value.
    GenTL::GC_ERROR getURL(char* sURL, std::size_t* piSize) noexcept;
    GenTL::GC_ERROR getURLInfo(uint32_t iURLIndex, GenTL::URL_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType,
                               void* pBuffer, std::size_t* piSize) noexcept;
    // Bytes of the copy; GC_ERR_INVALID_PARAMETER before the first URL or
    // URL-information query and outside the document.
    GenTL::GC_ERROR read(uint64_t iAddress, void* pBuffer, std::size_t* piSize) noexcept;
    // Always GC_ERR_INVALID_PARAMETER.
    GenTL::GC_ERROR write(uint64_t iAddress, const void* pBuffer, std::size_t* piSize) noexcept;
    GenTL::GC_ERROR getInfo(GenTL::PORT_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer,
                            std::size_t* piSize) noexcept;

    // Releases the copy and forgets the URL (module teardown).
    void release() noexcept;

private:
    // Copies the document and fills the record, once per module.
    GenTL::GC_ERROR prepare() noexcept;
    bool isSystem() const noexcept { return kind_ == ModuleKind::System; }

    ModuleKind kind_;
    PortUrlRecord record_{};
    DescriptionCopy copy_{};
};

} // namespace qz
