// The two ways the benchmark takes frames from a virtual camera: through the
// producer (an opened device and data stream with consumer-announced buffers
// and the new-buffer event) and directly from the camera library, the
// baseline. Both fill the same page-aligned, pre-touched buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Api.h"

namespace qzbench {

// Page-aligned frame buffers, touched once so that page faults stay out of
// the measurements.
class BufferSet {
public:
    BufferSet() = default;
    BufferSet(std::size_t count, std::size_t size);
    ~BufferSet();
    BufferSet(const BufferSet&) = delete;
    BufferSet& operator=(const BufferSet&) = delete;

    bool ok() const { return ok_; }
    std::size_t count() const { return buffers_.size(); }
    std::size_t size() const { return size_; }
    void* operator[](std::size_t i) const { return buffers_[i]; }

private:
    std::vector<void*> buffers_;
    std::size_t size_ = 0;
    bool ok_ = false;
};

// Width × height Mono8 and the frame rate (0: unpaced) of a camera, set
// through its control interface.
bool configureCamera(uint32_t camera, uint32_t width, uint32_t height, double fps, std::string& error);

// The producer's system and its "GigE Vision" interface, open for the run.
class Producer {
public:
    bool open(std::string& error);
    void close();
    ~Producer() { close(); }
    // The device ID of virtual camera `camera` (found by serial number).
    bool deviceIdFor(uint32_t camera, std::string& id, std::string& error);
    GenTL::IF_HANDLE iface() const { return iface_; }

private:
    GenTL::TL_HANDLE system_ = nullptr;
    GenTL::IF_HANDLE iface_ = nullptr;
    bool initialised_ = false;
};

// One camera through the producer: device, stream, announced buffers, event.
class Stream {
public:
    ~Stream() { close(); }
    // Opens the device of `camera` for control, its stream, announces every
    // buffer of `buffers` and registers the new-buffer event.
    bool open(Producer& producer, uint32_t camera, const BufferSet& buffers, std::string& error);
    // Queues every buffer and starts acquisition.
    bool start(std::string& error);
    // Stops acquisition and discards both queues.
    bool stop(std::string& error);
    void close();

    // EventGetData: the handle of the next delivered buffer.
    GenTL::GC_ERROR next(GenTL::BUFFER_HANDLE& buffer, uint64_t timeoutMs) const;
    GenTL::GC_ERROR queue(GenTL::BUFFER_HANDLE buffer) const;
    uint64_t bufferU64(GenTL::BUFFER_HANDLE buffer, GenTL::BUFFER_INFO_CMD cmd) const;

    GenTL::DS_HANDLE ds() const { return ds_; }
    GenTL::DEV_HANDLE device() const { return device_; }
    // After a DSStopAcquisition made by hand: stop() has nothing left to do.
    void markStopped() { grabbing_ = false; }
    const std::vector<GenTL::BUFFER_HANDLE>& handles() const { return handles_; }

private:
    GenTL::DEV_HANDLE device_ = nullptr;
    GenTL::DS_HANDLE ds_ = nullptr;
    GenTL::EVENT_HANDLE event_ = nullptr;
    std::vector<GenTL::BUFFER_HANDLE> handles_;
    bool grabbing_ = false;
};

// One camera straight from the camera library, as the acquisition thread
// uses it.
class DirectCamera {
public:
    ~DirectCamera() { close(); }
    bool open(uint32_t camera, std::string& error);
    bool start(std::string& error);
    void stop();
    void close();
    int frame(void* data, std::size_t size, CameraFrameInfo& info, uint32_t timeoutMs) const;

private:
    void* handle_ = nullptr;
    bool opened_ = false;
    bool grabbing_ = false;
};

// The frame timestamp in nanoseconds of CLOCK_MONOTONIC.
inline int64_t frameStampNs(const CameraFrameInfo& info)
{
    return static_cast<int64_t>((static_cast<uint64_t>(info.timestampHigh) << 32) | info.timestampLow) * 10;
}

} // namespace qzbench
