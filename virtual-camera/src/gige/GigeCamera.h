// One handle's connection to a GigE Vision camera through Aravis: the
// control channel (an ArvGvDevice with its feature tree) and, while grabbing,
// the GVSP stream.
//
// Aravis's feature tree has no locks of its own, so `mutex_` serialises every
// use of the device. A frame request holds no lock while it waits: it takes a
// reference to the stream, then waits on the frame events, which the stream
// thread signals for each finished buffer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>

#include "FrameCounter.h"
#include "Gvcp.h"
#include "qzcamera/CameraRecords.h"
#include "qzlock/Mutex.h"
#include "qzlock/ThreadSafety.h"

typedef struct _ArvDevice ArvDevice;
typedef struct _ArvStream ArvStream;

namespace qzg {

// State shared with Aravis's stream thread and heartbeat thread; they hold
// their own references, so it outlives the camera object if need be.
struct FrameEvents {
    qzlock::Mutex mutex;
    std::condition_variable changed;
    bool lost GUARDED_BY(mutex) = false;      // control channel gone
    bool streaming GUARDED_BY(mutex) = false;
    uint64_t generation GUARDED_BY(mutex) = 0; // one per started stream
    size_t ready GUARDED_BY(mutex) = 0;         // finished buffers not yet claimed
    FrameCounter counter GUARDED_BY(mutex);
};

class GigeCamera {
public:
    GigeCamera(Ipv4 address, Ipv4 interfaceAddress);
    ~GigeCamera();
    GigeCamera(const GigeCamera&) = delete;
    GigeCamera& operator=(const GigeCamera&) = delete;

    // Each takes `mutex_`, which is not recursive.
    int open(uint32_t accessMode) EXCLUDES(mutex_);
    int close() EXCLUDES(mutex_);
    int readMemory(uint64_t address, void* destination, uint64_t length) EXCLUDES(mutex_);
    int writeMemory(uint64_t address, const void* source, uint64_t length) EXCLUDES(mutex_);
    int payloadSize(uint32_t& value) EXCLUDES(mutex_);
    int startGrabbing() EXCLUDES(mutex_);
    int stopGrabbing() EXCLUDES(mutex_);
    int getFrame(void* data, uint32_t dataSize, CameraFrameInfo* info, uint32_t timeoutMs) EXCLUDES(mutex_);
    int invalidateNodes() EXCLUDES(mutex_);

private:
    int checkUsable() REQUIRES(mutex_);
    bool lost() EXCLUDES(events_->mutex);
    void stopLocked() REQUIRES(mutex_);
    void closeLocked() REQUIRES(mutex_);

    const Ipv4 address_;
    const Ipv4 interfaceAddress_;
    qzlock::Mutex mutex_;
    ArvDevice* device_ GUARDED_BY(mutex_) = nullptr;
    ArvStream* stream_ GUARDED_BY(mutex_) = nullptr;
    uint32_t accessMode_ GUARDED_BY(mutex_) = 0;
    const std::shared_ptr<FrameEvents> events_;
};

// Number of stream buffers for a payload: enough for a burst of frames
// within a memory budget.
uint32_t streamBufferCount(uint64_t payload);

} // namespace qzg
