// Wire formats of the test camera: GVCP commands and acknowledges, GVSP
// packets (16-bit block IDs, 24-bit packet IDs), all fields big-endian.
// The structs hold the bytes as they go on the wire; the accessors convert.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace gvcam {

inline uint16_t load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t load32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}
inline void store16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void store32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

constexpr uint16_t kGvcpPort = 3956;
constexpr uint8_t kGvcpKey = 0x42;
constexpr uint8_t kGvcpFlagAckRequired = 0x01;
constexpr uint8_t kGvcpFlagExtendedIds = 0x10;
// Largest GVCP datagram payload (after the 8-byte header).
constexpr size_t kGvcpMaxPayload = 540;
constexpr size_t kReadMemMaxCount = 536;

enum class Command : uint16_t {
    Discovery = 0x0002,
    PacketResend = 0x0040,
    ReadReg = 0x0080,
    WriteReg = 0x0082,
    ReadMem = 0x0084,
    WriteMem = 0x0086,
};

enum class Status : uint16_t {
    Success = 0x0000,
    NotImplemented = 0x8001,
    InvalidParameter = 0x8002,
    InvalidAddress = 0x8003,
    WriteProtect = 0x8004,
    BadAlignment = 0x8005,
    AccessDenied = 0x8006,
    PacketUnavailable = 0x800C,
    InvalidHeader = 0x800E,
    PacketRemovedFromMemory = 0x8012,
    Error = 0x8FFF,
};

struct GvcpCommandHeader {
    uint8_t key;
    uint8_t flags;
    std::array<uint8_t, 2> command;
    std::array<uint8_t, 2> length;
    std::array<uint8_t, 2> requestId;

    uint16_t commandCode() const { return load16(command.data()); }
    uint16_t payloadLength() const { return load16(length.data()); }
    uint16_t request() const { return load16(requestId.data()); }
};
static_assert(sizeof(GvcpCommandHeader) == 8);
static_assert(offsetof(GvcpCommandHeader, command) == 2 && offsetof(GvcpCommandHeader, requestId) == 6);

struct GvcpAckHeader {
    std::array<uint8_t, 2> status;
    std::array<uint8_t, 2> acknowledge;
    std::array<uint8_t, 2> length;
    std::array<uint8_t, 2> ackId;

    void set(Status s, uint16_t ack, uint16_t payloadLength, uint16_t id)
    {
        store16(status.data(), static_cast<uint16_t>(s));
        store16(acknowledge.data(), ack);
        store16(length.data(), payloadLength);
        store16(ackId.data(), id);
    }
};
static_assert(sizeof(GvcpAckHeader) == 8);

// Packet resend request of 16-bit block IDs: stream channel, block ID,
// first and last packet ID (24 bits each, the top byte reserved).
struct PacketResendPayload {
    std::array<uint8_t, 2> streamChannel;
    std::array<uint8_t, 2> blockId;
    std::array<uint8_t, 4> firstPacket;
    std::array<uint8_t, 4> lastPacket;
};
static_assert(sizeof(PacketResendPayload) == 12);

// GVSP: every packet starts with this header.
enum class PacketFormat : uint8_t { Leader = 1, Trailer = 2, Payload = 3 };
constexpr uint16_t kPayloadTypeImage = 0x0001;
constexpr uint32_t kPixelMono8 = 0x01080001;

struct GvspHeader {
    std::array<uint8_t, 2> status;
    std::array<uint8_t, 2> blockId;
    uint8_t format;
    std::array<uint8_t, 3> packetId;

    void set(Status s, uint16_t block, PacketFormat f, uint32_t packet)
    {
        store16(status.data(), static_cast<uint16_t>(s));
        store16(blockId.data(), block);
        format = static_cast<uint8_t>(f);
        packetId = {static_cast<uint8_t>(packet >> 16), static_cast<uint8_t>(packet >> 8), static_cast<uint8_t>(packet)};
    }
};
static_assert(sizeof(GvspHeader) == 8);
static_assert(offsetof(GvspHeader, format) == 4);

struct GvspImageLeader {
    GvspHeader header;
    std::array<uint8_t, 2> reserved;
    std::array<uint8_t, 2> payloadType;
    std::array<uint8_t, 4> timestampHigh;
    std::array<uint8_t, 4> timestampLow;
    std::array<uint8_t, 4> pixelFormat;
    std::array<uint8_t, 4> sizeX;
    std::array<uint8_t, 4> sizeY;
    std::array<uint8_t, 4> offsetX;
    std::array<uint8_t, 4> offsetY;
    std::array<uint8_t, 2> paddingX;
    std::array<uint8_t, 2> paddingY;
};
static_assert(sizeof(GvspImageLeader) == 44);
static_assert(offsetof(GvspImageLeader, timestampHigh) == 12 && offsetof(GvspImageLeader, sizeX) == 24);

struct GvspImageTrailer {
    GvspHeader header;
    std::array<uint8_t, 2> reserved;
    std::array<uint8_t, 2> payloadType;
    std::array<uint8_t, 4> sizeY;
};
static_assert(sizeof(GvspImageTrailer) == 16);

// SCPS counts the IP and UDP headers: a payload packet carries this much
// less image data than the packet size.
constexpr uint32_t kIpUdpHeaders = 20 + 8;
constexpr uint32_t kPayloadOverhead = kIpUdpHeaders + sizeof(GvspHeader);

} // namespace gvcam
