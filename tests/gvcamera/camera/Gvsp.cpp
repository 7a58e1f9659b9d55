/*
 * Builds the bytes of one stream packet from a frame's record alone, choosing leader, trailer or
 * payload by packet ID. Nothing is kept between calls except a constant ramp, so the same record
 * and ID give the same bytes again. Both builders resize `out` to the exact packet length and
 * overwrite it, so a caller can reuse one vector.
 */
#include "Gvsp.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace gvcam {

void buildPacket(const FrameRecord& frame, uint32_t packetId, std::vector<uint8_t>& out)
{
    if (packetId == 0) {
        GvspImageLeader leader{};
        leader.header.set(Status::Success, frame.blockId, PacketFormat::Leader, 0);
        store16(leader.payloadType.data(), kPayloadTypeImage);
        store32(leader.timestampHigh.data(), static_cast<uint32_t>(frame.timestamp >> 32));
        store32(leader.timestampLow.data(), static_cast<uint32_t>(frame.timestamp));
        store32(leader.pixelFormat.data(), kPixelMono8);
        store32(leader.sizeX.data(), frame.width);
        store32(leader.sizeY.data(), frame.height);
        out.resize(sizeof leader);
        std::memcpy(out.data(), &leader, sizeof leader);
        return;
    }
    if (packetId == frame.trailerId()) {
        GvspImageTrailer trailer{};
        trailer.header.set(Status::Success, frame.blockId, PacketFormat::Trailer, packetId);
        store16(trailer.payloadType.data(), kPayloadTypeImage);
        store32(trailer.sizeY.data(), frame.height);
        out.resize(sizeof trailer);
        std::memcpy(out.data(), &trailer, sizeof trailer);
        return;
    }
    // Payload IDs start at 1. For a 640x480 frame at 1000 data bytes per packet, packet 308 begins
    // at 307000 and carries the last 200 bytes. An ID beyond the trailer would make the
    // subtraction wrap.
    const uint32_t begin = (packetId - 1) * frame.dataPerPacket();
    const uint32_t count = std::min(frame.dataPerPacket(), frame.payloadSize() - begin);
    out.resize(sizeof(GvspHeader) + count);
    GvspHeader header{};
    header.set(Status::Success, frame.blockId, PacketFormat::Payload, packetId);
    std::memcpy(out.data(), &header, sizeof header);
    // Along a row the bytes count up by one (mod 256): copied from a ramp.
    static const auto ramp = [] {
        // A run starts at 255 at most and is at most 256 bytes long, so index 510 is the highest
        // one read.
        std::array<uint8_t, 512> r{};
        for (size_t i = 0; i < r.size(); ++i)
            r[i] = static_cast<uint8_t>(i);
        return r;
    }();
    uint8_t* data = out.data() + sizeof header;
    uint32_t row = begin / frame.width;
    uint32_t column = begin % frame.width;
    for (uint32_t done = 0; done < count;) {
        // A run stops at the packet's end, the row's end or the ramp's limit. From row 1, column
        // 360 of a 640-wide image the runs are 256, then 24, then row 2 starts.
        const uint32_t run = std::min({count - done, frame.width - column, 256u});
        std::memcpy(data + done, ramp.data() + testPixel(frame.blockId, row, column), run);
        done += run;
        column += run;
        if (column == frame.width) {
            column = 0;
            ++row;
        }
    }
}

void buildErrorPacket(uint16_t blockId, uint32_t packetId, Status status, std::vector<uint8_t>& out)
{
    GvspHeader header{};
    header.set(status, blockId, PacketFormat::Payload, packetId);
    out.resize(sizeof header);
    std::memcpy(out.data(), &header, sizeof header);
}

} // namespace gvcam
