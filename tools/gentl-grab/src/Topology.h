// The system module with its interfaces and their devices, opened and
// enumerated, and the choice of a device from a user's DEVICE argument.
#ifndef GENTL_GRAB_TOPOLOGY_H
#define GENTL_GRAB_TOPOLOGY_H

#include "InfoValue.h"
#include "Producer.h"

#include <string>
#include <vector>

namespace grab {

// The GigE Vision addresses of a camera as its bootstrap registers give
// them; "-" where a register does not read (a virtual camera has no IP).
struct GigeAddress {
    std::string ip = "-";
    std::string mac = "-";
};

struct DeviceEntry {
    std::string id;
    size_t interfaceIndex = 0;
    uint32_t indexInInterface = 0;
    size_t globalIndex = 0;
};

struct InterfaceEntry {
    std::string id;
    IF_HANDLE handle = nullptr; // null when it could not be opened
    std::string openError;
    std::vector<DeviceEntry> devices;
};

// Opens the system and every interface; closes them in reverse order.
class Topology {
public:
    // Enumeration timeouts as consumers use them: interfaces 100 ms, devices 1000 ms.
    explicit Topology(const Producer& producer);
    Topology(const Topology&) = delete;
    Topology& operator=(const Topology&) = delete;
    ~Topology();

    TL_HANDLE system() const { return system_; }
    const std::vector<InterfaceEntry>& interfaces() const { return interfaces_; }
    std::vector<const DeviceEntry*> devices() const;
    IF_HANDLE interfaceOf(const DeviceEntry& device) const;

    InfoResult deviceInfo(const DeviceEntry& device, DEVICE_INFO_CMD command) const;

    // Opens the device read-only for a moment and reads its current IP
    // address and MAC address through the remote port.
    GigeAddress gigeAddress(const DeviceEntry& device) const;

    // Index, IPv4 address, full ID, serial number, user-defined name or
    // display name; then "interface:device" split at the first ':'. Throws UsageError when
    // nothing or more than one device matches, ToolError when there is none.
    const DeviceEntry& select(const std::string& argument) const;
    // The first device, for commands without a DEVICE argument.
    const DeviceEntry& first() const;

    // Closes everything now, reporting failures (the destructor ignores them).
    void close();

private:
    std::vector<const DeviceEntry*> matching(const std::vector<const DeviceEntry*>& among,
                                             const std::string& key) const;

    const Producer& producer_;
    TL_HANDLE system_ = nullptr;
    std::vector<InterfaceEntry> interfaces_;
};

// A device opened through its interface; DevClose on destruction.
class OpenDevice {
public:
    // Opens with `mode`; a producer answering GC_ERR_NOT_IMPLEMENTED for
    // read-only access is asked for control access instead.
    OpenDevice(const Producer& producer, const Topology& topology, const DeviceEntry& device,
               DEVICE_ACCESS_FLAGS mode);
    OpenDevice(const OpenDevice&) = delete;
    OpenDevice& operator=(const OpenDevice&) = delete;
    ~OpenDevice();

    DEV_HANDLE handle() const { return handle_; }
    PORT_HANDLE remotePort() const; // DevGetPort
    InfoResult info(DEVICE_INFO_CMD command) const;
    void close();

private:
    const Producer& producer_;
    DEV_HANDLE handle_ = nullptr;
};

} // namespace grab

#endif
