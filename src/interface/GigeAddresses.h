// A camera record's GigE Vision addresses as the module features show them:
// zero for a camera of another transport.
#pragma once

#include <cstdint>

#include "qzcamera/CameraRecords.h"

namespace qz {

enum class GigeAddress { IsGigEVision, Ip, SubnetMask, Gateway, Mac };

inline uint64_t gigeAddress(const CameraDeviceInfo& record, GigeAddress which) noexcept
{
    if (record.tlayerType != QZ_CAMERA_TLAYER_GIGE)
        return 0;
    switch (which) {
    case GigeAddress::IsGigEVision: return 1;
    case GigeAddress::Ip: return record.gigeCurrentIp;
    case GigeAddress::SubnetMask: return record.gigeSubnetMask;
    case GigeAddress::Gateway: return record.gigeDefaultGateway;
    case GigeAddress::Mac: return (static_cast<uint64_t>(record.macAddressHigh & 0xFFFFu) << 32) | record.macAddressLow;
    }
    return 0;
}

} // namespace qz
