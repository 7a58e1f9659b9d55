/*
 * Asks GigE Vision cameras two things over UDP, who they are and whether another application
 * controls them, and converts IPv4 addresses to and from text. Each query opens its own socket,
 * builds a request with the put helpers, and then takes datagrams until one matches or a fixed
 * deadline passes. Replies are tied to their request by an ID from an atomic counter, the only
 * state that calls share. Addresses are held in host byte order and swapped only at the socket
 * calls.
 */
#include "Gvcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace qzg {

namespace {

constexpr uint16_t kGvcpPort = 3956;
constexpr uint8_t kKey = 0x42;
constexpr uint8_t kAckRequired = 0x01;
constexpr uint16_t kDiscoveryCmd = 0x0002;
constexpr uint16_t kDiscoveryAck = 0x0003;
constexpr uint16_t kReadRegCmd = 0x0080;
constexpr uint16_t kReadRegAck = 0x0081;
constexpr uint16_t kStatusSuccess = 0x0000;
constexpr uint16_t kStatusAccessDenied = 0x8006;
constexpr uint32_t kPrivilegeRegister = 0x0A00;
constexpr size_t kHeader = 8;
constexpr size_t kDiscoveryPayload = 248;

// Field offsets in the discovery acknowledge payload.
constexpr size_t kMacHigh = 8, kMacLow = 12, kCurrentIp = 36, kSubnetMask = 52, kGateway = 68;
// The last field, 16 bytes at 232, ends at 248, which is kDiscoveryPayload; one length check
// therefore covers all these fields.
constexpr size_t kVendor = 72, kModel = 104, kVersion = 136, kInfo = 168, kSerial = 216, kUserName = 232;

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t get32(const uint8_t* p)
{
    // The bytes are widened before the shift: as a plain int, a first byte of 0x80 or more would
    // be shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void put32(uint8_t* p, uint32_t v)
{
    put16(p, static_cast<uint16_t>(v >> 16));
    put16(p + 2, static_cast<uint16_t>(v));
}

// `length` counts the payload without these 8 bytes: a register read passes 4 and sends 12.
void putHeader(uint8_t* p, uint16_t command, uint16_t length, uint16_t requestId)
{
    p[0] = kKey;
    p[1] = kAckRequired;
    put16(p + 2, command);
    put16(p + 4, length);
    put16(p + 6, requestId);
}

std::string text(const uint8_t* field, size_t room)
{
    // A string that fills its field has no terminator, so the search stops at `room` and the whole
    // field is taken; otherwise the text would run on into the next field.
    const void* end = std::memchr(field, 0, room);
    const size_t n = end != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(end) - field) : room;
    return std::string(reinterpret_cast<const char*>(field), n);
}

sockaddr_in socketAddress(Ipv4 address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address);
    return a;
}

// A UDP socket closed on scope exit.
class Socket {
public:
    Socket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~Socket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

using Clock = std::chrono::steady_clock;

// Waits for one datagram until `deadline`; its length, or -1.
ssize_t receive(int fd, uint8_t* buffer, size_t size, Clock::time_point deadline, sockaddr_in* from)
{
    for (;;) {
        // Worked out anew each round, so that interrupted waits do not extend the deadline. The
        // cast rounds down: with less than 1 ms left, or a timeout of 0, the result is -1 without
        // a look at the socket.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return -1;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return -1;
        socklen_t fromLength = sizeof *from;
        const ssize_t n = ::recvfrom(fd, buffer, size, 0, reinterpret_cast<sockaddr*>(from), &fromLength);
        if (n >= 0)
            return n;
        if (errno != EINTR && errno != EAGAIN)
            return -1;
    }
}

uint16_t nextRequestId()
{
    // Zero is not a valid GVCP request ID. After 65535 the counter wraps to 0, which is skipped by
    // drawing again.
    static std::atomic<uint16_t> id{1};
    uint16_t value = id.fetch_add(1);
    return value != 0 ? value : id.fetch_add(1);
}

} // namespace

std::optional<Ipv4> parseIpv4(const std::string& text)
{
    // inet_pton accepts exactly four decimal parts, each 0..255.
    in_addr a{};
    if (text.empty() || text.size() > 15 || ::inet_pton(AF_INET, text.c_str(), &a) != 1)
        return std::nullopt;
    return ntohl(a.s_addr);
}

std::string formatIpv4(Ipv4 address)
{
    char buffer[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = htonl(address);
    ::inet_ntop(AF_INET, &a, buffer, sizeof buffer);
    return buffer;
}

std::optional<Ipv4> localAddressFor(Ipv4 camera)
{
    Socket s;
    if (!s.valid())
        return std::nullopt;
    const sockaddr_in remote = socketAddress(camera, kGvcpPort);
    // Connecting a UDP socket sends nothing; it makes the kernel choose a route and with it the
    // local address, which getsockname then reads. The camera need not be reachable.
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0)
        return std::nullopt;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET)
        return std::nullopt;
    return ntohl(local.sin_addr.s_addr);
}

std::optional<Identity> decodeDiscoveryAck(const uint8_t* packet, size_t length, uint16_t requestId)
{
    if (packet == nullptr || length < kHeader + kDiscoveryPayload)
        return std::nullopt;
    if (get16(packet) != kStatusSuccess || get16(packet + 2) != kDiscoveryAck ||
        get16(packet + 4) < kDiscoveryPayload || get16(packet + 6) != requestId)
        return std::nullopt;
    const uint8_t* p = packet + kHeader;
    Identity id;
    id.address = get32(p + kCurrentIp);
    // The high register carries only the first two bytes of the MAC address, in its lower half.
    id.macHigh = get32(p + kMacHigh) & 0xFFFFu;
    id.macLow = get32(p + kMacLow);
    id.subnetMask = get32(p + kSubnetMask);
    id.gateway = get32(p + kGateway);
    id.vendor = text(p + kVendor, 32);
    id.model = text(p + kModel, 32);
    id.version = text(p + kVersion, 32);
    id.manufacturerInfo = text(p + kInfo, 48);
    id.serial = text(p + kSerial, 16);
    id.userName = text(p + kUserName, 16);
    return id;
}

std::vector<Identity> identify(const std::vector<Ipv4>& addresses, int timeoutMs)
{
    // One slot per requested address, so results keep the order of the request, whatever order the
    // answers come in.
    std::vector<std::optional<Identity>> found(addresses.size());
    Socket s;
    if (!s.valid() || addresses.empty())
        return {};
    const uint16_t requestId = nextRequestId();
    uint8_t request[kHeader];
    putHeader(request, kDiscoveryCmd, 0, requestId);
    // All requests go out before any wait, so the cameras share one timeout. A failed send is not
    // reported: that address just stays unanswered.
    for (const Ipv4 address : addresses) {
        const sockaddr_in to = socketAddress(address, kGvcpPort);
        ::sendto(s.fd(), request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    size_t missing = addresses.size();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t packet[1500];
    while (missing > 0) {
        sockaddr_in from{};
        const ssize_t n = receive(s.fd(), packet, sizeof packet, deadline, &from);
        if (n < 0)
            break;
        auto identity = decodeDiscoveryAck(packet, static_cast<size_t>(n), requestId);
        // A stray or malformed datagram is skipped and leaves the deadline as it was.
        if (!identity)
            continue;
        // The camera is known by the address it was asked at, which is the
        // one its answer comes from.
        const Ipv4 source = ntohl(from.sin_addr.s_addr);
        for (size_t i = 0; i < addresses.size(); ++i) {
            // A repeated answer finds its slot filled and is not counted again. An address listed
            // twice is asked twice, and each answer fills one slot.
            if (addresses[i] == source && !found[i]) {
                identity->address = source;
                found[i] = std::move(identity);
                --missing;
                break;
            }
        }
    }
    // Silent addresses are left out, so the result can be shorter than the request; match entries
    // by `address`, not by index.
    std::vector<Identity> result;
    for (auto& entry : found) {
        if (entry)
            result.push_back(std::move(*entry));
    }
    return result;
}

Privilege readPrivilege(Ipv4 camera, int timeoutMs)
{
    Privilege result;
    Socket s;
    if (!s.valid())
        return result;
    const sockaddr_in to = socketAddress(camera, kGvcpPort);
    // Once connected, the socket takes datagrams from this camera alone, and a refused port can
    // end the wait early with an error.
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        return result;
    const uint16_t requestId = nextRequestId();
    uint8_t request[kHeader + 4];
    putHeader(request, kReadRegCmd, 4, requestId);
    put32(request + kHeader, kPrivilegeRegister);
    if (::send(s.fd(), request, sizeof request, 0) != static_cast<ssize_t>(sizeof request))
        return result;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    uint8_t packet[64];
    for (;;) {
        sockaddr_in from{};
        const ssize_t n = receive(s.fd(), packet, sizeof packet, deadline, &from);
        if (n < 0)
            return result;
        // The status is not tested here, so that a refusal with the right ID ends the wait too.
        if (static_cast<size_t>(n) < kHeader || get16(packet + 2) != kReadRegAck || get16(packet + 6) != requestId)
            continue;
        const uint16_t status = get16(packet);
        // A refused read is itself an answer: it is reported as exclusive control.
        if (status == kStatusAccessDenied) {
            result.state = Privilege::State::Exclusive;
        } else if (status == kStatusSuccess && static_cast<size_t>(n) >= kHeader + 4) {
            const uint32_t value = get32(packet + kHeader);
            // Bit 0 is tested first and wins: 3 gives Exclusive, 2 gives Held, 0 gives Free.
            result.state = (value & 1u) != 0   ? Privilege::State::Exclusive
                           : (value & 2u) != 0 ? Privilege::State::Held
                                               : Privilege::State::Free;
        }
        // Any other status, or a success too short to hold the value, returns the default state,
        // as a timeout does.
        return result;
    }
}

} // namespace qzg
