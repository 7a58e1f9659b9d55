#include "DeviceOpen.h"

#include "FailureText.h"

namespace grab {

std::unique_ptr<OpenDevice> openDevice(const Producer& producer, const Topology& topology,
                                       const DeviceEntry& entry, DEVICE_ACCESS_FLAGS mode)
{
    try {
        return std::make_unique<OpenDevice>(producer, topology, entry, mode);
    } catch (const GenTLError& error) {
        if (error.function() != "IFOpenDevice")
            throw;
        // The access status, asked after the failure, tells a camera held
        // elsewhere from one that refuses.
        const InfoResult status = topology.deviceInfo(entry, DEVICE_INFO_ACCESS_STATUS);
        const bool busy = status.ok() && status.value.number() == uint64_t(DEVICE_ACCESS_STATUS_BUSY);
        throw ToolError(openFailure(std::to_string(entry.globalIndex), error.code(), error.reason(),
                                    busy));
    }
}

} // namespace grab
