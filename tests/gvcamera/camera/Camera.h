// The camera: its register state with the control privilege, the
// acquisition, the frames kept for resends, the stream thread that sends
// them and the power loss. One lock guards all state shared by the control
// channel's thread, the stream thread and the main thread.
#pragma once

#include "Gvsp.h"
#include "Options.h"
#include "Registers.h"

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace gvcam {

using Clock = std::chrono::steady_clock;

struct Counters {
    std::atomic<uint64_t> framesSent{0};
    std::atomic<uint64_t> packetsSent{0};    // first transmissions
    std::atomic<uint64_t> packetsDropped{0}; // left out of their first transmission
    std::atomic<uint64_t> packetsResent{0};
    std::atomic<uint64_t> resendsRefused{0};
};

// The application holding the control privilege.
struct Controller {
    uint32_t address = 0; // host order
    uint16_t port = 0;
    Clock::time_point deadline; // last command + heartbeat timeout
};

class Camera {
public:
    Camera(const Options& options, std::string_view description);
    ~Camera();
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    // Binds the GVCP port and the stream socket; false with the reason.
    bool open(std::string& why);
    // Starts the control channel and stream threads.
    void start();
    // Ends both threads.
    void stop();

    // Power loss: no GVCP answer and no stream packet from now on; nothing
    // is closed or announced.
    void die();
    // Power back: the power-on state, block IDs from 1 again.
    void revive();
    bool dead() const { return dead_.load(); }

    // Prints a line to stdout at once (the lines are the camera's interface).
    static void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
    void printCounters() const;

    const Options& options() const { return options_; }
    int gvcpSocket() const { return gvcpSocket_; }
    bool stopping() const { return stopping_.load(); }
    uint64_t nowTicks() const;

    // Sends the asked packets of a kept frame again (the control channel
    // calls this for PACKETRESEND; no lock held).
    void resend(uint16_t blockId, uint32_t first, uint32_t last);

    // State under `mutex`.
    std::mutex mutex;
    std::condition_variable changed; // notified on every change the stream waits for
    Registers registers;
    std::optional<Controller> controller;
    bool acquiring = false;

    // With `mutex` held.
    void startAcquisition();
    void stopAcquisition();
    // Control lost (heartbeat timeout or release): the stream channel closes.
    void dropControl();

private:
    void streamLoop();
    void sendFrame(const FrameRecord& frame, const sockaddr_in& to, uint32_t delayTicks, uint64_t life);
    void sendTo(const std::vector<uint8_t>& packet, const sockaddr_in& to);
    // With `mutex` held: drops the records no resend may ask for any more.
    void forgetOldFrames(uint64_t nowTicks);
    static constexpr size_t kMinKeptFrames = 4;

    Options options_;
    int gvcpSocket_ = -1;
    int streamSocket_ = -1;
    Clock::time_point start_ = Clock::now();
    std::atomic<bool> dead_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> life_{0}; // changes at each death and return
    Counters counters_;

    // Under `mutex`.
    uint64_t framesMade_ = 0; // since power-on
    std::deque<FrameRecord> kept_;
    bool diedOnce_ = false;

    std::thread controlThread_;
    std::thread streamThread_;
};

} // namespace gvcam
