// The feature registers of the data stream module's own port: the stream's
// identity, its buffer handling mode and its counters, each read through
// the stream's own information query (DSGetInfo) on every access, so that a
// feature and the query agree at any moment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "system/FeatureRegisters.h"

namespace qz {

class DataStreamModule;

// The description of the stream module's port, and its port name.
inline constexpr const char* kStreamDescriptionFileName = "QzStream.xml";
inline constexpr const char* kStreamPortName = "DSPort";

// Made for one port call; every call runs under the stream's slot lock.
class StreamRegisters final : public FeatureRegisters {
public:
    explicit StreamRegisters(DataStreamModule& stream) noexcept : stream_(stream) {}

    const RegisterField* fields(std::size_t& count) const noexcept override;
    void render(std::size_t index, unsigned char* out) noexcept override;
    // StreamBufferHandlingMode takes the four modes while the stream is not
    // acquiring; GC_ERR_ACCESS_DENIED while it is.
    GenTL::GC_ERROR check(std::size_t index, uint32_t value) noexcept override;
    GenTL::GC_ERROR write(std::size_t index, uint32_t value) noexcept override;

private:
    DataStreamModule& stream_;
};

} // namespace qz
