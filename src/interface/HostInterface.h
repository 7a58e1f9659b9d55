// The host's network interface through which the GigE Vision cameras are
// reached. The camera records tell only the cameras' own addresses, so the
// interface is chosen from them: taking the listed GigE Vision cameras in
// list order, the first host interface with an IPv4 subnet that holds a
// camera's current address. The virtual cameras' network lies in no host
// subnet, so with only virtual cameras there is none and every value is 0.
#pragma once

#include <cstdint>

namespace qz {

class InterfaceModule;

struct HostInterface {
    static constexpr uint32_t kMaxAddresses = 8;

    uint64_t macAddress = 0;
    // The interface's IPv4 addresses with their masks, the one whose subnet
    // holds the camera first; addressCount 0 when there is no interface.
    uint32_t addressCount = 0;
    uint32_t addresses[kMaxAddresses] = {};
    uint32_t masks[kMaxAddresses] = {};
    // The default route's gateway through the interface, or 0.
    uint32_t gateway = 0;
};

// The host interface of the cameras `iface` lists now. Called with the
// interface lock held.
HostInterface hostInterfaceFor(const InterfaceModule& iface) noexcept;
// The host interface of the open interface module's cameras, all zero
// while no interface module is open; takes the interface lock.
HostInterface hostInterfaceOfOpenInterface() noexcept;

} // namespace qz
