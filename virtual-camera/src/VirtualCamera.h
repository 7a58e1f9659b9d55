// One virtual GigE Vision camera: identity, register space, access control
// and the paced frame stream. Every member function is thread-safe; one mutex
// guards the state, and frames are rendered into the caller's buffer after it
// is released, so register access never waits for a frame copy.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FramePattern.h"
#include "qzcamera/CameraRecords.h"

namespace qzv {

// Handle identifiers as the library hands them out; 0 is never used.
using HandleId = uintptr_t;

class VirtualCamera {
public:
    explicit VirtualCamera(uint32_t index);

    const std::string& serialNumber() const { return serial_; }
    const std::string& vendorName() const { return vendor_; }
    // The enumeration record, with the current user-defined name.
    CameraDeviceInfo record() const;

    int open(HandleId handle, uint32_t accessMode);
    int close(HandleId handle);
    bool isOpen(HandleId handle) const;
    bool isAccessible(uint32_t accessMode) const;

    int readMemory(HandleId handle, uint64_t address, void* destination, uint64_t length) const;
    int writeMemory(HandleId handle, uint64_t address, const void* source, uint64_t length);
    int payloadSize(HandleId handle, uint32_t& value) const;

    int startGrabbing(HandleId handle);
    int stopGrabbing(HandleId handle);
    int getFrame(HandleId handle, void* data, uint32_t dataSize, CameraFrameInfo* info,
                 uint32_t timeoutMs);

    // Test controls.
    void queueFrameResult(int result, const CameraFrameInfo* info);
    int setFirstUrl(const void* bytes, size_t length);
    int mapMemory(uint64_t address, const void* bytes, size_t length);
    void setOpenedByOtherHost(bool opened);
    int setFrameRate(bool enable, double fps);
    int setImageFormat(uint32_t width, uint32_t height, uint64_t pixelFormat);
    uint32_t waitingRequests() const;

    // Stops grabbing (waking every waiting request) and forgets every open.
    void shutdown();

private:
    enum class Reg : uint8_t;
    struct Overlay {
        uint64_t address;
        std::vector<uint8_t> bytes;
    };
    struct FrameScript {
        int result;
        bool hasInfo;
        CameraFrameInfo info;
    };
    struct ByteBlock {
        uint64_t address;
        uint64_t length;
        bool writable;
        uint8_t* data; // null for the description
    };

    int readLocked(uint64_t address, uint8_t* destination, uint64_t length) const;
    int writeLocked(uint64_t address, const uint8_t* source, uint64_t length);
    static bool findRegister(uint64_t address, uint32_t& base, Reg& reg);
    bool findBlock(uint64_t address, ByteBlock& block) const;
    const Overlay* findOverlay(uint64_t address, uint64_t& limit) const;
    uint32_t getRegister(Reg reg) const;
    int setRegister(Reg reg, uint32_t value);
    int changeFormat(uint32_t width, uint32_t height, uint32_t offsetX, uint32_t offsetY,
                     uint32_t pixelFormat);
    uint64_t payloadLocked() const;
    int64_t periodNs() const;
    void restartSchedule();
    // A new acquisition: frame count and pending triggers start from 0.
    void startAcquisitionLocked();
    // Scale of the pattern's samples for the exposure time and gain.
    double brightnessLocked() const;
    void stopGrabbingLocked();
    std::shared_ptr<const PatternLine> patternLineLocked();

    const uint32_t index_;
    const std::string vendor_;
    const std::string model_;
    const std::string version_;
    const std::string manufacturerInfo_;
    const std::string serial_;

    mutable std::mutex mutex_;
    std::condition_variable frameReady_;

    // Byte-block registers.
    std::array<uint8_t, 32> vendorBlock_{};
    std::array<uint8_t, 32> modelBlock_{};
    std::array<uint8_t, 32> versionBlock_{};
    std::array<uint8_t, 48> infoBlock_{};
    std::array<uint8_t, 16> serialBlock_{};
    std::array<uint8_t, 16> userNameBlock_{};
    std::array<uint8_t, 512> firstUrl_{};
    std::array<uint8_t, 512> secondUrl_{};
    std::vector<Overlay> overlays_;

    // 32-bit registers.
    uint32_t heartbeatTimeout_ = 3000;
    uint32_t controlPrivilege_ = 0;
    uint32_t width_ = 640;
    uint32_t height_ = 480;
    uint32_t offsetX_ = 0;
    uint32_t offsetY_ = 0;
    uint32_t pixelFormat_;
    uint32_t testPattern_ = 0;
    uint32_t paramsLocked_ = 0;
    uint32_t acquisitionMode_ = 0;
    uint32_t frameRateEnable_ = 1;
    float frameRate_ = 30.0f;
    float exposureTime_ = 10000.0f;
    float gain_ = 0.0f;
    uint32_t triggerMode_ = 0;
    uint32_t acquisitionFrameCount_ = 1;
    uint32_t packetSize_ = 1500;
    uint32_t packetDelay_ = 0;

    // Access.
    std::map<HandleId, uint32_t> opens_;
    HandleId controller_ = 0;
    bool openedByOtherHost_ = false;

    // Stream. Frame k of the schedule has number anchorNumber_ + k and falls
    // due at anchorNs_ + k * period; nextNumber_ is the lowest number not yet
    // delivered or lost.
    bool grabbing_ = false;
    HandleId grabOwner_ = 0;
    uint64_t grabGeneration_ = 0;
    bool acquiring_ = false;
    uint64_t nextNumber_ = 1;
    uint64_t anchorNumber_ = 1;
    int64_t anchorNs_ = 0;
    uint32_t waiters_ = 0;
    uint64_t acquiredFrames_ = 0; // since acquisition started
    uint64_t triggers_ = 0;       // software triggers not yet taken
    std::deque<FrameScript> frameScripts_;
    std::shared_ptr<const PatternLine> line_;
};

// Nanoseconds of the monotonic clock.
int64_t monotonicNs();

} // namespace qzv
