// The producer's identity, answered by GCGetInfo and TLGetInfo.
#pragma once

#include <cstddef>

#include "GenTL.h"

namespace qz {

inline constexpr const char* kProducerFileName = "QzProducerGEV.cti";
inline constexpr const char* kProducerTlType = "GEV";
inline constexpr const char* kProducerModel = "GEV GenTL Producer";
inline constexpr const char* kProducerVersion = "1.0.0.2";
inline constexpr const char* kInterfaceId = "GigE Vision";

// Needs no lock and no open system: the table is constant but for
// TL_INFO_PATHNAME, the full path of the loaded file with every symbolic
// link resolved when the producer was loaded (GC_ERR_NOT_AVAILABLE when the
// loader cannot tell it).
GenTL::GC_ERROR getProducerInfo(GenTL::TL_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType,
                                void* pBuffer, std::size_t* piSize) noexcept;

// The folder that holds the producer's file itself (not a link to it),
// resolved when the producer was loaded; empty when the loader cannot tell
// it.
const char* producerFolder() noexcept;

// The interface table of "GigE Vision", answered by TLGetInterfaceInfo
// whatever identifier it is given, and by IFGetInfo.
GenTL::GC_ERROR getInterfaceInfo(GenTL::INTERFACE_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType,
                                 void* pBuffer, std::size_t* piSize) noexcept;

} // namespace qz
