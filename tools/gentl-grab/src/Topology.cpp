/*
 * Opens the GenTL system module, lists its interfaces and devices once, and finds the device a
 * user's argument means in that list. The constructor fills interfaces_; the lookups only read it,
 * and device pointers handed out point into it. An entry leads back to its interface's handle
 * through the stored index, and queries and opens go through that handle. OpenDevice adds a handle
 * for one device, so it has to be used while the Topology is still open.
 */
#include "Topology.h"

#include "Options.h"

#include <arpa/inet.h>

#include <cstdio>

namespace grab {

namespace {

// GigE Vision bootstrap registers.
constexpr uint64_t kMacHighRegister = 0x0008; // the address's first two bytes in its low half
constexpr uint64_t kCurrentIpRegister = 0x0024;

// inet_pton takes the full dotted form only, so "10.1" is not an address here and is tried as an
// ID or name.
bool isIPv4(const std::string& text)
{
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// At most nine digits, so the largest value is 999999999 and fits 32 bits; longer digit strings,
// such as a long serial number, are left for the text match.
bool isIndex(const std::string& text)
{
    return !text.empty() && text.size() < 10 &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

Topology::Topology(const Producer& producer) : producer_(producer)
{
    // Outside the try block, because a failed TLOpen leaves nothing to close.
    producer_.check(producer_.TLOpen(&system_), "TLOpen");
    try {
        producer_.check(producer_.TLUpdateInterfaceList(system_, nullptr, 100),
                        "TLUpdateInterfaceList");
        uint32_t count = 0;
        producer_.check(producer_.TLGetNumInterfaces(system_, &count), "TLGetNumInterfaces");
        size_t globalIndex = 0;
        for (uint32_t i = 0; i < count; ++i) {
            InterfaceEntry entry;
            producer_.check(queryString([&](char* text, size_t* size) {
                                return producer_.TLGetInterfaceID(system_, i, text, size);
                            },
                                        entry.id),
                            "TLGetInterfaceID");
            // An interface that cannot be opened is listed with its error,
            // the others still work.
            try {
                producer_.check(producer_.TLOpenInterface(system_, entry.id.c_str(), &entry.handle),
                                "TLOpenInterface");
            } catch (const GenTLError& error) {
                // The null handle marks the entry as unopened for every loop that closes or
                // enumerates, whatever the failed call left in it.
                entry.handle = nullptr;
                entry.openError = error.what();
            }
            // Stored before its devices are listed, so that the catch block finds the open handle
            // when a later call throws. The reference taken next holds until the following
            // push_back, which comes in the next round.
            interfaces_.push_back(std::move(entry));
            InterfaceEntry& iface = interfaces_.back();
            if (iface.handle == nullptr)
                continue;
            // Unlike a failed open, an error from here on ends the whole construction.
            producer_.check(producer_.IFUpdateDeviceList(iface.handle, nullptr, 1000),
                            "IFUpdateDeviceList");
            uint32_t deviceCount = 0;
            producer_.check(producer_.IFGetNumDevices(iface.handle, &deviceCount),
                            "IFGetNumDevices");
            for (uint32_t d = 0; d < deviceCount; ++d) {
                DeviceEntry device;
                producer_.check(queryString([&](char* text, size_t* size) {
                                    return producer_.IFGetDeviceID(iface.handle, d, text, size);
                                },
                                            device.id),
                                "IFGetDeviceID");
                device.interfaceIndex = interfaces_.size() - 1;
                device.indexInInterface = d;
                // Counts on across interfaces: with two devices on the first and one on the
                // second, the numbers are 0, 1 and 2. This equals the position in devices(), which
                // select() uses as the index.
                device.globalIndex = globalIndex++;
                iface.devices.push_back(std::move(device));
            }
        }
    } catch (...) {
        // A constructor that throws gets no destructor call, so what was opened so far is closed
        // here, interfaces before their system.
        for (auto it = interfaces_.rbegin(); it != interfaces_.rend(); ++it)
            if (it->handle != nullptr)
                producer_.IFClose(it->handle);
        producer_.TLClose(system_);
        throw;
    }
}

Topology::~Topology()
{
    // After close() all handles are null, so nothing is closed twice.
    for (auto it = interfaces_.rbegin(); it != interfaces_.rend(); ++it)
        if (it->handle != nullptr)
            producer_.IFClose(it->handle);
    if (system_ != nullptr)
        producer_.TLClose(system_);
}

void Topology::close()
{
    // One failure does not stop the closing: only the first error is kept, and it is raised once
    // everything has been tried. Handles are cleared even when their close failed, so the
    // destructor does not try them again.
    GC_ERROR first = GC_ERR_SUCCESS;
    const char* failed = nullptr;
    for (auto it = interfaces_.rbegin(); it != interfaces_.rend(); ++it) {
        if (it->handle == nullptr)
            continue;
        const GC_ERROR code = producer_.IFClose(it->handle);
        it->handle = nullptr;
        if (code != GC_ERR_SUCCESS && failed == nullptr) {
            first = code;
            failed = "IFClose";
        }
    }
    if (system_ != nullptr) {
        const GC_ERROR code = producer_.TLClose(system_);
        system_ = nullptr;
        if (code != GC_ERR_SUCCESS && failed == nullptr) {
            first = code;
            failed = "TLClose";
        }
    }
    if (failed != nullptr)
        producer_.check(first, failed);
}

std::vector<const DeviceEntry*> Topology::devices() const
{
    // The pointers stay good as long as this Topology lives, since the lists do not grow after
    // construction.
    std::vector<const DeviceEntry*> all;
    for (const InterfaceEntry& iface : interfaces_)
        for (const DeviceEntry& device : iface.devices)
            all.push_back(&device);
    return all;
}

IF_HANDLE Topology::interfaceOf(const DeviceEntry& device) const
{
    // The entry must come from this Topology, as only its index is used; after close() the handle
    // is null.
    return interfaces_.at(device.interfaceIndex).handle;
}

InfoResult Topology::deviceInfo(const DeviceEntry& device, DEVICE_INFO_CMD command) const
{
    // Asks the interface, so the device need not be opened and can be in use elsewhere.
    IF_HANDLE iface = interfaceOf(device);
    return queryInfo([&](INFO_DATATYPE* type, void* buffer, size_t* size) {
        return producer_.IFGetDeviceInfo(iface, device.id.c_str(), command, type, buffer, size);
    });
}

GigeAddress Topology::gigeAddress(const DeviceEntry& device) const
{
    // Declared outside the try block, so an address already read is kept when a later step throws.
    // Each register counts on its own, and a short read leaves its "-".
    GigeAddress address;
    try {
        OpenDevice open(producer_, *this, device, DEVICE_ACCESS_READONLY);
        const PORT_HANDLE port = open.remotePort();
        unsigned char mac[8];
        size_t size = sizeof mac;
        if (producer_.GCReadPort(port, kMacHighRegister, mac, &size) == GC_ERR_SUCCESS &&
            size == sizeof mac) {
            char text[32];
            // The address sits right-aligned in the eight bytes: 00 00 02 51 5a 00 00 01 prints as
            // 02:51:5a:00:00:01.
            std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[2], mac[3],
                          mac[4], mac[5], mac[6], mac[7]);
            address.mac = text;
        }
        unsigned char ip[4];
        // The call before wrote its byte count into size, so the capacity has to be set again.
        size = sizeof ip;
        if (producer_.GCReadPort(port, kCurrentIpRegister, ip, &size) == GC_ERR_SUCCESS &&
            size == sizeof ip) {
            char text[32];
            std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
            address.ip = text;
        }
        open.close();
    } catch (const GenTLError&) {
        // Not openable now (in use elsewhere): its addresses stay unknown.
    }
    return address;
}

std::vector<const DeviceEntry*> Topology::matching(const std::vector<const DeviceEntry*>& among,
                                                   const std::string& key) const
{
    std::vector<const DeviceEntry*> found;
    for (const DeviceEntry* device : among) {
        // Comparison is exact and the ID comes first, which saves the queries when it matches. A
        // device is added once even if several of its texts equal the key, and a failed query
        // counts as no match.
        bool match = device->id == key;
        for (DEVICE_INFO_CMD command :
             {DEVICE_INFO_SERIAL_NUMBER, DEVICE_INFO_USER_DEFINED_NAME, DEVICE_INFO_DISPLAYNAME}) {
            if (match)
                break;
            const InfoResult info = deviceInfo(*device, command);
            match = info.ok() && info.value.type == INFO_DATATYPE_STRING &&
                    info.value.text() == key;
        }
        if (match)
            found.push_back(device);
    }
    return found;
}

const DeviceEntry& Topology::first() const
{
    const auto all = devices();
    if (all.empty())
        throw ToolError("no device found");
    return *all.front();
}

const DeviceEntry& Topology::select(const std::string& argument) const
{
    const auto all = devices();
    if (all.empty())
        throw ToolError("no device found");
    // Text of this shape is settled here as an index: with two devices, "2" is a usage error and
    // is not tried as a name.
    if (isIndex(argument)) {
        const uint64_t index = parseUnsigned(argument, "device index");
        if (index >= all.size())
            throw UsageError("device index " + argument + " is out of range (" +
                             std::to_string(all.size()) + " devices)");
        return *all[index];
    }

    // This opens each device in turn to read its address. Only a single hit decides; otherwise the
    // text goes on to the ID and name match.
    if (isIPv4(argument)) {
        std::vector<const DeviceEntry*> byAddress;
        for (const DeviceEntry* device : all)
            if (gigeAddress(*device).ip == argument)
                byAddress.push_back(device);
        if (byAddress.size() == 1)
            return *byAddress.front();
    }
    auto found = matching(all, argument);
    const auto colon = argument.find(':');
    // Split only when the whole text matched nothing, so an ID that itself contains colons still
    // works. "0:1" means the second device of the first interface.
    if (found.empty() && colon != std::string::npos) {
        const std::string ifacePart = argument.substr(0, colon);
        const std::string devicePart = argument.substr(colon + 1);
        for (size_t i = 0; i < interfaces_.size(); ++i) {
            // A number counts all listed interfaces, also those that did not open; these have no
            // devices and add nothing.
            const bool ifaceMatches = isIndex(ifacePart)
                                          ? parseUnsigned(ifacePart, "interface index") == i
                                          : interfaces_[i].id == ifacePart;
            if (!ifaceMatches)
                continue;
            std::vector<const DeviceEntry*> inInterface;
            for (const DeviceEntry& device : interfaces_[i].devices)
                inInterface.push_back(&device);
            if (isIndex(devicePart)) {
                const uint64_t index = parseUnsigned(devicePart, "device index");
                // An index past the end adds nothing here and ends in the "no device matches"
                // error below.
                if (index < inInterface.size())
                    found.push_back(inInterface[index]);
            } else {
                for (const DeviceEntry* device : matching(inInterface, devicePart))
                    found.push_back(device);
            }
        }
    }
    if (found.empty())
        throw UsageError("no device matches '" + argument + "' (see 'gentl-grab list')");
    if (found.size() > 1) {
        std::string ids;
        for (const DeviceEntry* device : found)
            ids += "\n  " + device->id;
        throw UsageError("'" + argument + "' matches " + std::to_string(found.size()) +
                         " devices:" + ids);
    }
    return *found.front();
}

OpenDevice::OpenDevice(const Producer& producer, const Topology& topology,
                       const DeviceEntry& device, DEVICE_ACCESS_FLAGS mode)
    : producer_(producer)
{
    IF_HANDLE iface = topology.interfaceOf(device);
    GC_ERROR code = producer_.IFOpenDevice(iface, device.id.c_str(), mode, &handle_);
    // Only this answer leads to a second try; a refusal such as access denied goes straight to
    // check().
    if (code == GC_ERR_NOT_IMPLEMENTED && mode == DEVICE_ACCESS_READONLY)
        code = producer_.IFOpenDevice(iface, device.id.c_str(), DEVICE_ACCESS_CONTROL, &handle_);
    if (code != GC_ERR_SUCCESS)
        handle_ = nullptr;
    producer_.check(code, "IFOpenDevice");
}

OpenDevice::~OpenDevice()
{
    if (handle_ != nullptr)
        producer_.DevClose(handle_);
}

void OpenDevice::close()
{
    if (handle_ == nullptr)
        return;
    // The member is cleared before check() can throw, so the destructor does not close the same
    // handle again.
    DEV_HANDLE handle = handle_;
    handle_ = nullptr;
    producer_.check(producer_.DevClose(handle), "DevClose");
}

PORT_HANDLE OpenDevice::remotePort() const
{
    // The port has no close call of its own and is good only while the device is open.
    PORT_HANDLE port = nullptr;
    producer_.check(producer_.DevGetPort(handle_, &port), "DevGetPort");
    return port;
}

InfoResult OpenDevice::info(DEVICE_INFO_CMD command) const
{
    // Asks the open device itself, unlike Topology::deviceInfo(), so it must come before close().
    return queryInfo([&](INFO_DATATYPE* type, void* buffer, size_t* size) {
        return producer_.DevGetInfo(handle_, command, type, buffer, size);
    });
}

} // namespace grab
