/*
 * Simulates a camera in memory: handles open it with an access mode, reach its settings as
 * big-endian registers and text blocks, and fetch rendered frames. Reads and writes are split into
 * pieces, each resolved as an overlay, a block or a register; register writes change the same
 * members that the stream reads. A handle must be open before it can start grabbing, and grabbing
 * must run before getFrame can claim a frame number. One mutex guards the state and one condition
 * variable wakes waiting frame requests, while pixels are rendered after the mutex is released.
 * Methods ending in Locked expect the caller to hold it.
 */
#include "VirtualCamera.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>

#include "QzVirtualCameraControl.h"

// The XML description served at QZV_DESCRIPTION_ADDRESS. Its exact size goes into the first URL,
// while the readable block is rounded up to whole registers.
extern const unsigned char qzvCameraDescription[];
extern const std::size_t qzvCameraDescription_size;

namespace qzv {

// Uses the same steady clock that getFrame sleeps on, so the anchors, deadlines and frame stamps
// computed from it can be turned straight into wake-up times, and changes to the wall clock do not
// disturb them.
int64_t monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

constexpr float kFrameRateMin = 0.1f;
constexpr float kFrameRateMax = 10000.0f;
constexpr float kExposureMin = 10.0f;
constexpr float kExposureMax = 10000000.0f;
constexpr float kExposureDefault = 10000.0f; // the exposure of the exact pattern
constexpr float kGainMax = 24.0f;
// Stream packet sizes in bytes. A write must also be a multiple of 4.
constexpr uint32_t kPacketSizeMin = 576;
constexpr uint32_t kPacketSizeMax = 9000;
constexpr uint32_t kPacketDelayMax = 100000000;
// Bit 30 of the packet size register. It is stored together with the size, which takes the low 16
// bits.
constexpr uint32_t kDoNotFragment = 0x40000000u;
constexpr uint32_t kFrameCountMax = 65535;
// getFrame divides nanoseconds by 10 to produce these ticks, so the two must change together.
constexpr uint32_t kTickFrequency = 100000000; // 10 ns ticks
constexpr const char* kDescriptionName = "QzVirtualCamera.xml";
// The cameras' network: 192.168.100.0/24, camera i at host i + 1.
constexpr uint32_t kSubnet = 0xC0A86400u;
constexpr uint32_t kSubnetMask = 0xFFFFFF00u;
constexpr uint32_t kGateway = 0xC0A864FEu;

// Rounds the size up to a multiple of 4, so that clients reading whole registers can fetch the
// tail: 10 bytes become (10 + 3) & ~3 = 12. readLocked fills the added bytes with zeros.
uint64_t descriptionBlockLength()
{
    return (static_cast<uint64_t>(qzvCameraDescription_size) + 3) & ~static_cast<uint64_t>(3);
}

// The format must take exactly one unsigned value. Camera indices start at 0 and printed numbers
// at 1, so index 0 with "QZV-00%02u" gives QZV-0001. Text beyond 63 characters is cut.
std::string numbered(const char* format, uint32_t index)
{
    char text[64];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(index + 1));
    return text;
}

// Copies at most N - 1 bytes over a zeroed block, so the text stays terminated and no remains of a
// longer earlier text can be read behind it.
template <size_t N>
void putText(std::array<uint8_t, N>& block, const std::string& text)
{
    block.fill(0);
    std::memcpy(block.data(), text.data(), std::min(text.size(), N - 1));
}

// The source may fill its block without a terminator, hence strnlen bounded by the block's length.
// The result is cut to room - 1 characters and terminated; room must be at least 1.
void copyText(char* field, size_t room, const uint8_t* text, size_t length)
{
    const size_t n = std::min(strnlen(reinterpret_cast<const char*>(text), length), room - 1);
    std::memcpy(field, text, n);
    field[n] = '\0';
}

// NaN and infinities are refused too, since periodNs divides by the rate.
bool validFrameRate(float fps)
{
    return std::isfinite(fps) && fps >= kFrameRateMin && fps <= kFrameRateMax;
}

// Judges the five values as one combination, because a width that is fine at offset 0 can pass the
// sensor's edge at a larger offset.
bool validFormat(uint32_t width, uint32_t height, uint32_t offsetX, uint32_t offsetY,
                 uint64_t pixelFormat)
{
    const uint32_t bpp = bytesPerPixel(pixelFormat);
    if (bpp == 0 || width == 0 || height == 0)
        return false;
    // The sums are made in 64 bits: in 32 bits a width of 0xFFFFFFFF with offset 1 would wrap to 0
    // and pass.
    if (static_cast<uint64_t>(width) + offsetX > QZV_WIDTH_MAX ||
        static_cast<uint64_t>(height) + offsetY > QZV_HEIGHT_MAX)
        return false;
    return static_cast<uint64_t>(width) * height * bpp <= QZV_PAYLOAD_LIMIT;
}

} // namespace

// Every 32-bit register: address and name, sorted by address.
#define QZV_REGISTER_TABLE(X)                         \
    X(QZV_REG_VERSION, Version)                       \
    X(QZV_REG_DEVICE_MODE, DeviceMode)                \
    X(QZV_REG_MAC_HIGH, MacHigh)                      \
    X(QZV_REG_MAC_LOW, MacLow)                        \
    X(QZV_REG_CURRENT_IP, CurrentIp)                  \
    X(QZV_REG_CURRENT_SUBNET_MASK, SubnetMask)        \
    X(QZV_REG_CURRENT_GATEWAY, Gateway)               \
    X(QZV_REG_NETWORK_INTERFACES, NetworkInterfaces)  \
    X(QZV_REG_MESSAGE_CHANNELS, MessageChannels)      \
    X(QZV_REG_STREAM_CHANNELS, StreamChannels)        \
    X(QZV_REG_HEARTBEAT_TIMEOUT, HeartbeatTimeout)    \
    X(QZV_REG_TICK_FREQUENCY_HIGH, TickFrequencyHigh) \
    X(QZV_REG_TICK_FREQUENCY_LOW, TickFrequencyLow)   \
    X(QZV_REG_CONTROL_PRIVILEGE, ControlPrivilege)    \
    X(QZV_REG_STREAM_PACKET_SIZE, PacketSize)         \
    X(QZV_REG_STREAM_PACKET_DELAY, PacketDelay)       \
    X(QZV_REG_WIDTH, Width)                           \
    X(QZV_REG_HEIGHT, Height)                         \
    X(QZV_REG_OFFSET_X, OffsetX)                      \
    X(QZV_REG_OFFSET_Y, OffsetY)                      \
    X(QZV_REG_WIDTH_MAX, WidthMax)                    \
    X(QZV_REG_HEIGHT_MAX, HeightMax)                  \
    X(QZV_REG_PIXEL_FORMAT, PixelFormat)              \
    X(QZV_REG_TEST_PATTERN, TestPattern)              \
    X(QZV_REG_PAYLOAD_SIZE, PayloadSize)              \
    X(QZV_REG_TL_PARAMS_LOCKED, ParamsLocked)         \
    X(QZV_REG_ACQUISITION_MODE, AcquisitionMode)      \
    X(QZV_REG_ACQUISITION_START, AcquisitionStart)    \
    X(QZV_REG_ACQUISITION_STOP, AcquisitionStop)      \
    X(QZV_REG_FRAME_RATE_ENABLE, FrameRateEnable)     \
    X(QZV_REG_FRAME_RATE, FrameRate)                  \
    X(QZV_REG_EXPOSURE_TIME, ExposureTime)            \
    X(QZV_REG_DEVICE_TL_TYPE, DeviceTLType)           \
    X(QZV_REG_GAIN, Gain)                             \
    X(QZV_REG_DEVICE_TEMPERATURE, DeviceTemperature)  \
    X(QZV_REG_TRIGGER_SELECTOR, TriggerSelector)      \
    X(QZV_REG_TRIGGER_MODE, TriggerMode)              \
    X(QZV_REG_TRIGGER_SOURCE, TriggerSource)          \
    X(QZV_REG_TRIGGER_SOFTWARE, TriggerSoftware)      \
    X(QZV_REG_ACQUISITION_FRAME_COUNT, AcquisitionFrameCount)

// Built from the same table as the lookup in findRegister, so a register's address and its
// enumerator cannot drift apart. A new register needs a table row in address order and a case in
// getRegister; it needs one in setRegister only if it can be written.
enum class VirtualCamera::Reg : uint8_t {
#define QZV_NAME(address, name) name,
    QZV_REGISTER_TABLE(QZV_NAME)
#undef QZV_NAME
};

// Finds the register that contains the address, which need not be its first byte: base + 2 still
// yields base. Reads use this to return part of a register, while writes compare the address with
// base and refuse a mismatch.
bool VirtualCamera::findRegister(uint64_t address, uint32_t& base, Reg& reg)
{
    struct Entry {
        uint32_t address;
        Reg reg;
    };
    static constexpr Entry table[] = {
#define QZV_ENTRY(address, name) {address, Reg::name},
        QZV_REGISTER_TABLE(QZV_ENTRY)
#undef QZV_ENTRY
    };
    const uint64_t aligned = address & ~static_cast<uint64_t>(3);
    // The binary search depends on the table being sorted by address; a row out of order could
    // make registers unreachable. The key stays 64 bits wide, so an address above 4 GiB matches
    // nothing instead of being truncated onto a register.
    const Entry* it = std::lower_bound(std::begin(table), std::end(table), aligned,
                                       [](const Entry& e, uint64_t a) { return e.address < a; });
    if (it == std::end(table) || it->address != aligned)
        return false;
    base = it->address;
    reg = it->reg;
    return true;
}

// Fills the text blocks once from the camera's index, so that cameras with different indices
// report different names and serial numbers.
VirtualCamera::VirtualCamera(uint32_t index)
    : index_(index),
      vendor_(numbered("QZ Vision %02u", index)),
      model_(numbered("QZ Virtual Camera %02u", index)),
      version_(numbered("1.0.0-%02u", index)),
      manufacturerInfo_(numbered("Virtual GigE Vision camera %02u", index)),
      serial_(numbered("QZV-00%02u", index)),
      pixelFormat_(QZV_PIXEL_MONO8)
{
    putText(vendorBlock_, vendor_);
    putText(modelBlock_, model_);
    putText(versionBlock_, version_);
    putText(infoBlock_, manufacturerInfo_);
    putText(serialBlock_, serial_);
    putText(userNameBlock_, numbered("VirtualCam%02u", index));
    char url[128];
    // The address and size are hexadecimal without a prefix. The size is the unpadded one, so a
    // client that follows the URL receives the description without its zero padding.
    std::snprintf(url, sizeof url, "Local:%s;%llx;%llx", kDescriptionName,
                  static_cast<unsigned long long>(QZV_DESCRIPTION_ADDRESS),
                  static_cast<unsigned long long>(qzvCameraDescription_size));
    putText(firstUrl_, url);
}

// Assembles the enumeration record from the same registers and blocks that an opened handle would
// read, so the two views agree. Overlays and the URL blocks play no part in it.
CameraDeviceInfo VirtualCamera::record() const
{
    CameraDeviceInfo info;
    std::memset(&info, 0, sizeof info);
    info.tlayerType = QZ_CAMERA_TLAYER_GIGE;
    // These five registers depend only on constants and the camera's index, so they are read
    // before the lock is taken. The user-defined name can be rewritten by a client, which is why
    // the blocks below need it.
    info.macAddressHigh = getRegister(Reg::MacHigh);
    info.macAddressLow = getRegister(Reg::MacLow);
    info.gigeCurrentIp = getRegister(Reg::CurrentIp);
    info.gigeSubnetMask = getRegister(Reg::SubnetMask);
    info.gigeDefaultGateway = getRegister(Reg::Gateway);
    std::lock_guard<std::mutex> lock(mutex_);
    copyText(info.gigeVendorName, sizeof info.gigeVendorName, vendorBlock_.data(), vendorBlock_.size());
    copyText(info.gigeModelName, sizeof info.gigeModelName, modelBlock_.data(), modelBlock_.size());
    copyText(info.gigeDeviceVersion, sizeof info.gigeDeviceVersion, versionBlock_.data(),
             versionBlock_.size());
    copyText(info.gigeSerialNumber, sizeof info.gigeSerialNumber, serialBlock_.data(),
             serialBlock_.size());
    // The user-defined name may fill its 16 bytes; the reserved byte after the
    // field stays 0 and terminates it.
    std::memcpy(info.gigeUserDefinedName, userNameBlock_.data(), userNameBlock_.size());
    return info;
}

// ---- Access ----------------------------------------------------------------

int VirtualCamera::open(HandleId handle, uint32_t accessMode)
{
    if (accessMode != QZ_CAMERA_ACCESS_EXCLUSIVE && accessMode != QZ_CAMERA_ACCESS_CONTROL &&
        accessMode != QZ_CAMERA_ACCESS_READONLY)
        return QZV_ERR_SUPPORT;
    std::lock_guard<std::mutex> lock(mutex_);
    if (opens_.count(handle) != 0)
        return QZV_ERR_ORDER;
    if (accessMode != QZ_CAMERA_ACCESS_READONLY) {
        // A controller_ of 0 means that nobody has control. The other-host flag blocks control in
        // the same way but does not affect read-only opens.
        if (controller_ != 0 || openedByOtherHost_)
            return QZV_ERR_ACCESS;
        controller_ = handle;
        controlPrivilege_ = accessMode == QZ_CAMERA_ACCESS_EXCLUSIVE ? 1u : 2u;
    }
    opens_.emplace(handle, accessMode);
    return 0;
}

// Gives back whatever this handle held: control, then the stream if it was the one that started
// it. Closing another handle leaves a running stream alone.
int VirtualCamera::close(HandleId handle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = opens_.find(handle);
    if (it == opens_.end())
        return QZV_ERR_ORDER;
    if (controller_ == handle) {
        controller_ = 0;
        controlPrivilege_ = 0;
    }
    // Stopping also wakes requests still waiting in getFrame, which then return QZV_ERR_ABORTED.
    if (grabbing_ && grabOwner_ == handle)
        stopGrabbingLocked();
    opens_.erase(it);
    return 0;
}

bool VirtualCamera::isOpen(HandleId handle) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return opens_.count(handle) != 0;
}

// Applies the tests that open would make, without reserving anything. Another handle may take
// control before the caller opens, so open can still fail after a true answer.
bool VirtualCamera::isAccessible(uint32_t accessMode) const
{
    if (accessMode == QZ_CAMERA_ACCESS_READONLY)
        return true;
    if (accessMode != QZ_CAMERA_ACCESS_EXCLUSIVE && accessMode != QZ_CAMERA_ACCESS_CONTROL)
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return controller_ == 0 && !openedByOtherHost_;
}

// Affects later opens only; a handle that already has control keeps it.
void VirtualCamera::setOpenedByOtherHost(bool opened)
{
    std::lock_guard<std::mutex> lock(mutex_);
    openedByOtherHost_ = opened;
}

// Drops every handle at once and ends waiting frame requests. Image settings, overlays and queued
// frame scripts are kept, so the next open finds them unchanged.
void VirtualCamera::shutdown()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (grabbing_)
        stopGrabbingLocked();
    opens_.clear();
    controller_ = 0;
    controlPrivilege_ = 0;
}

// ---- Register space ----------------------------------------------------------

int VirtualCamera::readMemory(HandleId handle, uint64_t address, void* destination,
                              uint64_t length) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (opens_.count(handle) == 0)
        return QZV_ERR_ORDER;
    if (destination == nullptr && length != 0)
        return QZV_ERR_PARAMETER;
    return readLocked(address, static_cast<uint8_t*>(destination), length);
}

// The handle is checked first, then its mode, then the pointer, so a read-only handle gets
// QZV_ERR_ACCESS even when its arguments are bad.
int VirtualCamera::writeMemory(HandleId handle, uint64_t address, const void* source,
                               uint64_t length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = opens_.find(handle);
    if (it == opens_.end())
        return QZV_ERR_ORDER;
    if (it->second == QZ_CAMERA_ACCESS_READONLY)
        return QZV_ERR_ACCESS;
    if (source == nullptr && length != 0)
        return QZV_ERR_PARAMETER;
    return writeLocked(address, static_cast<const uint8_t*>(source), length);
}

// Finds the text or description block that covers the address and copies its descriptor out. A
// null data pointer marks the description, whose bytes live outside the camera; it is not
// writable, so writeLocked refuses it before using that pointer.
bool VirtualCamera::findBlock(uint64_t address, ByteBlock& block) const
{
    // The blocks' storage is only written through writeLocked, which holds the
    // lock; handing out a mutable pointer from this const lookup is safe.
    auto* self = const_cast<VirtualCamera*>(this);
    const ByteBlock blocks[] = {
        {QZV_REG_MANUFACTURER_NAME, 32, false, self->vendorBlock_.data()},
        {QZV_REG_MODEL_NAME, 32, false, self->modelBlock_.data()},
        {QZV_REG_DEVICE_VERSION, 32, false, self->versionBlock_.data()},
        {QZV_REG_MANUFACTURER_INFO, 48, false, self->infoBlock_.data()},
        {QZV_REG_SERIAL_NUMBER, 16, false, self->serialBlock_.data()},
        {QZV_REG_USER_DEFINED_NAME, 16, true, self->userNameBlock_.data()},
        {QZV_REG_FIRST_URL, 512, false, self->firstUrl_.data()},
        {QZV_REG_SECOND_URL, 512, false, self->secondUrl_.data()},
        {QZV_DESCRIPTION_ADDRESS, descriptionBlockLength(), false, nullptr},
    };
    for (const ByteBlock& candidate : blocks) {
        // Subtracting after the lower-bound test avoids computing address plus length, which could
        // overflow.
        if (address >= candidate.address && address - candidate.address < candidate.length) {
            block = candidate;
            return true;
        }
    }
    return false;
}

// Returns the newest overlay covering the address, or null, and shortens limit to the point where
// the answer may change. With an older overlay at 0x100 to 0x10F and a newer one at 0x104 to
// 0x107, a 16-byte read from 0x100 yields the older up to 0x104, the newer up to 0x108, then the
// older again. The limit is shortened even when null is returned, so that a block or register read
// stops where an overlay begins.
const VirtualCamera::Overlay* VirtualCamera::findOverlay(uint64_t address, uint64_t& limit) const
{
    const Overlay* found = nullptr;
    // Goes from newest to oldest, so a later mapping covers an earlier one. The loop does not stop
    // at the first match, because any overlay starting further on may still shorten the limit.
    for (auto it = overlays_.rbegin(); it != overlays_.rend(); ++it) {
        const uint64_t end = it->address + it->bytes.size();
        if (it->address > address)
            limit = std::min(limit, it->address);
        else if (found == nullptr && address < end)
            found = &*it;
    }
    if (found != nullptr)
        limit = std::min(limit, found->address + static_cast<uint64_t>(found->bytes.size()));
    return found;
}

namespace {

// Registers travel with the most significant byte first, whatever the host's byte order: 640
// becomes 00 00 02 80.
void putBigEndian(uint8_t* out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

} // namespace

// Walks the range piece by piece, looking up each position afresh, so one read may cross overlays,
// blocks and neighbouring registers. Overlays come first and so hide what lies beneath. A gap ends
// the read with QZV_ERR_ADDRESS, and the bytes before it have already been copied to the
// destination.
int VirtualCamera::readLocked(uint64_t address, uint8_t* destination, uint64_t length) const
{
    // Keeps address + length from wrapping, which would put end below address and turn the read
    // into an empty success.
    if (length > std::numeric_limits<uint64_t>::max() - address)
        return QZV_ERR_ADDRESS;
    const uint64_t end = address + length;
    uint64_t pos = address;
    while (pos < end) {
        uint64_t limit = end;
        ByteBlock block;
        uint32_t base = 0;
        Reg reg{};
        // The lookup has already reduced limit to this overlay's end or to the start of another,
        // so the copy stays within its bytes.
        if (const Overlay* overlay = findOverlay(pos, limit)) {
            std::memcpy(destination, overlay->bytes.data() + (pos - overlay->address),
                        static_cast<size_t>(limit - pos));
        } else if (findBlock(pos, block)) {
            limit = std::min(limit, block.address + block.length);
            const size_t offset = static_cast<size_t>(pos - block.address);
            const size_t count = static_cast<size_t>(limit - pos);
            if (block.data != nullptr) {
                std::memcpy(destination, block.data + offset, count);
            } else {
                // The description, zero-padded to its block length.
                const size_t available =
                    offset < qzvCameraDescription_size ? qzvCameraDescription_size - offset : 0;
                const size_t copied = std::min(available, count);
                std::memcpy(destination, qzvCameraDescription + offset, copied);
                std::memset(destination + copied, 0, count - copied);
            }
        } else if (findRegister(pos, base, reg)) {
            uint8_t bytes[4];
            putBigEndian(bytes, getRegister(reg));
            const uint32_t offset = static_cast<uint32_t>(pos - base);
            // An unaligned read takes only the rest of this register: starting at base + 2 it
            // copies the two low-order bytes and goes on at base + 4.
            limit = std::min(limit, static_cast<uint64_t>(base) + 4);
            std::memcpy(destination, bytes + offset, static_cast<size_t>(limit - pos));
        } else {
            return QZV_ERR_ADDRESS;
        }
        destination += static_cast<size_t>(limit - pos);
        pos = limit;
    }
    return 0;
}

// Uses the same walk as readLocked, but pieces take effect as they are reached: when a later one
// fails, the earlier ones stay written. A range covering several registers is applied in ascending
// address order, each one checked against the values already set.
int VirtualCamera::writeLocked(uint64_t address, const uint8_t* source, uint64_t length)
{
    if (length > std::numeric_limits<uint64_t>::max() - address)
        return QZV_ERR_ADDRESS;
    const uint64_t end = address + length;
    uint64_t pos = address;
    while (pos < end) {
        uint64_t limit = end;
        ByteBlock block;
        uint32_t base = 0;
        Reg reg{};
        // Mapped bytes are read-only, even where they cover a writable register or name.
        if (findOverlay(pos, limit) != nullptr) {
            return QZV_ERR_ACCESS;
        } else if (findBlock(pos, block)) {
            if (!block.writable)
                return QZV_ERR_ACCESS;
            limit = std::min(limit, block.address + block.length);
            std::memcpy(block.data + (pos - block.address), source, static_cast<size_t>(limit - pos));
        } else if (findRegister(pos, base, reg)) {
            // A register is set only as a whole, starting at its first byte. A shorter piece, also
            // one cut short by an overlay beginning inside the register, is refused. The
            // user-defined name, in contrast, accepts any byte range.
            if (pos != base || limit - pos < 4)
                return QZV_ERR_ADDRESS;
            limit = pos + 4;
            const uint32_t value = static_cast<uint32_t>(source[0]) << 24 |
                                   static_cast<uint32_t>(source[1]) << 16 |
                                   static_cast<uint32_t>(source[2]) << 8 | source[3];
            const int result = setRegister(reg, value);
            if (result != 0)
                return result;
        } else {
            return QZV_ERR_ADDRESS;
        }
        source += static_cast<size_t>(limit - pos);
        pos = limit;
    }
    return 0;
}

// Computes values from the current state, so nothing has to be refreshed after a setting changes.
// Float registers return their IEEE 754 bits, for example 0x42200000 for 40.0, and command
// registers read as 0.
uint32_t VirtualCamera::getRegister(Reg reg) const
{
    switch (reg) {
    case Reg::Version: return 0x00020000u;
    case Reg::DeviceMode: return 0x80000000u;
    case Reg::MacHigh: return 0x00000251u;
    case Reg::MacLow: return 0x5A000000u | ((index_ + 1) & 0xFFu);
    // Index 0 gives 0xC0A86401, which is 192.168.100.1. The mask keeps the number within the last
    // octet.
    case Reg::CurrentIp: return kSubnet | ((index_ + 1) & 0xFFu);
    case Reg::SubnetMask: return kSubnetMask;
    case Reg::Gateway: return kGateway;
    case Reg::NetworkInterfaces: return 1;
    case Reg::MessageChannels: return 0;
    case Reg::StreamChannels: return 1;
    case Reg::HeartbeatTimeout: return heartbeatTimeout_;
    case Reg::TickFrequencyHigh: return 0;
    case Reg::TickFrequencyLow: return kTickFrequency;
    case Reg::ControlPrivilege: return controlPrivilege_;
    case Reg::Width: return width_;
    case Reg::Height: return height_;
    case Reg::OffsetX: return offsetX_;
    case Reg::OffsetY: return offsetY_;
    case Reg::WidthMax: return QZV_WIDTH_MAX;
    case Reg::HeightMax: return QZV_HEIGHT_MAX;
    case Reg::PixelFormat: return pixelFormat_;
    case Reg::TestPattern: return testPattern_;
    case Reg::PayloadSize: return static_cast<uint32_t>(payloadLocked());
    case Reg::ParamsLocked: return paramsLocked_;
    case Reg::AcquisitionMode: return acquisitionMode_;
    case Reg::AcquisitionStart: return 0;
    case Reg::AcquisitionStop: return 0;
    case Reg::FrameRateEnable: return frameRateEnable_;
    case Reg::FrameRate: return std::bit_cast<uint32_t>(frameRate_);
    case Reg::ExposureTime: return std::bit_cast<uint32_t>(exposureTime_);
    case Reg::DeviceTLType: return 1;
    case Reg::PacketSize: return packetSize_;
    case Reg::PacketDelay: return packetDelay_;
    case Reg::Gain: return std::bit_cast<uint32_t>(gain_);
    case Reg::DeviceTemperature: return std::bit_cast<uint32_t>(acquiring_ ? 45.0f : 40.0f);
    case Reg::TriggerSelector: return 0;
    case Reg::TriggerMode: return triggerMode_;
    case Reg::TriggerSource: return 0;
    case Reg::TriggerSoftware: return 0;
    case Reg::AcquisitionFrameCount: return acquisitionFrameCount_;
    }
    return 0;
}

// The one path by which size, offset and pixel format change, so the combination in force has
// passed validFormat. Nothing is stored on failure. Since registers are written one at a time,
// their order matters: with a nonzero OffsetX, Width cannot go to its maximum until the offset has
// been lowered.
int VirtualCamera::changeFormat(uint32_t width, uint32_t height, uint32_t offsetX,
                                uint32_t offsetY, uint32_t pixelFormat)
{
    if (paramsLocked_ != 0)
        return QZV_ERR_ACCESS;
    if (!validFormat(width, height, offsetX, offsetY, pixelFormat))
        return QZV_ERR_PARAMETER;
    width_ = width;
    height_ = height;
    offsetX_ = offsetX;
    offsetY_ = offsetY;
    pixelFormat_ = pixelFormat;
    return 0;
}

// Checks and applies one register write; a refused value leaves the old one in place. Changes that
// affect when a frame is due also wake waiting requests, so that they work out their wait again.
int VirtualCamera::setRegister(Reg reg, uint32_t value)
{
    switch (reg) {
    case Reg::HeartbeatTimeout:
        heartbeatTimeout_ = value;
        return 0;
    case Reg::ControlPrivilege:
        controlPrivilege_ = value;
        return 0;
    case Reg::Width:
        return changeFormat(value, height_, offsetX_, offsetY_, pixelFormat_);
    case Reg::Height:
        return changeFormat(width_, value, offsetX_, offsetY_, pixelFormat_);
    case Reg::OffsetX:
        return changeFormat(width_, height_, value, offsetY_, pixelFormat_);
    case Reg::OffsetY:
        return changeFormat(width_, height_, offsetX_, value, pixelFormat_);
    case Reg::PixelFormat:
        return changeFormat(width_, height_, offsetX_, offsetY_, value);
    case Reg::TestPattern:
        if (value > QZV_PATTERN_BLACK)
            return QZV_ERR_PARAMETER;
        testPattern_ = value;
        return 0;
    case Reg::ParamsLocked:
        if (value > 1)
            return QZV_ERR_PARAMETER;
        paramsLocked_ = value;
        return 0;
    case Reg::AcquisitionMode:
        if (value > QZV_ACQUISITION_MULTI_FRAME)
            return QZV_ERR_PARAMETER;
        acquisitionMode_ = value;
        return 0;
    case Reg::AcquisitionFrameCount:
        if (value < 1 || value > kFrameCountMax)
            return QZV_ERR_PARAMETER;
        acquisitionFrameCount_ = value;
        return 0;
    case Reg::AcquisitionStart:
        // Resumes after AcquisitionStop or after a finished single-frame or multi-frame run.
        // Without a running grab, or when already acquiring, the write succeeds without effect.
        // Frame numbers continue from where they stood.
        if (value != 0 && grabbing_ && !acquiring_) {
            acquiring_ = true;
            startAcquisitionLocked();
        }
        return 0;
    case Reg::TriggerSelector:
    case Reg::TriggerSource:
        return value == 0 ? 0 : QZV_ERR_PARAMETER;
    case Reg::TriggerMode:
        if (value > 1)
            return QZV_ERR_PARAMETER;
        triggerMode_ = value;
        // A sleeping request chose its wake-up time under the old mode and must choose again.
        frameReady_.notify_all();
        return 0;
    case Reg::TriggerSoftware:
        // Triggers add up, so three writes before any request allow three frames. Outside
        // triggered acquisition the command is accepted but not remembered.
        if (value != 0 && acquiring_ && triggerMode_ != 0) {
            ++triggers_;
            frameReady_.notify_all();
        }
        return 0;
    case Reg::PacketSize: {
        // 0x400005DC means size 1500 with the don't-fragment bit, and is stored as it is. Other
        // bits above the size are dropped, and 1501 fails the multiple-of-4 test.
        const uint32_t size = value & 0xFFFFu;
        if (size < kPacketSizeMin || size > kPacketSizeMax || size % 4 != 0)
            return QZV_ERR_PARAMETER;
        packetSize_ = (value & kDoNotFragment) | size;
        return 0;
    }
    case Reg::PacketDelay:
        if (value > kPacketDelayMax)
            return QZV_ERR_PARAMETER;
        packetDelay_ = value;
        return 0;
    case Reg::Gain: {
        const float db = std::bit_cast<float>(value);
        // NaN compares false with both bounds, so it needs the separate isfinite test.
        if (!std::isfinite(db) || db < 0.0f || db > kGainMax)
            return QZV_ERR_PARAMETER;
        gain_ = db;
        return 0;
    }
    case Reg::AcquisitionStop:
        if (value != 0) {
            // grabbing_ stays set, so AcquisitionStart can resume without a new startGrabbing.
            // Until then, new requests run into their timeout.
            acquiring_ = false;
            // Pending frame requests end at once, as with a real camera.
            ++grabGeneration_;
            frameReady_.notify_all();
        }
        return 0;
    case Reg::FrameRateEnable:
        if (value > 1)
            return QZV_ERR_PARAMETER;
        // Unpaced frames can push nextNumber_ far ahead of the schedule. The restart ties the next
        // number to the present moment, so that pacing does not begin with a long wait.
        if (value != frameRateEnable_) {
            frameRateEnable_ = value;
            restartSchedule();
        }
        return 0;
    case Reg::FrameRate: {
        const float fps = std::bit_cast<float>(value);
        if (!validFrameRate(fps))
            return QZV_ERR_PARAMETER;
        // Writing the current rate again leaves the schedule alone, so the spacing of frames is
        // not disturbed.
        if (fps != frameRate_) {
            frameRate_ = fps;
            restartSchedule();
        }
        return 0;
    }
    case Reg::ExposureTime: {
        const float us = std::bit_cast<float>(value);
        if (!std::isfinite(us) || us < kExposureMin || us > kExposureMax)
            return QZV_ERR_PARAMETER;
        // Exposure changes the brightness of the pattern only; frame pacing follows the frame rate
        // alone.
        exposureTime_ = us;
        return 0;
    }
    // The remaining registers are read-only.
    default:
        return QZV_ERR_ACCESS;
    }
}

uint64_t VirtualCamera::payloadLocked() const
{
    return static_cast<uint64_t>(width_) * height_ * bytesPerPixel(pixelFormat_);
}

int VirtualCamera::payloadSize(HandleId handle, uint32_t& value) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (opens_.count(handle) == 0)
        return QZV_ERR_ORDER;
    value = static_cast<uint32_t>(payloadLocked());
    return 0;
}

// ---- Stream ------------------------------------------------------------------

int64_t VirtualCamera::periodNs() const
{
    const int64_t period = static_cast<int64_t>(1e9 / static_cast<double>(frameRate_) + 0.5);
    return period > 0 ? period : 1;
}

// Begins a fresh run: the frame count for multi-frame mode starts at 0 and unused triggers are
// discarded. nextNumber_ is left to the caller.
void VirtualCamera::startAcquisitionLocked()
{
    acquiredFrames_ = 0;
    triggers_ = 0;
    restartSchedule();
}

// Brightness is proportional to exposure and follows gain in decibels, where 20 dB is a factor of
// 10. An exposure of 5000 at 20 dB gives 0.5 * 10 = 5. The default settings return exactly 1.0.
double VirtualCamera::brightnessLocked() const
{
    if (exposureTime_ == kExposureDefault && gain_ == 0.0f)
        return 1.0;
    return static_cast<double>(exposureTime_) / kExposureDefault * std::pow(10.0, static_cast<double>(gain_) / 20.0);
}

// Makes the next unclaimed frame due now and spaces later ones from here. Without this, a new
// period would be applied to time that passed under the old one and frame numbers would jump.
// Waiting requests are woken to use the new times.
void VirtualCamera::restartSchedule()
{
    anchorNs_ = monotonicNs();
    anchorNumber_ = nextNumber_;
    frameReady_.notify_all();
}

// One stream runs per camera, and any open handle may start it, read-only ones included. The
// starter is recorded so that its close ends the stream.
int VirtualCamera::startGrabbing(HandleId handle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (opens_.count(handle) == 0 || grabbing_)
        return QZV_ERR_ORDER;
    grabbing_ = true;
    grabOwner_ = handle;
    acquiring_ = true;
    // Must come before startAcquisitionLocked, which copies this number into the schedule's
    // anchor.
    nextNumber_ = 1;
    startAcquisitionLocked();
    return 0;
}

// The raised generation tells waiting requests that their stream has ended, even if a new one
// starts before they wake and find grabbing_ true again.
void VirtualCamera::stopGrabbingLocked()
{
    grabbing_ = false;
    acquiring_ = false;
    grabOwner_ = 0;
    ++grabGeneration_;
    frameReady_.notify_all();
}

// Any open handle may stop the stream, not only the one that started it.
int VirtualCamera::stopGrabbing(HandleId handle)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (opens_.count(handle) == 0 || !grabbing_)
        return QZV_ERR_ORDER;
    stopGrabbingLocked();
    return 0;
}

// Keeps one prepared line and rebuilds it only when width, format, pattern or brightness differ. A
// replaced line lives on through the shared pointers of frames still being rendered from it.
std::shared_ptr<const PatternLine> VirtualCamera::patternLineLocked()
{
    const double brightness = brightnessLocked();
    if (!line_ || !line_->matches(width_, pixelFormat_, testPattern_, brightness))
        line_ = std::make_shared<const PatternLine>(width_, pixelFormat_, testPattern_, brightness);
    return line_;
}

// Works in two phases. Under the lock it waits for a due frame and copies all it needs into a
// Claim; after unlocking it renders the pixels and fills the info. Concurrent requests therefore
// get different numbers and do not hold up register access while rendering.
int VirtualCamera::getFrame(HandleId handle, void* data, uint32_t dataSize, CameraFrameInfo* info,
                            uint32_t timeoutMs)
{
    struct Claim {
        std::shared_ptr<const PatternLine> line;
        uint64_t number;
        int64_t stampNs;
        uint32_t width, height, offsetX, offsetY, pixelFormat, payload;
        bool scripted;
        CameraFrameInfo scriptedInfo;
    } claim{};

    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (opens_.count(handle) == 0)
            return QZV_ERR_ORDER;
        if (data == nullptr || info == nullptr)
            return QZV_ERR_PARAMETER;
        // Queued failures come before the grabbing and buffer tests, so they are returned even
        // without a stream. Entries with result 0 and no info are dropped. An entry with info
        // stops the loop and waits for a frame to be claimed.
        while (!frameScripts_.empty() && !frameScripts_.front().hasInfo) {
            const int result = frameScripts_.front().result;
            frameScripts_.pop_front();
            if (result != 0)
                return result;
        }
        if (!grabbing_)
            return QZV_ERR_ORDER;
        // Fails at once instead of after waiting for a frame that would not fit.
        if (payloadLocked() > dataSize)
            return QZV_ERR_BUFFER;

        // Compared after each wake-up, to notice a stop that happened while the lock was released.
        const uint64_t generation = grabGeneration_;
        const int64_t deadline = monotonicNs() + static_cast<int64_t>(timeoutMs) * 1000000;
        ++waiters_;
        // Lowers the count on every way out of this block. It is declared after the lock and so
        // destroyed before it, which means the count changes while the mutex is still held.
        struct WaiterCount {
            uint32_t& count;
            ~WaiterCount() { --count; }
        } waiting{waiters_};

        for (;;) {
            if (!grabbing_ || grabGeneration_ != generation)
                return QZV_ERR_ABORTED;
            // Checked again because the image format may have grown during the wait.
            if (payloadLocked() > dataSize)
                return QZV_ERR_BUFFER;
            const int64_t now = monotonicNs();
            int64_t wakeAt = std::numeric_limits<int64_t>::max();
            if (acquiring_ && triggerMode_ != 0) {
                // Triggered: one frame per trigger, due at once.
                if (triggers_ > 0) {
                    --triggers_;
                    claim.number = nextNumber_++;
                    claim.stampNs = now;
                    break;
                }
            } else if (acquiring_) {
                // Without pacing, each request gets the next number immediately.
                if (frameRateEnable_ == 0) {
                    claim.number = nextNumber_++;
                    claim.stampNs = now;
                    break;
                }
                const int64_t period = periodNs();
                if (now >= anchorNs_) {
                    // At 10 fps with frame 1 anchored at 0 ms, a request at 250 ms falls in slot
                    // 2: it gets frame 3, stamped 200 ms, and the next number becomes 4. Frames 1
                    // and 2, if not fetched, are skipped, so a slow reader sees gaps in the
                    // numbers as with dropped frames.
                    const uint64_t slot = static_cast<uint64_t>((now - anchorNs_) / period);
                    // False when the current slot's frame has already been taken; the request then
                    // waits for the next slot.
                    if (anchorNumber_ + slot >= nextNumber_) {
                        claim.number = anchorNumber_ + slot;
                        claim.stampNs = anchorNs_ + static_cast<int64_t>(slot) * period;
                        nextNumber_ = claim.number + 1;
                        break;
                    }
                }
                // In the example above, frame 4 is due at (4 - 1) * 100 = 300 ms.
                wakeAt = anchorNs_ + static_cast<int64_t>(nextNumber_ - anchorNumber_) * period;
            }
            // Tested after the frame checks, so a timeout of 0 still returns a frame that is
            // already due.
            if (now >= deadline)
                return QZV_ERR_NO_DATA;
            const int64_t until = std::min(wakeAt, deadline);
            // Releases the lock while sleeping, so settings and stream state may change. The loop
            // then evaluates everything again, which also covers spurious wake-ups. With no
            // acquisition or no trigger, only the deadline or a notification ends the sleep.
            frameReady_.wait_until(lock, std::chrono::steady_clock::time_point(
                                             std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                 std::chrono::nanoseconds(until))));
        }

        ++acquiredFrames_;
        // Ends the acquisition but not the grab: with a count of 3, the third claimed frame clears
        // acquiring_, and later requests time out until AcquisitionStart is written.
        if (acquisitionMode_ == QZV_ACQUISITION_SINGLE_FRAME ||
            (acquisitionMode_ == QZV_ACQUISITION_MULTI_FRAME && acquiredFrames_ >= acquisitionFrameCount_))
            acquiring_ = false;
        // Taken under the same lock as the number and sizes below, so the frame is consistent even
        // if a register changes during rendering.
        claim.line = patternLineLocked();
        claim.width = width_;
        claim.height = height_;
        claim.offsetX = offsetX_;
        claim.offsetY = offsetY_;
        claim.pixelFormat = pixelFormat_;
        claim.payload = static_cast<uint32_t>(payloadLocked());
        if (!frameScripts_.empty() && frameScripts_.front().hasInfo) {
            claim.scripted = true;
            claim.scriptedInfo = frameScripts_.front().info;
            frameScripts_.pop_front();
        }
    }

    // The payload for this format was compared with dataSize under the lock, and the copied sizes
    // are used here, so a later format change cannot make the rendering exceed the buffer.
    claim.line->render(static_cast<uint8_t*>(data), claim.height, claim.offsetX, claim.offsetY,
                       claim.number);

    // Scripted info replaces the whole record, while the pixels are still those of the real frame,
    // which has used up its number.
    if (claim.scripted) {
        *info = claim.scriptedInfo;
        return 0;
    }
    std::memset(info, 0, sizeof *info);
    // The 16-bit fields saturate: a width of 70000 shows as 65535 here and in full in
    // extendedWidth.
    info->width = claim.width >= 0xFFFFu ? 0xFFFFu : static_cast<uint16_t>(claim.width);
    info->height = claim.height >= 0xFFFFu ? 0xFFFFu : static_cast<uint16_t>(claim.height);
    info->extendedWidth = claim.width;
    info->extendedHeight = claim.height;
    info->pixelFormat = claim.pixelFormat;
    info->frameNumber = static_cast<uint32_t>(claim.number);
    // A stamp of 50 s is 5000000000 ticks, which splits into high 1 and low 705032704.
    const uint64_t ticks = static_cast<uint64_t>(claim.stampNs) / 10;
    info->timestampHigh = static_cast<uint32_t>(ticks >> 32);
    info->timestampLow = static_cast<uint32_t>(ticks);
    info->frameLength = claim.payload;
    return 0;
}

// ---- Test controls -------------------------------------------------------------

void VirtualCamera::queueFrameResult(int result, const CameraFrameInfo* info)
{
    FrameScript script{};
    script.result = result;
    script.hasInfo = result == 0 && info != nullptr;
    if (script.hasInfo)
        script.info = *info;
    std::lock_guard<std::mutex> lock(mutex_);
    frameScripts_.push_back(script);
}

// Takes raw bytes, which may fill the whole block and leave no terminator. Length 0 clears it.
// Zeroing first removes the tail of a longer earlier URL.
int VirtualCamera::setFirstUrl(const void* bytes, size_t length)
{
    if (length > firstUrl_.size() || (bytes == nullptr && length != 0))
        return QZV_ERR_PARAMETER;
    std::lock_guard<std::mutex> lock(mutex_);
    firstUrl_.fill(0);
    if (length != 0)
        std::memcpy(firstUrl_.data(), bytes, length);
    return 0;
}

// Places a copy of the bytes over the address space for later reads, also at addresses that
// otherwise hold nothing. Only readLocked and writeLocked look at overlays: covering the Width
// register changes what a client reads, not the size of the frames.
int VirtualCamera::mapMemory(uint64_t address, const void* bytes, size_t length)
{
    if (bytes == nullptr || length == 0 ||
        length > std::numeric_limits<uint64_t>::max() - address)
        return QZV_ERR_PARAMETER;
    Overlay overlay{address, std::vector<uint8_t>(static_cast<const uint8_t*>(bytes),
                                                  static_cast<const uint8_t*>(bytes) + length)};
    std::lock_guard<std::mutex> lock(mutex_);
    overlays_.push_back(std::move(overlay));
    return 0;
}

// Unlike the register writes, this sets both values in one step and restarts the schedule even if
// neither changed. The range is tested on the float that will be stored.
int VirtualCamera::setFrameRate(bool enable, double fps)
{
    const float rate = static_cast<float>(fps);
    if (!std::isfinite(fps) || !validFrameRate(rate))
        return QZV_ERR_PARAMETER;
    std::lock_guard<std::mutex> lock(mutex_);
    frameRateEnable_ = enable ? 1 : 0;
    frameRate_ = rate;
    restartSchedule();
    return 0;
}

// Changes width, height and format together, so no intermediate combination has to be valid. The
// current offsets stay and count towards the limits, and locked parameters refuse the change.
int VirtualCamera::setImageFormat(uint32_t width, uint32_t height, uint64_t pixelFormat)
{
    // Refused before the cast, which would drop the high bits and could turn an unknown code into
    // a known one.
    if (pixelFormat > 0xFFFFFFFFu)
        return QZV_ERR_PARAMETER;
    std::lock_guard<std::mutex> lock(mutex_);
    return changeFormat(width, height, offsetX_, offsetY_, static_cast<uint32_t>(pixelFormat));
}

// Counts requests inside getFrame's wait loop. They hold the mutex except while sleeping, so a
// nonzero result means that a request has really begun to wait; a test can rely on this before it
// triggers or stops.
uint32_t VirtualCamera::waitingRequests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return waiters_;
}

} // namespace qzv
