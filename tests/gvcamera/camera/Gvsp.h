// GVSP packets of one frame: leader (packet 0), payload packets 1..n of
// the image bytes, trailer (n + 1). A frame is rebuilt from its record, so
// that resent packets are byte for byte those of the first transmission.
#pragma once

#include "Wire.h"

#include <cstdint>
#include <vector>

namespace gvcam {

// Every byte of the test image: (block ID + row + column) mod 256.
inline uint8_t testPixel(uint16_t blockId, uint32_t row, uint32_t column)
{
    return static_cast<uint8_t>(blockId + row + column);
}

struct FrameRecord {
    uint64_t frameNumber = 0; // from 1 since power-on
    uint16_t blockId = 0;     // 1..65535, then 1 again
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t packetSize = 0; // SCPS when the frame was made
    uint64_t timestamp = 0;  // in the leader, from the camera's timestamp counter
    uint64_t madeAt = 0;     // camera ticks since start, for how long it is kept

    uint32_t payloadSize() const { return width * height; }
    uint32_t dataPerPacket() const { return packetSize - kPayloadOverhead; }
    uint32_t payloadPackets() const { return (payloadSize() + dataPerPacket() - 1) / dataPerPacket(); }
    uint32_t trailerId() const { return payloadPackets() + 1; }
    uint32_t packetCount() const { return payloadPackets() + 2; }
};

// The block ID of frame `frameNumber` (0 is never used).
inline uint16_t blockIdOf(uint64_t frameNumber) { return static_cast<uint16_t>((frameNumber - 1) % 65535 + 1); }

// Writes packet `packetId` (< packetCount()) of the frame into `out`.
void buildPacket(const FrameRecord& frame, uint32_t packetId, std::vector<uint8_t>& out);

// A packet that carries only a status: the answer to a resend of a packet
// the camera will not send.
void buildErrorPacket(uint16_t blockId, uint32_t packetId, Status status, std::vector<uint8_t>& out);

} // namespace gvcam
