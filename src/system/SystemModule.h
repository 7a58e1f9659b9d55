// SystemModule: the GenTL transport-layer module with the producer's
// identity and its one interface, "GigE Vision". Its address is the
// TL_HANDLE; every operation runs under the system lock, which guards all of
// its fields.
#pragma once

#include <cstddef>
#include <cstdint>

#include "GenTL.h"
#include "system/ModulePort.h"
#include "system/SystemRegisters.h"

namespace qz {

class SystemModule {
public:
    SystemModule() noexcept;

    GenTL::GC_ERROR getInfo(GenTL::TL_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer,
                            std::size_t* piSize) noexcept;
    GenTL::GC_ERROR updateInterfaceList(bool8_t* pbChanged, uint64_t iTimeout) noexcept;
    GenTL::GC_ERROR getNumInterfaces(uint32_t* piNumIfaces) noexcept;
    GenTL::GC_ERROR getInterfaceID(uint32_t iIndex, char* sIfaceID, std::size_t* piSize) noexcept;
    GenTL::GC_ERROR getInterfaceInfo(const char* sIfaceID, GenTL::INTERFACE_INFO_CMD iInfoCmd,
                                     GenTL::INFO_DATATYPE* piType, void* pBuffer, std::size_t* piSize) noexcept;

    // Releases the description copy (TLClose).
    void teardown() noexcept;

    // The module's register port with its description copy.

    ModulePort& port() noexcept { return port_; }

private:
    // Set from creation until the first TLUpdateInterfaceList reports it.
    bool interfaceListChanged_ = true;
    SystemRegisters registers_;
    ModulePort port_;
};

} // namespace qz
