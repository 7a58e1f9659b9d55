/*
 * Works out which host network interface reaches the listed GigE cameras and gathers its
 * addresses, masks, MAC and gateway. hostInterfaceOfOpenInterface takes the interface lock and
 * hands the open module to hostInterfaceFor, which tries the camera records in turn against one
 * getifaddrs snapshot. describeInterfaceOf does the subnet match and fills the result, with the
 * gateway from defaultGatewayOf. IPv4 addresses are converted to host byte order as they are read,
 * so that they can be masked and compared with the records' values. Failures show as zero values,
 * not as errors.
 */
#include "interface/HostInterface.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "entry/ProducerState.h"
#include "interface/InterfaceModule.h"
#include "qzcamera/CameraRecords.h"

namespace qz {

namespace {

// The IPv4 address of an entry, in host order; false for other families.
bool ipv4Of(const sockaddr* address, uint32_t& value) noexcept
{
    if (address == nullptr || address->sa_family != AF_INET)
        return false;
    sockaddr_in in;
    std::memcpy(&in, address, sizeof in);
    value = ntohl(in.sin_addr.s_addr);
    return true;
}

// The default route's gateway through the interface `name`, from the
// kernel's routing table; 0 without one.
uint32_t defaultGatewayOf(const char* name) noexcept
{
    std::FILE* table = std::fopen("/proc/net/route", "re");
    if (table == nullptr)
        return 0;
    uint32_t gateway = 0;
    char line[256];
    // The first line names the columns.
    if (std::fgets(line, sizeof line, table) != nullptr) {
        while (std::fgets(line, sizeof line, table) != nullptr) {
            char iface[IFNAMSIZ + 1] = {};
            unsigned destination = 0, via = 0, flags = 0;
            // The width 16 leaves the last byte of `iface` for the terminator, IFNAMSIZ being 16.
            // A line that does not yield all four fields is skipped.
            if (std::sscanf(line, "%16s %x %x %x", iface, &destination, &via, &flags) != 4)
                continue;
            // The addresses are the raw network-order words.
            if (std::strcmp(iface, name) == 0 && destination == 0 && (flags & RTF_GATEWAY) != 0 &&
                (flags & RTF_UP) != 0) {
                gateway = ntohl(via);
                break;
            }
        }
    }
    std::fclose(table);
    return gateway;
}

// The interface of `ifaddrs` whose subnet holds `camera`, described into
// `host`; false when none does.
bool describeInterfaceOf(const ifaddrs* all, uint32_t camera, HostInterface& host) noexcept
{
    const ifaddrs* match = nullptr;
    uint32_t matchAddress = 0, matchMask = 0;
    for (const ifaddrs* entry = all; entry != nullptr && match == nullptr; entry = entry->ifa_next) {
        uint32_t address = 0, mask = 0;
        // A zero mask is left out because it would match every camera: both sides of the
        // comparison below would be 0.
        if ((entry->ifa_flags & IFF_UP) == 0 || !ipv4Of(entry->ifa_addr, address) ||
            !ipv4Of(entry->ifa_netmask, mask) || mask == 0)
            continue;
        if ((address & mask) == (camera & mask)) {
            match = entry;
            matchAddress = address;
            matchMask = mask;
        }
    }
    if (match == nullptr)
        return false;
    host = HostInterface{};
    host.addresses[0] = matchAddress;
    host.masks[0] = matchMask;
    host.addressCount = 1;
    // getifaddrs lists an interface once per address, so a second pass by name gathers its other
    // IPv4 addresses and its link-layer entry.
    for (const ifaddrs* entry = all; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_name == nullptr || std::strcmp(entry->ifa_name, match->ifa_name) != 0)
            continue;
        uint32_t address = 0, mask = 0;
        if (ipv4Of(entry->ifa_addr, address) && ipv4Of(entry->ifa_netmask, mask)) {
            if (address != matchAddress && host.addressCount < HostInterface::kMaxAddresses) {
                host.addresses[host.addressCount] = address;
                host.masks[host.addressCount] = mask;
                ++host.addressCount;
            }
        } else if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_PACKET) {
            sockaddr_ll link;
            std::memcpy(&link, entry->ifa_addr, sizeof link);
            if (link.sll_halen == 6) {
                uint64_t mac = 0;
                // The first byte ends up highest: 00:11:22:33:44:55 becomes 0x001122334455.
                for (int i = 0; i < 6; ++i)
                    mac = mac << 8 | link.sll_addr[i];
                host.macAddress = mac;
            }
        }
    }
    host.gateway = defaultGatewayOf(match->ifa_name);
    return true;
}

} // namespace

HostInterface hostInterfaceFor(const InterfaceModule& iface) noexcept
{
    HostInterface host;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0)
        return host;
    CameraDeviceInfo record;
    for (uint32_t i = 0; iface.copyRecord(i, record); ++i) {
        if (record.tlayerType == QZ_CAMERA_TLAYER_GIGE && record.gigeCurrentIp != 0 &&
            describeInterfaceOf(all, record.gigeCurrentIp, host))
            break;
    }
    // Freed only after the loop, since describeInterfaceOf reads names and addresses inside this
    // list.
    freeifaddrs(all);
    return host;
}

HostInterface hostInterfaceOfOpenInterface() noexcept
{
    ProducerState& s = producerState();
    LockGuard guard(s.interfaceLock);
    if (s.interfaceModule == nullptr)
        return HostInterface{};
    return hostInterfaceFor(*s.interfaceModule);
}

} // namespace qz
