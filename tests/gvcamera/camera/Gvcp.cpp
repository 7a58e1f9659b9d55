/*
 * Answers GVCP commands arriving on the camera's control socket and watches over the control
 * privilege. run() receives one datagram at a time, handle() carries it out on the shared
 * registers and builds the reply, and checkHeartbeat() drops a controller that has gone silent.
 * Except for resends, a command runs wholly under the camera's mutex, so the stream thread never
 * sees one half done. Register writes may start or stop acquisition, and they wake the stream
 * thread.
 */
#include "Gvcp.h"

#include "Camera.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>

namespace gvcam {

namespace {

class Reply {
public:
    // Leaves room for the header, which finish() fills in last, when the payload size is known.
    // Starting afresh also clears the previous reply from the reused buffer.
    explicit Reply(std::vector<uint8_t>& bytes) : bytes_(bytes) { bytes_.assign(sizeof(GvcpAckHeader), 0); }
    void put32(uint32_t v)
    {
        const size_t at = bytes_.size();
        bytes_.resize(at + 4);
        store32(bytes_.data() + at, v);
    }
    void finish(Status status, uint16_t ack, uint16_t requestId)
    {
        GvcpAckHeader header{};
        // The length field excludes the header: after two put32() calls it is 8.
        header.set(status, ack, static_cast<uint16_t>(bytes_.size() - sizeof header), requestId);
        std::memcpy(bytes_.data(), &header, sizeof header);
    }

private:
    std::vector<uint8_t>& bytes_;
};

uint16_t ackOf(uint16_t command) { return static_cast<uint16_t>(command + 1); }

} // namespace

void ControlChannel::run()
{
    std::vector<uint8_t> reply;
    uint8_t buffer[2048];
    while (!camera_.stopping()) {
        pollfd p{camera_.gvcpSocket(), POLLIN, 0};
        // The 10 ms limit lets the loop notice stopping() and an expired heartbeat even when no
        // command arrives.
        if (::poll(&p, 1, 10) == 1) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(camera_.gvcpSocket(), buffer, sizeof buffer, 0,
                                         reinterpret_cast<sockaddr*>(&from), &length);
            // The datagram is read even while the camera is dead, so commands sent during the
            // power loss are discarded and not answered after its return.
            if (n > 0 && !camera_.dead() && handle(buffer, static_cast<size_t>(n), from, reply))
                ::sendto(camera_.gvcpSocket(), reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                         sizeof from);
        }
        checkHeartbeat();
    }
}

void ControlChannel::checkHeartbeat()
{
    std::lock_guard<std::mutex> guard(camera_.mutex);
    if (camera_.controller && !camera_.dead() && Clock::now() > camera_.controller->deadline)
        camera_.dropControl();
}

// Returns true when `bytes` holds a reply to send. A command without the acknowledge flag is still
// carried out; only its reply is held back.
bool ControlChannel::handle(const uint8_t* data, size_t size, const sockaddr_in& from, std::vector<uint8_t>& bytes)
{
    if (size < sizeof(GvcpCommandHeader) || data[0] != kGvcpKey)
        return false;
    GvcpCommandHeader header;
    std::memcpy(&header, data, sizeof header);
    const uint16_t command = header.commandCode();
    const uint16_t requestId = header.request();
    const bool ackRequired = (header.flags & kGvcpFlagAckRequired) != 0;
    const uint8_t* payload = data + sizeof header;
    const size_t length = header.payloadLength();
    Reply reply(bytes);

    // From here on `length` is known to lie within the received bytes, which the payload reads
    // below rely on.
    if (length > size - sizeof header) {
        reply.finish(Status::InvalidHeader, ackOf(command), requestId);
        return ackRequired;
    }

    // Handled before the lock is taken, because resend() locks the same mutex and would deadlock.
    // It also means that resend requests don't extend the heartbeat.
    if (command == static_cast<uint16_t>(Command::PacketResend)) {
        // GigE Vision 1.x block IDs only; no acknowledge is ever sent.
        if ((header.flags & kGvcpFlagExtendedIds) == 0 && length >= sizeof(PacketResendPayload)) {
            PacketResendPayload r;
            std::memcpy(&r, payload, sizeof r);
            camera_.resend(load16(r.blockId.data()), load32(r.firstPacket.data()) & 0xFFFFFF,
                           load32(r.lastPacket.data()) & 0xFFFFFF);
        }
        return false;
    }

    const uint32_t address = ntohl(from.sin_addr.s_addr);
    const uint16_t port = ntohs(from.sin_port);
    std::lock_guard<std::mutex> guard(camera_.mutex);
    Registers& regs = camera_.registers;
    const uint64_t now = camera_.nowTicks();
    auto& controller = camera_.controller;
    // Address and port must both match, so a second socket on the same host counts as another
    // application.
    const bool fromController = controller && controller->address == address && controller->port == port;
    if (fromController)
        controller->deadline = Clock::now() + std::chrono::milliseconds(regs.heartbeatTimeoutMs);
    // Exclusive control keeps others from reading registers and memory, but discovery still
    // answers them.
    const bool shutOut = controller && !fromController && (regs.ccp & kCcpExclusive) != 0;

    // One register write, CCP included; `written` false stops the command.
    const auto writeRegister = [&](uint32_t at, uint32_t value) -> Status {
        if (at == reg::Ccp) {
            // Control can't be taken over while someone holds it; others must wait for its release
            // or the heartbeat timeout.
            if (controller && !fromController)
                return Status::AccessDenied;
            if ((value & (kCcpControl | kCcpExclusive)) != 0) {
                controller = Controller{address, port,
                                        Clock::now() + std::chrono::milliseconds(regs.heartbeatTimeoutMs)};
                regs.ccp = value & (kCcpControl | kCcpExclusive);
                regs.primaryAddress = address;
                // Writing zero releases control, which also closes the stream channel. With no
                // controller it succeeds and changes nothing.
                regs.primaryPort = port;
            } else if (controller) {
                camera_.dropControl();
            }
            return Status::Success;
        }
        if (!fromController)
            return Status::AccessDenied;
        WriteEffect effect = WriteEffect::None;
        const Status status = regs.write(at, value, now, effect);
        if (effect == WriteEffect::Start)
            camera_.startAcquisition();
        else if (effect == WriteEffect::Stop)
            camera_.stopAcquisition();
        // A write may have set the destination or host port, the last condition the stream thread
        // was waiting for.
        camera_.changed.notify_all();
        return status;
    };

    Status status = Status::Success;
    switch (static_cast<Command>(command)) {
    case Command::Discovery:
        for (uint32_t at = 0; at < reg::DiscoveryDataEnd; at += 4) {
            uint32_t value = 0;
            regs.read(at, value, now);
            reply.put32(value);
        }
        break;
    case Command::ReadReg:
        if (shutOut) {
            status = Status::AccessDenied;
            break;
        }
        if (length == 0 || length % 4 != 0 || length > kGvcpMaxPayload) {
            status = Status::InvalidParameter;
            break;
        }
        // Stops at the first failure but keeps the values already read: if the second of three
        // addresses fails, the reply carries one value and the error status.
        for (size_t i = 0; i < length && status == Status::Success; i += 4) {
            uint32_t value = 0;
            status = regs.read(load32(payload + i), value, now);
            if (status == Status::Success)
                reply.put32(value);
        }
        break;
    case Command::WriteReg: {
        if (length == 0 || length % 8 != 0 || length > kGvcpMaxPayload) {
            status = Status::InvalidParameter;
            break;
        }
        uint32_t written = 0;
        // Each 8 bytes are an address and a value. Writes made before a failure stay in force, and
        // `written` is then the index of the failing pair: 1 if the second fails.
        for (size_t i = 0; i < length && status == Status::Success; i += 8) {
            status = writeRegister(load32(payload + i), load32(payload + i + 4));
            if (status == Status::Success)
                ++written;
        }
        reply.put32(written); // reserved 16 bits, then the index
        break;
    }
    case Command::ReadMem: {
        if (length < 8) {
            status = Status::InvalidParameter;
            break;
        }
        const uint32_t at = load32(payload);
        // The count is in bytes and sits in the last two of the 8 bytes, after two that are
        // skipped.
        const uint32_t count = load16(payload + 6);
        reply.put32(at);
        if (shutOut)
            status = Status::AccessDenied;
        else if (at % 4 != 0 || count % 4 != 0)
            status = Status::BadAlignment;
        else if (count == 0 || count > kReadMemMaxCount)
            status = Status::InvalidParameter;
        // Values are collected apart from the reply, so a failure partway returns just the address
        // and no partial data.
        std::vector<uint32_t> words;
        for (uint32_t i = 0; i < count && status == Status::Success; i += 4) {
            uint32_t value = 0;
            status = regs.read(at + i, value, now);
            words.push_back(value);
        }
        if (status == Status::Success)
            for (uint32_t w : words)
                reply.put32(w);
        break;
    }
    case Command::WriteMem: {
        if (length < 8 || length % 4 != 0) {
            // Shorter than 8 bytes means no room for an address and one word; 10 bytes has room
            // but ends inside a word.
            status = length < 8 ? Status::InvalidParameter : Status::BadAlignment;
            reply.put32(0);
            break;
        }
        const uint32_t at = load32(payload);
        uint32_t written = 0;
        if (at % 4 != 0)
            status = Status::BadAlignment;
        for (size_t i = 4; i < length && status == Status::Success; i += 4) {
            // The data follows the 4-byte address, hence i - 4: a length of 12 at 0x100 writes
            // 0x100 and 0x104 and reports 8 bytes. Going through writeRegister applies the same
            // access rules as WRITEREG.
            status = writeRegister(at + static_cast<uint32_t>(i - 4), load32(payload + i));
            if (status == Status::Success)
                written += 4;
        }
        reply.put32(written);
        break;
    }
    default:
        status = Status::NotImplemented;
        break;
    }
    reply.finish(status, ackOf(command), requestId);
    return ackRequired;
}

} // namespace gvcam
