// The feature registers of the interface module's port: the interface's
// identity, the host network interface that reaches its GigE Vision cameras
// (HostInterface.h), DeviceUpdateList, and the device selector with the
// selected camera's identity, access status and network addresses, as the
// camera records and IFGetDeviceInfo tell them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "system/FeatureRegisters.h"

namespace qz {

class InterfaceModule;

class InterfaceRegisters final : public FeatureRegisters {
public:
    explicit InterfaceRegisters(InterfaceModule& module) noexcept : module_(module) {}

    const RegisterField* fields(std::size_t& count) const noexcept override;
    void render(std::size_t index, unsigned char* out) noexcept override;
    GenTL::GC_ERROR check(std::size_t index, uint32_t value) noexcept override;
    GenTL::GC_ERROR write(std::size_t index, uint32_t value) noexcept override;

private:
    InterfaceModule& module_;
    // Guarded by the interface lock, under which every port call runs.
    uint32_t deviceSelector_ = 0;
    uint32_t subnetSelector_ = 0;
};

} // namespace qz
