// One handle's connection to a GigE Vision camera through Aravis: the
// control channel (an ArvGvDevice with its feature tree) and, while grabbing,
// the GVSP stream.
//
// Aravis's feature tree has no locks of its own, so `mutex_` serialises every
// use of the device. A frame request holds no lock while it waits: it takes a
// reference to the stream, then waits on the frame events, which the stream
// thread signals for each finished buffer.
//
// Frame outcomes. A caller that asks through the frame status handshake
// (CameraRecords.h) is told:
//   INCOMPLETE (result 0) for a frame Aravis closed with packets missing
//     (resend refused or not answered within the frame retention time) whose
//     leader arrived: the bytes received are in place and the missing ones
//     are zero. Aravis does not tell how many bytes arrived, so frameLength
//     is the frame's whole size, holes included;
//   LOST (QZV_ERR_INCOMPLETE) for a frame with nothing usable: its leader
//     missing, a wrong packet ID, a size mismatch, a frame aborted, or holes
//     that could not be zeroed (see below); frameNumber is its number, taken
//     as the one after the last frame's when the leader is missing;
//   CAMERA_LOST (QZV_ERR_UNREACHABLE) once the camera stopped answering
//     (Watchdog.h, or Aravis's control-lost signal): waiting requests end at
//     once, later ones fail at once, until the camera is closed.
// A caller that does not ask gets QZV_ERR_INCOMPLETE for every frame with
// missing packets and QZV_ERR_UNREACHABLE for a lost camera, as before.
//
// Aravis writes each packet at its place and leaves the rest of a reused
// buffer as the previous frame left it. A pool buffer is zeroed when it is
// allocated; after it has carried a frame it is zeroed again before it goes
// back to the stream, but only once the stream has seen a frame with holes,
// so that a loss-free stream pays nothing. A frame with holes in a buffer
// that was not zeroed is told LOST.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>

#include "FrameCounter.h"
#include "Gvcp.h"
#include "Watchdog.h"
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
    // Set by the first frame with holes of a stream: pool buffers are
    // zeroed before they go back to the stream from then on.
    bool clearing GUARDED_BY(mutex) = false;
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
    // The image the camera streams, read when the stream starts: Aravis
    // tells a frame's own only for a frame that arrived whole.
    uint32_t width_ GUARDED_BY(mutex_) = 0;
    uint32_t height_ GUARDED_BY(mutex_) = 0;
    uint64_t pixelFormat_ GUARDED_BY(mutex_) = 0;
    const std::shared_ptr<FrameEvents> events_;
    // Started by open, stopped by close; its thread takes only events_->mutex.
    Watchdog watchdog_ GUARDED_BY(mutex_);
};

} // namespace qzg
