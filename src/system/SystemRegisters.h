// The feature registers of the system module's port: the producer's
// identity (TLVendorName, TLPath, GenTLVersionMajor, ...), InterfaceUpdateList
// and the interface selector with the selected interface's identity and its
// host network interface (HostInterface.h). The values are those of
// TLGetInfo and TLGetInterfaceInfo.
#pragma once

#include <cstddef>
#include <cstdint>

#include "system/FeatureRegisters.h"

namespace qz {

class SystemModule;

class SystemRegisters final : public FeatureRegisters {
public:
    explicit SystemRegisters(SystemModule& module) noexcept : module_(module) {}

    const RegisterField* fields(std::size_t& count) const noexcept override;
    void render(std::size_t index, unsigned char* out) noexcept override;
    GenTL::GC_ERROR check(std::size_t index, uint32_t value) noexcept override;
    GenTL::GC_ERROR write(std::size_t index, uint32_t value) noexcept override;

private:
    SystemModule& module_;
    // Guarded by the system lock, as every field of the system module.
    uint32_t interfaceSelector_ = 0;
};

} // namespace qz
