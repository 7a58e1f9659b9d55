// The feature registers of the device module's own port: the opened
// camera's identity and access status as DevGetInfo answers them, its
// network addresses from the interface's record of it, and the stream
// selector with the selected stream's identifier. Read on every access.
#pragma once

#include <cstddef>
#include <cstdint>

#include "system/FeatureRegisters.h"

namespace qz {

struct DeviceModule;

// The description of the device module's port, and its port name.
inline constexpr const char* kDeviceDescriptionFileName = "QzDevice.xml";
inline constexpr const char* kDevicePortName = "DevPort";

// Made for one port call; every call runs under the device's slot lock.
class DeviceRegisters final : public FeatureRegisters {
public:
    explicit DeviceRegisters(DeviceModule& device) noexcept : device_(device) {}

    const RegisterField* fields(std::size_t& count) const noexcept override;
    void render(std::size_t index, unsigned char* out) noexcept override;
    GenTL::GC_ERROR check(std::size_t index, uint32_t value) noexcept override;
    GenTL::GC_ERROR write(std::size_t index, uint32_t value) noexcept override;

private:
    DeviceModule& device_;
};

} // namespace qz
