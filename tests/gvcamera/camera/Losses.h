// Which stream packets the camera leaves out of their first transmission,
// and which resends it refuses. Every decision is a function of the frame
// number and packet ID alone (and the seed), so a run repeats exactly
// whatever the timing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gvcam {

// Packets FIRST..LAST (packet IDs: 0 the leader, then the payload packets,
// then the trailer) of frame FRAME (frame numbers from 1).
struct PacketRange {
    uint64_t frame = 0;
    uint32_t first = 0;
    uint32_t last = 0;
};

// Parses "FRAME:PACKET[-PACKET][,...]"; false with the reason otherwise.
bool parsePacketList(const std::string& text, std::vector<PacketRange>& out, std::string& why);

struct Losses {
    double dropRate = 0; // share of packets left out at random
    uint64_t seed = 1;
    std::vector<PacketRange> drops;
    std::vector<PacketRange> refusals;
    bool noResend = false;

    bool dropsFirstTransmission(uint64_t frame, uint32_t packet) const;
    bool refusesResend(uint64_t frame, uint32_t packet) const;
};

} // namespace gvcam
