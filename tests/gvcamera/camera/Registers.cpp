/*
 * Holds the camera's register map: a client reads and writes 32-bit words by address, and this
 * code maps them to fields. Reads try the text areas first and then the single registers; writes
 * check alignment, the user name, the format lock and then the value. A refused write changes no
 * field. Starting and stopping acquisition is only reported through `effect`, which leaves the
 * action to the caller. reset puts back the power-on state, and the constructor ends with it.
 */
#include "Registers.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace gvcam {

namespace {

// A byte range of the register space that is served from a text instead of a field.
struct Area {
    uint32_t address;
    uint32_t size;
};

// The byte of `text` at `offset`, zero beyond its end.
uint8_t byteAt(std::string_view text, size_t offset)
{
    return offset < text.size() ? static_cast<uint8_t>(text[offset]) : 0;
}

// Packs four characters with the first in the top byte, so the text keeps its order on the wire.
// At offset 4 of "ABCDE" the result is 0x45000000.
uint32_t wordOf(std::string_view text, uint32_t offset)
{
    return static_cast<uint32_t>(byteAt(text, offset)) << 24 | static_cast<uint32_t>(byteAt(text, offset + 1)) << 16 |
           static_cast<uint32_t>(byteAt(text, offset + 2)) << 8 | byteAt(text, offset + 3);
}

// The first test keeps the subtraction from wrapping, and comparing the distance avoids an
// overflow of address + size near the top of the address space.
bool inside(uint32_t address, Area area) { return address >= area.address && address - area.address < area.size; }

// Strings are cut to leave room for the terminating zero.
std::string_view fit(const std::string& text, size_t size)
{
    // This is a view into `text`, so the string must outlive it. The terminating zero comes from
    // byteAt, which yields zero past the end.
    return std::string_view(text).substr(0, size - 1);
}

} // namespace

Registers::Registers(Identity identity, PowerOn powerOn, std::string_view description)
    : identity_(std::move(identity)), powerOn_(powerOn), description_(description)
{
    char url[128];
    // The URL gives the description's register address and byte length, both in hexadecimal, so a
    // client knows what to read. It is built once because reset changes neither.
    std::snprintf(url, sizeof url, "Local:qz-test-gv-camera.xml;%x;%x", reg::Description,
                  static_cast<unsigned>(description_.size()));
    url_ = url;
    // Must come last, since reset copies from identity_ and powerOn_.
    reset(0);
}

// Anything a client wrote is lost, the user name included. The source port is not touched here.
void Registers::reset(uint64_t nowTicks)
{
    width = powerOn_.width;
    height = powerOn_.height;
    pixelFormat = kPixelMono8;
    acquisitionMode = AcquisitionMode::Continuous;
    // A power-on rate of 0 switches rate control off. The rate register then shows 30, because 0
    // is outside the range that write accepts.
    frameRate = powerOn_.frameRate > 0 ? powerOn_.frameRate : 30.0f;
    frameRateEnable = powerOn_.frameRate > 0;
    tlParamsLocked = false;
    heartbeatTimeoutMs = powerOn_.heartbeatTimeoutMs;
    ccp = 0;
    primaryAddress = 0;
    primaryPort = 0;
    hostPort = 0;
    packetSize = powerOn_.packetSize;
    doNotFragment = false;
    packetDelay = powerOn_.packetDelay;
    destination = 0;
    // Camera time runs on across a reset, so moving the epoch to now makes the timestamp count
    // from zero again.
    timestampEpoch = nowTicks;
    latchedTimestamp = 0;
    // The array is cleared before the copy, and at most 15 characters go in, so a terminating zero
    // remains.
    userName_ = {};
    std::memcpy(userName_.data(), identity_.userName.data(), std::min<size_t>(identity_.userName.size(), 15));
}

// Serves one word of a text area; false means the address lies in none of them. Words past the end
// of a text but inside its area read as zero and still succeed.
bool Registers::readArea(uint32_t address, uint32_t& value) const
{
    // The name can be written word by word and need not fill the array, so its length is found at
    // each read.
    const std::string_view user(userName_.data(), strnlen(userName_.data(), userName_.size()));
    const struct {
        Area area;
        std::string_view text;
    } areas[] = {
        {{reg::VendorName, 32}, fit(identity_.vendor, 32)},
        {{reg::ModelName, 32}, fit(identity_.model, 32)},
        {{reg::DeviceVersion, 32}, fit(identity_.version, 32)},
        {{reg::VendorInfo, 48}, fit(identity_.info, 48)},
        {{reg::SerialNumber, 16}, fit(identity_.serial, 16)},
        {{reg::UserName, 16}, user},
        {{reg::FirstUrl, 512}, url_},
        {{reg::SecondUrl, 512}, url_},
        {{reg::Description, (descriptionLength() + 3) & ~3u}, description_},
    };
    // The description's area is rounded up to whole words: a length of 10 gives 12 bytes, so its
    // last word is readable and padded with zeros.
    for (const auto& a : areas) {
        if (inside(address, a.area)) {
            value = wordOf(a.text, address - a.area.address);
            return true;
        }
    }
    return false;
}

// `value` is set only on Success. The time argument has no name because no register read depends
// on the current time.
Status Registers::read(uint32_t address, uint32_t& value, uint64_t) const
{
    if (address % 4 != 0)
        return Status::BadAlignment;
    if (readArea(address, value))
        return Status::Success;
    switch (address) {
    case reg::Version: value = 0x00010002; break;          // 1.2
    case reg::DeviceMode: value = 0x80000001; break;       // big-endian transmitter, UTF-8
    // The first two MAC bytes sit in the low half of this word, so 02 and 51 read as 0x00000251.
    // The other four fill MacLow.
    case reg::MacHigh: value = static_cast<uint32_t>(identity_.mac[0]) << 8 | identity_.mac[1]; break;
    case reg::MacLow: value = load32(&identity_.mac[2]); break;
    case reg::IpConfigSupported: value = 0x80000007; break; // LLA, DHCP, persistent; PAUSE
    case reg::IpConfigCurrent: value = 0x00000005; break;   // persistent IP, LLA
    case reg::CurrentIp: value = identity_.ip; break;
    case reg::CurrentMask: value = identity_.mask; break;
    case reg::CurrentGateway: value = 0; break;
    case reg::NetworkInterfaces: value = 1; break;
    case reg::MessageChannels: value = 0; break;
    case reg::StreamChannels: value = 1; break;
    // User-defined name, serial number; packet resend, WRITEMEM.
    case reg::GvcpCapability: value = 1u << 31 | 1u << 30 | 1u << 2 | 1u << 1; break;
    case reg::HeartbeatTimeout: value = heartbeatTimeoutMs; break;
    case reg::TickFrequencyHigh: value = 0; break;
    case reg::TickFrequencyLow: value = kTickFrequency; break;
    // Both halves come from the latched value and not from the running counter, so two separate
    // reads fit together as long as no new latch comes between them.
    case reg::TimestampHigh: value = static_cast<uint32_t>(latchedTimestamp >> 32); break;
    case reg::TimestampLow: value = static_cast<uint32_t>(latchedTimestamp); break;
    case reg::Ccp: value = ccp; break;
    case reg::PrimaryPort: value = primaryPort; break;
    case reg::PrimaryAddress: value = primaryAddress; break;
    case reg::Scp0: value = hostPort; break;
    // Size and do-not-fragment bit are kept apart and joined again here.
    case reg::Scps0: value = packetSize | (doNotFragment ? kScpsDoNotFragment : 0); break;
    case reg::Scpd0: value = packetDelay; break;
    case reg::Scda0: value = destination; break;
    case reg::Scsp0: value = sourcePort; break;
    case reg::Width: value = width; break;
    case reg::Height: value = height; break;
    case reg::PixelFormat: value = pixelFormat; break;
    case reg::PayloadSize: value = payloadSize(); break;
    case reg::AcquisitionMode: value = static_cast<uint32_t>(acquisitionMode); break;
    // The register carries the bits of an IEEE float: 30.0 reads as 0x41F00000.
    case reg::AcquisitionFrameRate: value = std::bit_cast<uint32_t>(frameRate); break;
    case reg::AcquisitionFrameRateEnable: value = frameRateEnable ? 1 : 0; break;
    case reg::TriggerMode: value = 0; break;
    case reg::TLParamsLocked: value = tlParamsLocked ? 1 : 0; break;
    case reg::SensorWidth: value = kSensorWidth; break;
    case reg::SensorHeight: value = kSensorHeight; break;
    case reg::OffsetX:
    case reg::OffsetY: value = 0; break;
    default: return Status::InvalidAddress;
    }
    return Status::Success;
}

// Each case checks the value before it stores anything. Control privilege is not checked here.
Status Registers::write(uint32_t address, uint32_t value, uint64_t nowTicks, WriteEffect& effect)
{
    // Cleared before any return, so a refused write cannot leave the effect of an earlier one
    // behind.
    effect = WriteEffect::None;
    if (address % 4 != 0)
        return Status::BadAlignment;
    if (inside(address, {reg::UserName, 16})) {
        const uint32_t offset = address - reg::UserName;
        for (uint32_t i = 0; i < 4; ++i)
            userName_[offset + i] = static_cast<char>(value >> (24 - 8 * i));
        // A client may fill all the bytes of the name, so the last one is forced back to zero.
        userName_.back() = '\0';
        return Status::Success;
    }
    // The image format holds still while the transport layer has it locked.
    const bool formatRegister = address == reg::Width || address == reg::Height || address == reg::PixelFormat ||
                                address == reg::AcquisitionMode || address == reg::OffsetX || address == reg::OffsetY;
    // The lock is tested before the value, so even writing the present width again is denied. The
    // frame rate and the stream channel registers stay writable.
    if (formatRegister && tlParamsLocked)
        return Status::AccessDenied;
    switch (address) {
    case reg::HeartbeatTimeout:
        if (value < 100)
            return Status::InvalidParameter;
        heartbeatTimeoutMs = value;
        break;
    case reg::TimestampControl:
        // Reset comes before latch, so writing 3 latches a timestamp of 0. The other order would
        // latch the old running time.
        if (value & 1u) // reset
            timestampEpoch = nowTicks;
        if (value & 2u) // latch
            latchedTimestamp = nowTicks - timestampEpoch;
        break;
    // Only the low 16 bits are the port: 0x0001C350 stores 50000.
    case reg::Scp0: hostPort = static_cast<uint16_t>(value); break;
    case reg::Scps0: {
        // The fire-test bit acts at once and reads back zero; the
        // do-not-fragment bit is kept (loopback never fragments anyway).
        const uint32_t size = value & 0xFFFF;
        // Checked before either field changes, so a bad size leaves the do-not-fragment setting
        // alone too.
        if (size < kMinPacketSize || size > kMaxPacketSize)
            return Status::InvalidParameter;
        packetSize = size;
        doNotFragment = (value & kScpsDoNotFragment) != 0;
        break;
    }
    case reg::Scpd0: packetDelay = value; break;
    case reg::Scda0: destination = value; break;
    case reg::Width:
        if (value < 1 || value > kSensorWidth)
            return Status::InvalidParameter;
        width = value;
        break;
    case reg::Height:
        if (value < 1 || value > kSensorHeight)
            return Status::InvalidParameter;
        height = value;
        break;
    case reg::PixelFormat:
        // With one format on offer there is nothing to store; writing it again simply succeeds.
        if (value != kPixelMono8)
            return Status::InvalidParameter;
        break;
    case reg::AcquisitionMode:
        // This bound keeps the cast below to the values 0 and 1.
        if (value > 1)
            return Status::InvalidParameter;
        acquisitionMode = static_cast<AcquisitionMode>(value);
        break;
    case reg::AcquisitionStart:
        if (value != 1)
            return Status::InvalidParameter;
        // No field records that acquisition runs; the caller must act on the effect.
        effect = WriteEffect::Start;
        break;
    case reg::AcquisitionStop:
        if (value != 1)
            return Status::InvalidParameter;
        effect = WriteEffect::Stop;
        break;
    case reg::AcquisitionFrameRate: {
        const float rate = std::bit_cast<float>(value);
        // A NaN would pass both range comparisons, so isfinite has to refuse it. Setting the rate
        // does not switch rate control on; that is a register of its own.
        if (!std::isfinite(rate) || rate < 0.1f || rate > 100000.0f)
            return Status::InvalidParameter;
        frameRate = rate;
        break;
    }
    case reg::AcquisitionFrameRateEnable:
        if (value > 1)
            return Status::InvalidParameter;
        frameRateEnable = value == 1;
        break;
    case reg::TriggerMode:
        if (value != 0)
            return Status::InvalidParameter;
        break;
    case reg::TLParamsLocked:
        if (value > 1)
            return Status::InvalidParameter;
        tlParamsLocked = value == 1;
        break;
    case reg::OffsetX:
    case reg::OffsetY:
        // Zero matches what read returns for both offsets, so clients that write it back succeed.
        if (value != 0)
            return Status::InvalidParameter;
        break;
    default: {
        uint32_t ignored = 0;
        // A trial read tells a read-only register from an address that does not exist: SensorWidth
        // gives WriteProtect. Ccp has no case above, so it gives the same answer here.
        return read(address, ignored, nowTicks) == Status::Success ? Status::WriteProtect : Status::InvalidAddress;
    }
    }
    return Status::Success;
}

} // namespace gvcam
