// The camera's register space: the GigE Vision bootstrap registers, the
// two URL areas, the GenApi description and the camera's own feature
// registers. Not thread-safe: the camera holds its lock around every access.
#pragma once

#include "Wire.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace gvcam {

// Bootstrap register addresses used by the camera.
namespace reg {
constexpr uint32_t Version = 0x0000;
constexpr uint32_t DeviceMode = 0x0004;
constexpr uint32_t MacHigh = 0x0008;
constexpr uint32_t MacLow = 0x000C;
constexpr uint32_t IpConfigSupported = 0x0010;
constexpr uint32_t IpConfigCurrent = 0x0014;
constexpr uint32_t CurrentIp = 0x0024;
constexpr uint32_t CurrentMask = 0x0034;
constexpr uint32_t CurrentGateway = 0x0044;
constexpr uint32_t VendorName = 0x0048;    // 32 bytes
constexpr uint32_t ModelName = 0x0068;     // 32 bytes
constexpr uint32_t DeviceVersion = 0x0088; // 32 bytes
constexpr uint32_t VendorInfo = 0x00A8;    // 48 bytes
constexpr uint32_t SerialNumber = 0x00D8;  // 16 bytes
constexpr uint32_t UserName = 0x00E8;      // 16 bytes
constexpr uint32_t DiscoveryDataEnd = 0x00F8;
constexpr uint32_t FirstUrl = 0x0200;  // 512 bytes
constexpr uint32_t SecondUrl = 0x0400; // 512 bytes
constexpr uint32_t NetworkInterfaces = 0x0600;
constexpr uint32_t MessageChannels = 0x0900;
constexpr uint32_t StreamChannels = 0x0904;
constexpr uint32_t GvcpCapability = 0x0934;
constexpr uint32_t HeartbeatTimeout = 0x0938;
constexpr uint32_t TickFrequencyHigh = 0x093C;
constexpr uint32_t TickFrequencyLow = 0x0940;
constexpr uint32_t TimestampControl = 0x0944;
constexpr uint32_t TimestampHigh = 0x0948;
constexpr uint32_t TimestampLow = 0x094C;
constexpr uint32_t Ccp = 0x0A00;
constexpr uint32_t PrimaryPort = 0x0A04;
constexpr uint32_t PrimaryAddress = 0x0A14;
constexpr uint32_t Scp0 = 0x0D00;
constexpr uint32_t Scps0 = 0x0D04;
constexpr uint32_t Scpd0 = 0x0D08;
constexpr uint32_t Scda0 = 0x0D18;
constexpr uint32_t Scsp0 = 0x0D1C;

// The camera's own features.
constexpr uint32_t Width = 0x00020000;
constexpr uint32_t Height = 0x00020004;
constexpr uint32_t PixelFormat = 0x00020008;
constexpr uint32_t PayloadSize = 0x0002000C;
constexpr uint32_t AcquisitionMode = 0x00020010;
constexpr uint32_t AcquisitionStart = 0x00020014;
constexpr uint32_t AcquisitionStop = 0x00020018;
constexpr uint32_t AcquisitionFrameRate = 0x0002001C; // IEEE 754 single
constexpr uint32_t AcquisitionFrameRateEnable = 0x00020020;
constexpr uint32_t TriggerMode = 0x00020024;
constexpr uint32_t TLParamsLocked = 0x00020028;
constexpr uint32_t SensorWidth = 0x0002002C;
constexpr uint32_t SensorHeight = 0x00020030;
constexpr uint32_t OffsetX = 0x00020034;
constexpr uint32_t OffsetY = 0x00020038;

// The GenApi description lies here, padded with zeros to whole words.
constexpr uint32_t Description = 0x00100000;
} // namespace reg

constexpr uint32_t kCcpExclusive = 1u << 0;
constexpr uint32_t kCcpControl = 1u << 1;
constexpr uint32_t kScpsFireTest = 1u << 31;
constexpr uint32_t kScpsDoNotFragment = 1u << 30;
constexpr uint32_t kMinPacketSize = 128;
constexpr uint32_t kMaxPacketSize = 9000;
constexpr uint32_t kSensorWidth = 4096;
constexpr uint32_t kSensorHeight = 3072;
constexpr uint32_t kTickFrequency = 1000000000; // timestamps in nanoseconds

enum class AcquisitionMode : uint32_t { Continuous = 0, SingleFrame = 1 };

struct Identity {
    std::string vendor = "QZ";
    std::string model = "QzTestGvCamera";
    std::string version = "1.0";
    std::string info = "GigE Vision camera for tests";
    std::string serial = "QZT-0001";
    std::string userName;
    std::array<uint8_t, 6> mac{0x02, 0x51, 0x5A, 0x00, 0x00, 0x01};
    uint32_t ip = 0x7F000001;
    uint32_t mask = 0xFF000000;
};

// Power-on values that the command line can change.
struct PowerOn {
    uint32_t width = 640;
    uint32_t height = 480;
    float frameRate = 30.0f; // 0: as fast as possible
    uint32_t packetSize = 1500;
    uint32_t packetDelay = 0; // ticks
    uint32_t heartbeatTimeoutMs = 3000;
};

// What a register write asks of the camera beyond storing a value.
enum class WriteEffect { None, Start, Stop };

class Registers {
public:
    Registers(Identity identity, PowerOn powerOn, std::string_view description);

    // Back to the power-on state (after a power cycle).
    void reset(uint64_t nowTicks);

    Status read(uint32_t address, uint32_t& value, uint64_t nowTicks) const;
    // CCP is handled by the control channel, not here.
    Status write(uint32_t address, uint32_t value, uint64_t nowTicks, WriteEffect& effect);

    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pixelFormat = kPixelMono8;
    AcquisitionMode acquisitionMode = AcquisitionMode::Continuous;
    float frameRate = 0;
    bool frameRateEnable = true;
    bool tlParamsLocked = false;
    uint32_t heartbeatTimeoutMs = 0;
    uint32_t ccp = 0;
    uint32_t primaryAddress = 0;
    uint16_t primaryPort = 0;
    uint16_t hostPort = 0; // SCP0
    uint32_t packetSize = 0;
    bool doNotFragment = false;
    uint32_t packetDelay = 0;
    uint32_t destination = 0; // SCDA0
    uint16_t sourcePort = 0;  // SCSP0, set by the streamer
    uint64_t timestampEpoch = 0;
    uint64_t latchedTimestamp = 0;

    uint32_t payloadSize() const { return width * height; }
    const Identity& identity() const { return identity_; }
    uint32_t descriptionLength() const { return static_cast<uint32_t>(description_.size()); }

private:
    bool readArea(uint32_t address, uint32_t& value) const;

    Identity identity_;
    PowerOn powerOn_;
    std::string description_;
    std::string url_;
    std::array<char, 16> userName_{};
};

} // namespace gvcam
