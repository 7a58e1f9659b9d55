// The few GigE Vision control-protocol exchanges the backend makes itself,
// each a single request with a short timeout and no retries: identifying
// cameras by unicast discovery and reading the control-channel privilege
// register without asking for control. Everything else goes through Aravis.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qzg {

// An IPv4 address in host byte order.
using Ipv4 = uint32_t;

// Parses a dotted-quad IPv4 address ("192.168.1.10"); nothing else.
std::optional<Ipv4> parseIpv4(const std::string& text);
std::string formatIpv4(Ipv4 address);

// The local address the kernel would send from to reach `camera`, found with
// a connected UDP socket (no packet is sent).
std::optional<Ipv4> localAddressFor(Ipv4 camera);

// The identity a camera reports in its discovery acknowledge.
struct Identity {
    Ipv4 address = 0;
    Ipv4 subnetMask = 0;
    Ipv4 gateway = 0;
    uint32_t macHigh = 0; // bytes 0-1 of the MAC address in bits 15..0
    uint32_t macLow = 0;
    std::string vendor;
    std::string model;
    std::string version;
    std::string manufacturerInfo;
    std::string serial;
    std::string userName;
};

// Sends one unicast discovery request to each address and collects the
// answers that arrive within `timeoutMs`, in the order of `addresses`.
std::vector<Identity> identify(const std::vector<Ipv4>& addresses, int timeoutMs);

// Control-channel privilege register (0x0A00) as another host sees it.
struct Privilege {
    enum class State { Free, Held, Exclusive, NoAnswer } state = State::NoAnswer;
};
Privilege readPrivilege(Ipv4 camera, int timeoutMs);

// Decodes a discovery acknowledge (header included); exposed for tests.
std::optional<Identity> decodeDiscoveryAck(const uint8_t* packet, size_t length, uint16_t requestId);

} // namespace qzg
