/*
 * Simulates the streaming side of a GigE Vision camera and its power loss. open() binds the
 * sockets, and start() then runs two threads: one for control commands, one in streamLoop(), which
 * sleeps on `changed` until registers and acquisition allow a frame. Each frame is a small record
 * put in kept_; sendFrame() builds its packets from that record, and resend(), called from the
 * control thread, builds them again. Packets go out without `mutex`, so a long frame never blocks
 * commands, and life_ tells a sender that the camera died meanwhile.
 */
#include "Camera.h"

#include "Gvcp.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace gvcam {

namespace {

// Shared by all callers of say(), since one line takes several stdio calls and two threads could
// otherwise mix their text.
std::mutex sayMutex;

// Takes address and port in host order, as the registers hold them, and converts to network order.
sockaddr_in socketAddress(uint32_t address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    return a;
}

} // namespace

Camera::Camera(const Options& options, std::string_view description)
    : registers(options.identity, options.powerOn, description), options_(options)
{
}

Camera::~Camera()
{
    // The threads use both sockets, so they must be joined before the descriptors are closed.
    stop();
    if (gvcpSocket_ >= 0)
        ::close(gvcpSocket_);
    if (streamSocket_ >= 0)
        ::close(streamSocket_);
}

void Camera::say(const char* format, ...)
{
    std::lock_guard<std::mutex> guard(sayMutex);
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fputc('\n', stdout);
    // Output to a pipe is buffered in blocks, so without the flush a test waiting for a line would
    // not see it in time.
    std::fflush(stdout);
}

void Camera::printCounters() const
{
    // TestCamera::stop() parses this line: it needs the leading "counters " and name=value words
    // separated by spaces.
    say("counters frames_sent=%llu packets_sent=%llu packets_dropped=%llu packets_resent=%llu resends_refused=%llu",
        static_cast<unsigned long long>(counters_.framesSent.load()),
        static_cast<unsigned long long>(counters_.packetsSent.load()),
        static_cast<unsigned long long>(counters_.packetsDropped.load()),
        static_cast<unsigned long long>(counters_.packetsResent.load()),
        static_cast<unsigned long long>(counters_.resendsRefused.load()));
}

uint64_t Camera::nowTicks() const
{
    // One tick is one nanosecond, counted from the construction of the camera.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count());
}

bool Camera::open(std::string& why)
{
    const uint32_t address = options_.identity.ip;
    gvcpSocket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    streamSocket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (gvcpSocket_ < 0 || streamSocket_ < 0) {
        why = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const int one = 1;
    ::setsockopt(gvcpSocket_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in gvcp = socketAddress(address, kGvcpPort);
    if (::bind(gvcpSocket_, reinterpret_cast<sockaddr*>(&gvcp), sizeof gvcp) != 0) {
        why = "bind " + options_.address + ":3956: " + std::strerror(errno);
        return false;
    }
    // Port 0 lets the kernel choose a free port; getsockname() then reads it back for the source
    // port register.
    sockaddr_in stream = socketAddress(address, 0);
    socklen_t length = sizeof stream;
    if (::bind(streamSocket_, reinterpret_cast<sockaddr*>(&stream), sizeof stream) != 0 ||
        ::getsockname(streamSocket_, reinterpret_cast<sockaddr*>(&stream), &length) != 0) {
        why = std::string("stream socket: ") + std::strerror(errno);
        return false;
    }
    // Bursts of a large frame must not fail for want of send buffer.
    const int sendBuffer = 4 << 20;
    ::setsockopt(streamSocket_, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    std::lock_guard<std::mutex> guard(mutex);
    registers.sourcePort = ntohs(stream.sin_port);
    registers.reset(nowTicks());
    return true;
}

void Camera::start()
{
    controlThread_ = std::thread([this] { ControlChannel(*this).run(); });
    streamThread_ = std::thread([this] { streamLoop(); });
}

void Camera::stop()
{
    {
        // Setting the flag under the lock keeps the stream thread from missing the wakeup between
        // testing its condition and going to sleep.
        std::lock_guard<std::mutex> guard(mutex);
        stopping_ = true;
    }
    changed.notify_all();
    if (controlThread_.joinable())
        controlThread_.join();
    if (streamThread_.joinable())
        streamThread_.join();
}

void Camera::die()
{
    std::lock_guard<std::mutex> guard(mutex);
    if (dead_)
        return;
    dead_ = true;
    diedOnce_ = true;
    // A frame begun in life 0 sees 1 after the death and 2 after the return, so its sender stops
    // even if it never caught dead_ as true.
    ++life_;
    changed.notify_all();
}

void Camera::revive()
{
    std::lock_guard<std::mutex> guard(mutex);
    // The stream socket stays bound through the power loss, so its port number has to outlive the
    // register reset.
    const uint16_t sourcePort = registers.sourcePort;
    registers.reset(nowTicks());
    registers.sourcePort = sourcePort;
    controller.reset();
    acquiring = false;
    // Numbering starts over, but diedOnce_ stays set; otherwise the camera would die again on
    // reaching the same frame count.
    framesMade_ = 0;
    kept_.clear();
    ++life_;
    dead_ = false;
    changed.notify_all();
}

void Camera::startAcquisition()
{
    acquiring = true;
    changed.notify_all();
}

void Camera::stopAcquisition()
{
    // A frame already being sent still goes out completely, as sendFrame() doesn't look at this
    // flag.
    acquiring = false;
    changed.notify_all();
}

void Camera::dropControl()
{
    controller.reset();
    registers.ccp = 0;
    registers.primaryAddress = 0;
    registers.primaryPort = 0;
    // A zero host port also keeps streamLoop() waiting and makes resend() return without sending.
    registers.hostPort = 0;
    stopAcquisition();
}

void Camera::forgetOldFrames(uint64_t nowTicks)
{
    // Frames are rebuilt from their records, so keeping one costs a few
    // bytes: by default every frame of the last 100 ms, whatever the rate.
    if (options_.keepFrames > 0) {
        while (kept_.size() > options_.keepFrames)
            kept_.pop_front();
        return;
    }
    constexpr uint64_t kKeptTicks = kTickFrequency / 10;
    // The minimum count matters at low rates: at 10 frames a second 100 ms covers about one frame,
    // yet four stay available. The subtraction can't wrap, because the caller passes the time of
    // the newest record.
    while (kept_.size() > kMinKeptFrames && nowTicks - kept_.front().madeAt > kKeptTicks)
        kept_.pop_front();
}

void Camera::sendTo(const std::vector<uint8_t>& packet, const sockaddr_in& to)
{
    // A full receiver drops the datagram as a wire would; nothing to retry.
    (void)::sendto(streamSocket_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void Camera::streamLoop()
{
    Clock::time_point nextFrame{}; // the epoch: no frame to wait for
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        // Evaluated with the lock held. All conditions must hold together, so acquisition may
        // start before the host has set its destination and port.
        const auto ready = [&] {
            return stopping_ || (!dead_ && acquiring && registers.hostPort != 0 && registers.destination != 0 &&
                                 (options_.frameLimit == 0 || framesMade_ < options_.frameLimit));
        };
        changed.wait(lock, ready);
        if (stopping_)
            return;
        const bool paced = registers.frameRateEnable;
        if (paced && Clock::now() < nextFrame) {
            // Any notification ends this wait early, so a stop or a register write is acted on
            // without waiting out the frame period.
            changed.wait_until(lock, nextFrame);
            continue; // the state may have changed meanwhile
        }
        const Clock::time_point frameStart = Clock::now();
        FrameRecord frame;
        frame.frameNumber = ++framesMade_;
        frame.blockId = blockIdOf(frame.frameNumber);
        frame.width = registers.width;
        frame.height = registers.height;
        frame.packetSize = registers.packetSize;
        frame.timestamp = nowTicks() - registers.timestampEpoch;
        frame.madeAt = nowTicks();
        // Recorded before the first packet leaves, so a resend request arriving in the middle of
        // the frame finds it.
        kept_.push_back(frame);
        forgetOldFrames(frame.madeAt);
        // Destination, delay and life are copied while locked; register writes during the frame
        // affect only later ones.
        const sockaddr_in to = socketAddress(registers.destination, registers.hostPort);
        const uint32_t delay = registers.packetDelay;
        const uint64_t life = life_;
        // A rate of 50 gives a period of 20 ms. The floor of 0.1 avoids a division by zero and
        // limits the period to 10 s.
        const auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(1.0 / std::max(registers.frameRate, 0.1f)));
        lock.unlock();

        sendFrame(frame, to, delay, life);

        lock.lock();
        if (life != life_)
            continue; // died meanwhile: the frame was never finished
        counters_.framesSent++;
        if (registers.acquisitionMode == AcquisitionMode::SingleFrame)
            acquiring = false;
        if (options_.dieAfterFrames != 0 && !diedOnce_ && framesMade_ == options_.dieAfterFrames) {
            // The same path as SIGUSR1: the main thread handles the death.
            diedOnce_ = true;
            ::kill(::getpid(), SIGUSR1);
        }
        if (paced) {
            // A frame that took longer than the period starts the next one
            // at once, without a burst of frames to catch up.
            nextFrame = std::max(frameStart + period, Clock::now());
        } else {
            nextFrame = {};
        }
    }
}

void Camera::sendFrame(const FrameRecord& frame, const sockaddr_in& to, uint32_t delayTicks, uint64_t life)
{
    std::vector<uint8_t> packet;
    packet.reserve(frame.packetSize);
    const Clock::time_point begin = Clock::now();
    for (uint32_t id = 0; id < frame.packetCount(); ++id) {
        if (dead_ || life != life_ || stopping_)
            return;
        if (delayTicks != 0 && id != 0) {
            // Due times count from the start of the frame, so a late wakeup doesn't add up: with a
            // delay of 1000 ticks, packet 3 is due 3000 ns after the start.
            const auto due = begin + std::chrono::nanoseconds(static_cast<uint64_t>(delayTicks) * id);
            std::this_thread::sleep_until(due);
        }
        // The packet is skipped but its frame stays in kept_, so the receiver can still ask for
        // it.
        if (options_.losses.dropsFirstTransmission(frame.frameNumber, id)) {
            counters_.packetsDropped++;
            continue;
        }
        buildPacket(frame, id, packet);
        sendTo(packet, to);
        counters_.packetsSent++;
    }
}

void Camera::resend(uint16_t blockId, uint32_t first, uint32_t last)
{
    std::optional<FrameRecord> frame;
    sockaddr_in to{};
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (registers.hostPort == 0 || registers.destination == 0)
            return;
        to = socketAddress(registers.destination, registers.hostPort);
        // Newest first: should a 16-bit block ID occur twice, the later frame answers.
        for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
            if (it->blockId == blockId) {
                frame = *it;
                break;
            }
        }
    }
    std::vector<uint8_t> packet;
    if (!frame) {
        // One error packet tells the receiver to stop asking for this block.
        buildErrorPacket(blockId, first, Status::PacketRemovedFromMemory, packet);
        sendTo(packet, to);
        return;
    }
    // Cuts an open-ended request to the frame: for 10 packets, 8 to 0xFFFFFF sends 8 and 9. A
    // first packet beyond the end sends nothing.
    last = std::min(last, frame->packetCount() - 1);
    for (uint32_t id = first; id <= last; ++id) {
        if (dead_)
            return;
        if (options_.losses.refusesResend(frame->frameNumber, id)) {
            counters_.resendsRefused++;
            buildErrorPacket(blockId, id, Status::PacketUnavailable, packet);
        } else {
            counters_.packetsResent++;
            buildPacket(*frame, id, packet);
        }
        sendTo(packet, to);
    }
}

} // namespace gvcam
